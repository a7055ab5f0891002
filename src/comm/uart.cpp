/*
 * The direct UART driver: used by the port layer when no FOSSIL driver
 * is loaded.
 *
 * Receive: uart_isr drains the UART into a 1024-byte ring (one
 * producer, the handler, writing rx_head; one consumer, uart_getc,
 * writing rx_tail). XON and XOFF from the caller are flow control and
 * never reach the ring. RTS flow control: the handler drops RTS when
 * the ring is three quarters full, and when it is full turns the
 * receive interrupt off and leaves the byte in the UART; uart_getc
 * turns it on again with the byte it takes, and raises RTS at a
 * quarter.
 *
 * Send: uart_putc waits while CTS is low or the caller holds XOFF (one
 * held flow, FLOW_HELD_TICKS at most, then the line counts as hung
 * up) and for the transmitter, and drops the byte when carrier goes.
 *
 * Carrier: DCD up, and DSR not fallen after it was seen high.
 */
#include "../door/door.h"
#include "../pc/pc.h"
#include "port.h"
#include "uart.h"

/* UART registers */
#define RBR	0	/* receive buffer / transmit holding / DLL */
#define IER	1	/* interrupt enable / DLM */
#define IIR	2	/* interrupt identification / FIFO control */
#define LCR	3
#define MCR	4
#define LSR	5
#define MSR	6

#define IER_RDI		0x01	/* received data (and FIFO time-out) */
#define IIR_ID		0x07
#define IIR_RDI		0x04	/* 100b: data, or the time-out whose bit 3 we ignore */
#define IIR_FIFO	0xC0	/* bits 7-6: 11b a 16550A, 10b the 16550, 00b none */
#define FCR_CLEAR	0x06	/* empty the receive and transmit FIFOs */
#define LCR_DLAB	0x80
#define MCR_DTR_RTS_OUT2 0x0B
#define MCR_DTR_RTS	0x03
#define MCR_DTR_OUT2	0x09
#define MCR_OUT2	0x08
#define MCR_RTS		0x02
#define LSR_DR		0x01
#define LSR_THRE	0x20
#define LSR_TEMT	0x40	/* the shift register too: the last byte is out */
#define MSR_CTS		0x10
#define MSR_DSR		0x20
#define MSR_DCD		0x80

#define PIC_EOI		0x20
#define PIC_MASTER	0x20
#define PIC_SLAVE	0xA0

#define XON		0x11
#define XOFF		0x13

static_assert((UART_RX_SIZE & (UART_RX_SIZE - 1)) == 0, "the ring's indices wrap by a mask");
#define RX_COUNT(u)	((uint16_t)((u)->rx_head - (u)->rx_tail) & (UART_RX_SIZE - 1))
#define RX_NEXT(i)	((uint16_t)((i) + 1) & (UART_RX_SIZE - 1))
#define TEMT_TICKS	18	/* two bytes at 300 bit/s with room to spare */

UartState uart_state;

static const struct {
	uint16_t base;
	uint8_t irq, vector;
} uart_ports[4] = {
	{ 0x3F8, 4, 0x0C },
	{ 0x2F8, 3, 0x0B },
	{ 0x3E8, 4, 0x0C },
	{ 0x2E8, 3, 0x0B },
};

void
uart_reset(void)
{
	UartState *u = &uart_state;

	u->uart_base = 0;
	u->int_vector = 0;
	u->irq_mask_bit = 0;
	u->pic_base = 0;
	u->irq_on_slave = 0;
	u->saved_vector = 0;
	u->saved_ier = 0;
	u->saved_mcr = 0;
	u->saved_imr = 0;
	for (int i = 0; i < UART_RX_SIZE; i++)
		u->rx_buffer[i] = 0;
	u->rx_head = 0;
	u->rx_tail = 0;
	u->xoff_held = 0;
	u->rx_held = 0;
	u->dsr_seen = 0;
	u->line_dead = 0;
}

static uint8_t
reg_in(uint16_t reg)
{
	return pc_inb((uint16_t)(uart_state.uart_base + reg));
}

static void
reg_out(uint16_t reg, uint8_t v)
{
	pc_outb((uint16_t)(uart_state.uart_base + reg), v);
}

static uint16_t
bios_ticks(void)
{
	return pc_peekw(0x0000, 0x046C);
}

/* The BIOS tick moved on since *t (which follows it). */
static int16_t
ticked(uint16_t *t)
{
	uint16_t now = bios_ticks();

	if (now == *t)
		return 0;
	*t = now;
	return 1;
}

/* Carrier as one modem status reading shows it. */
static int16_t
carrier_in(uint8_t msr)
{
	UartState *u = &uart_state;

	if (u->line_dead)
		return 0;
	if (msr & MSR_DSR)
		u->dsr_seen = 1;
	else if (u->dsr_seen)
		return 0;	/* DSR fell: the other end hung up */
	return (msr & MSR_DCD) ? 1 : 0;
}

/* The controller's mask register. */
static uint16_t
imr_port(void)
{
	return (uint16_t)(uart_state.pic_base + 1);
}

void
uart_open(int16_t port)
{
	UartState *u = &uart_state;
	int16_t irq = door_ctx.irq;
	uint8_t line, m;

	/* The door needs a 386, so the machine is an AT: IRQ 2 on its bus
	 * is the second controller's input 1. */
	if (irq == 2)
		irq = 9;
	u->irq_on_slave = irq > 7;
	u->pic_base = u->irq_on_slave ? PIC_SLAVE : PIC_MASTER;
	u->uart_base = uart_ports[port - 1].base;
	if (irq == 0) {
		u->int_vector = uart_ports[port - 1].vector;
		line = uart_ports[port - 1].irq;
	} else {
		u->int_vector = (uint16_t)(irq < 8 ? irq + 8 : irq + 0x68);
		line = (uint8_t)irq;
	}
	u->irq_mask_bit = (uint16_t)(1 << (line % 8));

	/* a stale byte and a stale interrupt indication go; so does what a
	 * FIFO holds, before the handler can take any of it */
	(void)reg_in(RBR);
	(void)reg_in(IIR);
	uart_set_fifo(8);

	pc_cli();
	u->saved_vector = pc_getvect((uint8_t)u->int_vector);
	pc_setvect_isr((uint8_t)u->int_vector, uart_isr);
	u->rx_head = 0;
	u->rx_tail = 0;
	u->rx_held = 0;
	u->saved_mcr = reg_in(MCR);
	reg_out(MCR, (uint8_t)(u->saved_mcr | MCR_DTR_RTS_OUT2));
	u->saved_ier = reg_in(IER);
	/* with the FIFO on already: many 16550s and emulators arm the
	 * character time-out only on an IER write made so */
	reg_out(IER, IER_RDI);
	u->saved_imr = m = pc_inb(imr_port());
	pc_outb(imr_port(), (uint8_t)(m & ~u->irq_mask_bit));
	pc_sti();
}

/* Close puts back what open changed (IER, OUT2, the line's mask bit,
 * the vector) for the BBS that drives the port after the door. DTR
 * and RTS stay up so the modem keeps the call. */
void
uart_close(void)
{
	UartState *u = &uart_state;
	uint16_t t = bios_ticks();
	int16_t n = TEMT_TICKS;

	/* the last byte leaves the shift register first */
	while (!(reg_in(LSR) & LSR_TEMT) && !(ticked(&t) && --n <= 0))
		;
	uart_set_fifo(0);
	pc_cli();
	pc_outb(imr_port(), (uint8_t)((pc_inb(imr_port()) & ~u->irq_mask_bit) | (u->saved_imr & u->irq_mask_bit)));
	reg_out(IER, u->saved_ier);
	reg_out(MCR, (uint8_t)((reg_in(MCR) & ~MCR_OUT2) | (u->saved_mcr & MCR_OUT2) | MCR_DTR_RTS));
	pc_setvect((uint8_t)u->int_vector, u->saved_vector);
	pc_sti();
}

void
uart_set_baud(int32_t rate)
{
	int32_t divisor = 115200L / rate;
	uint8_t lcr;

	/* above 115200 bit/s the divisor would be 0, which the chip cannot use */
	if (divisor < 1)
		divisor = 1;
	pc_cli();
	lcr = reg_in(LCR);
	reg_out(LCR, (uint8_t)(lcr | LCR_DLAB));
	reg_out(RBR, (uint8_t)(divisor & 0xFF));
	reg_out(IER, (uint8_t)((divisor >> 8) & 0xFF));
	reg_out(LCR, lcr);
	pc_sti();
}

void
uart_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits)
{
	uint8_t lcr;

	if (parity < 0 || parity > 2 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2)
		return;
	lcr = (uint8_t)(data_bits - 5);
	if (stop_bits == 2)
		lcr |= 0x04;
	if (parity == 1)
		lcr |= 0x18;
	else if (parity == 2)
		lcr |= 0x08;
	pc_cli();
	reg_out(LCR, lcr);
	pc_sti();
}

/* The FIFO on at `level` (1, 4, 8 or 14 bytes), both FIFOs emptied;
 * any other level turns it off. It stays on only on a 16550A, which
 * reads 11b in IIR bits 7-6: the 16550's FIFO (10b) is unreliable, the
 * 8250 and 16450 have none (the write lands on the read-only IIR). */
void
uart_set_fifo(int16_t level)
{
	uint8_t fcr;

	if (door_ctx.fossil_present)
		return;
	switch (level) {
	case 1: fcr = 0x01; break;
	case 4: fcr = 0x41; break;
	case 8: fcr = 0x81; break;
	case 14: fcr = 0xC1; break;
	default: fcr = 0x00; break;
	}
	reg_out(IIR, fcr ? (uint8_t)(fcr | FCR_CLEAR) : 0);
	if (fcr && (reg_in(IIR) & IIR_FIFO) != IIR_FIFO)
		reg_out(IIR, 0);
}

int16_t
uart_getc(void)
{
	UartState *u = &uart_state;
	uint8_t b;

	if (u->rx_tail == u->rx_head)
		return -1;
	b = u->rx_buffer[u->rx_tail];
	u->rx_tail = RX_NEXT(u->rx_tail);
	if (u->rx_held) {
		/* room again: the UART's bytes come in at once (an
		 * emulator's null modem holds its socket only briefly), the
		 * caller may send again from a quarter */
		pc_cli();
		reg_out(IER, IER_RDI);
		if (RX_COUNT(u) <= UART_RX_SIZE / 4) {
			u->rx_held = 0;
			reg_out(MCR, (uint8_t)(reg_in(MCR) | MCR_RTS));
		}
		pc_sti();
	}
	return b;
}

int16_t
uart_char_waiting(void)
{
	return uart_state.rx_head != uart_state.rx_tail;
}

int16_t
uart_carrier(void)
{
	return carrier_in(reg_in(MSR));
}

void
uart_putc(uint8_t ch)
{
	UartState *u = &uart_state;
	uint16_t t = bios_ticks();
	int16_t held = FLOW_HELD_TICKS;
	uint8_t msr;

	if (u->line_dead)
		return;
	/* CTS low holds the flow as XOFF does: the caller's modem has no
	 * room. Held for three minutes, the line is given up. */
	for (;;) {
		msr = reg_in(MSR);
		if (!carrier_in(msr))
			return;
		if ((msr & MSR_CTS) && !u->xoff_held && (reg_in(LSR) & LSR_THRE))
			break;
		if (ticked(&t) && --held <= 0) {
			u->xoff_held = 0;
			u->line_dead = 1;
			return;
		}
	}
	pc_cli();
	/* DTR, RTS and OUT2 up again before each byte; RTS not while the
	 * ring holds the caller off */
	reg_out(MCR, (uint8_t)(reg_in(MCR) | (u->rx_held ? MCR_DTR_OUT2 : MCR_DTR_RTS_OUT2)));
	reg_out(RBR, ch);
	pc_sti();
}

void
uart_isr(void)
{
	UartState *u = &uart_state;

	if ((reg_in(IIR) & IIR_ID) == IIR_RDI) {
		do {
			uint16_t next = RX_NEXT(u->rx_head);
			uint8_t b;

			if (next == u->rx_tail) {
				/* full: the byte stays in the UART, which holds
				 * the caller's next ones (and an emulator's null
				 * modem keeps the rest) until uart_getc makes
				 * room and turns the interrupt on again */
				reg_out(IER, 0);
				break;
			}
			b = reg_in(RBR);
			/* flow bytes are taken and the draining goes on: with an
			 * edge-triggered 8259 bytes left behind raise no new
			 * interrupt */
			if (b == XOFF) {
				u->xoff_held = 1;
			} else if (b == XON) {
				u->xoff_held = 0;
			} else {
				u->xoff_held = 0;
				u->rx_buffer[u->rx_head] = b;
				u->rx_head = next;
				if (!u->rx_held && RX_COUNT(u) >= UART_RX_SIZE / 4 * 3) {
					u->rx_held = 1;
					reg_out(MCR, (uint8_t)(reg_in(MCR) & ~MCR_RTS));
				}
			}
		} while (reg_in(LSR) & LSR_DR);
	}
	if (u->irq_on_slave)
		pc_outb(PIC_SLAVE, PIC_EOI);
	pc_outb(PIC_MASTER, PIC_EOI);
}
