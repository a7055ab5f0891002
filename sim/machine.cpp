/*
 * The PC model: memory, video BIOS, keyboard BIOS, the CGA ports, the
 * vector table, DOS and multiplex calls, and the multitasker hosts.
 *
 * Divisions: time and ticks; pc.h entry points; reset; sync and idle
 * polls; int 10h; int 16h; int 15h/21h/2Fh and the hosts; ports;
 * screen dumps and code page 437.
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

/* ---- int 10h: video BIOS ---- */

void
Machine::set_mode(uint8_t mode)
{
	video_mode = mode;
	mem[0x449] = mode;
	count.mode_sets++;
	for (int i = 0; i < 2000; i++) {
		mem[video_base() + i * 2] = ' ';
		mem[video_base() + i * 2 + 1] = 7;
	}
	cursor_row = cursor_col = 0;
	video_dirty = true;
}

void
Machine::int10(PcRegs *r)
{
	switch (PC_HI(r->ax)) {
	case 0x00:	/* set mode */
		set_mode(PC_LO(r->ax) & 0x7F);
		break;
	case 0x01:	/* set cursor shape */
		cursor_start = PC_HI(r->cx);
		cursor_end = PC_LO(r->cx);
		break;
	case 0x02:	/* set cursor position */
		if (PC_HI(r->bx) == 0) {
			cursor_row = PC_HI(r->dx);
			cursor_col = PC_LO(r->dx);
		}
		break;
	case 0x03:	/* read cursor position and shape */
		r->dx = PC_WORD(cursor_row, cursor_col);
		r->cx = PC_WORD(cursor_start, cursor_end);
		break;
	case 0x05:	/* select display page */
		page = PC_LO(r->ax);
		break;
	case 0x0E:	/* teletype: only the bell is modelled */
		if (PC_LO(r->ax) == 7) {
			count.bells++;
			edge->bell();
		}
		break;
	case 0x0F:	/* get mode */
		r->ax = PC_WORD(video_mode <= 1 ? 40 : 80, video_mode);
		r->bx = PC_WORD(page, PC_LO(r->bx));
		break;
	case 0x12:	/* alternate select: BL=10h EGA information */
		if (PC_LO(r->bx) == 0x10 && opt.video == Video::VGA) {
			r->bx = 0x0003;		/* colour, 256K */
			r->cx = 0x0009;
		}
		break;
	}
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

/* ---- int 15h, 21h, 2Fh: DOS and the multitasker hosts ---- */

void
Machine::int15(PcRegs *r)
{
	if (opt.host != Host::DESQVIEW) {
		r->flags |= PC_FLAG_CARRY;
		return;
	}
	switch (r->ax) {
	case 0x101A:	/* switch to DESQview's stack */
		dv_stack = true;
		break;
	case 0x1000:	/* give up the time slice: only from DV's stack */
		if (dv_stack)
			count.releases++;
		break;
	case 0x1025:	/* back to the program's stack */
		dv_stack = false;
		break;
	}
}

void
Machine::int21(PcRegs *r)
{
	switch (PC_HI(r->ax)) {
	case 0x30:	/* DOS version: AL major, AH minor */
		switch (opt.host) {
		case Host::OS2_20:
			r->ax = PC_WORD(0, 20);
			break;
		case Host::OS2_21:
			r->ax = PC_WORD(10, 20);
			break;
		default:
			r->ax = PC_WORD(22, 6);
			break;
		}
		if (opt.dos_version)
			r->ax = opt.dos_version;
		r->bx = 0;
		r->cx = 0;
		break;
	case 0x2B:	/* set date; DESQview answers its "DESQ" form */
		if (opt.host == Host::DESQVIEW && r->cx == 0x4445 && r->dx == 0x5351) {
			r->ax = PC_WORD(PC_HI(r->ax), 0);
			r->bx = 0x0208;
		} else {
			r->ax = PC_WORD(PC_HI(r->ax), 0xFF);
		}
		break;
	default:
		r->flags |= PC_FLAG_CARRY;
		break;
	}
}

void
Machine::int2f(PcRegs *r)
{
	switch (r->ax) {
	case 0x1600:	/* Windows enhanced-mode check */
		if (opt.windows_reply)
			r->ax = PC_WORD(PC_HI(r->ax), opt.windows_reply);
		else if (opt.host == Host::WINDOWS)
			r->ax = PC_WORD(10, 3);
		break;
	case 0x1680:	/* release the time slice */
		if (opt.host == Host::WINDOWS || opt.host == Host::OS2_20 || opt.host == Host::OS2_21) {
			r->ax = PC_WORD(PC_HI(r->ax), 0);
			count.releases++;
		}
		break;
	}
}

void
Machine::os2_idle()
{
	if (opt.host == Host::OS2_21) {
		count.releases++;
		return;
	}
	/* Elsewhere HLT waits for the next interrupt: the timer tick. */
	interrupts = true;
	idle_tick();
}

/* ---- ports ---- */

static constexpr uint16_t CGA_STATUS = 0x3DA;
static constexpr uint16_t CGA_MODE = 0x3D8;
static constexpr uint16_t MDA_STATUS = 0x3BA;

/* A CGA frame: 262 lines of 64 us; lines 200-261 are vertical retrace.
 * Within a line the last 12 us are horizontal retrace. */
static constexpr uint64_t LINE_US = 64, LINE_RETRACE_US = 52;
static constexpr uint64_t FRAME_LINES = 262, VISIBLE_LINES = 200;

uint8_t
Machine::cga_status()
{
	uint64_t t = now();
	uint64_t line = (t / LINE_US) % FRAME_LINES;
	bool vret = line >= VISIBLE_LINES;
	bool hret = vret || t % LINE_US >= LINE_RETRACE_US;

	return (uint8_t)((hret ? 0x01 : 0) | (vret ? 0x08 : 0));
}

uint64_t
Machine::next_cga_edge()
{
	uint64_t t = now();
	uint64_t line = (t / LINE_US) % FRAME_LINES;

	if (line >= VISIBLE_LINES)
		return (t / (LINE_US * FRAME_LINES) + 1) * LINE_US * FRAME_LINES;
	if (t % LINE_US < LINE_RETRACE_US)
		return t - t % LINE_US + LINE_RETRACE_US;
	return t - t % LINE_US + LINE_US;
}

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

/* ---- code page 437 and screen dumps ---- */

const char32_t cp437[256] = {
	U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
	U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
	U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
	U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
	U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
	U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
	U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
	U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
	U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
	U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
	U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
	U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
	U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
	U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
	U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
	U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

void
utf8_put(std::string &out, char32_t c)
{
	if (c < 0x80) {
		out += (char)c;
	} else if (c < 0x800) {
		out += (char)(0xC0 | (c >> 6));
		out += (char)(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += (char)(0xE0 | (c >> 12));
		out += (char)(0x80 | ((c >> 6) & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	} else {
		out += (char)(0xF0 | (c >> 18));
		out += (char)(0x80 | ((c >> 12) & 0x3F));
		out += (char)(0x80 | ((c >> 6) & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	}
}

std::string
cp437_to_utf8(uint8_t c)
{
	std::string s;

	utf8_put(s, cp437[c]);
	return s;
}

std::string
screen_row(int row)
{
	std::string s;

	for (int c = 0; c < 80; c++)
		utf8_put(s, cp437[pc.cell_char(row, c)]);
	return s;
}

std::string
screen_dump(bool attrs)
{
	static const char hex[] = "0123456789abcdef";
	std::string s = "--- screen ---\n";

	for (int r = 0; r < 25; r++) {
		s += screen_row(r);
		s += '\n';
		if (attrs) {
			for (int c = 0; c < 80; c++) {
				uint8_t a = pc.cell_attr(r, c);

				s += hex[a >> 4];
				s += hex[a & 15];
			}
			s += '\n';
		}
	}
	return s;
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
