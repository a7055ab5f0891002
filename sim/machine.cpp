/*
 * The PC model's core: memory, the vector table, the keyboard BIOS,
 * the port map, time and idle polls. The display is in video.cpp, DOS
 * and the multitasker hosts in hosts.cpp.
 *
 * Divisions: time and ticks; reset; sync and idle polls; int 16h;
 * ports; pc.h entry points; what the machine tells of itself (sys.h).
 */
#include "machine.h"

#include <algorithm>
#include <cstring>

#include "../src/app/app.h"
#include "../src/pc/sys.h"
#include "comports.h"
#include "line.h"

namespace sim {

Machine pc;
Line line;

void
reset_door()
{
	app_reset();
}

/* ---- time ---- */

static constexpr uint64_t PIT_HZ = 1193180;	/* ticks a second * 65536 */

uint64_t
ticks_at(uint64_t us)
{
	return us * PIT_HZ / (65536 * US_PER_S);
}

uint64_t
tick_time(uint64_t tick)
{
	uint64_t num = tick * 65536 * US_PER_S;

	return (num + PIT_HZ - 1) / PIT_HZ;
}

/* ---- reset ---- */

static constexpr uint16_t ISR_SEG = 0xF800;	/* where our handlers "live" */
static constexpr uint32_t BIOS_IRET = 0xF000FF53;

void
Machine::reset(const Options &o, Edge *e)
{
	opt = o;
	edge = e;
	count = Counters();
	mem.assign(0x110000, 0);
	for (int v = 0; v < 256; v++) {
		mem[v * 4 + 0] = BIOS_IRET & 0xFF;
		mem[v * 4 + 1] = (BIOS_IRET >> 8) & 0xFF;
		mem[v * 4 + 2] = (BIOS_IRET >> 16) & 0xFF;
		mem[v * 4 + 3] = (BIOS_IRET >> 24) & 0xFF;
	}
	page = 0;
	cursor_row = cursor_col = 0;
	if (opt.video == Video::MONO) {
		cursor_start = 11;
		cursor_end = 12;
	} else {
		cursor_start = 6;
		cursor_end = 7;
	}
	interrupts = true;
	keys.clear();
	isrs.clear();
	ports.clear();
	irq_check = nullptr;
	next_event = nullptr;
	soft_int = nullptr;
	exit_handlers.clear();
	exiting = false;
	last_polls.clear();
	rest_until = 0;
	devices_dirty = true;
	devices_due = 0;
	dv_stack = false;
	video_dirty = false;
	start_day = opt.clock_start / 86400;
	start_tod_us = (uint64_t)(opt.clock_start % 86400) * US_PER_S;

	/* BIOS data area */
	mem[0x410] = opt.video == Video::MONO ? 0x30 : 0x20;	/* equipment: initial video */
	mem[0x44A] = 80;
	mem[0x463] = opt.video == Video::MONO ? 0xB4 : 0xD4;	/* CRTC base 3B4h / 3D4h */
	mem[0x464] = 0x03;
	mem[0x465] = 0x29;	/* mode register copy: 80x25 text, video on, blink */
	uint8_t mode = opt.video == Video::MONO ? 7 : 3;
	if (opt.start_mode != 0xFF)
		mode = opt.start_mode;
	video_mode = mode;
	mem[0x449] = mode;
	for (uint32_t a : { 0xB0000u, 0xB8000u })
		for (int i = 0; i < 2000; i++) {
			mem[a + i * 2] = ' ';
			mem[a + i * 2 + 1] = 7;
		}
	refresh_bda();
	serial_reset();
}

void
Machine::refresh_bda()
{
	uint32_t t = (uint32_t)ticks_at(tod_us());

	mem[0x46C] = t & 0xFF;
	mem[0x46D] = (t >> 8) & 0xFF;
	mem[0x46E] = (t >> 16) & 0xFF;
	mem[0x46F] = (t >> 24) & 0xFF;
	mem[0x470] = days() ? 1 : 0;
	mem[0x450] = cursor_col;
	mem[0x451] = cursor_row;
	mem[0x460] = cursor_end;
	mem[0x461] = cursor_start;
	mem[0x462] = page;
}

/* ---- sync and idle polls ---- */

void
Machine::sync_all()
{
	if (video_dirty) {
		video_dirty = false;
		edge->screen_changed();
	}
	if (!interrupts || !irq_check)
		return;
	if (!devices_dirty && (!devices_due || now() < devices_due))
		return;		/* nothing of theirs can have changed */
	devices_dirty = false;
	count.catch_ups++;
	irq_check();
	devices_due = next_event ? next_event() : 0;
}

void
Machine::idle_tick(uint64_t until)
{
	uint64_t t = now();
	uint64_t next = tick_time(ticks_at(t) + 1);

	if (rest_until > next)
		next = rest_until;
	if (until > t && until < next)
		next = until;
	uint64_t dev = next_event ? next_event() : 0;
	if (dev > t && dev < next)
		next = dev;
	count.idles++;
	edge->idle(next);
	devices_changed();	/* time passed; the edge may have changed the line */
	if (now() >= rest_until)
		rest_until = 0;
	sync();
}

/* Reads in a row that find the same answer before the door is taken to
 * spin. A machine whose wake-ups cost (Options::rest) waits for a few:
 * a door that asks twice (carrier, then data) before it sends is not
 * spinning yet, and a tick's sleep there would hold up its output. */
static constexpr unsigned SPIN_READS = 1, SPIN_READS_RESTING = 3;

void
Machine::poll(uint32_t source, uint32_t value, uint64_t until)
{
	/* A rest holds from one look at the clock to the next: there the
	 * door decides again, and rests again from what it read. Whatever
	 * it does in between (its slice release's HLT) must not sleep to
	 * the old deadline, or the new rest would start that much late
	 * and an idle minute go uncounted. A clock read so never sleeps
	 * through a rest either: it answers what it read before any
	 * idle, and the door's next look at the clock is fresh. */
	if (source >= POLL_TOD && source <= POLL_TICK_WORD)
		rest_until = 0;
	for (Last &l : last_polls) {
		if (l.source != source)
			continue;
		if (l.value != value) {
			l.value = value;
			l.repeats = 0;
			return;
		}
		if (++l.repeats < (opt.rest ? SPIN_READS_RESTING : SPIN_READS))
			return;
		idle_tick(until);
		return;
	}
	last_polls.push_back({ source, value, 0 });
}

bool
Machine::key_push(uint16_t key)
{
	if (keys.size() >= KEY_BUFFER)
		return false;
	keys.push_back(key);
	return true;
}

bool
Machine::interrupt(uint8_t v)
{
	uint16_t off = (uint16_t)(mem[v * 4] | mem[v * 4 + 1] << 8);
	uint16_t seg = (uint16_t)(mem[v * 4 + 2] | mem[v * 4 + 3] << 8);
	unsigned idx = off / 4;

	if (seg != ISR_SEG || idx >= isrs.size() || !isrs[idx])
		return false;	/* the BIOS's own handler: nothing to model */
	bool was = interrupts;
	interrupts = false;
	isrs[idx]();
	interrupts = was;
	return true;
}

/* ---- int 16h: keyboard BIOS ---- */

void
Machine::int16(PcRegs *r)
{
	switch (PC_HI(r->ax)) {
	case 0x00:
	case 0x10:	/* read keystroke, waiting */
		while (keys.empty())
			idle_tick();	/* the BIOS waits: nothing else can happen */
		r->ax = keys.front();
		keys.erase(keys.begin());
		rest_until = 0;
		break;
	case 0x01:
	case 0x11:	/* check for keystroke */
		if (keys.empty())
			poll(POLL_KBD, 0);	/* may let time pass: then look again */
		if (keys.empty()) {
			r->flags |= PC_FLAG_ZERO;
		} else {
			/* no idle poll: a key waiting is read next, and reading
			 * its status twice first must not cost a timer tick */
			r->flags &= ~PC_FLAG_ZERO;
			r->ax = keys.front();
			rest_until = 0;
		}
		break;
	case 0x02:	/* shift flags */
		r->ax = PC_WORD(PC_HI(r->ax), 0);
		break;
	}
}

/* ---- ports ---- */

uint8_t
Machine::inb(uint16_t port)
{
	uint8_t v = 0xFF;

	if (port == CGA_STATUS || port == MDA_STATUS) {
		v = cga_status();
		poll(POLL_PORT + port, v, next_cga_edge());
		return v;
	}
	for (PortDevice &d : ports)
		if (port >= d.base && port < d.base + d.count) {
			v = d.read ? d.read(port) : 0xFF;
			devices_changed();
			break;
		}
	poll(POLL_PORT + port, v);
	return v;
}

void
Machine::outb(uint16_t port, uint8_t v)
{
	if (port == CGA_MODE) {
		count.cga_mode_writes.push_back(v);
		return;
	}
	for (PortDevice &d : ports)
		if (port >= d.base && port < d.base + d.count) {
			if (d.write)
				d.write(port, v);
			devices_changed();
			return;
		}
}

}  // namespace sim

/* ---- pc.h ---- */

using sim::pc;

void
pc_int(uint8_t vector, PcRegs *r)
{
	pc.sync();
	r->flags &= ~(PC_FLAG_CARRY | PC_FLAG_ZERO);
	switch (vector) {
	case 0x10:
		pc.int10(r);
		break;
	case 0x15:
		pc.int15(r);
		break;
	case 0x16:
		pc.int16(r);
		break;
	case 0x21:
		pc.int21(r);
		break;
	case 0x2F:
		pc.int2f(r);
		break;
	default:
		/* 14h is answered by a FOSSIL model when one is loaded */
		if (pc.soft_int && pc.soft_int(vector, r))
			break;
		break;
	}
	if (vector != 0x10)
		pc.devices_changed();	/* a driver (the FOSSIL's) may have worked */
	pc.sync();
}

uint8_t
pc_inb(uint16_t port)
{
	pc.sync();
	return pc.inb(port);
}

void
pc_outb(uint16_t port, uint8_t value)
{
	pc.sync();
	pc.activity();
	pc.outb(port, value);
	pc.sync();
}

void
pc_cli(void)
{
	pc.interrupts = false;
}

void
pc_sti(void)
{
	pc.interrupts = true;
	pc.devices_changed();
	pc.sync();
}

uint32_t
pc_getvect(uint8_t v)
{
	const uint8_t *m = &pc.mem[v * 4];

	return (uint32_t)m[0] | (uint32_t)m[1] << 8 | (uint32_t)m[2] << 16 | (uint32_t)m[3] << 24;
}

void
pc_setvect(uint8_t v, uint32_t farptr)
{
	uint8_t *m = &pc.mem[v * 4];

	m[0] = farptr & 0xFF;
	m[1] = (farptr >> 8) & 0xFF;
	m[2] = (farptr >> 16) & 0xFF;
	m[3] = (farptr >> 24) & 0xFF;
	pc.devices_changed();	/* a pending interrupt finds another handler */
}

void
pc_setvect_isr(uint8_t v, PcIsr isr)
{
	unsigned idx = 0;

	while (idx < pc.isrs.size() && pc.isrs[idx] != isr)
		idx++;
	if (idx == pc.isrs.size())
		pc.isrs.push_back(isr);
	pc_setvect(v, (uint32_t)sim::ISR_SEG << 16 | (idx * 4));
}

void
pc_os2_idle(void)
{
	pc.sync();
	pc.os2_idle();
}

void
pc_rest(uint32_t ms)
{
	pc.sync();
	pc.count.rests++;
	pc.count.rest_ms = ms;
	pc.rest(pc.now() + (uint64_t)ms * 1000);
}

static uint32_t
linear(uint16_t seg, uint16_t off)
{
	return (uint32_t)seg * 16 + off;
}

static void
touched(uint32_t a)
{
	uint32_t v = pc.video_base();

	pc.activity();
	if (a >= v && a < v + 4000)
		pc.video_dirty = true;
}

uint8_t
pc_peekb(uint16_t seg, uint16_t off)
{
	uint32_t a = linear(seg, off);

	if (a >= 0x46C && a <= 0x470) {
		pc.refresh_bda();
		if (a == 0x46C)
			pc.poll(sim::POLL_TICK_WORD, pc.mem[a]);
	}
	return pc.mem[a];
}

uint16_t
pc_peekw(uint16_t seg, uint16_t off)
{
	uint32_t a = linear(seg, off);

	if (a >= 0x46B && a <= 0x470) {
		pc.refresh_bda();
		if (a == 0x46C)
			pc.poll(sim::POLL_TICK_WORD, (uint32_t)(pc.mem[a] | pc.mem[a + 1] << 8));
	}
	return (uint16_t)(pc.mem[a] | pc.mem[a + 1] << 8);
}

void
pc_pokeb(uint16_t seg, uint16_t off, uint8_t value)
{
	uint32_t a = linear(seg, off);

	pc.mem[a] = value;
	touched(a);
}

void
pc_pokew(uint16_t seg, uint16_t off, uint16_t value)
{
	uint32_t a = linear(seg, off);

	pc.mem[a] = value & 0xFF;
	pc.mem[a + 1] = value >> 8;
	touched(a);
}

/* ---- sys.h: what the machine tells of itself ---- */

namespace {

/* `text` into buf, cut to fit. */
void
give(const std::string &text, char *buf, int size)
{
	if (!buf || size <= 0)
		return;
	size_t n = std::min(text.size(), (size_t)size - 1);
	std::memcpy(buf, text.data(), n);
	buf[n] = '\0';
}

}  // namespace

/* Before the machine has an edge (a door reset at load), it answers
 * as DOS. */
int
sys_real_name(const char *path, char *name, int size)
{
	std::string found;
	int what = pc.edge ? pc.edge->real_name(path, &found) : SYS_NAMED_DOS;

	if (what == SYS_NAMED_FILE || what == SYS_NAMED_DIR)
		give(found, name, size);
	return what;
}

int
sys_dir_writable(const char *path, char *why, int size)
{
	std::string no = pc.edge ? pc.edge->dir_refusal(path) : "";

	give(no, why, size);
	return no.empty() ? 0 : -1;
}

int
sys_local_seen(char *why, int size)
{
	std::string no = pc.edge ? pc.edge->local_unseen() : "";

	give(no, why, size);
	return no.empty();
}

int
sys_port0_line(char *how, int size)
{
	std::string way;
	bool line = pc.edge && pc.edge->port0_line(&way);

	give(way, how, size);
	return line;
}
