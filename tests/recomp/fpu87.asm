; The same x87 work twice: once as coprocessor instructions (ESC D8h-DFh),
; once as the floating-point emulator's interrupts (INT 34h-3Dh) that
; compilers of the time emitted in their place. Loads and stores of every
; memory type, arithmetic with memory and registers, a compare read back
; through FNSTSW and SAHF, an ES override (a prefix, or INT 3Ch), operands
; on the stack (BP) and in data. Both result blocks must match and hold the
; known values; prints "fpu ok" and the block, or exits with status 1.
;   build: nasm -f bin -o FPU87.COM fpu87.asm
;   run:   FPU87        (prints "fpu ok" and 24 words, exit code 0)
%include "../dos/dostest.inc"
RES_SIZE      equ 48
ES_DISP       equ 8

        org 100h
start:  sub sp, 16
        mov bp, sp
        mov ax, ds
        inc ax
        mov es, ax              ; es:di + ES_DISP is es_var
        mov di, es_var - 16 - ES_DISP
        mov bx, res_esc
        call esc_run
        mov bx, res_emu
        call emu_run
        push ds
        pop es
        mov si, res_esc
        mov di, res_emu
        mov cx, RES_SIZE
        cld
        repe cmpsb
        jne bad
        cmp word [res_esc + 0], 037Fh   ; control word after FNINIT
        jne bad
        cmp word [res_esc + 2], 32      ; sqrt(1000) rounded
        jne bad
        cmp word [res_esc + 26], 6      ; (2 pi - 100000) rounded, + 100000
        jne bad
        cmp word [res_esc + 32], 1      ; pi above 1
        jne bad
        cmp word [res_esc + 36], 1500   ; |-1.5| * 1000
        jne bad
        cmp word [res_esc + 38], 1000h  ; 1000 as packed decimal
        jne bad
        print ok
        mov si, res_esc
        mov cx, RES_SIZE / 2
dump:   lodsw
        push cx
        call print_word
        pop cx
        loop dump
        call newline
        mov ax, DOS_EXIT << 8
        int 21h
bad:    print failed
        mov ax, (DOS_EXIT << 8) | 1
        int 21h

; One x87 instruction either way: the ESC opcode and its ModRM byte, or the
; emulator interrupt 34h + (opcode - D8h) followed by the ModRM byte.
%macro FPR 2                    ; register form: opcode, ModRM
%if EMU
        db 0CDh, 34h + (%1) - 0D8h, %2
%else
        db %1, %2
%endif
%endmacro
%macro FPD 3                    ; [address]: opcode, reg field, address
        FPR %1, ((%2) << 3) | 6
        dw %3
%endmacro
%macro FPB 3                    ; [bx + disp8]: opcode, reg field, disp
        FPR %1, 47h | ((%2) << 3)
        db %3
%endmacro
%macro FPS 3                    ; [bp + disp8] (stack segment)
        FPR %1, 46h | ((%2) << 3)
        db %3
%endmacro
%macro FPE 3                    ; [es:di + disp8]: a prefix, or INT 3Ch
%if EMU
        db 0CDh, 3Ch, (3 << 6) | ((%1) & 3Fh), 45h | ((%2) << 3), %3
%else
        db 26h, %1, 45h | ((%2) << 3), %3
%endif
%endmacro
%macro FWT 0
%if EMU
        db 0CDh, 3Dh
%else
        db 9Bh
%endif
%endmacro

; The work; results at bx + 0 .. RES_SIZE - 1.
%macro BODY 0
        FPR 0DBh, 0E3h          ; fninit
        FWT
        FPB 0D9h, 7, 0          ; fstcw [bx+0]
        FPD 0DFh, 0, c_1000     ; fild word [c_1000]
        FPR 0D9h, 0FAh          ; fsqrt
        FPB 0DFh, 3, 2          ; fistp word [bx+2]
        FPD 0DDh, 0, c_pi       ; fld qword [c_pi]
        FPD 0D8h, 1, c_two      ; fmul dword [c_two]
        FPS 0DDh, 2, 0          ; fst qword [bp+0]
        FPB 0D9h, 3, 4          ; fstp dword [bx+4]
        FPS 0DDh, 0, 0          ; fld qword [bp+0]
        FPB 0DBh, 7, 8          ; fstp tword [bx+8]
        FPB 0DBh, 5, 8          ; fld tword [bx+8]
        FPD 0DAh, 4, c_100000   ; fisub dword [c_100000]
        FPB 0DFh, 7, 18         ; fistp qword [bx+18]
        FPD 0DBh, 0, c_100000   ; fild dword [c_100000]
        FPB 0DFh, 5, 18         ; fild qword [bx+18]
        FPR 0DEh, 0C1h          ; faddp st1
        FPB 0DBh, 3, 26         ; fistp dword [bx+26]
        FPR 0D9h, 0E8h          ; fld1
        FPR 0D9h, 0EBh          ; fldpi
        FPR 0D8h, 0D1h          ; fcom st1
        FWT                     ; fstsw ax: the waiting form, one instruction
        FPR 0DFh, 0E0h          ; to the decoder
        mov [bx+30], ax
        sahf
        mov word [bx+32], 0
        jna %%below
        mov word [bx+32], 1
%%below:
        FPD 0D8h, 3, c_two      ; fcomp dword [c_two]
        FPB 0DDh, 7, 34         ; fnstsw [bx+34]
        FPR 0DDh, 0D8h          ; fstp st0
        FPE 0D9h, 0, ES_DISP    ; fld dword [es:di+8]
        FPR 0D9h, 0E0h          ; fchs
        FPR 0D9h, 0E1h          ; fabs
        FPD 0DEh, 1, c_1000     ; fimul word [c_1000]
        FWT
        FPB 0DFh, 3, 36         ; fistp word [bx+36]
        FPD 0DFh, 0, c_1000     ; fild word [c_1000]
        FPB 0DFh, 6, 38         ; fbstp [bx+38]
        ret
%endmacro

%assign EMU 0
esc_run:
        BODY
%assign EMU 1
emu_run:
        BODY

%include "../dos/hexout.inc"

ok:       db "fpu ok", 13, 10, "$"
failed:   db "fpu results differ", 13, 10, "$"
c_1000:   dw 1000
c_100000: dd 100000
c_two:    dd 2.0
c_pi:     dq 3.14159265358979323846
es_var:   dd -1.5
res_esc:  times RES_SIZE db 0
res_emu:  times RES_SIZE db 0
