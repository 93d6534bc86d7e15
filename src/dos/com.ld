/* A flat .COM: one segment, loaded at offset 0x100 after the program segment
   prefix. The file holds code and initialised data; the zeroed data and the
   stack follow it in memory, and all of it must stay under 64 KiB. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1800;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    /* main.cpp's "@(#)qxhist <version>", which nothing refers to. */
    .rodata : { KEEP(*(.rodata.*kWhat*)) *(.rodata .rodata.*) }
    .data : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        *(.data .data.*)
    }
    . = ALIGN(2);
    __bss_start = .;
    .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
    . = ALIGN(2);
    __bss_end = .;
    __stack_top = ALIGN(__bss_end + STACK_SIZE, 16);
    __paragraphs_needed = __stack_top / 16;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}

ASSERT(__stack_top < 0xFFF0, "the program, its data and its stack do not fit in 64 KiB")
