; format: exe
; An MZ executable with a hand-made header: one code segment, the stack in the
; memory after the image, no relocations. Exits with status 42.
;   build: nasm -f bin -o MZEXIT.EXE mzexit.asm
;   run:   MZEXIT       (exit code 42)
DOS_EXIT      equ 4Ch           ; INT 21h: end the program with the status in AL
EXIT_STATUS   equ 42
HEADER_PARAS  equ 2             ; this header is 32 bytes long
STACK_BYTES   equ 256
%include "mzhead.inc"

        mz_header HEADER_PARAS, 0, image_end - image, STACK_BYTES, start - image
        times HEADER_PARAS * 16 - ($ - $$) db 0

image:
start:  mov ax, DOS_EXIT << 8 | EXIT_STATUS
        int 21h
image_end:
