; Repeated MOVS and STOS as programs use them: an overlapping byte move that
; repeats its pattern, an overlapping word move at an odd distance (each
; word read whole before it is written), a move backwards, word and byte
; fills both ways, a fill that wraps at the end of its segment, moves
; between places apart both ways, code read as data, and a move that
; rewrites the very next instruction. Checks every byte and the index
; registers; prints "rep ok", or exits with the number of the first check
; that failed.
;   build: nasm -f bin -o REPMOVS.COM repmovs.asm
;   run:   REPMOVS      (prints "rep ok", exit code 0)
%include "dostest.inc"

; Compares CX bytes at DS:SI with DS:DI; exits with %1 if they differ.
%macro same 1
        cld
        repe cmpsb
        expect_eq %1
%endmacro

        org 100h
start:  push ds
        pop es
        cld

        ; 1: movsb one byte ahead repeats the first byte
        mov si, buf
        mov di, buf + 1
        mov cx, 7
        rep movsb
        cmp si, buf + 7
        expect_eq 1
        cmp di, buf + 8
        expect_eq 1
        mov si, buf
        mov di, want1
        mov cx, 8
        same 2

        ; 3: movsw one byte ahead: 1 2 3 4 5 6 -> 1 1 2 2 4 6
        mov si, six
        mov di, six + 1
        mov cx, 2
        rep movsw
        mov si, six
        mov di, want3
        mov cx, 6
        same 3

        ; 4: backwards, one byte on: 1 2 3 4 5 6 -> 1 1 2 3 4 5
        std
        mov si, six2 + 4
        mov di, six2 + 5
        mov cx, 5
        rep movsb
        cld
        cmp si, six2 - 1
        expect_eq 4
        cmp di, six2
        expect_eq 4
        mov si, six2
        mov di, want4
        mov cx, 6
        same 5

        ; 6: stosw forwards, stosb backwards
        mov ax, 0BEEFh
        mov di, fill
        mov cx, 4
        rep stosw
        cmp di, fill + 8
        expect_eq 6
        std
        mov al, 77h
        mov di, fill + 9
        mov cx, 2
        rep stosb
        cld
        cmp di, fill + 7
        expect_eq 6
        mov si, fill
        mov di, want6
        mov cx, 10
        same 7

        ; 8: a word fill from offset FFFEh wraps to offset 0 of ES
        mov ax, ds
        add ax, 1000h
        mov es, ax
        mov word [es:0], 0
        mov word [es:2], 0
        mov di, 0FFFEh
        mov cx, 2
        mov ax, 1234h
        rep stosw
        cmp di, 2
        expect_eq 8
        cmp word [es:0FFFEh], 1234h
        expect_eq 8
        cmp word [es:0], 1234h
        expect_eq 8
        cmp word [es:2], 0
        expect_eq 8
        push ds
        pop es

        ; 10: words apart, forwards and backwards
        mov si, want3
        mov di, far1
        mov cx, 3
        rep movsw
        std
        mov si, want3 + 4
        mov di, far2 + 4
        mov cx, 3
        rep movsw
        cld
        cmp si, want3 - 2
        expect_eq 10
        cmp di, far2 - 2
        expect_eq 10
        mov si, far1
        mov di, want3
        mov cx, 6
        same 11
        mov si, far2
        mov di, want3
        mov cx, 6
        same 12

        ; 13: code read as data, a byte fill forwards
        mov si, start
        mov di, far1
        mov cx, 6
        rep movsb
        mov si, far1
        mov di, start
        mov cx, 6
        same 13
        mov al, 0C3h
        mov di, far1
        mov cx, 6
        rep stosb
        mov si, far1
        mov di, want13
        mov cx, 6
        same 14

        ; 9: a move over the next instruction: the new one runs
        mov si, newcode
        mov di, patch
        mov cx, 3
        rep movsb
patch:  mov ax, 1
        cmp ax, 2
        expect_eq 9

        print ok
        mov ax, 4C00h
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

newcode: mov ax, 2
buf:    db 5, 0, 0, 0, 0, 0, 0, 0
want1:  db 5, 5, 5, 5, 5, 5, 5, 5
six:    db 1, 2, 3, 4, 5, 6
want3:  db 1, 1, 2, 2, 4, 6
six2:   db 1, 2, 3, 4, 5, 6
want4:  db 1, 1, 2, 3, 4, 5
fill:   db 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
want6:  db 0EFh, 0BEh, 0EFh, 0BEh, 0EFh, 0BEh, 0EFh, 0BEh, 77h, 77h
far1:   db 0, 0, 0, 0, 0, 0
far2:   db 0, 0, 0, 0, 0, 0
want13: db 0C3h, 0C3h, 0C3h, 0C3h, 0C3h, 0C3h
ok:     db "rep ok", 13, 10, "$"
