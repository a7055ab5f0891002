/*
 * Real-mode entry points the compiler cannot write: the .COM start-up,
 * the software-interrupt thunk, the hardware-interrupt entry stubs,
 * the handlers for Ctrl-C, Ctrl-Break and critical errors, and EXEC.
 *
 * The C++ side is g++ -m16 code: 32-bit registers and near pointers
 * in one 64 KB segment, calll/retl, arguments in 4-byte stack slots,
 * EBX ESI EDI EBP kept by the callee, ESP's upper half zero, DS = ES
 * = SS = CS and the direction flag clear.
 */
	.code16

/* Frame of a routine called from C++: EBP for the arguments (at 8 and
 * 12), the registers the compiler expects kept, and our segments. */
	.macro	C_ENTER
	pushl	%ebp
	movl	%esp, %ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	pushw	%ds
	pushw	%es
	.endm
	.macro	C_LEAVE
	popw	%es
	popw	%ds
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	cld
	retl
	.endm

	.section .text.start, "ax"
	.globl	_start
_start:
	/* A 386 first, in 16-bit instructions only: FLAGS bits 12-15 stay
	 * set on an 8086; bits 12-14 (IOPL, NT) stay clear on a 286 in
	 * real mode. NT alone can change in a V86 session. */
	pushfw
	popw	%cx
	movw	%cx, %ax
	andw	$0x0FFF, %ax
	pushw	%ax
	popfw
	pushfw
	popw	%ax
	andw	$0xF000, %ax
	cmpw	$0xF000, %ax
	je	no_386
	movw	%cx, %ax
	orw	$0x7000, %ax
	pushw	%ax
	popfw
	pushfw
	popw	%ax
	pushw	%cx
	popfw
	testw	$0x7000, %ax
	jz	no_386
	/* PSP:02h is the first paragraph past our memory block */
	movw	%cs, %ax
	movw	0x02, %bx
	subw	%ax, %bx
	cmpw	$__image_paras, %bx
	jb	no_memory
	cli
	movl	$__stack_top, %esp
	sti
	cld
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	/* give the rest back, so a program we run has room */
	movb	$0x4A, %ah
	movw	$__image_paras, %bx
	int	$0x21
	/* the files' read-ahead buffers (sys_dos.cpp) */
	movb	$0x48, %ah
	movw	dos_file_paras, %bx
	int	$0x21
	jc	no_memory
	movw	%ax, dos_file_seg
	xorl	%ebp, %ebp
	calll	dos_start
	/* dos_start ends in sys_exit; this is only a guard */
	movw	$0x4C01, %ax
	int	$0x21
no_386:
	movw	$no_386_msg, %dx
	jmp	1f
no_memory:
	movw	$no_memory_msg, %dx
1:	movb	$0x09, %ah
	int	$0x21
	movw	$0x4C01, %ax
	int	$0x21

	.section .rodata
no_memory_msg:
	.ascii	"\376 ERROR: Not enough memory!\7\7\r\n$"
no_386_msg:
	.ascii	"\376 ERROR: This door needs a 386 or later!\7\7\r\n$"

/*
 * void dos_int(uint8_t vector, PcRegs *r), behind pc_int.
 * PcRegs: ax bx cx dx si di ds es flags at 0 2 4 ... 16; the carry
 * of flags goes in too (DOS leaves it as it was for a call it does
 * not know). The vector is patched into the int instruction; the jump
 * after the store makes the processor fetch the patched byte. Some
 * calls (int 21h 59h, some BIOSes' int 10h) destroy BP, and a BIOS may
 * use the upper halves of 32-bit registers: EBP is kept on the stack
 * across the int, the others by C_ENTER.
 */
	.text
	.globl	dos_int
dos_int:
	C_ENTER
	movb	8(%ebp), %al
	movb	%al, int_op + 1
	jmp	1f
1:	movl	12(%ebp), %esi
	pushl	%ebp
	movw	16(%si), %bp
	movw	2(%si), %bx
	movw	4(%si), %cx
	movw	6(%si), %dx
	movw	10(%si), %di
	movw	14(%si), %es
	movw	0(%si), %ax
	pushw	12(%si)
	movw	8(%si), %si
	popw	%ds
	shrw	$1, %bp		/* CF = the carry asked for */
int_op:	int	$0
	pushfw
	pushw	%ds
	pushw	%si
	movl	6(%esp), %ebp
	pushw	%cs
	popw	%ds
	movl	12(%ebp), %esi
	movw	%ax, 0(%si)
	movw	%bx, 2(%si)
	movw	%cx, 4(%si)
	movw	%dx, 6(%si)
	popw	8(%si)
	popw	12(%si)
	movw	%di, 10(%si)
	movw	%es, 14(%si)
	popw	16(%si)
	popl	%ebp
	C_LEAVE

/* A C++ routine called from an interrupt that may come on DOS's or
 * the BIOS's stack: everything saved, our segment selected, the
 * private stack, everything back. Interrupts stay as they are (off). */
	.macro	ON_ISR_STACK target
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movl	%esp, isr_saved_sp
	movw	%ss, isr_saved_sp + 4
	movw	%ax, %ss
	movl	$isr_stack_top, %esp
	cld
	calll	\target
	lssl	%cs:isr_saved_sp, %esp
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	.endm

/*
 * Hardware-interrupt entry, one stub per slot (dos_isr_handler[n]).
 * The handler acknowledges the 8259 itself.
 */
	.macro	ISR_STUB n
	.globl	dos_isr_stub\n
dos_isr_stub\n:
	ON_ISR_STACK "*dos_isr_handler + 4 * \n"
	iret
	.endm

	ISR_STUB 0
	ISR_STUB 1

/* Ctrl-C (23h) and Ctrl-Break (1Bh): ignored. A return by IRET makes
 * DOS carry on with the call it was in. */
	.globl	dos_break_handler
dos_break_handler:
	iret

/*
 * Critical error (24h). AH bits 3-5 say what DOS allows: Fail (3),
 * Retry (1), Ignore (0). Fail where allowed, so a drive error comes
 * back to the door as an error code instead of a prompt; an answer DOS
 * does not allow makes it abort the program. Else Ignore; else Retry,
 * CRITICAL_RETRIES times in a row; then Abort (2), but first
 * dos_critical_abort puts back the vectors DOS does not restore
 * itself (a UART handler's would point into freed memory). It runs on
 * the interrupt stack with interrupts off: DOS's stack is not ours, and
 * no DOS call beyond 01h-0Ch, 30h and 59h is allowed here.
 */
#define CRITICAL_RETRIES 3
	.globl	dos_critical_handler
dos_critical_handler:
	movb	$3, %al
	testb	$0x08, %ah
	jnz	2f
	xorb	%al, %al
	testb	$0x20, %ah
	jnz	2f
	movb	$1, %al
	decb	%cs:critical_retries
	jns	3f
	cli
	ON_ISR_STACK dos_critical_abort
	movb	$2, %al
2:	movb	$CRITICAL_RETRIES, %cs:critical_retries
3:	iret

	.data
critical_retries:
	.byte	CRITICAL_RETRIES
	.text

/*
 * int dos_exec(const char *path, void *param_block): int 21h 4B00h.
 * DOS 2 returns with every register but CS:IP lost, so SS:ESP goes in
 * our code segment and the rest on our stack. 0, or -1 when DOS
 * refused to start the program.
 */
	.globl	dos_exec
dos_exec:
	C_ENTER
	movl	8(%ebp), %edx
	movl	12(%ebp), %ebx
	movl	%esp, exec_saved_sp
	movw	%ss, exec_saved_sp + 4
	movw	$0x4B00, %ax
	int	$0x21
	cli
	lssl	%cs:exec_saved_sp, %esp
	sti
	movl	$0, %eax
	jnc	1f
	movl	$-1, %eax
1:	C_LEAVE

	.bss
	.balign	4
	.globl	dos_isr_handler
dos_isr_handler:
	.space	8
isr_saved_sp:
	.space	8
exec_saved_sp:
	.space	8
	.balign	16
isr_stack:
	.space	256		/* the UART handler and its calls take about 80 */
isr_stack_top:

	.section .note.GNU-stack, "", @progbits
	.code16gcc
