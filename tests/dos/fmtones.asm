; FMTONES.COM - plays FM tones and each percussion voice alone, as music
; drivers do, with a silent gap after each (release rate 15).
;   1. four melodic notes with an audible modulator (a real FM tone) on
;      channels 0, 1, 4 and 8, each with its own F-number, block and
;      multipliers; the modulation index is small, so the carrier's
;      frequency dominates: F-number x 2^block x multiplier x 49716 / 2^20.
;        channel 0: 241h, block 4, carrier x1, modulator x1
;        channel 1: 198h, block 3, carrier x2, modulator x2
;        channel 4: 2AEh, block 5, carrier x0.5, modulator x0.5
;        channel 8: 16Bh, block 4, carrier x1, modulator x3, feedback 3
;   2. rhythm mode: bass drum (channel 6: 157h, block 3, x1), snare, tom
;      (channel 8: 1C0h, block 3, x1), cymbal and hi-hat (channel 7: 1D0h,
;      block 4), one after the other.
; Each sound is held 3 BIOS ticks and followed by 2 ticks of silence.
; Prints "FM tones done" and exits 0.
; Build: nasm -f bin fmtones.asm -o FMTONES.COM
; Run:   VRK_WAVOUT=out.wav halverd --headless --root DIR FMTONES.COM   (needs the DOS kernel)
        org 100h

HOLD    equ 3                       ; ticks a sound is held
GAP     equ 2                       ; ticks of silence after it

start:
        sti
        mov si, script
.next:  lodsw                       ; AL = register, AH = value
        test al, al
        jnz .reg
        test ah, ah
        jz .end
        mov cl, ah                  ; register 0: wait AH ticks
        xor ch, ch
        call wait_ticks
        jmp .next
.reg:   xchg al, ah                 ; opl_write takes AH = register
        call opl_write
        jmp .next
.end:   mov dx, msg
        mov ah, 9
        int 21h
        mov ax, 4C00h
        int 21h

%include "sound.inc"

; An FM note on channel %1 (operator offsets %2 and %3): modulator
; multiplier %4 at total level %5, carrier multiplier %6, feedback %7,
; F-number %8, block %9. Sustained, attack 15, release 15.
%macro note 9
        db 20h + %2, 20h | %4, 40h + %2, %5, 60h + %2, 0F0h, 80h + %2, 0Fh
        db 20h + %3, 20h | %6, 40h + %3, 00h, 60h + %3, 0F0h, 80h + %3, 0Fh
        db 0C0h + %1, %7 << 1
        db 0A0h + %1, (%8) & 0FFh
        db 0B0h + %1, 20h | %9 << 2 | (%8) >> 8
        db 0, HOLD
        db 0B0h + %1, %9 << 2 | (%8) >> 8
        db 0, GAP
%endmacro

; A percussion operator at offset %1: sustained, x1, full level, attack
; 15, release 15.
%macro drum_op 1
        db 20h + %1, 21h, 40h + %1, 00h, 60h + %1, 0F0h, 80h + %1, 0Fh
%endmacro

; Percussion key bit %1 held, then all released.
%macro hit 1
        db 0BDh, 20h | %1
        db 0, HOLD
        db 0BDh, 20h
        db 0, GAP
%endmacro

script:
        note 0, 00h, 03h, 1, 28h, 1, 0, 241h, 4
        note 1, 01h, 04h, 2, 28h, 2, 0, 198h, 3
        note 4, 09h, 0Ch, 0, 28h, 0, 0, 2AEh, 5
        note 8, 12h, 15h, 3, 30h, 1, 3, 16Bh, 4

        ; channel 6's modulator stays silent (attack 0): the bass drum is
        ; its carrier's sine
        db 30h, 00h, 50h, 3Fh, 70h, 00h, 90h, 0Fh
        drum_op 13h                 ; bass drum carrier
        drum_op 11h                 ; hi-hat
        drum_op 14h                 ; snare
        drum_op 12h                 ; tom
        drum_op 15h                 ; cymbal
        db 0C6h, 00h, 0C7h, 00h, 0C8h, 00h
        db 0A6h, 57h, 0B6h, 3 << 2 | 1      ; 157h, block 3, no key-on
        db 0A7h, 0D0h, 0B7h, 4 << 2 | 1     ; 1D0h, block 4
        db 0A8h, 0C0h, 0B8h, 3 << 2 | 1     ; 1C0h, block 3
        db 0BDh, 20h                ; rhythm mode
        hit 10h                     ; bass drum
        hit 08h                     ; snare
        hit 04h                     ; tom
        hit 02h                     ; cymbal
        hit 01h                     ; hi-hat
        db 0BDh, 00h
        db 0, 0

msg     db "FM tones done", 13, 10, "$"
