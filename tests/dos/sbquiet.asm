; SBQUIET.COM - a DMA transfer with the speaker off, then the direct DAC.
;   0. after the reset the IRQ request command F2h brings IRQ 5 (how games
;      find the IRQ line), and so does the end of 1000 samples of silence
;      (command 80h).
;   1. after a reset the speaker is off (D8h answers 00h); a single-cycle
;      transfer of 1024 bytes of C0h at 11,111 Hz still runs: its IRQ 5
;      comes, the DMA controller reports the terminal count of channel 1 in
;      its status (once: reading clears it), its count reads FFFFh and its
;      address has moved past the buffer. Nothing is heard.
;   2. speaker on (D8h answers FFh), direct DAC level C0h held for 4 BIOS
;      ticks, then 80h (silence), speaker off.
; A WAV capture is silent but for a run of samples of +64 x 256 lasting
; 3 to 4 ticks.
; Exits 0 after printing "quiet ok"; on a failure prints "quiet failed" and
; exits 1 (no DSP), 2 (speaker status after the reset), 3 (no IRQ),
; 4 (DMA status), 5 (DMA count or address), 6 (speaker status when on),
; 7 (no IRQ after F2h), 8 (no IRQ after the silence).
; Build: nasm -f bin sbquiet.asm -o SBQUIET.COM
; Run:   VRK_WAVOUT=out.wav halverd --headless --root DIR SBQUIET.COM   (needs the DOS kernel)
        org 100h

LEN     equ 1024

start:
        mov bx, area
        mov cx, LEN
        call dma_place
        mov cx, LEN
        mov al, 0C0h
        rep stosb

        call irq5_hook

        mov byte [result], 1
        call dsp_reset
        jc done

        mov byte [result], 7
        mov al, 0F2h                ; IRQ request
        call dsp_write
        mov cx, 1
        call wait_irqs
        jc done
        mov byte [result], 8
        mov word [irqs], 0
        mov al, 80h                 ; silence, 1000 samples
        call dsp_write
        mov al, (1000 - 1) & 0FFh
        call dsp_write
        mov al, (1000 - 1) >> 8
        call dsp_write
        mov cx, 1
        call wait_irqs
        jc done
        mov word [irqs], 0

        mov byte [result], 2
        mov al, 0D8h
        call dsp_write
        call dsp_read
        jc done
        cmp al, 00h
        jne done

        mov al, 40h
        call dsp_write
        mov al, 0A6h                ; 11,111 Hz
        call dsp_write
        mov al, 49h                 ; DMA channel 1: single, read, one pass
        call dma_setup
        in al, 08h                  ; clear any old terminal counts

        mov byte [result], 3
        mov al, 14h
        call dsp_write
        mov al, (LEN - 1) & 0FFh
        call dsp_write
        mov al, (LEN - 1) >> 8
        call dsp_write
        mov cx, 1
        call wait_irqs
        jc done

        mov byte [result], 4
        in al, 08h
        test al, 02h                ; channel 1 reached its terminal count
        jz done
        in al, 08h
        test al, 02h                ; and the read cleared it
        jnz done

        mov byte [result], 5
        xor al, al
        out 0Ch, al
        in al, 03h
        mov ah, al
        in al, 03h
        xchg al, ah
        cmp ax, 0FFFFh
        jne done
        in al, 02h
        mov ah, al
        in al, 02h
        xchg al, ah
        mov bx, [dma_lin]
        add bx, LEN
        cmp ax, bx
        jne done

        mov byte [result], 6
        mov al, 0D1h
        call dsp_write
        mov al, 0D8h
        call dsp_write
        call dsp_read
        jc done
        cmp al, 0FFh
        jne done

        mov al, 10h                 ; direct DAC
        call dsp_write
        mov al, 0C0h
        call dsp_write
        mov cx, 4
        call wait_ticks
        mov al, 10h
        call dsp_write
        mov al, 80h
        call dsp_write
        mov al, 0D3h
        call dsp_write
        mov cx, 2
        call wait_ticks
        mov byte [result], 0

done:   mov al, [result]
        mov si, msg_ok
        mov di, msg_fail
        jmp irq5_exit

%include "sound.inc"

msg_ok      db "quiet ok", 13, 10, "$"
msg_fail    db "quiet failed", 13, 10, "$"
result      db 0
area:       times 2 * LEN db 80h
