/* The 16-bit library's link: the code segment and the data segment each
   start at address 0, so that every address is an offset in its segment;
   the NE writer takes the sections from here. */
OUTPUT_FORMAT(elf32-i386)
SECTIONS
{
  .text 0 : AT(0) { *(.text.win16.entry) *(.text .text.*) }
  .data 0 : AT(0x100000)
  {
    /* The instance header and the stack first: a stack that overflowed
       would leave the segment rather than run over the data. */
    KEEP(*(.win16.header)) *(.win16.stack)
    *(.rodata .rodata.*) *(.data .data.*)
    __init_array_start = .; KEEP(*(SORT(.init_array.*) .init_array)) __init_array_end = .;
    *(.bss .bss.*) *(COMMON)
  }
  .ne_exports 0 : AT(0x200000) { KEEP(*(.ne_exports)) }
  /* The records of the import pointers stay only with their pointers. */
  .ne_fixups 0 : AT(0x300000) { KEEP(*(.ne_fixups)) *(.ne_fixups.*) }
  .ne_modules 0 : AT(0x400000) { KEEP(*(.ne_modules)) }
  /* What the linker makes for shared or position-independent code, which
     this link has none of. */
  .unused 0 : AT(0x500000) { *(.got) *(.got.plt) *(.iplt) *(.igot.plt) *(.plt) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) *(.eh_frame_hdr) *(.rel.*) }
  ASSERT(SIZEOF(.unused) == 0, "the link made tables for position-independent code")
  ASSERT(SIZEOF(.text) <= 0x10000, "the code segment is over 64 KiB")
  ASSERT(SIZEOF(.data) <= 0x10000, "the data segment is over 64 KiB")
}
