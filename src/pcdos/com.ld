/* pivlorn.com: a tiny-model program, CS = DS = ES = SS, loaded at offset 100h. After the
   image and .bss (the sector buffer and the C heap among it) comes the stack, up to FFFEh;
   the link fails when the stack would have less than 8 KiB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.ctors) *(.dtors) *(.fini_array*) }
}
ASSERT(__bss_end + 0x2000 <= 0xFFF0, "pivlorn.com: the image, its data and an 8 KiB stack do not fit one 64 KiB segment")
