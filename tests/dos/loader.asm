; A stand-in for DOS for the tests of pivlorn.com, booted from a 1.44 MB floppy image under a PC
; emulator. It loads the program at PSP:0100h, builds the program segment prefix with the
; command tail, and offers the DOS functions the program calls: standard output on COM1,
; standard error on COM2, memory blocks, interrupt vectors, the DBCS table, the exit. The exit code goes to COM3
; as "exit N" and to QEMU's isa-debug-exit port. Keystrokes come from a script (then ESC).
; Asked to, it answers as a Japanese DOS/V machine: INT 15h AX=4900h gives BL=0 and the DBCS
; table holds the Shift-JIS lead-byte ranges.
; Extended reads and writes whose buffer would cross a physical 64 KiB boundary fail with
; status 09h, as some BIOSes refuse them.
;
; Floppy layout: sectors 0-3 this loader, sector 4 the parameters, from sector 5 the program.
; Parameters: +0 program size in bytes, +2 PSP segment, +4 key count, +6 tail length,
; +7 tail (up to 126 bytes), +133 flags (bit 0: DOS/V; bit 1: only 64 KiB of memory beyond
; the program's block), +134 keystrokes (words, scan code high).

        bits    16
        cpu     386
        org     0x7C00

LOADER_SECTORS  equ 4
PARAMS          equ 0x7C00 + 512 * LOADER_SECTORS
COM_LBA         equ LOADER_SECTORS + 1
COM1            equ 0x3F8
COM2            equ 0x2F8
COM3            equ 0x3E8
EXIT_PORT       equ 0x501
P_SIZE          equ 0
P_SEGMENT       equ 2
P_KEYCOUNT      equ 4
P_TAILLEN       equ 6
P_TAIL          equ 7
P_FLAGS         equ 133
P_KEYS          equ 134

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     [boot_drive], dl
        mov     ax, 0x07E0              ; the rest of the loader and the parameters
        mov     si, 1
        mov     cx, LOADER_SECTORS
        call    read_sectors
        jmp     stage2

; Reads CX sectors from LBA SI on the boot floppy (18 sectors, 2 heads) to AX:0000 onwards.
read_sectors:
        push    cx
        push    ax
        mov     es, ax
        mov     ax, si
        xor     dx, dx
        mov     bx, 18
        div     bx
        mov     cl, dl
        inc     cl
        mov     dh, al
        and     dh, 1
        shr     ax, 1
        mov     ch, al
        mov     dl, [boot_drive]
        xor     bx, bx
        mov     ax, 0x0201
        int     0x13
        jc      disk_error
        pop     ax
        add     ax, 0x20
        inc     si
        pop     cx
        loop    read_sectors
        ret

disk_error:
        mov     si, msg_disk
        mov     bx, COM2
        call    puts
        mov     al, 0xFE
        jmp     finish

; Writes the NUL-terminated text at CS:SI to the serial port at BX.
puts:
        cs lodsb
        test    al, al
        jz      .done
        call    putc
        jmp     puts
.done:  ret

; Writes AL to the serial port whose base is BX.
putc:
        push    dx
        push    ax
        lea     dx, [bx + 5]
.wait:  in      al, dx
        test    al, 0x20
        jz      .wait
        pop     ax
        mov     dx, bx
        out     dx, al
        pop     dx
        ret

; Reports exit code AL and ends the machine.
finish:
        push    ax
        mov     bx, COM3
        mov     si, msg_exit
        call    puts
        pop     ax
        push    ax
        xor     ah, ah
        mov     cl, 100
        div     cl                      ; AL hundreds, AH rest
        mov     ch, ah
        test    al, al
        jz      .tens
        add     al, '0'
        call    putc
        mov     al, ch
        xor     ah, ah
        mov     cl, 10
        div     cl
        jmp     .two
.tens:  mov     al, ch
        xor     ah, ah
        mov     cl, 10
        div     cl
        test    al, al
        jz      .one
.two:   add     al, '0'
        call    putc
.one:   mov     al, ah
        add     al, '0'
        call    putc
        mov     al, 10
        call    putc
        mov     bx, COM1                ; let every port send its last byte
        call    drain
        mov     bx, COM2
        call    drain
        mov     bx, COM3
        call    drain
        pop     ax
        mov     dx, EXIT_PORT
        out     dx, al
        mov     dx, 0x8900              ; Bochs: end the simulation
        mov     si, msg_shutdown
.bochs: cs lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .bochs
.halt:  cli
        hlt
        jmp     .halt

msg_disk:       db "loader: floppy read error", 13, 10, 0
msg_exit:       db "exit ", 0
msg_shutdown:   db "Shutdown", 0
boot_drive:     db 0

        times   510 - ($ - $$) db 0
        dw      0xAA55

stage2:
        mov     bx, COM1                ; 8 data bits, no parity, 1 stop bit, 115200 baud
        call    init_serial
        mov     bx, COM2
        call    init_serial
        mov     bx, COM3
        call    init_serial
        mov     ax, [PARAMS + P_SEGMENT]
        mov     [psp_seg], ax
        mov     cx, [PARAMS + P_SIZE]
        add     cx, 511
        shr     cx, 9
        add     ax, 0x10
        mov     si, COM_LBA
        call    read_sectors

        ; The program's block takes all the memory, as DOS gives a .COM program; it must give
        ; some back before any other block can be had.
        int     0x12                    ; conventional memory in KiB
        shl     ax, 6
        test    byte [PARAMS + P_FLAGS], 2
        jz      .memory
        mov     ax, [psp_seg]
        add     ax, 0x2000
.memory:
        mov     [arena_end], ax
        mov     [arena_next], ax
        mov     [psp_top], ax

        cli
        mov     eax, [0x13 * 4]
        mov     [old13], eax
        mov     eax, [0x16 * 4]
        mov     [old16], eax
        mov     eax, [0x15 * 4]
        mov     [old15], eax
        mov     word [0x15 * 4], int15
        mov     word [0x15 * 4 + 2], 0
        mov     word [0x13 * 4], int13
        mov     word [0x13 * 4 + 2], 0
        mov     word [0x16 * 4], int16
        mov     word [0x16 * 4 + 2], 0
        mov     word [0x20 * 4], int20
        mov     word [0x20 * 4 + 2], 0
        mov     word [0x21 * 4], int21
        mov     word [0x21 * 4 + 2], 0
        sti

        mov     es, [psp_seg]
        xor     di, di
        xor     ax, ax
        mov     cx, 128
        rep     stosw
        mov     word [es:0], 0x20CD
        mov     ax, [arena_end]
        mov     [es:2], ax
        mov     cl, [PARAMS + P_TAILLEN]
        xor     ch, ch
        cmp     cx, 126
        jbe     .tail
        mov     cx, 126
.tail:  mov     di, 0x80
        mov     [es:di], cl
        inc     di
        mov     si, PARAMS + P_TAIL
        rep     movsb
        mov     byte [es:di], 13

        mov     word [key_next], PARAMS + P_KEYS
        mov     ax, [PARAMS + P_KEYCOUNT]
        mov     [keys_left], ax

        mov     ax, [psp_seg]
        cli
        mov     ss, ax
        mov     sp, 0xFFFE
        sti
        mov     ds, ax
        mov     es, ax
        push    word 0                  ; a near return ends through INT 20h at PSP:0000
        push    ax
        push    word 0x0100
        retf

; Waits (a bounded time) until the serial port whose base is BX has sent everything.
drain:
        lea     dx, [bx + 5]
        mov     ecx, 0x1000000
.wait:  in      al, dx
        test    al, 0x40
        jnz     .done
        loop    .wait, ecx
.done:  ret

; Sets up the serial port whose base is BX.
init_serial:
        lea     dx, [bx + 3]
        mov     al, 0x80                ; divisor latch
        out     dx, al
        mov     dx, bx
        mov     al, 1
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        lea     dx, [bx + 3]
        mov     al, 0x03
        out     dx, al
        ret

; --- interrupt handlers (CS = 0) ---

return_ok:
        push    bp
        mov     bp, sp
        and     byte [bp + 6], 0xFE
        pop     bp
        iret
return_carry:
        push    bp
        mov     bp, sp
        or      byte [bp + 6], 1
        pop     bp
        iret

int20:
        xor     al, al
        jmp     finish

int21:
        sti
        cmp     ah, 0x02
        je      dos_02
        cmp     ah, 0x09
        je      dos_09
        cmp     ah, 0x25
        je      dos_25
        cmp     ah, 0x35
        je      dos_35
        cmp     ah, 0x30
        je      dos_30
        cmp     ah, 0x40
        je      dos_40
        cmp     ah, 0x48
        je      dos_48
        cmp     ah, 0x49
        je      dos_49
        cmp     ah, 0x4A
        je      dos_4a
        cmp     ah, 0x4C
        je      dos_4c
        cmp     ax, 0x6300
        je      dos_6300
        mov     ax, 1                   ; invalid function
        jmp     return_carry

dos_02: push    bx
        push    ax
        mov     bx, COM1
        mov     al, dl
        call    putc
        pop     ax
        pop     bx
        iret

dos_09: push    si
        push    bx
        push    ax
        mov     bx, COM1
        mov     si, dx
.next:  lodsb
        cmp     al, '$'
        je      .done
        call    putc
        jmp     .next
.done:  pop     ax
        pop     bx
        pop     si
        iret

dos_30: mov     ax, 0x0005              ; DOS 5.0
        xor     bx, bx
        xor     cx, cx
        iret

dos_40: push    si
        push    cx
        push    bx
        cmp     bx, 1
        je      .out
        cmp     bx, 2
        je      .err
        pop     bx
        pop     cx
        pop     si
        mov     ax, 6                   ; invalid handle
        jmp     return_carry
.out:   mov     bx, COM1
        jmp     .go
.err:   mov     bx, COM2
.go:    mov     si, dx
        jcxz    .done
.next:  lodsb
        call    putc
        loop    .next
.done:  pop     bx
        pop     cx
        pop     si
        mov     ax, cx
        jmp     return_ok

; The memory blocks, as DOS keeps them: each block is preceded by a header paragraph;
; arena_next is the first free paragraph (where the next header goes), the free memory lies
; from there to arena_end. Only the last block allocated can be freed or resized, and the
; program's own block can grow only while no block follows it.
dos_25: push    ds                      ; set vector AL to DS:DX
        push    bx
        push    dx
        push    ds
        xor     bx, bx
        mov     ds, bx
        mov     bl, al
        shl     bx, 2
        mov     [bx], dx
        pop     dx
        mov     [bx + 2], dx
        pop     dx
        pop     bx
        pop     ds
        iret

dos_35: push    ds                      ; get vector AL into ES:BX
        xor     bx, bx
        mov     ds, bx
        mov     bl, al
        shl     bx, 2
        les     bx, [bx]
        pop     ds
        iret

dos_48: push    dx
        mov     dx, [cs:arena_next]
        inc     dx                      ; the new block's header
        jz      .refuse
        mov     ax, dx
        add     ax, bx
        jc      .refuse
        cmp     ax, [cs:arena_end]
        ja      .refuse
        mov     [cs:arena_next], ax
        mov     [cs:last_block], dx
        mov     ax, dx
        pop     dx
        jmp     return_ok
.refuse:
        pop     dx
        mov     bx, [cs:arena_end]
        sub     bx, [cs:arena_next]
        jz      .none
        dec     bx
.none:  mov     ax, 8                   ; not enough memory
        jmp     return_carry

dos_49: push    ax
        mov     ax, es
        cmp     ax, [cs:last_block]
        jne     .done
        dec     ax
        mov     [cs:arena_next], ax
        mov     word [cs:last_block], 0
.done:  pop     ax
        jmp     return_ok

dos_4a: push    ax
        mov     ax, es
        cmp     ax, [cs:psp_seg]
        je      .psp
        cmp     ax, [cs:last_block]
        jne     .refuse
        add     ax, bx
        jc      .refuse
        cmp     ax, [cs:arena_end]
        ja      .refuse
        mov     [cs:arena_next], ax
        pop     ax
        jmp     return_ok
.psp:   add     ax, bx
        jc      .refuse
        cmp     word [cs:last_block], 0
        jne     .followed
        cmp     ax, [cs:arena_end]
        ja      .refuse
        mov     [cs:arena_next], ax
        jmp     .resized
.followed:
        cmp     ax, [cs:psp_top]        ; a block follows: it can only shrink
        ja      .refuse
.resized:
        mov     [cs:psp_top], ax
        pop     ax
        jmp     return_ok
.refuse:
        pop     ax
        mov     ax, 8
        jmp     return_carry

dos_4c: jmp     finish

dos_6300:
        push    cs
        pop     ds
        mov     si, empty_table
        test    byte [cs:PARAMS + P_FLAGS], 1
        jz      .table
        mov     si, sjis_table
.table:
        xor     al, al
        jmp     return_ok

int16:  cmp     ah, 0x00
        je      .read
        cmp     ah, 0x10
        je      .read
        cmp     ah, 0x01
        je      .peek
        cmp     ah, 0x11
        je      .peek
        jmp     far [cs:old16]
.read:  call    next_key
        add     word [cs:key_next], 2
        cmp     word [cs:keys_left], 0
        je      .last
        dec     word [cs:keys_left]
.last:  iret
.peek:  call    next_key
        push    bp
        mov     bp, sp
        and     byte [bp + 6], 0xBF     ; ZF clear: a key is waiting
        pop     bp
        iret

; AX = the next scripted keystroke, or ESC once the script has run out.
next_key:
        mov     ax, 0x011B
        cmp     word [cs:keys_left], 0
        je      .done
        push    si
        mov     si, [cs:key_next]
        mov     ax, [cs:si]
        pop     si
.done:  ret

int15:  cmp     ax, 0x4900
        jne     .bios
        test    byte [cs:PARAMS + P_FLAGS], 1
        jz      .bios
        xor     ah, ah                  ; DOS/V in Japanese mode
        xor     bl, bl
        jmp     return_ok
.bios:  jmp     far [cs:old15]

int13:  cmp     ah, 0x42
        je      .check
        cmp     ah, 0x43
        je      .check
        jmp     far [cs:old13]
.check: push    eax
        push    ebx
        movzx   eax, word [si + 6]
        shl     eax, 4
        movzx   ebx, word [si + 4]
        add     eax, ebx
        and     eax, 0xFFFF
        movzx   ebx, word [si + 2]
        shl     ebx, 9
        add     eax, ebx
        cmp     eax, 0x10000
        pop     ebx
        pop     eax
        ja      .cross
        jmp     far [cs:old13]
.cross: mov     word [si + 2], 0
        mov     ah, 0x09
        jmp     return_carry

empty_table:    dw 0, 0
sjis_table:     db 0x81, 0x9F, 0xE0, 0xFC, 0, 0
psp_seg:        dw 0
arena_next:     dw 0
arena_end:      dw 0
psp_top:        dw 0
last_block:     dw 0
key_next:       dw 0
keys_left:      dw 0
old13:          dd 0
old16:          dd 0
old15:          dd 0

        times   512 * LOADER_SECTORS - ($ - $$) db 0
