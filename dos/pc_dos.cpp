/*
 * pc.h in real mode: the instructions themselves. Software interrupts
 * and the interrupt entry stubs are in crt0.S; far memory goes through
 * FS, so DS and ES stay on our own segment as the compiler expects.
 */
#include "../src/pc/pc.h"
#include "dos.h"

void
pc_int(uint8_t vector, PcRegs *r)
{
	dos_int(vector, r);
}

uint8_t
pc_inb(uint16_t port)
{
	uint8_t v;

	__asm__ volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
	return v;
}

void
pc_outb(uint16_t port, uint8_t value)
{
	__asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void
pc_cli(void)
{
	__asm__ volatile("cli" : : : "memory");
}

void
pc_sti(void)
{
	__asm__ volatile("sti" : : : "memory");
}

uint16_t
dos_cs(void)
{
	uint16_t cs;

	__asm__("movw %%cs, %0" : "=r"(cs));
	return cs;
}

uint16_t
dos_seg(const void *)
{
	return dos_cs();
}

uint16_t
dos_off(const void *p)
{
	return (uint16_t)(uintptr_t)p;
}

void
dos_halt(void)
{
	__asm__ volatile("sti\n\thlt" : : : "memory");
}

uint32_t
pc_getvect(uint8_t vector)
{
	PcRegs r = {};

	r.ax = PC_WORD(0x35, vector);
	pc_int(0x21, &r);
	return ((uint32_t)r.es << 16) | r.bx;
}

/* Interrupt entry slots: which vector each stub serves, and what the
 * vector held before the door took it, for the exit path. */
#define ISR_SLOTS 2
static struct {
	int16_t vector;		/* -1: free */
	uint32_t original;
} isr_slot[ISR_SLOTS] = { { -1, 0 }, { -1, 0 } };

static void
setvect_raw(uint8_t vector, uint32_t farptr)
{
	PcRegs r = {};

	r.ax = PC_WORD(0x25, vector);
	r.ds = (uint16_t)(farptr >> 16);
	r.dx = (uint16_t)farptr;
	pc_int(0x21, &r);
}

void
pc_setvect(uint8_t vector, uint32_t farptr)
{
	for (int i = 0; i < ISR_SLOTS; i++)
		if (isr_slot[i].vector == vector)
			isr_slot[i].vector = -1;
	setvect_raw(vector, farptr);
}

void
pc_setvect_isr(uint8_t vector, PcIsr isr)
{
	static void (*const stubs[ISR_SLOTS])(void) = { dos_isr_stub0, dos_isr_stub1 };
	int i;

	for (i = 0; i < ISR_SLOTS; i++)
		if (isr_slot[i].vector == vector)
			break;
	if (i == ISR_SLOTS) {
		for (i = 0; i < ISR_SLOTS && isr_slot[i].vector >= 0; i++)
			;
		if (i == ISR_SLOTS)
			return;	/* never: the door hooks one line at a time */
		isr_slot[i].original = pc_getvect(vector);
		isr_slot[i].vector = vector;
	}
	dos_isr_handler[i] = isr;
	setvect_raw(vector, dos_far(stubs[i]));
}

void
dos_restore_isr_vectors(void)
{
	for (int i = 0; i < ISR_SLOTS; i++)
		if (isr_slot[i].vector >= 0)
			pc_setvect((uint8_t)isr_slot[i].vector, isr_slot[i].original);
}

/* A PC keeps polling tick by tick: nothing to sleep on here. */
void
pc_rest(uint32_t ms)
{
	(void)ms;
}

void
dos_poke_vector(uint8_t vector, uint32_t farptr)
{
	pc_pokew(0, (uint16_t)(vector * 4), (uint16_t)farptr);
	pc_pokew(0, (uint16_t)(vector * 4 + 2), (uint16_t)(farptr >> 16));
}

void
dos_restore_isr_vectors_direct(void)
{
	for (int i = 0; i < ISR_SLOTS; i++)
		if (isr_slot[i].vector >= 0) {
			dos_poke_vector((uint8_t)isr_slot[i].vector, isr_slot[i].original);
			isr_slot[i].vector = -1;
		}
}

/* OS/2 takes HLT followed by 35h CAh as "idle" and steps over the two
 * bytes; a plain processor runs them as XOR AX with the NOP as the high
 * byte of its operand, so they are harmless there too. */
void
pc_os2_idle(void)
{
	__asm__ volatile("xorw %%dx, %%dx\n\t"
			 "movw $1, %%ax\n\t"
			 "sti\n\t"
			 "hlt\n\t"
			 ".byte 0x35, 0xCA, 0x90"
			 : : : "ax", "dx", "cc", "memory");
}

uint8_t
pc_peekb(uint16_t seg, uint16_t off)
{
	uint8_t v;

	__asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
			 : "=q"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
	return v;
}

uint16_t
pc_peekw(uint16_t seg, uint16_t off)
{
	uint16_t v;

	__asm__ volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
			 : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
	return v;
}

void
pc_pokeb(uint16_t seg, uint16_t off, uint8_t value)
{
	__asm__ volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%1)"
			 : : "r"(seg), "r"((uint32_t)off), "q"(value) : "memory");
}

void
pc_pokew(uint16_t seg, uint16_t off, uint16_t value)
{
	__asm__ volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
			 : : "r"(seg), "r"((uint32_t)off), "r"(value) : "memory");
}

uint32_t
dos_peekl(uint16_t seg, uint16_t off)
{
	uint32_t v;

	/* one load, so a timer tick cannot split it */
	__asm__ volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
			 : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
	return v;
}

/* Words that fit between off and the end of the segment. */
static uint16_t
run_clamp(uint16_t off, uint16_t count)
{
	uint32_t room = (0x10000UL - off) / 2;

	return count > room ? (uint16_t)room : count;
}

void
pc_fillw(uint16_t seg, uint16_t off, uint16_t value, uint16_t count)
{
	uint32_t di = off, n = run_clamp(off, count);

	__asm__ volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosw\n\tpopw %%es"
			 : "+D"(di), "+c"(n) : "a"(value), "r"(seg) : "memory");
}

void
pc_movew(uint16_t seg, uint16_t dst, uint16_t src, uint16_t count)
{
	uint16_t n16 = run_clamp(dst, run_clamp(src, count));
	uint32_t di = dst, si = src, n = n16;

	if (n16 == 0)
		return;
	if (dst > src && dst < src + 2UL * n16) {
		/* overlap with the destination above: from the top down */
		di += 2UL * (n16 - 1);
		si += 2UL * (n16 - 1);
		__asm__ volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w3, %%es\n\t"
				 "std\n\trep movsw\n\tcld\n\tpopw %%es\n\tpopw %%ds"
				 : "+D"(di), "+S"(si), "+c"(n) : "r"(seg) : "memory");
		return;
	}
	__asm__ volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w3, %%es\n\t"
			 "rep movsw\n\tpopw %%es\n\tpopw %%ds"
			 : "+D"(di), "+S"(si), "+c"(n) : "r"(seg) : "memory");
}

void
pc_putw(uint16_t seg, uint16_t off, const uint8_t *src, uint16_t count)
{
	uint32_t di = off, n = run_clamp(off, count);
	const uint8_t *si = src;

	__asm__ volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsw\n\tpopw %%es"
			 : "+D"(di), "+S"(si), "+c"(n) : "r"(seg) : "memory");
}

void
pc_getw(uint16_t seg, uint16_t off, uint8_t *dst, uint16_t count)
{
	uint32_t si = off, n = run_clamp(off, count);
	uint8_t *di = dst;

	/* DS is the far segment while ES stays ours */
	__asm__ volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsw\n\tpopw %%ds"
			 : "+D"(di), "+S"(si), "+c"(n) : "r"(seg) : "memory");
}
