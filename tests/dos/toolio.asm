; The file services compilers, assemblers and linkers lean on: one large
; write and read, a seek past the end, truncation, device information and
; input status, file times set and kept after closing, rename into a folder,
; create-new, temporary files that never replace an existing one, the handle
; count, disk space, country information with its case map routine, the
; date, and a child run with its output redirected (45h/46h) that sees its
; command tail, FCBs, program path and redirected handle. Prints "toolio ok"
; and exits 0; a failing step exits with its number. Run with the date
; variable set to 1995-2-30.
;   build: nasm -f bin -o TOOLIO.COM toolio.asm
%include "dostest.inc"
KEEP_PARAS  equ 1000h                   ; this segment, whole
BIG         equ 40000
GAP_AT      equ 50000
CUT_AT      equ 100
STAMP_TIME  equ 6000h                   ; 12:00:00
STAMP_DATE  equ (15 << 9) | (3 << 5) | 2 ; 1995-03-02
CI_THOUSANDS equ 07h
CI_DECIMAL  equ 09h
CI_DATE_SEP equ 0Bh
CI_CASE_MAP equ 12h

        org 100h
        mov sp, stack_top
        mov bx, KEEP_PARAS
        dos_ok 4Ah, 1
        mov bx, 1000h
        dos_ok 48h, 1                   ; a second segment to read into
        mov [other], ax

        ; 2: one write of 40000 bytes to a new file
        mov di, buf
        xor bx, bx
fill:   mov ax, bx
        xor al, ah
        add al, 3
        stosb
        inc bx
        cmp bx, BIG
        jne fill
        mov dx, big_name
        xor cx, cx
        dos_ok 5Bh, 2
        mov [handle], ax
        mov bx, ax
        mov dx, buf
        mov cx, BIG
        dos_ok 40h, 2
        cmp ax, BIG
        expect_eq 2

        ; 3: read it back with one request for 65535 bytes
        xor cx, cx
        xor dx, dx
        mov ax, 4200h
        int 21h
        push ds
        mov ds, [other]
        xor dx, dx
        mov cx, 0FFFFh
        mov ah, 3Fh
        int 21h
        pop ds
        jc bad3
        cmp ax, BIG
        expect_eq 3
        mov si, buf
        xor di, di
        mov es, [other]
        mov cx, BIG
        repe cmpsb
        push ds
        pop es
        expect_eq 3

        ; 4: a write past the end fills the gap with zeros
        xor cx, cx
        mov dx, GAP_AT
        mov ax, 4200h
        dos_ok 42h, 4
        mov dx, xy
        mov cx, 2
        dos_ok 40h, 4
        xor cx, cx
        xor dx, dx
        mov ax, 4202h
        dos_ok 42h, 4
        cmp ax, GAP_AT + 2
        expect_eq 4
        or dx, dx
        expect_eq 4
        mov ax, 4406h                   ; 5: input status at the end
        dos_ok 44h, 5
        cmp al, 0
        expect_eq 5
        xor cx, cx
        mov dx, GAP_AT - 2
        mov ax, 4200h
        dos_ok 42h, 4
        mov ax, 4406h                   ; and before it
        dos_ok 44h, 5
        cmp al, 0FFh
        expect_eq 5
        mov dx, small
        mov cx, 4
        dos_ok 3Fh, 4
        cmp word [small], 0
        expect_eq 4
        cmp word [small + 2], 'XY'
        expect_eq 4

        ; 6: a write of no bytes cuts the file there
        xor cx, cx
        mov dx, CUT_AT
        mov ax, 4200h
        dos_ok 42h, 6
        xor cx, cx
        dos_ok 40h, 6
        xor dx, dx
        mov ax, 4202h
        dos_ok 42h, 6
        cmp ax, CUT_AT
        expect_eq 6

        ; 7: device information of a file, the console and NUL
        mov ax, 4400h
        dos_ok 44h, 7
        cmp dx, 0002h
        expect_eq 7
        mov bx, 1
        mov ax, 4400h
        dos_ok 44h, 7
        test dl, 80h
        jz bad7
        mov dx, nul_name
        mov ax, 3D01h
        dos_ok 3Dh, 7
        mov bx, ax
        mov ax, 4400h
        dos_ok 44h, 7
        cmp dx, 8084h
        expect_eq 7
        mov ax, 4407h
        dos_ok 44h, 7
        cmp al, 0FFh
        expect_eq 7
        dos_ok 3Eh, 7

        ; 8: a file time set through the handle outlives the close
        mov bx, [handle]
        mov cx, STAMP_TIME
        mov dx, STAMP_DATE
        mov ax, 5701h
        dos_ok 57h, 8
        dos_ok 3Eh, 8
        mov dx, big_name
        mov ax, 3D00h
        dos_ok 3Dh, 8
        mov bx, ax
        mov ax, 5700h
        dos_ok 57h, 8
        cmp cx, STAMP_TIME
        expect_eq 8
        cmp dx, STAMP_DATE
        expect_eq 8
        dos_ok 3Eh, 8

        ; 9: rename into a new folder; create-new of the moved file fails
        mov dx, obj_dir
        dos_ok 39h, 9
        mov dx, big_name
        mov di, moved_name
        dos_ok 56h, 9
        mov dx, big_name
        mov ax, 3D00h
        int 21h
        jnc bad9
        cmp ax, 2
        expect_eq 9
        mov dx, moved_name
        xor cx, cx
        mov ah, 5Bh
        int 21h
        jnc bad9
        cmp ax, 80
        expect_eq 9
        mov dx, obj_dir
        dos_ok 3Bh, 9
        mov si, cwd_buf
        mov dl, 0
        dos_ok 47h, 9
        mov si, cwd_buf
        mov di, obj_dir
        mov cx, 4
        repe cmpsb
        expect_eq 9
        mov dx, root_dir
        dos_ok 3Bh, 9

        ; 10: two temporary files in the root, neither replacing TMP00000.$$$
        mov dx, temp1
        xor cx, cx
        dos_ok 5Ah, 10
        mov bx, ax
        dos_ok 3Eh, 10
        mov dx, temp2
        xor cx, cx
        dos_ok 5Ah, 10
        mov bx, ax
        dos_ok 3Eh, 10
        mov si, temp1 + 1
        mov di, temp2 + 1
        mov cx, 12
        repe cmpsb
        je bad10
        mov si, temp1 + 1
        mov di, taken
        mov cx, 13
        repe cmpsb
        je bad10

        ; 11: handle count, disk space
        mov bx, 40
        dos_ok 67h, 11
        mov dl, 0
        mov ah, 36h
        int 21h
        cmp ax, 0FFFFh
        je bad11
        cmp cx, 512
        expect_eq 11

        ; 12: country information and its case map routine
        mov dx, country
        mov ax, 3800h
        dos_ok 38h, 12
        cmp bx, 1
        expect_eq 12
        cmp byte [country + CI_THOUSANDS], ','
        expect_eq 12
        cmp byte [country + CI_DECIMAL], '.'
        expect_eq 12
        cmp byte [country + CI_DATE_SEP], '-'
        expect_eq 12
        mov al, 82h                     ; e acute to E acute
        call far [country + CI_CASE_MAP]
        cmp al, 90h
        expect_eq 12
        mov al, 'a'                     ; the lower half is left alone
        call far [country + CI_CASE_MAP]
        cmp al, 'a'
        expect_eq 12

        ; 13: the date, 1995-2-30 read as Thursday 1995-03-02
        mov ah, 2Ah
        int 21h
        cmp cx, 1995
        expect_eq 13
        cmp dx, 0302h
        expect_eq 13
        cmp al, 4
        expect_eq 13
        mov ah, 2Ch
        int 21h
        cmp ch, 24
        jae bad13
        cmp dl, 100
        jae bad13

        ; 14: a child with its output redirected to KID.OUT
        mov bx, 1
        dos_ok 45h, 14
        mov [saved], ax
        mov dx, kid_out
        xor cx, cx
        dos_ok 3Ch, 14
        mov bx, ax
        push bx
        mov cx, 1
        dos_ok 46h, 14
        pop bx
        dos_ok 3Eh, 14
        mov [param + 4], cs
        mov dx, kid
        mov bx, param
        mov ax, 4B00h
        dos_ok 4Bh, 14
        mov bx, [saved]
        mov cx, 1
        dos_ok 46h, 15
        dos_ok 3Eh, 15
        mov ah, 4Dh
        int 21h
        cmp ax, 5                       ; the child's checks passed
        expect_eq 15
        mov dx, kid_out
        mov ax, 3D00h
        dos_ok 3Dh, 16
        mov bx, ax
        mov dx, small
        mov cx, kid_want_len + 4
        dos_ok 3Fh, 16
        cmp ax, kid_want_len
        expect_eq 16
        mov si, small
        mov di, kid_want
        mov cx, kid_want_len
        repe cmpsb
        expect_eq 16
        dos_ok 3Eh, 16

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
bad3:   mov al, 3
        jmp fail
bad7:   mov al, 7
        jmp fail
bad9:   mov al, 9
        jmp fail
bad10:  mov al, 10
        jmp fail
bad11:  mov al, 11
        jmp fail
bad13:  mov al, 13
fail:   mov ah, DOS_EXIT
        int 21h

big_name    db "BIG.BIN", 0
moved_name  db "OBJ\BIG.OBJ", 0
obj_dir     db "OBJ", 0
root_dir    db "\", 0
nul_name    db "NUL", 0
kid         db "TOOLKID.COM", 0
kid_out     db "KID.OUT", 0
taken       db "TMP00000.$$$", 0
kid_tail    db kid_text_end - kid_text
kid_text    db " foo.obj bar.lst /c"
kid_text_end db 13
kid_want    db "kid foo.obj bar.lst /c", 13, 10
kid_want_len equ $ - kid_want
xy          db "XY"
ok          db "toolio ok", 13, 10, "$"
param       dw 0, kid_tail, 0, 5Ch, 0, 6Ch, 0
temp1       db "\", 0
            times 16 db 0
temp2       db "\", 0
            times 16 db 0
handle      dw 0
saved       dw 0
other       dw 0
small       times 48 db 0
cwd_buf     times 64 db 0
country     times 34 db 0
            times 512 db 0
stack_top:
buf:
