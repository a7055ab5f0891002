/*
 * pc.h - the PC the door was written for.
 *
 * Every touch of BIOS, DOS interrupts, I/O ports, the interrupt flag,
 * the vector table and far memory goes through here. Three machines
 * supply it: the simulated PC (sim/), the same model with real edges
 * (host/) and real mode (dos/). Door modules include nothing else of
 * the machine but this and sys.h.
 */
#ifndef PC_H
#define PC_H

#include <stdint.h>

/* Register image for a software interrupt. */
typedef struct PcRegs {
	uint16_t ax, bx, cx, dx;
	uint16_t si, di, ds, es;
	uint16_t flags;		/* in: the carry (what DOS leaves for a call it lacks); out: PC_FLAG_* as the handler left them */
} PcRegs;

#define PC_FLAG_CARRY	0x0001
#define PC_FLAG_ZERO	0x0040
#define PC_FLAG_IF	0x0200

#define PC_LO(w)	((uint8_t)((w) & 0xFF))
#define PC_HI(w)	((uint8_t)(((w) >> 8) & 0xFF))
#define PC_WORD(hi, lo)	((uint16_t)((((uint16_t)(uint8_t)(hi)) << 8) | (uint8_t)(lo)))

/* Software interrupt: 10h video, 14h serial/FOSSIL, 15h system
 * (DESQview), 16h keyboard, 21h DOS (30h version, 2Bh set date),
 * 2Fh multiplex. Registers are read and written in place. */
void pc_int(uint8_t vector, PcRegs *r);

/* I/O ports. */
uint8_t pc_inb(uint16_t port);
void pc_outb(uint16_t port, uint8_t value);

/* The processor's interrupt flag (CLI / STI). */
void pc_cli(void);
void pc_sti(void);

/* Interrupt vectors. A vector is the far pointer seg:off as stored in
 * the table (seg in the high word), so a saved vector can be put back
 * as it was. pc_setvect_isr points a vector at one of our handlers,
 * which the machine enters as an interrupt: flags saved, IF clear. */
typedef void (*PcIsr)(void);
uint32_t pc_getvect(uint8_t vector);
void pc_setvect(uint8_t vector, uint32_t farptr);
void pc_setvect_isr(uint8_t vector, PcIsr isr);

/* OS/2 2.1 idle call: DX = 0, AX = 1, STI, HLT, signature 35h CAh. */
void pc_os2_idle(void);

/* The door gives up the processor with nothing due for `ms`
 * milliseconds unless input comes (a key, a byte from the caller). A
 * machine that can sleep that long in one wait may (the native one
 * blocks in poll()); a PC and the simulated PC go on polling tick by
 * tick, the door's slice release giving their time away. */
void pc_rest(uint32_t ms);

/* Far memory: video buffer at B800h/B000h, BIOS data area at 0040h. */
uint8_t pc_peekb(uint16_t seg, uint16_t off);
uint16_t pc_peekw(uint16_t seg, uint16_t off);
void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value);
void pc_pokew(uint16_t seg, uint16_t off, uint16_t value);

/* Word runs in far memory, as rep stosw / rep movsw do them. A run
 * never passes the end of its segment: a count that would is cut at
 * offset FFFFh, so a wrong count cannot wrap round onto the start of
 * the segment (or beyond the machine's memory). */
void pc_fillw(uint16_t seg, uint16_t off, uint16_t value, uint16_t count);
/* Within one segment; overlapping runs are copied as memmove does. */
void pc_movew(uint16_t seg, uint16_t dst, uint16_t src, uint16_t count);
/* Between far memory and a buffer of ours (cells: character, then
 * attribute, as in the text buffer). */
void pc_putw(uint16_t seg, uint16_t off, const uint8_t *src, uint16_t count);
void pc_getw(uint16_t seg, uint16_t off, uint8_t *dst, uint16_t count);

#endif
