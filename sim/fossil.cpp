/*
 * The FOSSIL driver model. It buffers both ways, as real drivers do:
 * a character to send goes into the transmit buffer, which empties
 * onto the line at the line's rate unless the caller holds the flow,
 * and received bytes wait in the line's queue until their moment of
 * arrival has come.
 *
 * Ports: the driver has COM1-COM4 (DX 0-3), or as many as
 * fossil_set_ports says (up to 16). A port serves calls only after
 * function 04h initialised it and until 05h; a call for any other port
 * fails, as a real driver's does. The caller's line is on
 * one of them (line.port; 0: the first port initialised).
 *
 * With XON/XOFF on transmit (function 0Fh AL bit 0) the caller's XOFF
 * and XON are flow control, taken out of the received data the moment
 * they arrive; while held, output waits in the transmit buffer.
 */
#include "fossil.h"

#include <algorithm>
#include <deque>

#include "comports.h"
#include "line.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t HANDLER = 0xF000E000;	/* seg F000h, off E000h */
constexpr uint16_t SIGNATURE = 0x1954;
constexpr uint8_t STATUS_DATA = 0x01;		/* AH: a received byte waits */
constexpr uint8_t STATUS_THRE = 0x20;		/* AH: room in the transmit buffer */
constexpr uint8_t STATUS_TSRE = 0x40;		/* AH: the transmit buffer is empty */
constexpr uint8_t STATUS_ALWAYS = 0x08;		/* AL: set by every driver */
constexpr uint8_t STATUS_DCD = 0x80;		/* AL: carrier */
constexpr uint16_t RX_NONE = 0x8000;		/* AH bit 7: no character */
constexpr uint8_t FLOW_XONXOFF = 0x01;		/* 0Fh AL: XON/XOFF on transmit */
constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr size_t TX_BUFFER = 2048;
constexpr int MAX_PORTS = 16;

/* The rate codes of function 00h: bits 7-5 of AL. */
constexpr uint32_t BASE_RATE = UART_CLOCK_HZ / 16;	/* divisor 1 */
constexpr uint32_t rates[8] = { 19200, 38400, 300, 600, 1200, 2400, 4800, 9600 };

struct Fossil {
	int ports;		/* COM1 to COM `ports` */
	bool open[MAX_PORTS];	/* initialised by 04h */
	uint8_t flow;		/* function 0Fh's AL */
	bool held;		/* the caller sent XOFF */
	std::deque<uint8_t> tx;	/* transmit buffer */
	uint64_t line_free_ns;	/* the last byte sent has left by then */
	/* NOTE: the driver's receive buffer is the line's rx; its first
	 * rx_seen bytes have arrived and are known not to be XON/XOFF, so
	 * each catch-up looks only at what has come since */
	size_t rx_seen;
};

Fossil drv;

bool
on_line(int dx)
{
	return line.port == dx + 1;
}

uint64_t
byte_ns()
{
	return line.rate ? 10000000000ull / line.rate : 0;
}

/* Up to now: flow bytes that have arrived are taken out of the data,
 * in order, and the transmit buffer empties at the line's pace. */
void
catch_up(int dx)
{
	uint64_t now_us = pc.now(), now_ns = now_us * 1000;

	if (!on_line(dx) || !drv.open[dx])
		return;
	if (drv.flow & FLOW_XONXOFF) {
		size_t i = std::min(drv.rx_seen, line.rx.size());

		for (auto it = line.rx.begin() + (long)i; it != line.rx.end() && it->due <= now_us;) {
			if (it->value == XOFF || it->value == XON) {
				drv.held = it->value == XOFF;
				it = line.rx.erase(it);
			} else {
				++it;
				++i;
			}
		}
		drv.rx_seen = i;
	}
	if (drv.held || drv.tx.empty())
		drv.line_free_ns = std::max(drv.line_free_ns, now_ns);	/* the line idles */
	while (!drv.held && !drv.tx.empty() && drv.line_free_ns + byte_ns() <= now_ns) {
		drv.line_free_ns += byte_ns();
		line.send(drv.tx.front());
		drv.tx.pop_front();
		pc.activity();	/* sent: the status has changed */
	}
}

bool
byte_due(int dx)
{
	return on_line(dx) && !line.rx.empty() && line.rx.front().due <= pc.now();
}

/* The next byte to arrive, or to leave the transmit buffer. */
uint64_t
next_due(int dx)
{
	uint64_t next = on_line(dx) && !line.rx.empty() ? line.rx.front().due : 0;

	if (on_line(dx) && !drv.held && !drv.tx.empty()) {
		uint64_t sent = (drv.line_free_ns + byte_ns() + 999) / 1000;
		if (!next || sent < next)
			next = sent;
	}
	return next;
}

bool
carrier(int dx)
{
	return on_line(dx) && line.carrier;
}

uint16_t
status(int dx)
{
	uint8_t ah = (byte_due(dx) ? STATUS_DATA : 0) | (drv.tx.size() < TX_BUFFER ? STATUS_THRE : 0) |
		     (drv.tx.empty() ? STATUS_TSRE : 0);
	return PC_WORD(ah, STATUS_ALWAYS | (carrier(dx) ? STATUS_DCD : 0));
}

/* Into the transmit buffer: false when it is full. */
bool
put(int dx, uint8_t b)
{
	if (drv.tx.size() >= TX_BUFFER)
		return false;
	if (on_line(dx))
		drv.tx.push_back(b);
	return true;
}

/* Function 00h: the port's UART is programmed as the code says (AL
 * bits 4-0 are the LCR's own: word length, stop bits, parity), and the
 * line runs at whatever rate its divisor gives. */
void
set_rate(int dx, uint8_t code)
{
	if (dx >= 4) {
		/* past COM4 the driver's port has no UART on the board */
		if (on_line(dx))
			line.rate = rates[code >> 5];
		return;
	}
	UartChip &u = com(dx + 1).chip;
	uint16_t divisor = (uint16_t)(BASE_RATE / rates[code >> 5]);
	uint8_t lcr = code & 0x1F;

	uart_write(&u, UART_LCR, lcr | UART_LCR_DLAB);
	uart_write(&u, UART_RBR, (uint8_t)divisor);	/* DLL */
	uart_write(&u, UART_IER, (uint8_t)(divisor >> 8));	/* DLM */
	uart_write(&u, UART_LCR, lcr);
	if (on_line(dx))
		line.rate = BASE_RATE / (u.divider ? u.divider : 65536);
}

bool
int14(uint8_t vector, PcRegs *r)
{
	if (vector != 0x14)
		return false;
	uint8_t fn = PC_HI(r->ax);
	int dx = r->dx;

	pc.count.fossil_ports |= dx < 15 ? 1u << dx : 1u << 15;
	if (fn != 0x01 && fn != 0x02 && fn != 0x03 && fn != 0x0B)
		pc.count.fossil_calls.push_back(r->ax);
	if (fn == 0x04) {	/* initialise */
		pc.activity();
		if (dx >= drv.ports) {
			r->ax = 0;	/* no such port: no signature */
			return true;
		}
		drv.open[dx] = true;
		if (line.port == 0)
			line.port = dx + 1;
		r->ax = SIGNATURE;
		r->bx = 0x051B;	/* revision 5, highest function 1Bh */
		return true;
	}
	if (dx >= drv.ports || !drv.open[dx]) {
		r->ax = fn == 0x02 ? RX_NONE : 0;	/* not ours to serve */
		return true;
	}
	if (fn != 0x03)
		pc.activity();	/* only the status call is a poll */
	catch_up(dx);
	switch (fn) {
	case 0x00:	/* set rate */
		set_rate(dx, PC_LO(r->ax));
		r->ax = status(dx);
		break;
	case 0x01:	/* transmit, waiting for room */
		while (!put(dx, PC_LO(r->ax))) {
			pc.idle_tick(next_due(dx));
			catch_up(dx);
		}
		r->ax = status(dx);
		break;
	case 0x0B:	/* transmit, no wait */
		r->ax = put(dx, PC_LO(r->ax)) ? 1 : 0;
		break;
	case 0x02:	/* receive, waiting */
		while (!byte_due(dx)) {
			pc.idle_tick(next_due(dx));
			catch_up(dx);
		}
		r->ax = line.rx.front().value;
		line.rx.pop_front();
		if (drv.rx_seen)
			drv.rx_seen--;
		break;
	case 0x03:	/* status */
		r->ax = status(dx);
		/* a byte waiting is read next: asking twice first is no idle */
		if (!(PC_HI(r->ax) & STATUS_DATA))
			pc.poll(POLL_FOSSIL, r->ax, next_due(dx));
		break;
	case 0x08:	/* flush: returns once everything buffered has gone out */
		while (!drv.tx.empty()) {
			pc.idle_tick(next_due(dx));
			catch_up(dx);
		}
		break;
	case 0x05:	/* deinitialise */
		drv.open[dx] = false;
		break;
	case 0x0F:	/* flow control */
		drv.flow = PC_LO(r->ax);
		break;
	}
	return true;
}

}  // namespace

void
fossil_install()
{
	uint32_t at = (HANDLER >> 16) * 16 + (HANDLER & 0xFFFF);

	drv.ports = 4;
	for (bool &o : drv.open)
		o = false;
	drv.flow = 0;
	drv.held = false;
	drv.tx.clear();
	drv.line_free_ns = 0;
	drv.rx_seen = 0;
	pc.mem[at] = 0xCF;	/* iret */
	pc.mem[at + 6] = SIGNATURE & 0xFF;
	pc.mem[at + 7] = SIGNATURE >> 8;
	pc_setvect(0x14, HANDLER);
	pc.soft_int = int14;
	pc.opt.fossil = true;	/* the UARTs are the driver's now */
	/* the driver's own interrupt work goes on between the door's calls */
	auto check = pc.irq_check;
	auto next = pc.next_event;
	pc.irq_check = [check] {
		if (line.port)
			catch_up(line.port - 1);
		if (check)
			check();
	};
	pc.next_event = [next] {
		uint64_t a = next ? next() : 0;
		uint64_t b = line.port ? next_due(line.port - 1) : 0;
		if (b <= pc.now())
			return a;
		return a && a < b ? a : b;
	};
}

void
fossil_set_ports(int ports)
{
	drv.ports = std::min(std::max(ports, 1), MAX_PORTS);
}

}  // namespace sim
