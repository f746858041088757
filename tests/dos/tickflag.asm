; A timer tick must give the interrupted code its flags back. The program's
; INT 1Ch handler clears DF and CF and chains to the old vector (the BIOS
; default handler); the main loop runs with DF and CF set for 36 ticks and
; checks both on every pass, between a STC and its conditional jump.
; Prints "flags ok" and exits 0; exits 1 when CF, 2 when DF was lost.
;   build: nasm -f bin -o TICKFLAG.COM tickflag.asm
;   run:   halverd --headless --root DIR TICKFLAG.COM
%include "dostest.inc"
TICKS        equ 36
BDA_TICKS    equ 6Ch                ; in segment 0040h
F_DF         equ 0400h

        org 100h
        mov ax, 351Ch
        int 21h
        mov [old], bx
        mov [old + 2], es
        mov dx, tick
        mov ax, 251Ch
        int 21h

        mov ax, 40h
        mov es, ax
        mov bx, [es:BDA_TICKS]
        add bx, TICKS
        std
.pass:  stc
        nop
        nop
        nop
        jnc .lost_cf
        pushf
        pop ax
        test ax, F_DF
        jz .lost_df
        cmp [es:BDA_TICKS], bx          ; changes CF: set again on the next pass
        jne .pass

        cld
        call unhook
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
.lost_cf:
        mov al, 1
        jmp fail
.lost_df:
        mov al, 2
fail:   cld
        push ax
        call unhook
        pop ax
        mov ah, DOS_EXIT
        int 21h

unhook: push ds
        lds dx, [old]
        mov ax, 251Ch
        int 21h
        pop ds
        ret

tick:   cld                             ; flags of its own, then the old vector
        clc
        jmp far [cs:old]

ok      db "flags ok", 13, 10, "$"
old     dd 0
