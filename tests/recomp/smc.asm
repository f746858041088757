; A program that rewrites the immediate of one of its own instructions on
; every round and checks that the new value is what runs: in recompiled code
; the function is handed to the interpreter, and after a rebuild with what
; was learned it checks its bytes itself. Runs for about 2.5 seconds (46
; timer ticks), with a computed call for the learner to find, and prints
; "smc ok" (exit code 1 and "smc bad" when a stale value ran).
;   build: nasm -f bin -o SMC.COM smc.asm
;   run:   SMC          (prints "smc ok", exit code 0)
%include "../dos/dostest.inc"
BIOS_DATA     equ 40h
BIOS_TICKS    equ 6Ch
RUN_TICKS     equ 46
SCRAMBLE      equ 0A5A5h

        org 100h
start:  mov ax, BIOS_DATA
        mov es, ax
        mov bx, [es:BIOS_TICKS]
        add bx, RUN_TICKS
        mov [deadline], bx
again:  mov ax, [counter]
        inc ax
        mov [counter], ax
        mov [patch + 1], ax     ; the immediate of the next instruction
patch:  mov bx, 0
        cmp bx, ax
        jne bad
        mov dx, [slot]
        xor dx, SCRAMBLE
        call dx
        mov ax, [es:BIOS_TICKS]
        cmp ax, [deadline]
        jb again
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
        ret
bad:    print wrong
        mov ax, DOS_EXIT << 8 | 1
        int 21h
        ret
fail:   mov ah, DOS_EXIT
        int 21h
        ret

ok       db "smc ok", 13, 10, "$"
wrong    db "smc bad", 13, 10, "$"
slot     dw (work - $$ + 100h) ^ SCRAMBLE
counter  dw 0
deadline dw 0

work:   mov cx, 50
.spin:  add si, cx
        loop .spin
        ret
