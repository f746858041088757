; Names DOS refuses to create: control characters (01h, 02h, LF, CR, ESC)
; and the characters that are not part of names (*, ?, |, + ...). Every call
; that creates or renames must fail for each of them: 3Ch, 5Bh, 6Ch, 39h,
; 56h, FCB create and FCB rename. GOOD.TXT must exist beforehand. Prints
; "names ok" and exits 0; a call that succeeded exits with its step number.
;   build: nasm -f bin -o BADNAME.COM badname.asm
;   run:   BADNAME (with GOOD.TXT in the folder)
%include "dostest.inc"
NAME_BYTES   equ 8                  ; each name below, zero-padded

; Exits with %1 unless the last INT 21h call failed (carry set).
%macro refused 1
        jc %%ok
        mov al, %1
        jmp fail
%%ok:
%endmacro

        org 100h
        mov si, names
.next:  cmp byte [si], 0
        je .fcb
        mov dx, si
        xor cx, cx
        mov ah, 3Ch                     ; create
        int 21h
        refused 1
        mov dx, si
        xor cx, cx
        mov ah, 5Bh                     ; create new
        int 21h
        refused 2
        push si
        mov bx, 2                       ; extended open: create if missing
        xor cx, cx
        mov dx, 10h
        mov ax, 6C00h
        int 21h
        pop si
        refused 3
        mov dx, si
        mov ah, 39h                     ; make directory
        int 21h
        refused 4
        mov dx, good
        mov di, si
        mov ah, 56h                     ; rename GOOD.TXT
        int 21h
        refused 5
        add si, NAME_BYTES
        jmp .next

.fcb:   mov dx, fcb_bad
        mov ah, 16h                     ; FCB create
        int 21h
        cmp al, 0FFh
        expect_eq 6
        mov dx, fcb_ren
        mov ah, 17h                     ; FCB rename GOOD.TXT
        int 21h
        cmp al, 0FFh
        expect_eq 7

        print ok
        mov ax, DOS_EXIT << 8
        int 21h
fail:   mov ah, DOS_EXIT
        int 21h

ok      db "names ok", 13, 10, "$"
good    db "GOOD.TXT", 0
names   db "A", 01h, "B", 0, 0, 0, 0, 0
        db "A", 02h, 0, 0, 0, 0, 0, 0
        db "A", 0Ah, "B.T", 0, 0, 0
        db "A", 0Dh, 0, 0, 0, 0, 0, 0
        db 1Bh, "X", 0, 0, 0, 0, 0, 0
        db "A*B", 0, 0, 0, 0, 0
        db "A?.C", 0, 0, 0, 0
        db "A|B", 0, 0, 0, 0, 0
        db "A+B.TXT", 0
        db "A<B", 0, 0, 0, 0, 0
        db 0
fcb_bad db 0, "A", 01h, "      TXT"
        times 37 - 12 db 0
fcb_ren db 0, "GOOD    TXT"
        times 5 db 0
        db "X", 0Dh, "      TXT"
        times 37 - 28 db 0
