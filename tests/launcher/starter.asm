; format: exe
; A game's starter program as the game folder search recognises it: an MZ
; program shorter than 8 KB that names cuemastr.exe. Renamed, it also plays
; the runner of a batch file. Prints its command tail and the current
; directory, and exits with status 7.
;   build: nasm -f bin -o STARTER.EXE starter.asm
;   run:   STARTER a b     (prints "tail: a b" and "cd: \", exit code 7)
%include "../dos/dostest.inc"
DOS_GET_CWD   equ 47h           ; INT 21h: the current directory of drive DL into DS:SI
DOS_WRITE     equ 40h
STDOUT        equ 1
EXIT_STATUS   equ 7
CWD_BYTES     equ 64
PSP_TAIL_LENGTH equ 80h          ; the command tail's length, its text after it
HEADER_PARAS  equ 2
STACK_BYTES   equ 256
%include "../dos/mzhead.inc"

section header start=0
        mz_header HEADER_PARAS, 0, image_end - start, STACK_BYTES, 0   ; the image starts with the code
        times HEADER_PARAS * 16 - ($ - $$) db 0

section image follows=header vstart=0
start:  mov [cs:psp], ds
        push cs
        pop ds
        print tail_label
        push ds
        mov ds, [psp]
        mov cl, [PSP_TAIL_LENGTH]
        xor ch, ch
        mov dx, PSP_TAIL_LENGTH + 1
        mov bx, STDOUT
        mov ah, DOS_WRITE
        int 21h
        pop ds
        print crlf
        print cd_label
        mov si, cwd_text
        mov dl, 0
        mov ah, DOS_GET_CWD
        int 21h
        push ds
        pop es
        mov di, cwd_text
        mov cx, CWD_BYTES
        xor al, al
        repne scasb
        mov cx, di
        sub cx, cwd_text + 1
        mov dx, cwd_text
        mov bx, STDOUT
        mov ah, DOS_WRITE
        int 21h
        print crlf
        mov ax, DOS_EXIT << 8 | EXIT_STATUS
        int 21h

psp         dw 0
tail_label  db "tail:$"
cd_label    db "cd: \$"
crlf        db 13, 10, "$"
manager     db "cuemastr.exe", 0        ; what the starter starts
cwd_text    times CWD_BYTES db 0
image_end:
