; Asks the BIOS for the parameters of hard disk 80h (INT 13h AH=08h) and prints
;   int13-08 AX CX DX FLAGS
; in hexadecimal. Built as a boot sector, it writes the line to the debug ports 402h (QEMU's
; debug console, the Bochs BIOS log) and E9h, then ends the emulator (QEMU's isa-debug-exit
; at 501h, Bochs's "Shutdown" port 8900h). Built with -DCOM, it is a DOS program that prints
; the line on standard output and exits.

        bits    16
%ifdef COM
        org     0x100
%else
        org     0x7C00
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
%endif
        mov     dl, 0x80
        mov     ah, 0x08
        xor     di, di
        int     0x13
        pushf
        push    dx
        push    cx
        push    ax
        mov     si, label
        call    puts
        mov     bx, 4
.field: pop     ax
        call    hex16
        mov     al, ' '
        dec     bx
        jnz     .more
        mov     al, 13
        call    putc
        mov     al, 10
.more:  call    putc
        test    bx, bx
        jnz     .field
%ifdef COM
        mov     ax, 0x4C00
        int     0x21
%else
        mov     dx, 0x501
        out     dx, al
        mov     dx, 0x8900
        mov     si, shutdown
.shut:  lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .shut
.halt:  cli
        hlt
        jmp     .halt
%endif

hex16:  mov     cx, 4
.digit: rol     ax, 4
        push    ax
        and     al, 0x0F
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:   call    putc
        pop     ax
        loop    .digit
        ret

puts:   lodsb
        test    al, al
        jz      .end
        call    putc
        jmp     puts
.end:   ret

putc:   push    ax
        push    dx
%ifdef COM
        mov     dl, al
        mov     ah, 0x02
        int     0x21
%else
        mov     dx, 0x402
        out     dx, al
        mov     dx, 0xE9
        out     dx, al
%endif
        pop     dx
        pop     ax
        ret

label:  db      "int13-08 ", 0
%ifndef COM
shutdown: db    "Shutdown", 0
        times   510 - ($ - $$) db 0
        dw      0xAA55
%endif
