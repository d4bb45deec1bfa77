; LIMIT.COM PARAS SKEW PROGRAM [ARGUMENTS]: runs PROGRAM (a .COM) with its largest free
; block of DOS memory exactly PARAS paragraphs long (hexadecimal), placed SKEW paragraphs
; (hexadecimal) above the lowest place it can have, for the memory tests of pivlorn.com
; under DOSBox-X. Around the run it writes to standard output
;   "=== PARAS SKEW SEGMENT\r\n" (SEGMENT: where the block starts) and "--- CODE\r\n"
; (the program's exit code, decimal), and ends with that code. Exit code 255 when the memory
; cannot be arranged or the program cannot be run.
;
; The memory from this program up: this program (4 KiB), a free block of 1 KiB that takes
; the copy of the environment DOS makes for the program, SKEW paragraphs held, the free
; block of PARAS paragraphs, and the rest of the memory held.
        bits    16
        cpu     8086
        org     0x100

ENV_HOLE        equ 0x40

        mov     sp, 0x1000              ; keep 4 KiB, the stack at its end
        mov     ah, 0x4A
        mov     bx, 0x100
        int     0x21
        jc      refuse

        mov     si, 0x81
        call    hex
        mov     [paras], ax
        call    hex
        mov     [skew], ax
        call    blanks
        mov     [name], si              ; the program's name, then its arguments
.name:  lodsb
        cmp     al, ' '
        ja      .name
        mov     byte [si - 1], 0
        mov     di, tail + 1            ; the rest of the line is the program's command tail,
        mov     byte [di], ' '          ; after a blank as the shell gives it
        inc     di
        mov     cx, 1
        cmp     al, 13
        je      .tailend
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

        mov     bx, ENV_HOLE
        call    allocate
        mov     [env_hole], ax
        mov     bx, [skew]
        test    bx, bx
        jz      .noskew
        call    allocate
        mov     [low_fill], ax
.noskew:
        mov     bx, [paras]
        call    allocate
        mov     [hole], ax
        mov     bx, 0xFFFF              ; all the rest
        mov     ah, 0x48
        int     0x21
        test    bx, bx
        jz      .full
        call    allocate
        mov     [high_fill], ax
.full:  mov     es, [hole]
        call    free
        mov     es, [env_hole]
        call    free

        mov     dx, msg_start
        call    print
        mov     ax, [paras]
        call    print_hex
        mov     al, ' '
        call    putc
        mov     ax, [skew]
        call    print_hex
        mov     al, ' '
        call    putc
        mov     ax, [hole]
        call    print_hex
        mov     dx, msg_crlf
        call    print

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
        jc      refuse
        mov     ah, 0x4D
        int     0x21
        mov     [code], al

        mov     dx, msg_end
        call    print
        mov     al, [code]
        call    print_decimal
        mov     dx, msg_crlf
        call    print
        mov     al, [code]
        mov     ah, 0x4C
        int     0x21

refuse: mov     dx, msg_refused
        call    print
        mov     ax, 0x4CFF
        int     0x21

; AX = a block of BX paragraphs, or the run is refused.
allocate:
        mov     ah, 0x48
        int     0x21
        jc      refuse
        ret

free:   mov     ah, 0x49
        int     0x21
        ret

blanks: cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     blanks
.done:  ret

; AX = the hexadecimal number at SI (after blanks).
hex:    call    blanks
        xor     dx, dx
.digit: mov     al, [si]
        sub     al, '0'
        cmp     al, 9
        jbe     .add
        or      al, 0x20
        sub     al, 'a' - '0' - 10
        cmp     al, 10
        jb      .done
        cmp     al, 15
        ja      .done
.add:   mov     cl, 4
        shl     dx, cl
        or      dl, al
        inc     si
        jmp     .digit
.done:  mov     ax, dx
        ret

print:  mov     ah, 0x09
        int     0x21
        ret

putc:   push    dx
        mov     dl, al
        mov     ah, 0x02
        int     0x21
        pop     dx
        ret

print_hex:
        mov     cx, 4
.digit: push    cx
        mov     cl, 4
        rol     ax, cl
        push    ax
        and     al, 0x0F
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 'A' - '9' - 1
.out:   call    putc
        pop     ax
        pop     cx
        loop    .digit
        ret

print_decimal:
        xor     ah, ah
        mov     bl, 100
        div     bl
        push    ax
        add     al, '0'
        call    putc
        pop     ax
        mov     al, ah
        xor     ah, ah
        mov     bl, 10
        div     bl
        push    ax
        add     al, '0'
        call    putc
        pop     ax
        mov     al, ah
        add     al, '0'
        call    putc
        ret

msg_start:      db "=== $"
msg_end:        db "--- $"
msg_crlf:       db 13, 10, "$"
msg_refused:    db "limit: the memory cannot be arranged or the program run", 13, 10, "$"

; The EXEC parameter block: environment, command tail, two FCBs (far pointers).
block:  dw      0
        dw      tail, 0
        dw      fcb, 0
        dw      fcb, 0
fcb:    times   16 db 0
paras:  dw      0
skew:   dw      0
name:   dw      0
env_hole:       dw 0
low_fill:       dw 0
hole:   dw      0
high_fill:      dw 0
saved_sp:       dw 0
code:   db      0
tail:   times   128 db 0
        times   32 db 0                 ; DOSBox-X has been seen to change bytes near the end of a
                                        ; small program as it loads it
