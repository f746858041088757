; Country services as a run-time library uses them: the extended country
; block (65h AL=01h) against the block of 38h and its case map routine, the
; upper-case, file name, terminator, collating and lead-byte tables reached
; through their far pointers, upper-casing a character, a counted string and
; an ASCIIZ string, the refusals for other subfunctions, small buffers and
; other countries; the sharing retry count (440Bh); temporary files (5Ah) in
; a folder named without its closing "\" and with an empty path. Prints
; "country ok" and exits 0; a failing step exits with its number.
;   build: nasm -f bin -o COUNTRY.COM country.asm
;   run:   COUNTRY
%include "dostest.inc"
DOS_COUNTRY     equ 38h
DOS_NLS         equ 65h
NLS_CURRENT     equ 0FFFFh              ; BX, DX: the current code page, country
EXT_BYTES       equ 41                  ; the whole extended country block
EXT_SIZE        equ 38                  ; its size word: what follows the word
COUNTRY_BYTES   equ 34
CI_CASE_MAP     equ 12h
CODE_PAGE       equ 437
POINTER_BYTES   equ 5                   ; an info ID and a far pointer
HIGH_HALF       equ 80h
TERM_COUNT      equ 9                   ; terminator table, from its length word: how many end a name
TERM_LIST       equ 10                  ; ... and the terminators

; INT 21h with AX = %1; on carry the program exits with status %2.
%macro ax_ok 2
        mov ax, %1
        int 21h
        jnc %%ok
        mov al, %2
        jmp fail
%%ok:
%endmacro

; INT 21h with AX = %1 must fail with error %2, else exit with status %3.
%macro ax_fails 3
        mov ax, %1
        int 21h
        jc %%failed
        mov al, %3
        jmp fail
%%failed:
        cmp ax, %2
        expect_eq %3
%endmacro

; Asks for the table of subfunction %1 into tbl, ES:SI = the table, and
; checks the ID and the returned size; a failure exits with %2.
%macro get_table 2
        push ds
        pop es
        mov bx, NLS_CURRENT
        mov dx, NLS_CURRENT
        mov cx, POINTER_BYTES
        mov di, tbl
        ax_ok DOS_NLS << 8 | %1, %2
        cmp cx, POINTER_BYTES
        expect_eq %2
        cmp byte [tbl], %1
        expect_eq %2
        les si, [tbl + 1]
%endmacro

        org 100h
        ; 1: the extended block: ID, size, country, code page
        mov bx, NLS_CURRENT
        mov dx, NLS_CURRENT
        mov cx, 100h
        mov di, ext
        ax_ok DOS_NLS << 8 | 01h, 1
        cmp cx, EXT_BYTES
        expect_eq 1
        cmp byte [ext], 1
        expect_eq 1
        cmp word [ext + 1], EXT_SIZE
        expect_eq 1
        cmp word [ext + 3], 1
        expect_eq 1
        cmp word [ext + 5], CODE_PAGE
        expect_eq 1
        cmp byte [ext + EXT_BYTES], 0EEh   ; nothing past the block
        expect_eq 1

        ; 2: then the same block as 38h gives
        mov dx, info
        ax_ok DOS_COUNTRY << 8, 2
        mov si, ext + 7
        mov di, info
        mov cx, COUNTRY_BYTES
        repe cmpsb
        expect_eq 2

        ; 3: its case map routine, called far
        mov al, 81h
        call far [ext + 7 + CI_CASE_MAP]
        cmp al, 9Ah
        expect_eq 3

        ; 4: the upper-case table: 128 characters from 80h
        get_table 02h, 4
        cmp word [es:si], 128
        expect_eq 4
        mov bl, 82h
        call upcase_by_table
        cmp al, 90h
        expect_eq 4
        mov bl, 80h
        call upcase_by_table
        cmp al, 80h
        expect_eq 4

        ; 5: the file name upper-case table
        get_table 04h, 5
        cmp word [es:si], 128
        expect_eq 5
        mov bl, 84h
        call upcase_by_table
        cmp al, 8Eh
        expect_eq 5

        ; 6: the terminators: "\" and ":" end a name, "*" does not
        get_table 05h, 6
        mov cl, [es:si + TERM_COUNT]
        xor ch, ch
        cmp cx, 14
        expect_eq 6
        lea di, [si + TERM_LIST]
        mov al, '\'
        push cx
        push di
        repne scasb
        expect_eq 6
        pop di
        pop cx
        push cx
        push di
        mov al, ':'
        repne scasb
        expect_eq 6
        pop di
        pop cx
        mov al, '*'
        repne scasb
        jne .no_star
        mov al, 6
        jmp fail
.no_star:

        ; 7: collating: small letters with the capitals
        get_table 06h, 7
        cmp word [es:si], 256
        expect_eq 7
        mov al, [es:si + 2 + 'a']
        cmp al, [es:si + 2 + 'A']
        expect_eq 7
        mov al, [es:si + 2 + 'z']
        cmp al, [es:si + 2 + '[']
        jb .sorted
        mov al, 7
        jmp fail
.sorted:

        ; 8: no double-byte lead bytes
        get_table 07h, 8
        cmp word [es:si], 0
        expect_eq 8

        ; 9: one character
        push ds
        pop es
        mov dl, 'q'
        ax_ok DOS_NLS << 8 | 20h, 9
        cmp dl, 'Q'
        expect_eq 9

        ; 10: a counted string, NUL included
        mov dx, counted
        mov cx, counted_len
        ax_ok DOS_NLS << 8 | 21h, 10
        mov si, counted
        mov di, counted_want
        mov cx, counted_len + 1
        repe cmpsb
        expect_eq 10

        ; 11: an ASCIIZ string, up to its NUL only
        mov dx, asciiz
        ax_ok DOS_NLS << 8 | 22h, 11
        mov si, asciiz
        mov di, asciiz_want
        mov cx, asciiz_len
        repe cmpsb
        expect_eq 11

        ; 12: refused: a short buffer, another subfunction, another code page or country
        mov bx, NLS_CURRENT
        mov dx, NLS_CURRENT
        mov cx, POINTER_BYTES - 1
        mov di, tbl
        ax_fails DOS_NLS << 8 | 01h, 1, 12
        mov cx, EXT_BYTES
        ax_fails DOS_NLS << 8 | 03h, 1, 12
        mov bx, 850
        ax_fails DOS_NLS << 8 | 01h, 2, 12
        mov bx, NLS_CURRENT
        mov dx, 49
        ax_fails DOS_NLS << 8 | 02h, 2, 12

        ; 13: the sharing retry count
        mov bx, 0
        mov cx, 1
        mov dx, 3
        ax_ok 440Bh, 13

        ; 14: a temporary file in a folder named without "\"
        mov dx, tmp_dir
        dos_ok 39h, 14
        mov dx, temp
        xor cx, cx
        dos_ok 5Ah, 14
        mov bx, ax
        dos_ok 3Eh, 14
        cmp byte [temp + tmp_dir_len], '\'
        expect_eq 14
        mov dx, tmp_dir
        mov ah, 3Ah
        int 21h                         ; the file is inside: not empty
        jnc bad14
        mov dx, temp
        dos_ok 41h, 14
        mov dx, tmp_dir
        dos_ok 3Ah, 14

        ; 15: a missing folder
        mov dx, no_dir
        xor cx, cx
        mov ah, 5Ah
        int 21h
        jnc bad15
        cmp ax, 3
        expect_eq 15

        ; 16: an empty path: the root
        mov dx, empty
        xor cx, cx
        dos_ok 5Ah, 16
        mov bx, ax
        dos_ok 3Eh, 16
        cmp byte [empty], '\'
        expect_eq 16
        mov dx, empty
        dos_ok 41h, 16

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
bad14:  mov al, 14
        jmp fail
bad15:  mov al, 15
fail:   mov ah, DOS_EXIT
        int 21h

; AL = the character BL upper-cased with the table at ES:SI.
upcase_by_table:
        mov al, bl
        cmp al, HIGH_HALF
        jb .done
        xor bh, bh
        mov al, [es:si + 2 + bx - HIGH_HALF]
.done:  ret

counted         db "ab", 0, "c", 82h
counted_len     equ $ - counted
                db "e"
counted_want    db "AB", 0, "C", 90h, "e"
asciiz          db "dos ", 81h, "ber", 0, "x"
asciiz_want     db "DOS ", 9Ah, "BER", 0, "x"
asciiz_len      equ $ - asciiz_want
tmp_dir         db "TMPDIR"
tmp_dir_len     equ $ - tmp_dir
                db 0
no_dir          db "C:\NODIR", 0
                times 16 db 0
ok              db "country ok", 13, 10, "$"
temp            db "TMPDIR", 0
                times 16 db 0
empty           db 0
                times 16 db 0
tbl             times POINTER_BYTES db 0
info            times COUNTRY_BYTES db 0
ext             times 100h db 0EEh
