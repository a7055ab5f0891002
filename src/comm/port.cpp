/*
 * Port layer: every operation decides afresh between a local logon
 * (baud_rate 0: nothing goes to or comes from the line), a FOSSIL
 * driver, and the door's own UART driver.
 *
 * FOSSIL calls used (int 14h, AH = function, DX = com_port - 1):
 *   00h set rate (AL = code)       0Bh transmit, no wait (AX 1: taken)
 *   02h receive, waiting           03h status: AH bit 0 data ready,
 *   04h initialise (BX = 0, AX 1954h:   AH bit 5 room to send, AH bit 6
 *       the port is ours; see          all sent, AL bit 7 carrier
 *       fossil_init for CX, SI, DI)
 *   05h deinitialise               0Fh flow control (AL = 03h: XON/XOFF
 *   08h flush: wait till all sent      on transmit, CTS/RTS)
 * A character goes out with 0Bh, not with 01h (transmit, waiting): while
 * the caller holds the flow 01h would wait for ever, so the door waits
 * on the status itself, and gives the line up after three minutes
 * without room. Close lets the driver's buffer empty the same way
 * before 08h and 05h. Ports past COM4 are the driver's alone: used
 * when its 04h answers 1954h for them.
 * The driver is found by its signature 1954h at offset 6 of the
 * int 14h handler. Without one, the door's own UART driver (uart.cpp)
 * carries every operation.
 */
#include "../door/door.h"
#include "../pc/pc.h"
#include "port.h"
#include "uart.h"

#define FOSSIL_SIGNATURE	0x1954
#define FOSSIL_STATUS_DATA	0x01	/* AH: received data available */
#define FOSSIL_STATUS_DCD	0x80	/* AL: carrier detect */
#define FOSSIL_RX_NONE		0x80	/* AH after receive: no character */
#define FOSSIL_STATUS_ROOM	0x20	/* AH: room in the transmit buffer */
#define FOSSIL_STATUS_EMPTY	0x40	/* AH: the transmit buffer is empty */

PortState port_state;

void
com_reset(void)
{
	port_state.port_open = 0;
	port_state.line_dead = 0;
	port_state.drained_at = 0;
	port_state.tx_empty = 1;
	uart_reset();
}

/* Function fn for COM `port` (DX = port - 1). */
static void
fossil_for(int16_t port, uint8_t fn, uint8_t al, PcRegs *r)
{
	*r = PcRegs{};
	r->ax = PC_WORD(fn, al);
	r->dx = (uint16_t)(port - 1);
	pc_int(0x14, r);
}

static void
fossil(uint8_t fn, uint8_t al, PcRegs *r)
{
	fossil_for(door_ctx.com_port, fn, al, r);
}

static uint16_t
bios_ticks(void)
{
	return pc_peekw(0x0000, 0x046C);
}

/* Function 03h, noting when the transmit buffer is seen empty. */
static void
fossil_status(PcRegs *r)
{
	uint8_t empty;

	fossil(0x03, 0, r);
	/* the tick is read only as the buffer fills or drains: read on
	 * every status call it would make a wait for a byte never look
	 * idle to a multitasker */
	empty = (PC_HI(r->ax) & FOSSIL_STATUS_EMPTY) != 0;
	if (empty != port_state.tx_empty) {
		port_state.tx_empty = empty;
		port_state.drained_at = bios_ticks();
	}
}

/* Function 04h with BX = 0 (no ^C flag). A driver that carries the
 * call on a connection rather than a UART (the native build's) learns
 * from the registers no FOSSIL function defines which line it is:
 * DI bit 0 a remote call, bit 1 the drop file's port 0 carried on this
 * one; CX:SI the descriptor DOOR32.SYS named. Other drivers ignore
 * them. */
static void
fossil_init(int16_t port, PcRegs *r)
{
	uint32_t handle = (uint32_t)door_ctx.comm_handle;

	*r = PcRegs{};
	r->ax = PC_WORD(0x04, 0);
	r->dx = (uint16_t)(port - 1);
	r->cx = (uint16_t)(handle >> 16);
	r->si = (uint16_t)handle;
	r->di = (uint16_t)((door_ctx.baud_rate != 0 ? 1 : 0) | (door_ctx.on_port0 ? 2 : 0));
	pc_int(0x14, r);
}

/* The line side is live: a remote call on an opened port. A call
 * whose port never opened (COM0, or past COM4 without a driver for
 * it) stays local and touches no hardware. */
static int
line_live(void)
{
	return door_ctx.baud_rate != 0 && port_state.port_open;
}

int16_t
fossil_detect(void)
{
	uint32_t v = pc_getvect(0x14);
	uint16_t seg = (uint16_t)(v >> 16);
	uint16_t off = (uint16_t)v;

	door_ctx.fossil_present = pc_peekw(seg, (uint16_t)(off + 6)) == FOSSIL_SIGNATURE;
	return door_ctx.fossil_present;
}

void
com_open(int16_t port)
{
	PcRegs r;

	if (port_state.port_open || port < 1 || (port > 4 && !door_ctx.fossil_present))
		return;
	if (door_ctx.fossil_present) {
		fossil_init(port, &r);
		if (port > 4 && r.ax != FOSSIL_SIGNATURE)
			return;
		fossil_for(port, 0x0F, 0x03, &r);
		port_state.tx_empty = 1;
		port_state.drained_at = bios_ticks();
	} else {
		uart_open(port);
	}
	port_state.port_open = 1;
}

/* Wait, while carrier lasts and `held` tick changes at most (the
 * caller holds the flow), for AH bit `want` in the driver's status:
 * room, and then ch (0-255) goes out with 0Bh; or, with ch -1, all
 * sent. 1 when it came, 0 when the line went first. */
static int16_t
fossil_wait(uint8_t want, int16_t ch, int16_t held)
{
	PcRegs r;
	uint16_t t = bios_ticks();

	for (;;) {
		fossil_status(&r);
		if (!(PC_LO(r.ax) & FOSSIL_STATUS_DCD))
			return 0;	/* hung up: nobody to send it to */
		if (PC_HI(r.ax) & want) {
			if (ch < 0)
				return 1;
			fossil(0x0B, (uint8_t)ch, &r);
			if (r.ax == 1)
				return 1;
		}
		uint16_t now = bios_ticks();
		if (now != t) {
			t = now;
			if (--held <= 0) {
				port_state.line_dead = 1;
				return 0;
			}
		}
	}
}

void
com_close(void)
{
	PcRegs r;
	int16_t held;

	if (!port_state.port_open)
		return;
	/* what the driver holds goes out first, while anyone is there and
	 * the caller has not held the flow for three minutes */
	if (door_ctx.fossil_present) {
		fossil_status(&r);
		if (port_state.tx_empty)
			port_state.drained_at = bios_ticks();
	}
	held = (int16_t)(FLOW_HELD_TICKS - (uint16_t)(bios_ticks() - port_state.drained_at));
	if (door_ctx.fossil_present && line_live() && !port_state.line_dead && held > 0 &&
	    fossil_wait(FOSSIL_STATUS_EMPTY, -1, held))
		fossil(0x08, 0, &r);
	port_state.port_open = 0;
	/* DTR stays up: the modem keeps the call for the BBS */
	if (door_ctx.fossil_present)
		fossil(0x05, 0, &r);
	else
		uart_close();
}

void
com_configure(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits)
{
	if (!port_state.port_open)
		return;
	com_set_baud(rate);
	com_set_format(data_bits, parity, stop_bits);
}

static const struct {
	int32_t rate;
	uint8_t code;	/* 8 data bits, no parity, 1 stop bit */
} fossil_rates[] = {
	{ 300, 0x43 }, { 600, 0x63 }, { 1200, 0x83 }, { 2400, 0xA3 }, { 4800, 0xC3 },
	{ 9600, 0xE3 }, { 19200, 0x03 }, { 38400, 0x23 },
};

void
com_set_baud(int32_t rate)
{
	PcRegs r;

	if (rate == 0)
		return;
	if (!door_ctx.fossil_present) {
		uart_set_baud(rate);
		return;
	}
	for (unsigned i = 0; i < sizeof fossil_rates / sizeof fossil_rates[0]; i++)
		if (fossil_rates[i].rate == rate) {
			fossil(0x00, fossil_rates[i].code, &r);
			return;
		}
	/* another rate: the driver keeps the one it has */
}

void
com_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits)
{
	/* a FOSSIL rate code fixes 8-N-1 */
	if (!door_ctx.fossil_present)
		uart_set_format(data_bits, parity, stop_bits);
}

int16_t
com_carrier(void)
{
	PcRegs r;
	int16_t up;

	if (!line_live())
		return 1;
	if (port_state.line_dead)
		return 0;
	if (door_ctx.fossil_present) {
		fossil_status(&r);
		up = (PC_LO(r.ax) & FOSSIL_STATUS_DCD) ? 1 : 0;
	} else {
		up = uart_carrier();
	}
	/* a hang-up ends the call: no later answer can undo it */
	if (!up)
		port_state.line_dead = 1;
	return up;
}

int16_t
com_char_waiting(void)
{
	PcRegs r;

	if (!line_live())
		return 0;
	if (!door_ctx.fossil_present)
		return uart_char_waiting();
	fossil_status(&r);
	return (PC_HI(r.ax) & FOSSIL_STATUS_DATA) ? 1 : 0;
}

int16_t
com_getc(void)
{
	PcRegs r;

	if (!line_live())
		return 0;
	if (!door_ctx.fossil_present)
		return uart_getc();
	fossil(0x02, 0, &r);
	if (PC_HI(r.ax) & FOSSIL_RX_NONE)
		return 0;
	return PC_LO(r.ax);
}

void
com_putc(int16_t ch)
{
	PcRegs r;

	if (!line_live() || port_state.line_dead)
		return;
	if (!door_ctx.fossil_present) {
		uart_putc((uint8_t)ch);
		return;
	}
	fossil(0x0B, (uint8_t)ch, &r);
	if (r.ax != 1)
		fossil_wait(FOSSIL_STATUS_ROOM, (uint8_t)ch, FLOW_HELD_TICKS);
}

void
com_puts(const char *s)
{
	for (; *s; s++)
		com_putc((uint8_t)*s);
}
