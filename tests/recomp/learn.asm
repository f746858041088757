; A program whose working routine is reached only through a computed call:
; the translator cannot see it, so it runs on the interpreter until the JIT
; has learned it from the trace and rebuilt the program. Runs for about 2.5
; seconds (46 timer ticks) and prints "learn ok".
;   build: nasm -f bin -o LEARN.COM learn.asm
;   run:   LEARN        (prints "learn ok", exit code 0)
%include "../dos/dostest.inc"
BIOS_DATA     equ 40h
BIOS_TICKS    equ 6Ch           ; timer ticks since midnight, 18.2 a second
RUN_TICKS     equ 46
SCRAMBLE      equ 5A5Ah         ; the routine's address is kept scrambled
WORK_AT       equ 300h          ; where the routine lies (the test looks there)

        org 100h
start:  mov ax, BIOS_DATA
        mov es, ax
        mov bx, [es:BIOS_TICKS]
        add bx, RUN_TICKS
        mov [deadline], bx
        xor si, si
again:  mov ax, [slot]
        xor ax, SCRAMBLE
        call ax
        mov ax, [es:BIOS_TICKS]
        cmp ax, [deadline]
        jb again
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
        ret                     ; ends the path: nothing below is reached by it
fail:   mov ah, DOS_EXIT
        int 21h
        ret

ok       db "learn ok", 13, 10, "$"
slot     dw (work - $$ + 100h) ^ SCRAMBLE
deadline dw 0

        times WORK_AT - 100h - ($ - $$) db 0
work:   mov cx, 200
.mix:   add si, cx
        rol si, 1
        loop .mix
        ret
