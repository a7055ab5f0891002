/*
 * LINEUP.COM: raises DTR and RTS on COM1 and waits half a second, as
 * a BBS has the line up and the caller connected before it starts a
 * door. DOSBox's null modem connects only once DTR is up and drops
 * whatever is sent before it has.
 */
	.code16
	.text
	.globl	_start
_start:
	movw	$0x3FC, %dx		/* COM1 modem control */
	inb	%dx, %al
	orb	$0x03, %al
	outb	%al, %dx
	xorw	%ax, %ax
	movw	%ax, %es
	movw	%es:0x46C, %bx		/* BIOS tick word */
	addw	$9, %bx
1:	sti
	hlt
	movw	%es:0x46C, %ax
	cmpw	%bx, %ax
	jne	1b
	movw	$0x4C00, %ax
	int	$0x21
