; A program that swaps the folder of an open text file for another one: it
; opens A\FOO.TXT (bare LF line ends, so served from a CR LF copy) for
; reading and writing, writes, renames A to B and D to A, then closes. What
; it wrote must reach the file it opened (now B\FOO.TXT), never whatever
; A\FOO.TXT names at the close. Prints "swapped" and exits 0; a failing step
; exits with its number.
;   build: nasm -f bin -o SWAPDIR.COM swapdir.asm
;   run:   SWAPDIR (with A\FOO.TXT and a folder D)
%include "dostest.inc"

        org 100h
        mov dx, foo
        mov al, 02h                     ; reading and writing
        dos_ok 3Dh, 1
        mov [handle], ax
        mov bx, ax
        mov dx, text
        mov cx, TEXT_BYTES
        dos_ok 40h, 2

        mov dx, dir_a                   ; A -> B
        mov di, dir_b
        dos_ok 56h, 3
        mov dx, dir_d                   ; D -> A
        mov di, dir_a
        dos_ok 56h, 4

        mov bx, [handle]
        dos_ok 3Eh, 5
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "swapped", 13, 10, "$"
foo     db "A\FOO.TXT", 0
dir_a   db "A", 0
dir_b   db "B", 0
dir_d   db "D", 0
text    db "HI", 13, 10
TEXT_BYTES equ $ - text
handle  dw 0
