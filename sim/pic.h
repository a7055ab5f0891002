/*
 * pic.h - the AT's two 8259A interrupt controllers: the master at
 * 20h/21h (IRQ 0-7, vectors 08h-0Fh), the slave at A0h/A1h (IRQ 8-15,
 * vectors 70h-77h) cascaded on the master's input 2. Edge-triggered,
 * fully nested, as the BIOS programs them.
 */
#ifndef SIM_PIC_H
#define SIM_PIC_H

#include <cstdint>

namespace sim {

struct Pic8259 {
	uint8_t irr;		/* interrupt request */
	uint8_t isr;		/* in service */
	uint8_t imr;		/* interrupt mask (OCW1) */
	uint8_t vector_base;	/* ICW2 */
	uint8_t icw3;		/* cascade: master's slave inputs, slave's id */
	bool icw4_wanted;	/* ICW1 bit 0 */
	bool single;		/* ICW1 bit 1: no cascade, no ICW3 */
	bool auto_eoi;		/* ICW4 bit 1 */
	bool read_isr;		/* OCW3: the command port reads ISR, else IRR */
	int init_step;		/* 0 running; 2-4 the ICW awaited next */
	/* NOTE: the input pins' levels, to see rising edges. */
	uint8_t lines;
	unsigned eois;		/* EOI commands taken (for tests) */
};

struct PicPair {
	Pic8259 master, slave;
};

/* As the BIOS leaves them: vectors 08h and 70h, the cascade line
 * unmasked, `master_imr` and `slave_imr` as the masks. */
void pic_reset(PicPair *p, uint8_t master_imr, uint8_t slave_imr);
/* Port 20h/21h or A0h/A1h: offset 0 the command port, 1 the data port. */
uint8_t pic_read(Pic8259 *c, uint8_t off);
void pic_write(Pic8259 *c, uint8_t off, uint8_t val);
/* The level of input `irq` (0-15). A rising edge latches a request; a
 * request whose line falls before it is acknowledged is withdrawn. */
void pic_set_irq(PicPair *p, int irq, bool level);
/* The processor's interrupt acknowledge: the vector of the request to
 * serve now (marked in service), or -1 when none may interrupt. */
int pic_acknowledge(PicPair *p);

}  // namespace sim

#endif
