// Start-up of pivlorn.com (tiny model: CS = DS = ES = SS, image at 100h) and the one routine
// that issues real interrupts for the C++ code. The C++ code is 32-bit code in real mode, so
// calls from it push 32-bit return addresses (calll/retl).
        .code16
        .section .start, "ax"
        .globl _start
_start:
        cld
        // A 386 or later: the flags bits 12-15 can be both set and cleared only there. Up to
        // pcdos_is386 only 8086 instructions and short jumps: an 8086 or a 286 must reach the
        // message (a near conditional jump, 0F 8x, is POP CS on an 8086).
        pushf
        pop     %ax
        mov     %ax, %cx
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      no386                   // 8086/8088: bits 12-15 stay set
        mov     %cx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0xF000, %ax
        jz      no386                   // 286: bits 12-15 stay clear
        push    %cx
        popf
        jmp     pcdos_is386

no386:  mov     $msg386, %dx
fail:   mov     $0x09, %ah
        int     $0x21
        mov     $0x4C7F, %ax
        int     $0x21

        .globl  pcdos_is386
pcdos_is386:
        // The whole 64 KiB segment must belong to the program.
        mov     0x0002, %ax             // first segment beyond the program's block
        mov     %cs, %bx
        sub     %bx, %ax
        cmp     $0x1000, %ax
        jb      nomemory
        movl    $0xFFFE, %esp

        // Clear .bss; the stack lies beyond it, up to the end of the segment.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xor     %al, %al
        rep     stosb

        xorl    %ebp, %ebp

        // Keep a copy of the program segment prefix.
        xorl    %esi, %esi
        movl    $pcdos_psp_copy, %edi
        movl    $256, %ecx
        rep     movsb

        calll   pcdos_start             // memory, screen, break handlers; false when memory is short
        testl   %eax, %eax
        jz      nomemory

        movl    $__init_array_start, %esi
2:      cmpl    $__init_array_end, %esi
        jae     3f
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     2b
3:      calll   pcdos_main              // never returns: every end goes through DOS function 4Ch

nomemory:
        mov     $msgmemory, %dx
        jmp     fail

// Ctrl-Break (INT 1Bh, from the keyboard interrupt) and Ctrl-C seen by DOS (INT 23h): only
// noted here; the program decides when the run ends (see session.cpp).
        .globl  pcdos_break_handler
pcdos_break_handler:
        movb    $1, %cs:pcdos_break_flag
        iret

        .section .rodata
msg386: .ascii  "pivlorn: needs a 386 or later CPU\r\n$"
msgmemory:
        .ascii  "pivlorn: not enough memory\r\n$"

        .text
// void pcdos_interrupt(uint32_t vector, Registers* r)
        .globl  pcdos_interrupt
pcdos_interrupt:
        pushal
        pushw   %ds
        pushw   %es
        movl    40(%esp), %eax          // vector
        movl    44(%esp), %ebx          // r
        movl    %ebx, registers
        mov     %al, vector
        jmp     1f                      // a jump after the code was changed
1:      mov     30(%ebx), %ax
        mov     %ax, %es
        movl    0(%ebx), %eax
        movl    8(%ebx), %ecx
        movl    12(%ebx), %edx
        movl    16(%ebx), %esi
        movl    20(%ebx), %edi
        movl    24(%ebx), %ebp
        pushw   28(%ebx)
        movl    4(%ebx), %ebx
        popw    %ds
        .byte   0xCD                    // int imm8
vector: .byte   0x00
        pushw   %ds
        pushl   %ebx
        movl    %cs:registers, %ebx
        movl    %eax, %cs:0(%ebx)
        popl    %eax
        movl    %eax, %cs:4(%ebx)
        movl    %ecx, %cs:8(%ebx)
        movl    %edx, %cs:12(%ebx)
        movl    %esi, %cs:16(%ebx)
        movl    %edi, %cs:20(%ebx)
        movl    %ebp, %cs:24(%ebx)
        popw    %ax
        mov     %ax, %cs:28(%ebx)
        mov     %es, %ax
        mov     %ax, %cs:30(%ebx)
        pushf
        pop     %ax
        mov     %ax, %cs:32(%ebx)
        popw    %es
        popw    %ds
        popal
        retl

        .data
registers:
        .long   0
        .globl  pcdos_break_flag
pcdos_break_flag:
        .byte   0

        .section .note.GNU-stack, "", @progbits
