; Host files that are no files of drive C: (a FIFO named DATA.TXT, another
; named PROG.COM) are refused with error 5 at once, never waited on: open
; for reading and for writing, create, and EXEC; a search does not list
; them and they have no attributes. Prints "fifo ok" and exits 0; a failing step exits with its number.
;   build: nasm -f bin -o FIFO.COM fifo.asm
;   run:   FIFO (with the FIFOs DATA.TXT and PROG.COM in the folder)
%include "dostest.inc"
ERR_ACCESS   equ 5

; INT 21h function AH=%1 must fail with error 5; else exit with %2.
%macro denied 2
        mov ah, %1
        int 21h
        jc %%failed
        mov al, %2
        jmp fail
%%failed:
        cmp ax, ERR_ACCESS
        expect_eq %2
%endmacro

        org 100h
        mov sp, stack_top
        mov bx, (stack_top - $$ + 100h + 15) / 16
        dos_ok 4Ah, 9                   ; room for a child

        mov dx, data
        mov al, 0                       ; open for reading
        denied 3Dh, 1
        mov dx, data
        mov al, 2                       ; for reading and writing
        denied 3Dh, 2
        mov dx, data
        xor cx, cx
        denied 3Ch, 3                   ; create over it

        mov dx, data                    ; not listed
        xor cx, cx
        mov ah, 4Eh
        int 21h
        jc .unlisted
        mov al, 4
        jmp fail
.unlisted:
        mov dx, data                    ; no attributes either
        mov ax, 4300h
        int 21h
        jc .no_attributes
        mov al, 6
        jmp fail
.no_attributes:
        mov [param + 4], cs
        mov dx, prog
        mov bx, param
        mov al, 0
        denied 4Bh, 5

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "fifo ok", 13, 10, "$"
data    db "DATA.TXT", 0
prog    db "PROG.COM", 0
tail    db 0, 13
param   dw 0, tail, 0, 5Ch, 0, 6Ch, 0
        times 256 db 0
stack_top:
