; BRKWRITE.COM: stays resident and raises INT 1Bh, as the keyboard interrupt does on
; Ctrl-Break, right after the BIOS has written LBA 0 of a hard disk (INT 13h AH=43h), for the
; tests of pivlorn.com under DOSBox-X. The write's own result (AH and the carry flag) goes
; back to its caller unchanged.
        bits    16
        cpu     8086
        org     0x100

        jmp     install

old13:  dd      0

int13:  cmp     ah, 0x43
        jne     .pass
        test    dl, 0x80
        jz      .pass
        push    ax
        mov     ax, [si + 8]            ; the packet's LBA (DS:SI), 64 bits
        or      ax, [si + 10]
        or      ax, [si + 12]
        or      ax, [si + 14]
        pop     ax
        jnz     .pass
        pushf
        call    far [cs:old13]
        pushf
        int     0x1B
        popf
        retf    2                       ; with the flags of the write
.pass:  jmp     far [cs:old13]

install:
        mov     ax, 0x3513
        int     0x21
        mov     [old13], bx
        mov     [old13 + 2], es
        mov     ax, 0x2513
        mov     dx, int13
        int     0x21
        mov     ax, 0x3100
        mov     dx, (install - $$ + 0x100 + 15) / 16
        int     0x21
