/*
 * VECDUMP.COM: prints the interrupt vectors a door may take (IRQ 3
 * and 4, Ctrl-Break, Ctrl-C, critical error) as SSSS:OOOO lines, so a
 * test can see that the door left them as it found them.
 */
	.code16
	.text
	.globl	_start
_start:
	movw	$vectors, %si
1:	lodsb
	orb	%al, %al
	jz	3f
	movb	$0x35, %ah
	int	$0x21
	pushw	%bx
	movw	%es, %ax
	call	hex4
	movb	$':', %dl
	call	putc
	popw	%ax
	call	hex4
	movb	$'\r', %dl
	call	putc
	movb	$'\n', %dl
	call	putc
	jmp	1b
3:	movw	$0x4C00, %ax
	int	$0x21

/* AX as four hex digits */
hex4:
	movw	$4, %cx
2:	rolw	$4, %ax
	movb	%al, %dl
	andb	$0x0F, %dl
	addb	$'0', %dl
	cmpb	$'9', %dl
	jbe	4f
	addb	$7, %dl
4:	pushw	%ax
	pushw	%cx
	call	putc
	popw	%cx
	popw	%ax
	loop	2b
	ret

putc:
	movb	$0x02, %ah
	int	$0x21
	ret

vectors:
	.byte	0x0B, 0x0C, 0x1B, 0x23, 0x24, 0
