/*
 * The serial board: four UARTs and the 8259 pair mapped into the
 * machine's ports, each UART's INTR (through OUT2) on its IRQ jumper,
 * and the caller's line on one port.
 *
 * Time: every access first brings the chips up to the machine's now,
 * receiving each byte of the line at the moment it has arrived; the
 * machine's idling stops at the next byte or chip event, and its
 * irq_check hands the processor what the controllers present.
 */
#include "comports.h"

#include "line.h"
#include "machine.h"

namespace sim {

namespace {

struct Board {
	ComPort port[4];
	PicPair pic;
};

Board board;

constexpr uint16_t bases[4] = { 0x3F8, 0x2F8, 0x3E8, 0x2E8 };
constexpr int std_irqs[4] = { 4, 3, 4, 3 };
/* as an AT BIOS leaves them: timer, keyboard, cascade, floppy open */
constexpr uint8_t BIOS_MASTER_IMR = 0xB8;
constexpr uint8_t BIOS_SLAVE_IMR = 0xFF;
constexpr int MAX_NESTED_TURNS = 64;	/* interrupts taken in one check */

/* The wire-OR of every port jumpered to `irq`. On an AT the bus's
 * IRQ 2 pin is the slave's input 1 (IRQ 9): the master's input 2
 * carries the cascade. */
void
drive_irq(int irq)
{
	bool level = false;

	for (ComPort &p : board.port)
		if (p.irq == irq && p.level)
			level = true;
	pic_set_irq(&board.pic, irq == 2 ? 9 : irq, level);
}

/* With a FOSSIL driver loaded, the driver model has the line. */
bool
on_line(int n)
{
	return line.port == n && !pc.opt.fossil;
}

/* The door touches COM n: the line is plugged in there if it waits for
 * the first port opened. */
void
touched(int n)
{
	pc.count.uart_ports |= 1u << (n - 1);
	if (line.port == 0 && !pc.opt.fossil)
		line.port = n;
}

/* The caller's modem honours RTS: when it falls, the byte on the wire
 * still arrives and the ones not begun wait; when it rises they
 * follow at the pace they were sent. */
void
follow_rts(const UartChip &u)
{
	bool up = (u.mcr & UART_MCR_RTS) != 0;
	uint64_t now = pc.now();

	if (!line.rts_flow || up != line.rts_held)
		return;
	line.rts_held = !up;
	if (!up) {
		line.held_from = now + line.byte_us();
	} else if (now > line.held_from) {
		for (Line::Byte &b : line.rx)
			if (b.due > line.held_from)
				b.due += now - line.held_from;
	}
}

/* The caller's next byte has arrived by `ns` and is not held. */
bool
arrived(uint64_t ns)
{
	return !line.rx.empty() && line.rx.front().due * 1000 <= ns &&
	       !(line.rts_held && line.rx.front().due > line.held_from);
}

uint64_t
ns_to_us(uint64_t ns)
{
	return (ns + 999) / 1000;
}

void
wire(int n)
{
	ComPort &p = board.port[n - 1];

	p.chip.irq = [n](bool level) {
		ComPort &q = board.port[n - 1];
		q.level = level;
		drive_irq(q.irq);
	};
	p.chip.transmit = [n](uint8_t b) {
		if (on_line(n))
			line.send(b);
	};
	p.chip.trace = nullptr;
}

/* The index of the UART whose eight registers hold `port`: only
 * their ranges are mapped here. */
int
uart_index(uint16_t port)
{
	int n = 0;

	while (n < 3 && (port & ~7) != bases[n])
		n++;
	return n;
}

uint8_t
port_read(uint16_t port)
{
	int n = uart_index(port);
	UartChip &u = board.port[n].chip;
	touched(n + 1);
	serial_catch_up();
	uint32_t before = u.changes;
	uint8_t v = uart_read(&u, (uint8_t)(port & 7));
	if (u.changes != before)
		pc.activity();	/* a read that took something is no idle poll */
	return v;
}

void
port_write(uint16_t port, uint8_t v)
{
	int n = uart_index(port);
	UartChip &u = board.port[n].chip;
	touched(n + 1);
	serial_catch_up();
	uart_write(&u, (uint8_t)(port & 7), v);
	/* the caller's modem follows the rate the door programs, and RTS */
	if (on_line(n + 1)) {
		line.rate = 115200 / (u.divider ? u.divider : 65536);
		follow_rts(u);
	}
}

/* An interrupt whose vector is still the BIOS's: its default handler
 * masks the line and gives the EOI, as an AT BIOS does. */
void
bios_default(int vector)
{
	PicPair &p = board.pic;

	if (vector >= 0x70) {
		p.slave.imr |= (uint8_t)(1 << (vector & 7));
		pic_write(&p.slave, 0, 0x20);
	} else {
		p.master.imr |= (uint8_t)(1 << (vector & 7));
	}
	pic_write(&p.master, 0, 0x20);
}

void
deliver()
{
	serial_catch_up();
	for (int turn = 0; turn < MAX_NESTED_TURNS && pc.interrupts; turn++) {
		int v = pic_acknowledge(&board.pic);
		if (v < 0)
			return;
		pc.count.interrupts++;
		if (!pc.interrupt((uint8_t)v))
			bios_default(v);
	}
}

uint64_t
next_event()
{
	uint64_t next = 0;
	uint64_t now = pc.now();

	auto consider = [&](uint64_t t) {
		if (t > now && (!next || t < next))
			next = t;
	};
	for (ComPort &p : board.port)
		if (uint64_t ns = uart_next_event(&p.chip))
			consider(ns_to_us(ns));
	if (line.port && arrived(UINT64_MAX))
		consider(line.rx.front().due);
	return next;
}

}  // namespace

ComPort &
com(int port)
{
	return board.port[port - 1];
}

PicPair &
pics()
{
	return board.pic;
}

void
serial_catch_up()
{
	uint64_t now_ns = pc.now() * 1000;
	uint32_t changes = 0;

	/* the FOSSIL driver has the line and the door has touched no UART:
	 * chips as reset, with nothing plugged in, have nothing to do */
	if (pc.opt.fossil && pc.count.uart_ports == 0)
		return;

	for (ComPort &p : board.port)
		changes += p.chip.changes;
	for (int n = 1; n <= 4; n++) {
		UartChip &u = board.port[n - 1].chip;
		if (on_line(n)) {
			uart_set_modem(&u, line.cts, line.dsr, false, line.carrier);
			while (arrived(now_ns)) {
				uart_advance(&u, line.rx.front().due * 1000);
				uint8_t b = line.rx.front().value;
				line.rx.pop_front();
				uart_receive(&u, b);
			}
		} else {
			uart_set_modem(&u, false, false, false, false);	/* nothing plugged in */
		}
		uart_advance(&u, now_ns);
	}
	/* a chip that changed by itself (a byte in or out, a time-out)
	 * makes the door's next read of anything no repeat */
	for (ComPort &p : board.port)
		changes -= p.chip.changes;
	if (changes)
		pc.activity();
}

void
com_wire_irq(int port, int irq)
{
	ComPort &p = board.port[port - 1];
	int was = p.irq;

	p.irq = irq;
	drive_irq(was);
	drive_irq(irq);
}

void
com_set_type(int port, UartType type)
{
	uart_reset(&board.port[port - 1].chip, type);
}

void
serial_reset()
{
	pic_reset(&board.pic, BIOS_MASTER_IMR, BIOS_SLAVE_IMR);
	for (int n = 1; n <= 4; n++) {
		ComPort &p = board.port[n - 1];
		p.base = bases[n - 1];
		p.irq = std_irqs[n - 1];
		p.level = false;
		wire(n);
		uart_reset(&p.chip, UartType::U16550A);
		pc.map_ports({ p.base, 8, port_read, port_write });
	}
	for (uint16_t base : { 0x20, 0xA0 }) {
		Pic8259 *c = base == 0x20 ? &board.pic.master : &board.pic.slave;
		pc.map_ports({ base, 2, [c, base](uint16_t port) { return pic_read(c, (uint8_t)(port - base)); },
			       [c, base](uint16_t port, uint8_t v) { pic_write(c, (uint8_t)(port - base), v); } });
	}
	pc.irq_check = deliver;
	pc.next_event = next_event;
}

}  // namespace sim
