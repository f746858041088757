; format: exe
; Code as the compilers of the time left it: far calls into a library
; segment (relocated by the loader), 32-bit arithmetic in register pairs
; (multiply, shift, negate, add with carry), REP MOVSW, and floating point
; through the emulator's interrupts. Repeats it 100 times ROUNDS (default
; 2) and prints "era" with a 32-bit checksum; exit code 1 if a pair
; operation gave a wrong result.
;   build: nasm -f bin -o ERA.EXE era.asm
;   run:   ERA [ROUNDS]
%include "../dos/dostest.inc"
%include "../dos/mzhead.inc"
PARA_BYTES    equ 16
HEADER_PARAS  equ 4             ; 64 bytes: the header and 3 relocations
STACK_BYTES   equ 512
LIB_SEG       equ (lib - image) / PARA_BYTES
DEFAULT_ROUNDS equ 2
INNER         equ 100
COPY_WORDS    equ 32

        section header start=0
        mz_header HEADER_PARAS, 3, image_end - image, STACK_BYTES, start - image
        dw call1 + 3 - image, 0                  ; the segment words of the far calls
        dw call2 + 3 - image, 0
        dw call3 + 3 - image, 0
        times HEADER_PARAS * PARA_BYTES - ($ - $$) db 0

        section image follows=header vstart=0    ; addresses count from the load segment
image:
; The command tail (DS is the PSP): decimal rounds.
start:  mov si, 81h
        xor cx, cx
        cld
blank:  lodsb
        cmp al, ' '
        je blank
digit:  sub al, '0'
        jb parsed
        cmp al, 9
        ja parsed
        mov bl, al
        xor bh, bh
        mov ax, 10
        mul cx
        add ax, bx
        mov cx, ax
        lodsb
        jmp digit
parsed: test cx, cx
        jnz have
        mov cx, DEFAULT_ROUNDS
have:   mov ax, cs
        mov ds, ax
        mov es, ax
        mov [rounds], cx

outer:  mov word [count], INNER
round:  ; acc = acc * 3 + count, through the library's 32-bit multiply
        mov ax, [acc]
        mov dx, [acc + 2]
        mov bx, 3
        xor cx, cx
call1:  call LIB_SEG:lmul - lib
        add ax, [count]
        adc dx, 0
        mov [acc], ax
        mov [acc + 2], dx
        ; 2 acc - acc, negated in place and back through the library
        shl ax, 1
        rcl dx, 1
        sub ax, [acc]
        sbb dx, [acc + 2]
        neg dx
        neg ax
        sbb dx, 0
call2:  call LIB_SEG:lneg - lib
        cmp dx, [acc + 2]
        jne bad
        cmp ax, [acc]
        jne bad
        ; a block copy
        mov si, buf_a
        mov di, buf_b
        mov cx, COPY_WORDS
        rep movsw
        ; facc = acc / 2 (rounded to even) by the emulator
        db 0CDh, 37h, 06h       ; fild dword [acc]
        dw acc
        db 0CDh, 34h, 0Eh       ; fmul dword [c_half]
        dw c_half
        db 0CDh, 37h, 1Eh       ; fistp dword [facc]
        dw facc
        db 0CDh, 3Dh            ; fwait
call3:  call LIB_SEG:lsum - lib
        dec word [count]
        jnz round
        dec word [rounds]
        jnz outer

        print title
        mov ax, [sum + 2]
        call print_word
        mov ax, [sum]
        call print_word
        call newline
        mov ax, DOS_EXIT << 8
        int 21h
bad:    mov ax, (DOS_EXIT << 8) | 1
        int 21h

%include "../dos/hexout.inc"

title:  db "era $"
acc:    dd 12345
facc:   dd 0
sum:    dd 0
c_half: dd 0.5
count:  dw 0
rounds: dw 0
buf_a:  times COPY_WORDS dw 0A5A5h
buf_b:  times COPY_WORDS dw 0

; The library segment: its code addresses the program's data through DS.
        align 16, db 0
lib:
; DX:AX = DX:AX * CX:BX, the low 32 bits.
lmul:   push si
        push di
        mov si, ax
        mov di, dx
        mul bx                  ; low * low
        push ax
        push dx
        mov ax, di
        mul bx                  ; high * low
        mov di, ax
        mov ax, si
        mul cx                  ; low * high
        add di, ax
        pop dx
        add dx, di
        pop ax
        pop di
        pop si
        retf
; DX:AX = -DX:AX
lneg:   neg dx
        neg ax
        sbb dx, 0
        retf
; sum += facc
lsum:   mov ax, [facc]
        mov dx, [facc + 2]
        add [sum], ax
        adc [sum + 2], dx
        retf
image_end:
