; SBDMA.COM - plays 8-bit DMA sound with an IRQ 5 handler, as games do.
;   1. single-cycle: 2048 bytes of a square wave at 11,111 Hz (time constant
;      A6h) on DMA channel 1; the handler acknowledges at 22Eh and sends the
;      EOI; the program waits for that one interrupt.
;   2. auto-init: DMA mode 59h, block size 1024 over the 2048-byte buffer,
;      command 1Ch; the handler counts blocks; after 4 interrupts DAh ends
;      auto-init and the last block's interrupt ends the transfer.
; The speaker is on (D1h) so a WAV capture holds 2048 + at least 5 x 1024
; DSP samples of a square wave of level +-64 x 256 around 0.
; Prints "DMA ok" and exits 0; exits 1 when the DSP does not reset, 2 when
; the single-cycle interrupt never comes, 3 when auto-init stalls.
; Build: nasm -f bin sbdma.asm -o SBDMA.COM
; Run:   VRK_WAVOUT=out.wav halverd --headless --root DIR SBDMA.COM   (needs the DOS kernel)
        org 100h

LEN     equ 2048

start:
        mov bx, area
        mov cx, LEN
        call dma_place
        mov cx, LEN                 ; a square wave of period 50 bytes
        xor bx, bx
.fill:  mov al, 0C0h
        cmp bx, 25
        jb .high
        mov al, 40h
.high:  mov [di], al
        inc di
        inc bx
        cmp bx, 50
        jb .next
        xor bx, bx
.next:  loop .fill

        call irq5_hook

        mov byte [result], 1
        call dsp_reset
        jc done

        mov al, 0D1h                ; speaker on
        call dsp_write
        mov al, 40h
        call dsp_write
        mov al, 0A6h                ; 1000000 / 90 = 11111 Hz
        call dsp_write

        ; single cycle
        mov al, 49h
        call dma_setup
        mov word [irqs], 0
        mov al, 14h
        call dsp_write
        mov al, (LEN - 1) & 0FFh
        call dsp_write
        mov al, (LEN - 1) >> 8
        call dsp_write
        mov byte [result], 2
        mov cx, 1
        call wait_irqs
        jc done

        ; auto-init
        mov al, 59h
        call dma_setup
        mov word [irqs], 0
        mov al, 48h
        call dsp_write
        mov al, (LEN / 2 - 1) & 0FFh
        call dsp_write
        mov al, (LEN / 2 - 1) >> 8
        call dsp_write
        mov al, 1Ch
        call dsp_write
        mov byte [result], 3
        mov cx, 4
        call wait_irqs
        jc done
        mov al, 0DAh                ; leave auto-init: the block ends the transfer
        call dsp_write
        mov cx, 5
        call wait_irqs
        jc done
        mov al, 0D3h
        call dsp_write
        mov byte [result], 0

done:   mov al, [result]
        mov si, msg_ok
        mov di, msg_fail
        jmp irq5_exit

%include "sound.inc"

msg_ok      db "DMA ok", 13, 10, "$"
msg_fail    db "DMA failed", 13, 10, "$"
result      db 0
area:       times 2 * LEN db 80h
