/* pivlorn.com: a tiny-model program, CS = DS = ES = SS, loaded at offset 100h. After the
   image and .bss come 32 KiB for the sector buffer and the stack, and a little room for the
   start-up stack below FFFEh; the link fails when they do not fit the 64 KiB segment. */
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
  __sector_area = .;
  __sector_area_end = __sector_area + 0x8000;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.ctors) *(.dtors) *(.fini_array*) }
}
ASSERT(__sector_area_end <= 0xFF00, "pivlorn.com: the image, its data, the sector buffer and the stack do not fit one 64 KiB segment")
