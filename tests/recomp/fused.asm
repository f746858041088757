; Compares joined with their jumps, and registers carried from one
; instruction into the next, as compiled code writes them: TEST, AND and OR
; of a register with itself before JZ, JNZ, JS and JNS, taken and not, with
; the flags unread after the jump; a DEC loop whose flags are read after
; it; chains of ALU on one register, a load stored or compared at once, an
; ADD whose carry an ADC reads, SP stepped before a PUSH, flags set before
; a call that the callee reads before setting any (called once, and in a
; loop, where it is written inline), flags that a callee or an interrupt
; handler leaves as they were, read after it, and a Jcc over one
; instruction on registers, taken and not, in each form compiled code
; writes without the jump, and add/adc and sub/sbb pairs. Prints
; "fused ok", or exits with the number of the first wrong check.
;   build: nasm -f bin -o FUSED.COM fused.asm
;   run:   FUSED        (prints "fused ok", exit code 0)
%include "../dos/dostest.inc"

; %1 of %2 with itself (%2 = %3 first), then J%4: BL is 1 when it jumps.
; Both paths set the flags again at once. Check %6: was it taken as %5,
; and is %2 as it was?
%macro branch 6
        mov %2, %3
        %1 %2, %2
        j%4 %%taken
        xor si, si
        mov bl, 0
        jmp %%check
%%taken:
        xor si, si
        mov bl, 1
%%check:
        cmp bl, %5
        expect_eq %6
        cmp %2, %3
        expect_eq %6
%endmacro

        org 100h
        jmp start
; Data first, where the translator does not look for code.
ok:     db "fused ok", 13, 10, "$"
data:   dw 1234h, 0

; J%2 over %3 after the flags of %1 (%1 and %3 separated by |), then
; check %6: is %4 equal to %5? The CMP sets every flag again.
%macro over 6
        %1
        j%2 %%past
        %3
%%past: cmp %4, %5
        expect_eq %6
%endmacro

KEEP_INT equ 60h               ; a vector nothing else uses: IRET only

start:  mov ax, 2500h + KEEP_INT
        mov dx, iret_only
        int 21h
        branch or, al, 0, z, 1, 1
        branch or, al, 5, z, 0, 2
        branch or, ax, 8000h, s, 1, 3
        branch or, ax, 7FFFh, ns, 1, 4
        branch and, al, 80h, s, 1, 5
        branch and, bx, 0, nz, 0, 6
        branch test, cl, 0, z, 1, 7
        branch test, dx, 1, z, 0, 8
        branch or, eax, 0, z, 1, 9
        branch test, esi, 80000000h, s, 1, 10

        ; dec cx; jnz with every flag read after the loop: ZF and PF of
        ; the zero, AF clear, and the carry set before the loop kept.
        mov cx, 3
        xor ax, ax
        stc
.loop:  inc ax
        dec cx
        jnz .loop
        pushf
        pop dx
        and dx, 08D5h
        cmp dx, 45h
        expect_eq 11
        cmp ax, 3
        expect_eq 12

        ; A load, two ALU steps and a store of AX; the store's value read
        ; back.
        mov si, data
        mov bx, data
        mov dx, 1111h
        mov ax, [si]
        add ax, dx
        xor ax, 5555h
        mov [bx + 2], ax
        xor si, si
        cmp word [data + 2], ((1234h + 1111h) ^ 5555h) & 0FFFFh
        expect_eq 13
        cmp ax, ((1234h + 1111h) ^ 5555h) & 0FFFFh
        expect_eq 14

        ; add di,ax; shr di,1; and di,0FFh (the add wraps).
        mov di, 0FF00h
        mov ax, 0300h
        add di, ax
        shr di, 1
        and di, 0FFh
        xor si, si
        cmp di, ((0FF00h + 0300h) & 0FFFFh) >> 1 & 0FFh
        expect_eq 15

        ; A load compared at once, both ways.
        mov si, data
        mov ax, [si]
        cmp ax, 1235h
        jl .less
        mov al, 16
        jmp fail
.less:  mov ax, [si]
        cmp ax, 1234h
        jl .wrong
        cmp ax, 1234h
        expect_eq 17
        jmp .carry
.wrong: mov al, 18
        jmp fail

        ; add ax,1 with the carry out read by adc dx,ax.
.carry: mov ax, 0FFFFh
        mov dx, 10h
        add ax, 1
        adc dx, ax
        xor si, si
        cmp dx, 11h
        expect_eq 19

        ; sub sp,4; push ax: the push below the space.
        mov bp, sp
        mov ax, 0BEEFh
        sub sp, 4
        push ax
        cmp word [bp - 6], 0BEEFh
        expect_eq 20
        pop ax
        add sp, 4
        cmp sp, bp
        expect_eq 21

        ; The carry of an ADD, then of a CMP in a loop, read by the callee.
        mov ax, 0FFFFh
        add ax, 1
        call carry
        cmp al, 1
        expect_eq 22
        mov cx, 3
.calls: mov ax, 7
        cmp ax, 9
        call carry
        cmp al, 1
        expect_eq 23
        dec cx
        jnz .calls

        ; The carry of a CMP kept across a callee and an interrupt handler
        ; that set no flag.
        mov cx, 3
.keeps: mov ax, 7
        cmp ax, 9
        call keep
        mov al, 24
        jnc fail
        mov ax, 7
        cmp ax, 9
        int KEEP_INT
        mov al, 25
        jnc fail
        dec cx
        jnz .keeps

        ; Pairs of add/adc and sub/sbb on registers, as 32-bit arithmetic
        ; in register pairs: carry and borrow, in 8, 16 and 32 bits, with
        ; a memory operand, and the low half read by the high half.
        mov ax, 0FFF0h
        mov dx, 1
        add ax, [data]          ; 1234h: carry
        adc dx, 2
        cmp ax, (0FFF0h + 1234h) & 0FFFFh
        expect_eq 43
        cmp dx, 4
        expect_eq 44
        mov ax, 5
        mov dx, 100h
        sub ax, 6               ; borrow
        sbb dx, [data]          ; 1234h
        cmp ax, 0FFFFh
        expect_eq 45
        cmp dx, (100h - 1234h - 1) & 0FFFFh
        expect_eq 46
        mov bl, 0F0h
        mov bh, 1
        add bl, 20h
        adc bh, bl
        cmp bh, 12h
        expect_eq 47
        mov eax, 0FFFFFFFFh
        mov edx, 7
        add eax, 2
        adc edx, 0
        cmp eax, 1
        expect_eq 48
        cmp edx, 8
        expect_eq 49
        mov esi, 0
        mov edi, 0
        sub esi, 1
        sbb edi, 0
        cmp edi, 0FFFFFFFFh
        expect_eq 50

        ; A Jcc over one instruction, each form taken and not.
        mov cx, 5
        over {test cx, 1}, z, {inc cx}, cx, 6, 26
        mov cx, 4
        over {test cx, 1}, z, {inc cx}, cx, 4, 27
        mov ax, 0FFFFh
        mov dx, 5
        over {add ax, 1}, nc, {inc dx}, dx, 6, 28
        mov ax, 1
        mov dx, 5
        over {add ax, 1}, nc, {inc dx}, dx, 5, 29
        mov al, 3
        over {cmp al, 3}, ne, {dec al}, al, 2, 30
        mov bl, 80h
        over {cmp bl, 1}, g, {sub bl, 10h}, bl, 70h, 31
        mov bx, 1234h
        over {cmp bx, 1234h}, e, {and bx, 0FFh}, bx, 1234h, 32
        mov bx, 1234h
        over {cmp bx, 1000h}, b, {or bx, 8000h}, bx, 9234h, 33
        mov dh, 0F0h
        over {or dh, dh}, s, {xor dh, 0FFh}, dh, 0F0h, 34
        mov eax, 7
        mov ebx, 90000h
        over {cmp eax, ebx}, le, {mov eax, ebx}, eax, 7, 35
        mov eax, 90000h
        mov ebx, 7
        over {cmp eax, ebx}, le, {mov eax, ebx}, eax, 7, 36
        mov si, 3
        over {cmp si, 2}, a, {mov si, 100h}, si, 3, 37
        mov si, 1
        over {cmp si, 2}, a, {mov si, 100h}, si, 100h, 38
        mov di, 10
        mov bp, 20
        over {cmp di, bp}, ae, {add di, bp}, di, 30, 39
        ; The jump apart from its compare (it reads the flags as they are),
        ; and a compare whose carry is read after the jump as well.
        mov ax, 7
        cmp ax, 9
        mov cx, 10
        jnc .nc
        sub cx, 3
.nc:    cmp cx, 7
        expect_eq 40
        mov ax, 7
        mov dx, 1
        cmp ax, 9
        jb .b
        mov dx, ax
.b:     mov cx, 0
        adc cx, 0
        cmp dx, 1
        expect_eq 41
        cmp cx, 1
        expect_eq 42

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

; Sets AX and no flag.
keep:   mov ax, 7
        ret

iret_only:
        iret

; AL = the carry it was called with.
carry:  mov al, 0
        jnc .clear
        mov al, 1
.clear: ret
