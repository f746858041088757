; What a compiler driver does before it starts its own DOS extender: SIDT
; and SGDT in real mode (SIDT gives limit 03FFh, base 0), then a switch to
; protected mode, through LMSW or, with the argument C, through MOV CR0.
; That switch must end the run with a fatal error. Prints "tables ok" before
; it; exits 1 when SIDT stored something else, 2 when the switch returned.
;   build: nasm -f bin -o PROTMODE.COM protmode.asm
;   run:   halverd --headless --root DIR PROTMODE.COM [C]
%include "dostest.inc"
CR0_PE       equ 1

        org 100h
        cpu 386
        mov di, idt
        mov cx, 6
        mov al, 0EEh
        rep stosb
        sidt [idt]
        cmp word [idt], 03FFh
        expect_eq 1
        cmp dword [idt + 2], 0          ; base 0 and the sixth byte 00h
        expect_eq 1
        sgdt [gdt]
        lgdt [gdt]
        lidt [idt]
        print ok

        cmp byte [82h], 'C'
        je .cr0
        smsw ax
        or ax, CR0_PE
        lmsw ax
        jmp .back
.cr0:   mov eax, cr0
        or eax, CR0_PE
        mov cr0, eax
.back:  mov ax, (DOS_EXIT << 8) | 2
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "tables ok", 13, 10, "$"
idt     times 6 db 0
gdt     times 6 db 0
