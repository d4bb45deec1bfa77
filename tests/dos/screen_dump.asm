; SCREEN.COM FILE: writes the text screen to FILE, for the tests of pivlorn.com under
; DOSBox-X: a 16-byte record, then 80 x 25 cells (character, attribute). The record: +0 video
; mode, +1 columns, +2 cursor column, +3 cursor row (page 0), +4 the segment and +6 the offset
; the cells were read from: B000h in mode 7, B800h otherwise, or the buffer a DOS/V video BIOS
; names for them (INT 10h AH=FEh), at the active page. Exit code 255 when FILE cannot be
; written.
        bits    16
        cpu     8086
        org     0x100

CELLS   equ     80 * 25 * 2

        mov     sp, 0x2000              ; keep 8 KiB, the stack at its end
        mov     ah, 0x4A
        mov     bx, 0x200
        int     0x21

        mov     si, 0x81
        call    word_end
        push    dx
        mov     di, record
        call    read_screen
        pop     dx
        mov     ah, 0x3C
        xor     cx, cx
        int     0x21                    ; DX: the file name
        jc      failed
        mov     bx, ax
        mov     ah, 0x40
        mov     cx, 16 + CELLS
        mov     dx, record
        int     0x21
        mov     ah, 0x3E
        int     0x21
        mov     ax, 0x4C00
        int     0x21

failed: mov     ax, 0x4CFF
        int     0x21

; DX = the word at SI (after blanks), ended by a NUL written over what follows it.
word_end:
        cmp     byte [si], ' '
        jne     .start
        inc     si
        jmp     word_end
.start: mov     dx, si
.next:  lodsb
        cmp     al, ' '
        ja      .next
        mov     byte [si - 1], 0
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

record: times   16 + CELLS db 0
%if $ - $$ + 0x100 > 0x1E00
%error "the program and its stack do not fit its 8 KiB"
%endif
