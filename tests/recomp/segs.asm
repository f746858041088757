; Memory through segments inside a loop that calls nothing, where compiled
; code keeps each segment's bounds: a word at the end of a segment (it
; wraps to the segment's start), words and dwords on both sides of the
; video window, DS, ES and SS written inside the loop (MOV, POP, LDS, LES)
; and read through at once, and stores on both sides of a 256-byte block
; (in mode 13h, where the window holds the picture).
; Prints "segs ok", or exits with the number of the first wrong check.
;   build: nasm -f bin -o SEGS.COM segs.asm
;   run:   SEGS         (prints "segs ok", exit code 0)
%include "../dos/dostest.inc"

SEG_A   equ 6000h               ; free conventional memory
SEG_B   equ 7000h
LAST    equ 9FF0h               ; its last 256 bytes: the video window at 100h

        org 100h
        jmp start
ok:     db "segs ok", 13, 10, "$"
far_a:  dw 0, SEG_A             ; offset, segment
far_b:  dw 2, SEG_B

start:  mov ax, 13h               ; the window at A0000h holds the picture
        int 10h
        mov ax, LAST + 10h
        mov es, ax
        mov word [es:0], 5AA5h  ; the first pixels
        mov ax, SEG_A
        mov es, ax
        mov byte [es:0FFFFh], 34h
        mov byte [es:0], 12h
        mov word [es:2], 1111h
        mov ax, SEG_B
        mov es, ax
        mov word [es:0], 2222h
        mov word [es:2], 3333h
        xor bp, bp              ; sums of what each round reads
        xor di, di
        mov cx, 3
round:  ; A word at offset FFFFh takes its high byte from offset 0.
        mov ax, SEG_A
        mov es, ax
        add bp, [es:0FFFFh]
        ; DS from MOV, POP and LDS, read through at once.
        push ds
        mov ax, SEG_B
        mov ds, ax
        add bp, [0]             ; 2222h
        push ds
        mov ax, SEG_A
        mov ds, ax
        add bp, [2]             ; 1111h
        pop ds
        add bp, [2]             ; 3333h
        pop ds
        lds si, [far_b]
        add bp, [si]            ; 3333h
        push cs
        pop ds
        les bx, [far_a]
        add bp, [es:bx + 2]     ; 1111h
        ; SS elsewhere for a moment (interrupts off): a push and a pop.
        cli
        mov dx, ss
        mov si, sp
        mov ax, SEG_B
        mov ss, ax
        mov sp, 10h
        push word 4444h
        pop ax
        mov ss, dx
        mov sp, si
        sti
        add bp, ax              ; 4444h
        mov ax, SEG_B
        mov es, ax
        add bp, [es:0Eh]        ; 4444h, left by the push
        ; Words and dwords just below the video window, and across it:
        ; each equal to its bytes.
        mov ax, LAST
        mov es, ax
        mov ax, [es:0FEh]
        mov bl, [es:0FEh]
        mov bh, [es:0FFh]
        cmp ax, bx
        jne bad_last
        mov ax, [es:0FFh]
        mov bl, [es:0FFh]
        mov bh, [es:100h]
        cmp ax, bx
        jne bad_last
        mov eax, [es:0FCh]
        mov ebx, [es:0FCh]
        cmp eax, ebx
        jne bad_last
        mov ax, [es:0FCh]
        cmp ax, bx
        jne bad_last
        mov ax, [es:100h]
        cmp ax, 5AA5h
        jne bad_last
        mov eax, [es:0FEh]
        shr eax, 16
        cmp ax, 5AA5h
        jne bad_last
        ; Stores on both sides of a block: a word across 1FFh-200h.
        mov ax, SEG_A
        mov es, ax
        mov word [es:1FFh], cx
        mov dword [es:2FEh], 12345678h
        add di, [es:1FFh]
        add di, [es:300h]       ; 1234h
        dec cx
        jz done
        jmp round

done:        cmp bp, 3 * ((1234h + 2222h + 1111h + 3333h + 3333h + 1111h + 4444h + 4444h) & 0FFFFh) & 0FFFFh
        expect_eq 1
        cmp di, (3 + 2 + 1 + 3 * 1234h) & 0FFFFh
        expect_eq 2
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
bad_last:
        mov al, 3
fail:   mov ah, DOS_EXIT
        int 21h
