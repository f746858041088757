; Exceptions that nobody handles: LTR AX raises the invalid-opcode
; interrupt, and its default handler (and that of the divide error, with the
; argument D) must end the run instead of looping at the instruction. With
; the argument H the program takes interrupt 6 itself, steps over the
; instruction and prints "handled". Prints "before" first; exits 1 if the
; faulting instruction was passed over without a handler.
;   build: nasm -f bin -o INVOP.COM invop.asm
;   run:   halverd --headless --root DIR INVOP.COM [H|D]
%include "dostest.inc"
LTR_BYTES    equ 3

        org 100h
        cpu 386
        print before
        cmp byte [82h], 'D'
        je .divide
        cmp byte [82h], 'H'
        jne .fault
        mov dx, handler
        mov ax, 2506h
        int 21h
.fault: ltr ax
        cmp byte [82h], 'H'
        jne .passed
        print handled
        mov ax, DOS_EXIT << 8
        int 21h
.divide:
        xor cx, cx
        div cx
.passed:
        mov ax, (DOS_EXIT << 8) | 1
        int 21h

handler:                                ; steps over the faulting LTR AX
        push bp
        mov bp, sp
        add word [bp + 2], LTR_BYTES
        pop bp
        iret

before  db "before", 13, 10, "$"
handled db "handled", 13, 10, "$"
