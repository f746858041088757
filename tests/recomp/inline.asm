; Calls of small callees in loops, which recompiled code writes inline: a
; loop of calls, a callee that returns two bytes past its call (also where
; that place was passed by before: VRK_VERIFY must find the matching pass),
; a callee whose code the program rewrites after it ran (the new code
; must run), and a loop of calls with the stack in the video window (mode
; 13h, where it reads back what was written). Prints "inline ok", or exits
; with the number of the first wrong result.
;   build: nasm -f bin -o INLINE.COM inline.asm
;   run:   INLINE       (prints "inline ok", exit code 0)
%include "../dos/dostest.inc"

        org 100h
start:  mov cx, 2               ; a call that returns two bytes on, with the
        jmp short .next2        ; loop's end passed by first: the place the
.skip2: call skip2              ; call returns to is reached twice, in
        jmp short .wrong        ; different states
.next2: loop .skip2

        xor ax, ax
        mov cx, 100
.add:   call add3
        loop .add
        cmp ax, 300
        expect_eq 1

        mov cx, 2
        clc
        jc .next                ; never taken: the loop's end is code too
.skip:  call skip2              ; returns past the jump below
        jmp short .wrong
.next:  loop .skip

        mov byte [add3 + 2], 5  ; add ax,3 becomes add ax,5
        xor ax, ax
        mov cx, 10
.add5:  call add3
        loop .add5
        cmp ax, 50
        expect_eq 3

        mov ax, 13h
        int 10h
        mov dx, ss
        mov si, sp
        cli
        mov ax, 0A000h
        mov ss, ax
        mov sp, 100h
        xor ax, ax
        mov cx, 10
.video: call add3
        loop .video
        mov ss, dx
        mov sp, si
        sti
        cmp ax, 50
        expect_eq 4
        mov ax, 3
        int 10h

        print ok
        mov ax, 4C00h
        int 21h
.wrong: mov al, 2
fail:   mov ah, DOS_EXIT
        int 21h
        jmp short fail          ; never runs: the code of start ends here

add3:   add ax, 3
        ret

skip2:  pop bx
        add bx, 2
        push bx
        ret

ok:     db "inline ok", 13, 10, "$"
