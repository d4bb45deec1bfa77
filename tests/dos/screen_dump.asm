; SCREEN.COM FILE: writes the text screen to FILE, for the tests of pivlorn.com under DOSBox-X.
; FILE holds a 16-byte header, then 80 x 25 cells (character, attribute) of the active page:
;   +0 "SCRN", +4 video mode, +5 columns, +6 cursor column, +7 cursor row (page 0),
;   +8 segment and +10 offset the cells were read from, +12 0.
; The cells are read where the video BIOS says they are: B000h in mode 7, B800h otherwise,
; or the buffer a DOS/V video BIOS names for them (INT 10h AH=FEh). Exit code 1 when FILE
; cannot be written.
        bits    16
        cpu     8086
        org     0x100

header  equ     0x800                   ; 16 bytes in the block beyond the image

        mov     sp, 0x1000              ; keep 4 KiB, the stack at its end
        mov     ah, 0x4A
        mov     bx, 0x100
        int     0x21

        mov     si, 0x81                ; the file name: the first word of the command tail
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 13
        je      failed
        lea     dx, [si - 1]
.name:  lodsb
        cmp     al, ' '
        ja      .name
        mov     byte [si - 1], 0

        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     al, [0x449]             ; video mode
        mov     ah, [0x44A]             ; columns
        mov     bx, [0x450]             ; cursor of page 0
        mov     cx, [0x44E]             ; start of the active page
        pop     ds
        mov     word [header], "SC"
        mov     word [header + 2], "RN"
        mov     word [header + 12], 0
        mov     word [header + 14], 0
        mov     [header + 4], ax
        mov     [header + 6], bx
        mov     di, cx
        mov     bx, 0xB800
        cmp     al, 7
        jne     .colour
        mov     bx, 0xB000
.colour:
        mov     es, bx
        mov     ah, 0xFE
        int     0x10
        mov     [header + 8], es
        mov     [header + 10], di

        mov     ah, 0x3C
        xor     cx, cx
        int     0x21
        jc      failed
        mov     bx, ax
        mov     ah, 0x40
        mov     cx, 16
        mov     dx, header
        int     0x21
        mov     ah, 0x40
        mov     cx, 80 * 25 * 2
        mov     dx, [header + 10]
        push    ds
        mov     ds, [header + 8]
        int     0x21
        pop     ds
        mov     ah, 0x3E
        int     0x21
        mov     ax, 0x4C00
        int     0x21

failed: mov     ax, 0x4C01
        int     0x21

