; The A20 gate as packed programs and HMA users meet it. With the gate off
; (as at start) a segment "below zero" wraps: ES = CS - 0F00h makes
; ES:F000h+x the byte at CS:x, which unpackers walking backwards rely on.
; XMS 03h opens the gate, so the same address reaches the HMA; 07h reports
; the gate, 04h closes it again; INT 15h AH=24h and port 92h do the same.
; Prints "a20 ok" and exits 0; a failing step exits with its number.
;   build: nasm -f bin -o A20.COM a20.asm
;   run:   halverd --headless --root DIR A20.COM
%include "dostest.inc"
WRAP         equ 0F00h              ; paragraphs subtracted from CS
WRAP_OFF     equ 0F000h             ; ... and given back as an offset
PORT_A       equ 92h
PORT_A_A20   equ 02h

; Far call of XMS function %1; exits with %2 unless AX = 1.
%macro xms_ok 2
        mov ah, %1
        call far [xms]
        cmp ax, 1
        expect_eq %2
%endmacro

; Exits with %2 unless the wrapped byte reads back as %1.
%macro wrapped_is 2
        mov al, [es:WRAP_OFF + marker]
        cmp al, %1
        expect_eq %2
%endmacro

        org 100h
        mov ax, cs
        cmp ax, WRAP                    ; the program must load below 0F00h
        jb .low
        mov al, 1
        jmp fail
.low:   sub ax, WRAP
        mov es, ax
        wrapped_is 5Ah, 2               ; gate off: the address wraps to CS:marker

        mov ax, 4310h
        push es
        int 2Fh
        mov [xms], bx
        mov [xms + 2], es
        pop es
        mov ah, 07h                     ; the gate is reported off
        call far [xms]
        test ax, ax
        expect_eq 3

        xms_ok 03h, 4                   ; global enable: now the HMA
        xms_ok 07h, 5
        mov byte [es:WRAP_OFF + marker], 0A5h
        cmp byte [marker], 5Ah          ; low memory is untouched
        expect_eq 6
        wrapped_is 0A5h, 7
        xms_ok 04h, 8                   ; global disable: wraps again
        wrapped_is 5Ah, 9

        xms_ok 05h, 10                  ; local enable twice, disable once:
        xms_ok 05h, 11                  ; still on
        xms_ok 06h, 12
        wrapped_is 0A5h, 13
        xms_ok 06h, 14
        wrapped_is 5Ah, 15

        mov ax, 2401h                   ; the BIOS service
        int 15h
        jc .bad_bios
        wrapped_is 0A5h, 16
        mov ax, 2402h
        int 15h
        cmp ax, 0001h
        expect_eq 17
        mov ax, 2400h
        int 15h
        wrapped_is 5Ah, 18

        in al, PORT_A                   ; the fast gate of port 92h
        test al, PORT_A_A20
        jz .port_off
        mov al, 19
        jmp fail
.port_off:
        or al, PORT_A_A20
        out PORT_A, al
        wrapped_is 0A5h, 20
        in al, PORT_A
        and al, ~PORT_A_A20
        out PORT_A, al
        wrapped_is 5Ah, 21

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
.bad_bios:
        mov al, 22
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "a20 ok", 13, 10, "$"
marker  db 5Ah
xms     dd 0
