; The child of TOOLIO.COM, run as a compiler driver runs its passes: checks
; the FCBs made from its tail " foo.obj bar.lst /c", its program path after
; the environment, and that handle 1 is the file its parent redirected it
; to; then writes "kid" and its tail to handle 1 and exits with status 5.
; A failed check exits with its number (1-4).
;   build: nasm -f bin -o TOOLKID.COM toolkid.asm
%include "dostest.inc"
FCB_NAME    equ 1                       ; after the drive byte
ENV_SEG     equ 2Ch

        org 100h
        mov si, 5Ch + FCB_NAME
        mov di, fcb1
        mov cx, 11
        repe cmpsb
        mov al, 1
        jne fail
        mov si, 6Ch + FCB_NAME
        mov di, fcb2
        mov cx, 11
        repe cmpsb
        mov al, 2
        jne fail

        mov es, [ENV_SEG]               ; the variables end with two NULs
        xor di, di
vars:   cmp word [es:di], 0
        je vars_end
        inc di
        jmp vars
vars_end:
        add di, 2
        mov al, 3
        cmp word [es:di], 1
        jne fail
        add di, 2
        mov si, path
        mov cx, path_len
        repe cmpsb
        jne fail

        mov bx, 1
        mov ax, 4400h
        int 21h
        mov al, 4
        jc fail
        test dl, 80h                    ; a file, not the console
        jnz fail

        mov dx, word_kid
        mov cx, 3
        mov ah, 40h
        int 21h
        write_tail
        mov ax, DOS_EXIT << 8 | 5
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

fcb1     db "FOO     OBJ"
fcb2     db "BAR     LST"
path     db "C:\TOOLKID.COM", 0
path_len equ $ - path
word_kid db "kid"
