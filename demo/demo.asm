; The demo: what the player runs. Mode 13h with a rainbow palette that
; turns every display refresh and a square that bounces across it, a tune
; on the FM synthesizer, and a chime played by the Sound Blaster through
; DMA at the start and with every mouse click or key. Arrow keys steer the
; square, a click puts it under the mouse, Esc ends the demo; it then says
; how many frames it showed.
;   build: nasm -f bin -o DEMO.COM demo.asm
;   run:   scripts/run.sh (in the window), or
;          halverd --headless --root DIR DEMO.COM with a VRK_SCRIPT that types Esc
        org 100h

SB              equ 220h        ; the DSP's base port
OPL             equ 388h        ; the FM synthesizer's address port; data at OPL+1
VGA_STATUS      equ 3DAh        ; bit 3: vertical retrace
DAC_WRITE       equ 3C8h
DAC_DATA        equ 3C9h
SCREEN          equ 0A000h
WIDTH           equ 320
HEIGHT          equ 200
BOX             equ 16          ; the square's side
BOX_COLOUR      equ 15
RAMP_FIRST      equ 64          ; the turning colours 64..191
RAMP_COLOURS    equ 128
CHIME_BYTES     equ 4096
CHIME_TC        equ 0A6h        ; DSP time constant: 11,111 samples a second
NOTE_FRAMES     equ 14          ; display refreshes a note lasts
KEY_ESCAPE      equ 01h         ; scancode
KEY_UP          equ 48h
KEY_DOWN        equ 50h
KEY_LEFT        equ 4Bh
KEY_RIGHT       equ 4Dh

start:
        mov ax, 0013h
        int 10h
        call draw_background
        call fm_instrument
        call make_chime
        call sb_start
        xor ax, ax              ; the mouse driver, its cursor shown
        int 33h
        mov ax, 1
        int 33h
        call play_chime

frame:  call wait_retrace
        inc word [frames]
        call turn_palette
        call move_box
        call music
        call mouse
        mov ah, 01h             ; a key waiting?
        int 16h
        jz frame
        xor ah, ah
        int 16h
        cmp ah, KEY_ESCAPE
        je finish
        call steer
        call play_chime
        jmp frame

finish: mov ax, 0B000h          ; the note off
        call opl_write
        call sb_stop
        mov ax, 0003h
        int 10h
        mov ax, [frames]
        mov di, count_text + 4
        mov cx, 5
.digit: xor dx, dx              ; the frame count in decimal
        mov bx, 10
        div bx
        add dl, '0'
        mov [di], dl
        dec di
        loop .digit
        mov dx, bye
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h

; ---- picture ------------------------------------------------------------------

; Every pixel gets colour 64 + ((x + 2y) mod 128): diagonal bands that the
; turning palette sets moving.
draw_background:
        push es
        mov ax, SCREEN
        mov es, ax
        xor di, di
        xor dx, dx              ; y
.row:   mov ax, dx
        shl ax, 1               ; 2y
        mov cx, WIDTH
.col:   mov bl, al
        and bl, RAMP_COLOURS - 1
        add bl, RAMP_FIRST
        mov [es:di], bl
        inc di
        inc ax
        loop .col
        inc dx
        cmp dx, HEIGHT
        jb .row
        pop es
        ret

; Waits for the start of the next vertical retrace.
wait_retrace:
        mov dx, VGA_STATUS
.out:   in al, dx
        test al, 8
        jnz .out
.in:    in al, dx
        test al, 8
        jz .in
        ret

; The ramp's colours, shifted by the frame count: colour 64 + i gets hue
; (i + frames) mod 128 of a red, green, blue cycle.
turn_palette:
        mov dx, DAC_WRITE
        mov al, RAMP_FIRST
        out dx, al
        inc dx
        xor cx, cx
.next:  mov bx, cx
        add bx, [frames]
        and bx, RAMP_COLOURS - 1
        ; three ramps of 42 steps and a little; each component rises then falls
        mov al, bl
        call hue_part           ; red
        out dx, al
        mov al, bl
        add al, 43
        call hue_part           ; green
        out dx, al
        mov al, bl
        add al, 85
        call hue_part           ; blue
        out dx, al
        inc cx
        cmp cx, RAMP_COLOURS
        jb .next
        ret

; AL = a phase 0..127 (taken mod 128); out: AL = a 6-bit level, a triangle.
hue_part:
        and al, 7Fh
        cmp al, 64
        jb .up
        neg al
        add al, 127
.up:    ret

; The square: its old place gets the background back, it moves on and
; bounces off the edges.
move_box:
        mov bl, 0               ; background
        call draw_box
        mov ax, [box_x]
        add ax, [box_dx]
        cmp ax, WIDTH - BOX
        jbe .x_ok
        neg word [box_dx]
        mov ax, [box_x]
.x_ok:  mov [box_x], ax
        mov ax, [box_y]
        add ax, [box_dy]
        cmp ax, HEIGHT - BOX
        jbe .y_ok
        neg word [box_dy]
        mov ax, [box_y]
.y_ok:  mov [box_y], ax
        mov bl, BOX_COLOUR
        jmp draw_box

; BL = 0: the background under the square, else the square's colour.
draw_box:
        push es
        mov ax, SCREEN
        mov es, ax
        mov ax, [box_y]
        mov dx, WIDTH
        mul dx
        add ax, [box_x]
        mov di, ax
        mov si, [box_y]         ; y of the row
        mov dx, BOX
.row:   mov cx, BOX
        mov ax, si
        shl ax, 1
        add ax, [box_x]         ; x + 2y of the row's first pixel
.col:   mov bh, bl
        test bl, bl
        jnz .put
        mov bh, al
        and bh, RAMP_COLOURS - 1
        add bh, RAMP_FIRST
.put:   mov [es:di], bh
        inc di
        inc ax
        loop .col
        add di, WIDTH - BOX
        inc si
        dec dx
        jnz .row
        pop es
        ret

; Arrow keys set the square's direction; AH = the scancode.
steer:  cmp ah, KEY_UP
        jne .down
        mov word [box_dy], -2
.down:  cmp ah, KEY_DOWN
        jne .left
        mov word [box_dy], 2
.left:  cmp ah, KEY_LEFT
        jne .right
        mov word [box_dx], -2
.right: cmp ah, KEY_RIGHT
        jne .done
        mov word [box_dx], 2
.done:  ret

; A new left-button press puts the square under the pointer and chimes.
mouse:  mov ax, 3
        int 33h
        and bx, 1
        xchg bx, [buttons]
        cmp bx, [buttons]
        jae .done               ; not a new press
        shr cx, 1               ; the driver counts x in 640 units in mode 13h
        cmp cx, WIDTH - BOX
        jbe .x_ok
        mov cx, WIDTH - BOX
.x_ok:  cmp dx, HEIGHT - BOX
        jbe .y_ok
        mov dx, HEIGHT - BOX
.y_ok:  push cx
        push dx
        mov bl, 0
        call draw_box
        pop word [box_y]
        pop word [box_x]
        call play_chime
.done:  ret

; ---- FM music ---------------------------------------------------------------------

; Channel 0: a soft organ-like voice.
fm_instrument:
        mov si, instrument
.next:  lodsw
        test ax, ax
        jz .done
        push si
        call opl_write
        pop si
        jmp .next
.done:  ret

; Every NOTE_FRAMES refreshes the next note of the tune.
music:  dec byte [note_wait]
        jnz .done
        mov byte [note_wait], NOTE_FRAMES
        mov ax, 0B000h          ; the old note off
        call opl_write
        mov bx, [note]
        shl bx, 1
        mov bx, [tune + bx]
        test bx, bx
        jnz .play
        mov [note], bx          ; the end of the tune: again from the start
        mov bx, [tune]
.play:  inc word [note]
        mov ah, 0A0h            ; F-number, low byte
        mov al, bl
        call opl_write
        mov ah, 0B0h            ; key on, block and the F-number's high bits
        mov al, bh
        or al, 20h
        call opl_write
.done:  ret

; AH = an OPL register, AL = its value; written with the usual delays.
opl_write:
        mov dx, OPL
        xchg al, ah
        out dx, al
        mov cx, 6
.d1:    in al, dx
        loop .d1
        inc dx
        mov al, ah
        out dx, al
        mov cx, 35
        dec dx
.d2:    in al, dx
        loop .d2
        ret

; ---- Sound Blaster -------------------------------------------------------------------

; The chime: a square wave whose period grows from 8 to 39 samples while
; its level falls, in a buffer that does not cross a 64 KB DMA page.
make_chime:
        mov ax, cs
        mov dx, 16
        mul dx
        add ax, chime_area
        adc dx, 0
        mov di, chime_area
        mov bx, ax
        add bx, CHIME_BYTES
        jnc .fits
        add ax, CHIME_BYTES
        adc dx, 0
        add di, CHIME_BYTES
.fits:  mov [chime_lin], ax
        mov [chime_page], dl
        mov [chime_buf], di
        xor cx, cx              ; sample number
        mov bx, 8               ; half period
        xor si, si              ; position in the half period
        mov ah, 60              ; amplitude
        mov dl, 1               ; +1 high half, -1 low half
.next:  mov al, 128
        test dl, dl
        js .low
        add al, ah
        jmp .put
.low:   sub al, ah
.put:   mov [di], al
        inc di
        inc si
        cmp si, bx
        jb .same
        xor si, si
        neg dl
        test cl, 7Fh            ; now and then: lower and longer
        jnz .same
        inc bx
        cmp ah, 4
        jb .same
        sub ah, 2
.same:  inc cx
        cmp cx, CHIME_BYTES
        jb .next
        ret

; Resets the DSP; on success hooks IRQ 5, sets the rate and turns the
; speaker on. Without a Sound Blaster the demo stays quiet.
sb_start:
        mov dx, SB + 6
        mov al, 1
        out dx, al
        mov cx, 100
.dly:   in al, dx
        loop .dly
        xor al, al
        out dx, al
        mov cx, 0FFFFh
        mov dx, SB + 0Eh
.poll:  in al, dx
        test al, 80h
        jnz .read
        loop .poll
        ret
.read:  mov dx, SB + 0Ah
        in al, dx
        cmp al, 0AAh
        jne .none
        mov byte [sb_ok], 1
        mov ax, 350Dh           ; IRQ 5's vector, kept for the end
        int 21h
        mov [irq5_old], bx
        mov [irq5_old + 2], es
        mov dx, irq5
        mov ax, 250Dh
        int 21h
        in al, 21h
        and al, 0DFh
        out 21h, al
        sti
        mov al, 0D1h            ; speaker on
        call dsp_write
        mov al, 40h
        call dsp_write
        mov al, CHIME_TC
        call dsp_write
.none:  ret

sb_stop:
        cmp byte [sb_ok], 0
        je .done
        mov al, 0D3h            ; speaker off
        call dsp_write
        cli
        in al, 21h
        or al, 20h
        out 21h, al
        push ds
        lds dx, [irq5_old]
        mov ax, 250Dh
        int 21h
        pop ds
        sti
.done:  ret

; Plays the chime once through DMA channel 1 unless it is still playing.
play_chime:
        cmp byte [sb_ok], 0
        je .done
        cmp byte [chime_busy], 0
        jne .done
        mov byte [chime_busy], 1
        mov al, 05h             ; mask channel 1 while it is set up
        out 0Ah, al
        xor al, al
        out 0Ch, al
        mov al, 49h             ; single cycle, memory to the device
        out 0Bh, al
        mov ax, [chime_lin]
        out 02h, al
        mov al, ah
        out 02h, al
        mov al, [chime_page]
        out 83h, al
        mov ax, CHIME_BYTES - 1
        out 03h, al
        mov al, ah
        out 03h, al
        mov al, 01h
        out 0Ah, al
        mov al, 14h             ; 8-bit single-cycle output
        call dsp_write
        mov al, (CHIME_BYTES - 1) & 0FFh
        call dsp_write
        mov al, (CHIME_BYTES - 1) >> 8
        call dsp_write
.done:  ret

; AL = a byte for the DSP. AH, DX lost.
dsp_write:
        mov ah, al
        mov dx, SB + 0Ch
.poll:  in al, dx
        test al, 80h
        jnz .poll
        mov al, ah
        out dx, al
        ret

; The end of a transfer: acknowledged, the chime may play again.
irq5:   push ax
        push dx
        mov dx, SB + 0Eh
        in al, dx
        mov byte [cs:chime_busy], 0
        mov al, 20h
        out 20h, al
        pop dx
        pop ax
        iret

; ---- data ----------------------------------------------------------------------------

; OPL register and value pairs (register in the high byte), 0 ends.
instrument:
        dw 0120h                ; waveform selection on
        dw 2001h, 2301h         ; modulator and carrier: sustained, multiplier 1
        dw 4018h, 4300h         ; modulator level, carrier at full volume
        dw 60F4h, 63F4h         ; attack and decay
        dw 8055h, 8355h         ; sustain and release
        dw 0C006h               ; feedback 3, FM
        dw 0
; Block and F-number of each note (block << 10 | F-number, as B0h/A0h take
; them); 0 ends the tune.
tune:   dw 1158h, 1181h, 11B0h, 1158h, 11B0h, 11CAh, 1202h, 11CAh
        dw 11B0h, 1181h, 1158h, 1181h, 11B0h, 1181h, 1158h, 1102h, 0

frames      dw 0
box_x       dw 40
box_y       dw 30
box_dx      dw 2
box_dy      dw 1
buttons     dw 0
note        dw 0
note_wait   db 1
sb_ok       db 0
chime_busy  db 0
chime_page  db 0
chime_lin   dw 0
chime_buf   dw 0
irq5_old    dd 0
bye         db "Halverd demo: "
count_text  db "00000 frames shown.", 13, 10, "$"

chime_area:     ; 2 x CHIME_BYTES: the chime in whichever half fits its DMA page
