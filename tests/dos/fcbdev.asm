; File control blocks on devices and on text files: NUL opens, takes a
; record and reads nothing; CON opens and shows what is written to it; a
; record written into NOTE.TXT (a text file with bare LF line ends, served
; as a CR LF copy) reaches the file at the close. Prints "con!" through CON,
; then "fcbdev ok", and exits 0; a failing step exits with its number.
;   build: nasm -f bin -o FCBDEV.COM fcbdev.asm
;   run:   FCBDEV (with NOTE.TXT in the folder)
%include "dostest.inc"

F_RECSZ  equ 0Eh
RECORD   equ 6

; INT 21h function %1 with DX = %2; exits with status %4 unless AL = %3.
%macro fcb_call 4
        mov dx, %2
        mov ah, %1
        int 21h
        cmp al, %3
        expect_eq %4
%endmacro

        org 100h
        mov dx, rec
        mov ah, 1Ah                     ; DTA = rec
        int 21h

        fcb_call 0Fh, nul, 0, 1         ; NUL: a device, never a host file
        fcb_call 15h, nul, 0, 2         ; a record written to nowhere
        fcb_call 14h, nul, 1, 3         ; nothing to read
        fcb_call 10h, nul, 0, 4

        fcb_call 0Fh, con, 0, 5
        mov word [con + F_RECSZ], RECORD
        fcb_call 15h, con, 0, 6         ; "con!" CR LF on the screen
        fcb_call 10h, con, 0, 7

        fcb_call 0Fh, note, 0, 8
        mov word [note + F_RECSZ], RECORD
        mov si, text
        mov di, rec
        mov cx, RECORD
        rep movsb
        fcb_call 15h, note, 0, 9
        fcb_call 10h, note, 0, 10

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "fcbdev ok", 13, 10, "$"
text    db "HELLO!"
rec     db "con!", 13, 10
        times 128 - RECORD db 0
nul     db 0, "NUL        "
        times 37 - 12 db 0
con     db 0, "CON        "
        times 37 - 12 db 0
note    db 0, "NOTE    TXT"
        times 37 - 12 db 0
