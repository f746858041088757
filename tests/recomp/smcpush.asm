; Code rewritten by a PUSH: with the stack just past the immediate of an
; instruction further on, a PUSH stores the new value over it, and the
; instruction then runs with that value. In a loop, so that the function is
; compiled; recompiled code must leave for the interpreter at the push.
; Prints "smcpush ok", or exits with 1 when a stale value ran.
;   build: nasm -f bin -o SMCPUSH.COM smcpush.asm
;   run:   SMCPUSH      (prints "smcpush ok", exit code 0)
%include "../dos/dostest.inc"

        org 100h
        jmp start
ok:     db "smcpush ok", 13, 10, "$"
saved:  dw 0

start:  mov cx, 5
round:  mov ax, cx
        add ax, 1000h
        mov [saved], sp
        cli                     ; nothing else may push into the code
        mov sp, patch + 3
        push ax                 ; the word at patch + 1
        mov sp, [saved]
        sti
patch:  mov bx, 0
        cmp bx, ax
        mov al, 1
        jne fail
        loop round
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h
