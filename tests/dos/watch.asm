; WATCH.COM FILE PROGRAM [ARGUMENTS]: runs PROGRAM (a .COM) with the command tail ARGUMENTS
; and writes to FILE its exit code and the text screen right before and right after it, for
; the tests of pivlorn.com under DOSBox-X (whose shell has no %ERRORLEVEL%, and whose screen
; the next command would change). FILE:
;   +0     the exit code, then 15 zero bytes
;   +16    the screen before: a 16-byte record, then 80 x 25 cells (character, attribute)
;   +4032  the screen after, the same way
; The record: +0 video mode, +1 columns, +2 cursor column, +3 cursor row (page 0), +4 the
; segment and +6 the offset the cells were read from: B000h in mode 7, B800h otherwise, or
; the buffer a DOS/V video BIOS names for them (INT 10h AH=FEh), at the active page.
; Exit code 0, or 255 when PROGRAM cannot be run or FILE cannot be written.
        bits    16
        cpu     8086
        org     0x100

CELLS   equ     80 * 25 * 2

        mov     sp, 0x3000              ; keep 12 KiB, the stack at its end
        mov     ah, 0x4A
        mov     bx, 0x300
        int     0x21

        mov     si, 0x81
        call    word_end
        mov     [file], dx
        call    word_end
        mov     [name], dx
        dec     si                      ; the rest of the line is the program's command tail
        cmp     byte [si], 13
        je      .copy
        inc     si
.copy:  mov     di, tail + 1
        xor     cx, cx
.tail:  lodsb
        cmp     al, 13
        je      .tailend
        stosb
        inc     cx
        jmp     .tail
.tailend:
        mov     al, 13
        stosb
        mov     [tail], cl

        mov     di, before
        call    read_screen

        mov     [block + 4], cs         ; the parameter block: environment 0 (a copy of ours)
        mov     [block + 8], cs
        mov     [block + 12], cs
        mov     [saved_sp], sp
        mov     ax, cs
        mov     es, ax
        mov     bx, block
        mov     dx, [name]
        mov     ax, 0x4B00
        int     0x21
        mov     bx, cs                  ; DOS 2 keeps no register but CS:IP across the call
        mov     ds, bx
        mov     es, bx
        cli
        mov     ss, bx
        mov     sp, [saved_sp]
        sti
        jc      failed
        mov     ah, 0x4D
        int     0x21
        mov     [code], al

        mov     di, after
        call    read_screen

        mov     ah, 0x3C
        xor     cx, cx
        mov     dx, [file]
        int     0x21
        jc      failed
        mov     bx, ax
        mov     ah, 0x40
        mov     cx, after + 16 + CELLS - code
        mov     dx, code
        int     0x21
        mov     ah, 0x3E
        int     0x21
        mov     ax, 0x4C00
        int     0x21

failed: mov     ax, 0x4CFF
        int     0x21

; DX = the word at SI (after blanks), ended by a NUL written over what follows it; SI past it.
word_end:
        cmp     byte [si], ' '
        jne     .start
        inc     si
        jmp     word_end
.start: mov     dx, si
.next:  lodsb
        cmp     al, ' '
        ja      .next
        cmp     al, 13
        jne     .cut
        dec     si                      ; keep the CR for what follows
        mov     byte [si], 0
        inc     si
        mov     byte [si], 13
        ret
.cut:   mov     byte [si - 1], 0
        ret

; The record and the cells of the screen now, at DI.
read_screen:
        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     al, [0x449]             ; video mode
        mov     ah, [0x44A]             ; columns
        mov     bx, [0x450]             ; cursor of page 0
        mov     cx, [0x44E]             ; start of the active page
        pop     ds
        mov     [di], ax
        mov     [di + 2], bx
        push    di
        mov     dx, 0xB800
        cmp     al, 7
        jne     .colour
        mov     dx, 0xB000
.colour:
        mov     es, dx
        mov     di, cx
        mov     ah, 0xFE
        int     0x10
        mov     bx, di
        pop     di
        mov     [di + 4], es
        mov     [di + 6], bx
        push    ds
        mov     si, bx
        mov     ax, es
        mov     bx, ds
        mov     ds, ax
        mov     es, bx
        add     di, 16
        mov     cx, CELLS
        cld
        rep     movsb
        pop     ds
        push    ds
        pop     es
        ret

; The EXEC parameter block: environment, command tail, two FCBs (far pointers).
block:  dw      0
        dw      tail, 0
        dw      fcb, 0
        dw      fcb, 0
fcb:    times   16 db 0
file:   dw      0
name:   dw      0
saved_sp:       dw 0
tail:   times   128 db 0

code:   db      0                       ; the file's contents from here
        times   15 db 0
before: times   16 + CELLS db 0
after:  times   16 + CELLS db 0
%if $ - $$ + 0x100 > 0x2E00
%error "the program and its stack do not fit its 12 KiB"
%endif
