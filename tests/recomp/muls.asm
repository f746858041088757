; One-operand MUL and IMUL of every width, register and memory operands,
; with the flags unread after them (an XOR sets them all again), as long
; multiplies use them; and one whose carry is read. Every product is checked
; against its value; prints "mul ok", or exits with the number of the
; first wrong half.
;   build: nasm -f bin -o MULS.COM muls.asm
;   run:   MULS        (prints "mul ok", exit code 0)
%include "../dos/dostest.inc"

; Checks 16-bit register %1 against %2 (flags are those of the compare).
%macro check16 3
        cmp %1, (%2) & 0FFFFh
        expect_eq %3
%endmacro

; Checks 32-bit register %1 against %2.
%macro check32 3
        cmp %1, dword (%2) & 0FFFFFFFFh
        expect_eq %3
%endmacro

; %1 (mul or imul) of %2 = %6 by %3 = %7, then the product checked in %4
; (high half) and %2 (low half) of %5 bits: the low half as check %8, the
; high one as check %8 + 1.
%macro product 8
        mov %2, %6
        mov %3, %7
        %1 %3
        xor si, si
        check%5 %2, (%6) * (%7), %8
        check%5 %4, ((%6) * (%7)) >> %5, %8 + 1
%endmacro

        org 100h
start:  mov al, 200
        mov bl, 100
        mul bl
        xor si, si
        check16 ax, 200 * 100, 1

        mov al, -100
        mov bl, 50
        imul bl
        xor si, si
        check16 ax, -100 * 50, 2

        product mul, ax, bx, dx, 16, 1234h, 0FEDCh, 3
        product imul, ax, bx, dx, 16, -300, 1234, 5

        mov ax, 0ABCDh
        mul word [m16]
        xor si, si
        check16 ax, 0ABCDh * 0F00Fh, 7
        check16 dx, (0ABCDh * 0F00Fh) >> 16, 8

        mov ax, 7FFFh
        imul word [m16]
        xor si, si
        check16 ax, 7FFFh * (0F00Fh - 10000h), 9
        check16 dx, (7FFFh * (0F00Fh - 10000h)) >> 16, 10

        product mul, eax, ebx, edx, 32, 89ABCDEFh, 12345678h, 11
        product imul, eax, ebx, edx, 32, -5, 7FFFFFFFh, 13

        ; the carry read: the runtime's product with its flags
        mov ax, 100h
        mov bx, 100h
        mul bx
        jnc wrong_carry
        check16 dx, 1, 15

        print ok
        mov ax, 4C00h
        int 21h
wrong_carry:
        mov al, 16
fail:   mov ah, DOS_EXIT
        int 21h

m16:    dw 0F00Fh
ok:     db "mul ok", 13, 10, "$"
