/*
 * The 8250/16450/16550A UART model.
 *
 * Divisions: timing; the interrupt line; receive and transmit paths;
 * register reads; register writes; the modem inputs.
 *
 * Interrupt priority (IIR bits 3-1), highest first, each only while its
 * IER bit is set:
 *   011 line status     an error bit in LSR       cleared by reading LSR
 *   010 received data   FIFO at trigger (RBR full) cleared below trigger
 *   110 time-out        FIFO below trigger, four   cleared by reading RBR
 *                       character times quiet
 *   001 THR empty       holding register emptied  cleared by IIR read/THR write
 *   000 modem status    a delta bit in MSR        cleared by reading MSR
 */
#include "uart.h"

namespace sim {

namespace {

bool
has_fifo(const UartChip *u)
{
	return u->type == UartType::U16550 || u->type == UartType::U16550A;
}

/* NOTE: the 16550's FIFO is modelled working, as the A's; a driver
 * that reads IIR bits 7-6 leaves it off, and the tests check that. */
bool
fifo_on(const UartChip *u)
{
	return has_fifo(u) && (u->fcr & UART_FCR_ENABLE);
}

int
fifo_depth(const UartChip *u)
{
	return fifo_on(u) ? UART_FIFO_SIZE : 1;
}

/* ---- the interrupt line ---- */

void
update_irq(UartChip *u)
{
	uint8_t id = UART_IIR_NO_INT;

	if ((u->ier & UART_IER_RLSI) && (u->lsr & UART_LSR_ERRORS))
		id = UART_IIR_RLSI;
	else if ((u->ier & UART_IER_RDI) && u->rx_count >= uart_trigger(u))
		id = UART_IIR_RDI;
	else if ((u->ier & UART_IER_RDI) && u->timeout_pending && u->rx_count > 0)
		id = UART_IIR_CTI;
	else if ((u->ier & UART_IER_THRI) && u->thri_pending)
		id = UART_IIR_THRI;
	else if ((u->ier & UART_IER_MSI) && (u->msr & UART_MSR_DELTAS))
		id = UART_IIR_MSI;
	if (fifo_on(u))
		id |= u->type == UartType::U16550A ? UART_IIR_FIFO : UART_IIR_FIFO_16550;
	u->iir = id;
	u->intr = !(id & UART_IIR_NO_INT);
	if (u->irq)
		u->irq(u->intr && (u->mcr & UART_MCR_OUT2));
}

/* ---- transmit path ---- */

/* The holding register has emptied into the shift register. */
void
holding_emptied(UartChip *u)
{
	u->lsr |= UART_LSR_THRE;
	u->thri_pending = true;
}

/* Move the next held byte into the idle shift register at `at_ns`. */
void
load_shifter(UartChip *u, uint64_t at_ns)
{
	if (u->tsr_busy || u->tx_count == 0)
		return;
	u->tsr = u->tx_fifo[u->tx_head];
	u->tx_head = (u->tx_head + 1) % UART_FIFO_SIZE;
	u->tx_count--;
	u->tsr_busy = true;
	u->tsr_done_ns = at_ns + uart_char_ns(u);
	u->lsr &= (uint8_t)~UART_LSR_TEMT;
	if (u->tx_count == 0)
		holding_emptied(u);
}

void
clear_rx(UartChip *u)
{
	u->rx_head = u->rx_count = 0;
	u->lsr &= (uint8_t)~UART_LSR_DR;
	u->timeout_pending = false;
}

void
clear_tx(UartChip *u)
{
	u->tx_head = u->tx_count = 0;
	if (!(u->lsr & UART_LSR_THRE))
		holding_emptied(u);
	if (!u->tsr_busy)
		u->lsr |= UART_LSR_TEMT;
}

}  // namespace

/* ---- timing ---- */

uint64_t
uart_char_ns(const UartChip *u)
{
	/* start bit, data bits, parity, stop bits (1.5 counted as 2) */
	uint64_t bits = 1 + 5 + (u->lcr & UART_LCR_WLEN) + ((u->lcr & UART_LCR_PARITY) ? 1 : 0) +
			((u->lcr & UART_LCR_STOP) ? 2 : 1);
	/* a divisor of 0 counts as 65536 on the 8250 family */
	uint64_t div = u->divider ? u->divider : 65536;

	return (bits * div * 16 * 1000000000ull + UART_CLOCK_HZ / 2) / UART_CLOCK_HZ;
}

int
uart_trigger(const UartChip *u)
{
	static const int levels[4] = { 1, 4, 8, 14 };

	return fifo_on(u) ? levels[u->fcr >> 6] : 1;
}

uint64_t
uart_next_event(const UartChip *u)
{
	uint64_t next = 0;

	if (u->tsr_busy)
		next = u->tsr_done_ns;
	if (fifo_on(u) && u->timeout_armed && u->rx_count > 0 && !u->timeout_pending) {
		uint64_t t = u->rx_event_ns + 4 * uart_char_ns(u);
		if (!next || t < next)
			next = t;
	}
	return next;
}

void
uart_advance(UartChip *u, uint64_t now_ns)
{
	bool changed = false;

	while (u->tsr_busy && u->tsr_done_ns <= now_ns) {
		uint8_t b = u->tsr;
		uint64_t done = u->tsr_done_ns;

		u->tsr_busy = false;
		changed = true;
		load_shifter(u, done);	/* back to back: no gap on the line */
		if (!u->tsr_busy)
			u->lsr |= UART_LSR_TEMT;
		if (u->transmit)
			u->transmit(b);
	}
	if (fifo_on(u) && u->timeout_armed && u->rx_count > 0 && !u->timeout_pending &&
	    now_ns >= u->rx_event_ns + 4 * uart_char_ns(u)) {
		u->timeout_pending = true;
		changed = true;
	}
	if (now_ns > u->now_ns)
		u->now_ns = now_ns;
	if (changed) {
		u->changes++;
		update_irq(u);
	}
}

/* ---- receive path ---- */

void
uart_receive(UartChip *u, uint8_t byte)
{
	if (u->rx_count < fifo_depth(u)) {
		u->rx_fifo[(u->rx_head + u->rx_count) % UART_FIFO_SIZE] = byte;
		u->rx_count++;
	} else {
		u->lsr |= UART_LSR_OE;
		/* the 16450 overwrites the unread byte; the 16550's FIFO keeps
		 * what it holds and loses the new one */
		if (!fifo_on(u))
			u->rx_fifo[u->rx_head] = byte;
	}
	u->lsr |= UART_LSR_DR;
	u->rx_event_ns = u->now_ns;
	u->timeout_pending = false;
	u->changes++;
	update_irq(u);
}

/* ---- reset ---- */

void
uart_reset(UartChip *u, UartType type)
{
	u->type = type;
	u->ier = 0;
	u->fcr = 0;
	u->lcr = 0;
	u->mcr = 0;
	u->lsr = UART_LSR_THRE | UART_LSR_TEMT;
	u->msr = 0;
	u->scr = 0;
	u->divider = 12;	/* 9600 bit/s, as a BIOS leaves it */
	u->rx_head = u->rx_count = 0;
	u->tx_head = u->tx_count = 0;
	u->tsr = 0;
	u->tsr_busy = false;
	u->tsr_done_ns = 0;
	u->thri_pending = false;
	u->timeout_armed = false;
	u->timeout_pending = false;
	u->rx_event_ns = 0;
	u->now_ns = 0;
	u->changes = 0;
	u->iir = UART_IIR_NO_INT;
	u->intr = false;
	for (uint8_t &b : u->rx_fifo)
		b = 0;
	for (uint8_t &b : u->tx_fifo)
		b = 0;
	update_irq(u);
}

/* ---- register reads ---- */

uint8_t
uart_read(UartChip *u, uint8_t off)
{
	uint8_t v = 0xFF;

	off &= 7;
	switch (off) {
	case UART_RBR:
		if (u->lcr & UART_LCR_DLAB) {
			v = (uint8_t)u->divider;	/* DLL */
			break;
		}
		v = u->rx_fifo[u->rx_head];	/* empty: the last byte again */
		if (u->rx_count > 0) {
			u->rx_head = (u->rx_head + 1) % UART_FIFO_SIZE;
			u->rx_count--;
			if (u->rx_count == 0)
				u->lsr &= (uint8_t)~UART_LSR_DR;
			u->rx_event_ns = u->now_ns;
			u->timeout_pending = false;
			u->changes++;
			update_irq(u);
		}
		break;
	case UART_IER:
		v = (u->lcr & UART_LCR_DLAB) ? (uint8_t)(u->divider >> 8) : u->ier;
		break;
	case UART_IIR:
		v = u->iir;
		if ((v & 0x0F) == UART_IIR_THRI) {	/* reporting it clears it */
			u->thri_pending = false;
			u->changes++;
			update_irq(u);
		}
		break;
	case UART_LCR:
		v = u->lcr;
		break;
	case UART_MCR:
		v = u->mcr;
		break;
	case UART_LSR:
		v = u->lsr;
		if (u->lsr & UART_LSR_ERRORS) {
			u->lsr &= (uint8_t)~UART_LSR_ERRORS;
			u->changes++;
			update_irq(u);
		}
		break;
	case UART_MSR:
		v = u->msr;
		if (u->msr & UART_MSR_DELTAS) {
			u->msr &= (uint8_t)~UART_MSR_DELTAS;
			u->changes++;
			update_irq(u);
		}
		break;
	case UART_SCR:
		v = u->type == UartType::U8250 ? 0xFF : u->scr;	/* the 8250 has none */
		break;
	}
	if (u->trace)
		u->trace("read", off, v);
	return v;
}

/* ---- register writes ---- */

void
uart_write(UartChip *u, uint8_t off, uint8_t val)
{
	off &= 7;
	if (u->trace)
		u->trace("write", off, val);
	u->changes++;
	switch (off) {
	case UART_RBR:	/* THR */
		if (u->lcr & UART_LCR_DLAB) {
			u->divider = (uint16_t)((u->divider & 0xFF00) | val);
			break;
		}
		if (u->tx_count < fifo_depth(u)) {
			u->tx_fifo[(u->tx_head + u->tx_count) % UART_FIFO_SIZE] = val;
			u->tx_count++;
		} else if (!fifo_on(u)) {
			u->tx_fifo[u->tx_head] = val;	/* the held byte is overwritten */
		}	/* a full transmit FIFO drops it */
		u->lsr &= (uint8_t)~(UART_LSR_THRE | UART_LSR_TEMT);
		u->thri_pending = false;
		load_shifter(u, u->now_ns);
		break;
	case UART_IER:
		if (u->lcr & UART_LCR_DLAB) {
			u->divider = (uint16_t)((u->divider & 0x00FF) | val << 8);
			break;
		}
		u->ier = val & 0x0F;
		/* enabling THRE with the register empty raises it at once */
		if ((u->ier & UART_IER_THRI) && (u->lsr & UART_LSR_THRE))
			u->thri_pending = true;
		if (fifo_on(u)) {
			u->timeout_armed = true;
			u->rx_event_ns = u->now_ns;	/* the time-out counts from here */
		}
		break;
	case UART_IIR:	/* FCR */
		if (!has_fifo(u))
			break;	/* read-only IIR on the 8250 and 16450 */
		if ((val ^ u->fcr) & UART_FCR_ENABLE) {
			/* turning the FIFO on or off empties both */
			clear_rx(u);
			clear_tx(u);
		}
		if (val & UART_FCR_CLEAR_RX)
			clear_rx(u);
		if (val & UART_FCR_CLEAR_TX)
			clear_tx(u);
		u->fcr = val & (UART_FCR_ENABLE | UART_FCR_TRIGGER);
		if (!(u->fcr & UART_FCR_ENABLE)) {
			u->fcr = 0;
			u->timeout_armed = false;
		}
		break;
	case UART_LCR:
		u->lcr = val;
		break;
	case UART_MCR:
		/* loopback (bit 4) is stored but not modelled: no driver here uses it */
		u->mcr = val & 0x1F;
		break;
	case UART_LSR:
	case UART_MSR:
		break;	/* factory test only */
	case UART_SCR:
		u->scr = val;
		break;
	}
	update_irq(u);
}

/* ---- the modem inputs ---- */

void
uart_set_modem(UartChip *u, bool cts, bool dsr, bool ri, bool dcd)
{
	uint8_t in = (uint8_t)((cts ? UART_MSR_CTS : 0) | (dsr ? UART_MSR_DSR : 0) | (ri ? UART_MSR_RI : 0) |
			       (dcd ? UART_MSR_DCD : 0));
	uint8_t was = u->msr & 0xF0;
	uint8_t delta = 0;

	if (in == was)
		return;
	if ((in ^ was) & UART_MSR_CTS)
		delta |= UART_MSR_DCTS;
	if ((in ^ was) & UART_MSR_DSR)
		delta |= UART_MSR_DDSR;
	if ((was & UART_MSR_RI) && !(in & UART_MSR_RI))
		delta |= UART_MSR_TERI;
	if ((in ^ was) & UART_MSR_DCD)
		delta |= UART_MSR_DDCD;
	u->msr = (uint8_t)(in | (u->msr & UART_MSR_DELTAS) | delta);
	u->changes++;
	update_irq(u);
}

}  // namespace sim
