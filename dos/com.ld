/*
 * A .COM image: one segment, loaded at 100h with CS = DS = ES = SS.
 * The file holds code and initialised data; .bss, the heap and the
 * stack follow it in memory. The whole of it, plus the few bytes DOS
 * wants at the top of the segment, must stay below FFF0h.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* One door_printf buffer (1 KB and its size word): the only thing the
 * door allocates. A call nested in one (an exit handler run from a
 * write that ended the call) takes output.cpp's fallback buffer, as it
 * did when the heap was 2 KB, which never held two. */
HEAP_SIZE = 0x0402;
/* measured: 2.2 KB with chat, a DOS shell and a transfer (the DOSBox
 * rows pass with 2.25 KB); the rest is for BIOS calls and TSRs that
 * run on our stack */
STACK_SIZE = 0x1000;

SECTIONS
{
	. = 0x100;
	.text : {
		*(.text.start)
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	__file_end = .;
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		__bss_end = .;
	}
	__heap_start = .;
	. += HEAP_SIZE;
	__heap_end = .;
	. += STACK_SIZE;
	__stack_top = .;
	__image_end = .;
	__image_paras = (__image_end + 15) / 16;

	/* nothing runs constructors, so there must be none */
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "a static constructor would never run")
	ASSERT(__image_end <= 0xFFF0, "the program does not fit in one 64 KB segment")

	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
}
