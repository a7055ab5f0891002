/*
 * KEYFEED.COM: a test's typist. Stays resident and, from the timer
 * tick (int 1Ch), puts the keys of its command line into the BIOS
 * keyboard buffer one at a time, each when the buffer is empty and
 * three ticks after the last, so a program that first throws its
 * type-ahead away still gets them. The first key waits two seconds.
 *   !  Enter     _  space (DOS drops trailing blanks)
 *   ~  F9        #  Alt-D     $  F10     `  Esc     @  one second's pause
 * Every other character is typed as itself.
 */
	.code16
	.text
	.globl	_start
_start:
	jmp	init

keys:	.space	256		/* key words: scan code << 8 | character */
nkeys:	.word	0
next:	.word	0
delay:	.word	36
old1c:	.long	0

#define PAUSE	0xFFFF

tick:
	pushw	%ax
	pushw	%bx
	pushw	%si
	pushw	%ds
	pushw	%es
	movw	%cs, %ax
	movw	%ax, %ds
	cmpw	$0, delay
	je	1f
	decw	delay
	jmp	done
1:	movw	next, %si
	cmpw	nkeys, %si
	jae	done
	shlw	$1, %si
	movw	keys(%si), %ax
	cmpw	$PAUSE, %ax
	jne	2f
	incw	next
	movw	$18, delay
	jmp	done
2:	movw	$0x40, %bx
	movw	%bx, %es
	movw	%es:0x1C, %bx
	cmpw	%es:0x1A, %bx
	jne	done			/* the last key is not taken yet */
	movw	%ax, %es:(%bx)
	addw	$2, %bx
	cmpw	%es:0x82, %bx
	jb	3f
	movw	%es:0x80, %bx
3:	movw	%bx, %es:0x1C
	incw	next
	movw	$3, delay
done:
	popw	%es
	popw	%ds
	popw	%si
	popw	%bx
	popw	%ax
	ljmp	*%cs:old1c

resident_end:

init:
	xorw	%cx, %cx
	movb	0x80, %cl
	movw	$0x81, %si
	xorw	%di, %di
	/* DOS keeps the blank before the arguments: skip one */
	jcxz	parsed
	cmpb	$' ', (%si)
	jne	parse
	incw	%si
	decw	%cx
parse:
	jcxz	parsed
	cmpw	$256, %di
	jae	parsed
	lodsb
	decw	%cx
	cmpb	$'\r', %al
	je	parsed
	xorb	%ah, %ah
	cmpb	$'!', %al
	jne	4f
	movw	$0x1C0D, %ax
4:	cmpb	$'~', %al
	jne	5f
	movw	$0x4300, %ax
5:	cmpb	$'#', %al
	jne	6f
	movw	$0x2000, %ax
6:	cmpb	$'@', %al
	jne	7f
	movw	$PAUSE, %ax
7:	cmpb	$'_', %al
	jne	8f
	movw	$' ', %ax
8:	cmpb	$'$', %al
	jne	9f
	movw	$0x4400, %ax
9:	cmpb	$'`', %al
	jne	10f
	movw	$0x011B, %ax
10:	movw	%ax, keys(%di)
	addw	$2, %di
	jmp	parse
parsed:
	shrw	$1, %di
	movw	%di, nkeys
	movw	$0x351C, %ax
	int	$0x21
	movw	%bx, old1c
	movw	%es, old1c + 2
	movw	$0x251C, %ax
	movw	$tick, %dx
	int	$0x21
	movw	$resident_end + 15, %dx
	shrw	$4, %dx
	movw	$0x3100, %ax
	int	$0x21
