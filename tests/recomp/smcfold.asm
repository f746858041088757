; Rewrites the immediate of one of its own instructions through the address
; that folds onto it while the A20 gate is off (segment FFFFh, 10h above the
; code's linear address), and checks that the new value is what runs. The
; program must sit in the first 64 KB of memory for the fold to reach it.
; Prints "fold ok" (exit code 0); "fold bad" and exit code 1 when a stale
; value ran; exit code 2 when it was loaded too high to try.
;   build: nasm -f bin -o SMCFOLD.COM smcfold.asm
%include "../dos/dostest.inc"
ROUNDS        equ 1000
FOLD_SEG      equ 0FFFFh
FOLD_SKEW     equ 10h       ; FFFF:0010 is linear 100000h, folded 0

        org 100h
start:  mov ax, cs          ; the linear address of the immediate, folded
        mov cl, 4
        shl ax, cl
        add ax, patch + 1 + FOLD_SKEW
        jc high
        mov di, ax
        mov ax, cs
        shr ax, 12
        jnz high
        mov ax, FOLD_SEG
        mov es, ax
        mov cx, ROUNDS
again:  mov ax, cx
        mov [es:di], ax         ; the immediate of the next instruction
patch:  mov bx, 0
        cmp bx, ax
        jne bad
        loop again
        print ok
        mov ax, DOS_EXIT << 8
        int 21h
bad:    print wrong
        mov ax, DOS_EXIT << 8 | 1
        int 21h
high:   mov ax, DOS_EXIT << 8 | 2
        int 21h

ok       db "fold ok", 13, 10, "$"
wrong    db "fold bad", 13, 10, "$"
