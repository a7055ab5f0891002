/*
 * The host's FOSSIL driver.
 *
 * Calls answered (AH = function, DX = port, 0 for COM1):
 *   00h set rate       AL bits 7-5 (FOSSIL revision 5): 000 19200,
 *                      001 38400, 010 300, 011 600, 100 1200,
 *                      101 2400, 110 4800, 111 9600; a serial line
 *                      without a rate of the sysop's takes it;
 *                      AX = status
 *   01h transmit       gathered for the next write; AX = status
 *   0Bh transmit, no wait  the same; AX = 1 taken, 0 when there is no
 *                      line to take it (there is always room: a full
 *                      buffer is written out at once)
 *   02h receive, wait  flushes, then waits for a byte or the carrier's
 *                      end (AH bit 7: none)
 *   03h status         AH bit 0 data waiting, bits 5-6 room to send;
 *                      AL bit 7 carrier, bit 3 always set
 *   04h initialise     opens the port's line for a remote call;
 *                      AX = 1954h. The door says which line in
 *                      registers a driver on a UART ignores: DI bit 0
 *                      a remote call, bit 1 the drop file's port 0
 *                      carried here; CX:SI the descriptor DOOR32.SYS
 *                      named (8000:0000h none)
 *   05h deinitialise   flushes and puts the descriptors back
 *   08h flush          writes out what it holds (a caller who takes
 *                      nothing for three minutes is gone)
 *   0Fh flow control   nothing to do: only a serial line has any, and
 *                      it runs RTS/CTS and XON/XOFF already
 * A port other than the one initialised has no carrier and no data.
 */
#include "fossil.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <memory>

#include "../sim/machine.h"
#include "../src/pc/sys.h"
#include "charset_probe.h"
#include "line.h"
#include "telnet.h"
#include "terminal.h"

namespace host {

using sim::pc;

namespace {

constexpr uint32_t HANDLER = 0xF000E000;	/* seg F000h, off E000h */
constexpr uint16_t SIGNATURE = 0x1954;
constexpr uint8_t STATUS_DATA = 0x01;		/* AH: a received byte waits */
constexpr uint8_t STATUS_THRE = 0x20;		/* AH: room to send */
constexpr uint8_t STATUS_TSRE = 0x40;		/* AH: nothing being sent */
constexpr uint8_t STATUS_ALWAYS = 0x08;		/* AL: set by every driver */
constexpr uint8_t STATUS_DCD = 0x80;		/* AL: carrier */
constexpr uint8_t RX_NONE = 0x80;		/* AH after receive: no byte */
constexpr size_t RX_MAX = 4096;
constexpr size_t TX_MAX = 16384;
constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr uint16_t INIT_REMOTE = 0x01;		/* 04h DI: a remote call */
constexpr uint16_t INIT_PORT0 = 0x02;		/* 04h DI: the drop file's port 0 */
constexpr int32_t NO_HANDLE = INT32_MIN;	/* 04h CX:SI: no descriptor */
/* A terminal line's modem lines (DCD) change with no byte to end a
 * poll(): an idle door looks at them this often. */
constexpr uint64_t MODEM_LOOK_US = 1000000;

/* The rate codes of function 00h: bits 7-5 of AL. */
constexpr uint32_t rates[8] = { 19200, 38400, 300, 600, 1200, 2400, 4800, 9600 };

struct Fossil {
	FossilOptions opt;
	int port = -1;			/* DX of the initialised port */
	bool port0 = false;		/* it carries the drop file's port 0 */
	int32_t handle = NO_HANDLE;	/* DOOR32.SYS's descriptor */
	std::unique_ptr<Line> line;
	bool telnet = false;		/* full telnet: offers, IAC doubled */
	bool parse_iac = false;		/* telnet commands taken out of input */
	bool tty = false;		/* the line is a terminal: it has modem lines */
	Telnet tn;
	CharsetCodec codec;
	CharsetProbe probe;		/* the charset, when none was given */
	std::deque<uint8_t> rx;		/* for the door */
	uint64_t taken = 0;
	std::string tx;			/* for the caller, not yet written */
	std::string scratch;
};

Fossil fossil;

void probe_step(ProbeOut *out);

bool
carrier()
{
	if (!fossil.line)
		return false;
	if (line_hangup) {
		fossil.tx.clear();
		return false;
	}
	fossil.line->check_carrier();
	return fossil.line->carrier();
}

uint16_t
status(uint16_t dx)
{
	if (dx != fossil.port || !fossil.line)
		return PC_WORD(STATUS_THRE | STATUS_TSRE, STATUS_ALWAYS);
	if (fossil.probe.deadline()) {
		ProbeOut out;
		fossil.probe.tick(pc.now(), &out);
		probe_step(&out);
	}
	uint8_t ah = STATUS_THRE | STATUS_TSRE | (fossil.rx.empty() ? 0 : STATUS_DATA);
	uint8_t al = STATUS_ALWAYS | (carrier() ? STATUS_DCD : 0);
	return PC_WORD(ah, al);
}

void
say(const std::string &text)
{
	if (fossil.opt.say)
		fossil.opt.say(text);
}

/* What --comN gave for port index `dx`. */
std::string
line_form_for(uint16_t dx)
{
	int n = dx + 1;
	int32_t h = fossil.handle;

	if (n == 1 && fossil.port0)
		return fossil.opt.lines[0].empty() ? "stdio" : fossil.opt.lines[0];
	if (n >= 1 && n <= 4 && !fossil.opt.lines[n].empty())
		return fossil.opt.lines[n];
	if (n == 1 && h != NO_HANDLE && h != 0 && h != 1) {
		if (h > 0 && ::fcntl(h, F_GETFD) >= 0)
			return "fd:" + std::to_string(h);
		/* a guess at standard I/O would run a call nobody is on */
		std::string e = "\xFE ERROR: DOOR32.SYS names handle " + std::to_string(h) + ", which is not open!\a\a\n";
		sys_con_write(e.data(), (int)e.size());
		sys_exit(1);
	}
	return "stdio";
}

void
open_line(uint16_t dx)
{
	std::string form = line_form_for(dx), err;

	/* from here a hang-up signal is the line's: one while listen: or
	 * tcp: still waits ends the call as a lost carrier does */
	line_open_now = 1;
	fossil.line = line_open(form, &err, say);
	if (!fossil.line && line_hangup)
		return;		/* no carrier: the door ends the call */
	if (!fossil.line) {
		line_open_now = 0;
		say("COM" + std::to_string(fossil.port0 ? 0 : dx + 1) + " (" + form + "): " + err);
		sys_exit(1);
	}
	fossil.tty = ::isatty(fossil.line->in_fd());
	fossil.telnet = fossil.opt.telnet || fossil.line->speaks_telnet();
	fossil.parse_iac = fossil.telnet || fossil.line->inherited_socket();
	fossil.tn.reset();
	fossil.probe.reset(fossil.codec.set() == Charset::CP437);
	if (fossil.telnet) {
		fossil.tn.start(&fossil.tx);
		fossil_flush();
	}
}

void
transmit(uint8_t b)
{
	std::string &s = fossil.scratch;

	s.clear();
	fossil.probe.door_sent(b, pc.now());
	fossil.codec.encode(b, &s);
	if (fossil.telnet) {
		fossil.tn.escape((const uint8_t *)s.data(), s.size(), &fossil.tx);
	} else if (fossil.parse_iac && fossil.tn.commands_seen()) {
		/* a socket handed over whose caller spoke telnet unasked:
		 * his client reads our 0xFF as IAC unless doubled */
		for (char c : s) {
			fossil.tx += c;
			if ((uint8_t)c == Telnet::IAC)
				fossil.tx += c;
		}
	} else {
		fossil.tx += s;
	}
	if (fossil.tx.size() >= TX_MAX)
		fossil_flush();
}

bool
int14(uint8_t vector, PcRegs *r)
{
	if (vector != 0x14)
		return false;
	uint8_t fn = PC_HI(r->ax);
	bool ours = r->dx == fossil.port && fossil.line;

	if (fn != 0x03)
		pc.activity();	/* only the status call is a poll */
	switch (fn) {
	case 0x00:	/* set rate */
		if (ours)
			fossil.line->set_rate(rates[PC_LO(r->ax) >> 5]);
		r->ax = status(r->dx);
		break;
	case 0x01:	/* transmit */
		if (ours && carrier())
			transmit(PC_LO(r->ax));
		r->ax = status(r->dx);
		break;
	case 0x0B:	/* transmit, no wait */
		if (ours && carrier()) {
			transmit(PC_LO(r->ax));
			r->ax = 1;
		} else {
			r->ax = 0;
		}
		break;
	case 0x02:	/* receive, waiting */
		while (ours && fossil.rx.empty() && carrier()) {
			fossil_flush();
			pc.idle_tick();
		}
		if (!ours || fossil.rx.empty()) {
			r->ax = PC_WORD(RX_NONE, 0);
			break;
		}
		r->ax = fossil.rx.front();
		fossil.rx.pop_front();
		fossil.taken++;
		break;
	case 0x03:	/* status */
		r->ax = status(r->dx);
		/* only a status that finds nothing is a wait: with a byte
		 * waiting the door is about to take it, and a lost carrier
		 * never comes back (the door's way out asks before every
		 * character) */
		if ((PC_LO(r->ax) & STATUS_DCD) && !(PC_HI(r->ax) & STATUS_DATA))
			pc.poll(sim::POLL_FOSSIL, r->ax);
		break;
	case 0x04:	/* initialise */
		if (r->dx != fossil.port) {
			fossil_shutdown();
			fossil.port = r->dx;
			fossil.port0 = r->di & INIT_PORT0;
			fossil.handle = (int32_t)((uint32_t)r->cx << 16 | r->si);
			if (r->di & INIT_REMOTE)
				open_line(r->dx);
		}
		r->ax = SIGNATURE;
		r->bx = 0x051B;		/* revision 5, highest function 1Bh */
		break;
	case 0x05:	/* deinitialise */
		if (r->dx == fossil.port)
			fossil_shutdown();
		break;
	case 0x08:	/* flush */
		if (ours)
			fossil_flush();
		break;
	default:	/* 0Fh flow control, and the rest */
		break;
	}
	return true;
}

}  // namespace

void
fossil_install(const FossilOptions &o)
{
	uint32_t at = (HANDLER >> 16) * 16 + (HANDLER & 0xFFFF);

	fossil.opt = o;
	fossil.codec = CharsetCodec(o.charset);
	pc.mem[at] = 0xCF;	/* iret */
	pc.mem[at + 6] = SIGNATURE & 0xFF;
	pc.mem[at + 7] = SIGNATURE >> 8;
	pc_setvect(0x14, HANDLER);
	pc.soft_int = int14;
	auto next = pc.next_event;
	pc.next_event = [next] {
		uint64_t a = next ? next() : 0;
		uint64_t b = fossil.line && fossil.tty ? pc.now() + MODEM_LOOK_US : 0;
		return a && (!b || a < b) ? a : b;
	};
}

int
fossil_wait_fd()
{
	if (!fossil.line || !fossil.line->carrier() || fossil.rx.size() >= RX_MAX)
		return -1;
	return fossil.line->in_fd();
}

bool
fossil_readable()
{
	uint8_t buf[RX_MAX];
	std::string &data = fossil.scratch;

	if (!fossil.line || fossil.rx.size() >= RX_MAX)
		return false;
	ssize_t n = fossil.line->read(buf, RX_MAX - fossil.rx.size());
	if (n < 0)
		return true;	/* the carrier's end is news too */
	if (n == 0)
		return false;
	data.clear();
	if (fossil.parse_iac) {
		std::string reply;
		fossil.tn.feed(buf, (size_t)n, &data, &reply);
		fossil.tx += reply;
	} else {
		data.assign((const char *)buf, (size_t)n);
	}
	ProbeOut out;
	fossil.probe.from_caller((const uint8_t *)data.data(), data.size(), pc.now(), &out);
	probe_step(&out);
	return true;
}

namespace {

/* What the charset probe let through: its own bytes to the terminal,
 * as they are (they leave at the door's next wait, the rub-out with
 * the door's next screen); its finding into the codec; the caller's
 * bytes, decoded, for the door. */
void
probe_step(ProbeOut *out)
{
	if (fossil.telnet)
		fossil.tn.escape((const uint8_t *)out->caller.data(), out->caller.size(), &fossil.tx);
	else
		fossil.tx += out->caller;
	if (out->utf8)
		fossil.codec = CharsetCodec(Charset::UTF8);
	std::string in;
	fossil.codec.decode((const uint8_t *)out->door.data(), out->door.size(), &in);
	bool strip = !fossil.line->honours_xon_xoff();
	for (unsigned char c : in) {
		if (strip && (c == XON || c == XOFF))
			continue;
		fossil.rx.push_back(c);
	}
}

}  // namespace

bool
fossil_rx_waiting()
{
	return !fossil.rx.empty();
}

uint64_t
fossil_rx_taken()
{
	return fossil.taken;
}

void
fossil_flush()
{
	if (fossil.tx.empty() || !fossil.line)
		return;
	if (!line_hangup)
		fossil.line->write((const uint8_t *)fossil.tx.data(), fossil.tx.size());
	fossil.tx.clear();
}

void
fossil_send(const std::string &text)
{
	if (!fossil.line || !carrier())
		return;
	for (char c : text)
		transmit((uint8_t)c);
	fossil_flush();
}

void
fossil_shutdown()
{
	fossil_flush();
	line_release_all();
	fossil.line.reset();
	line_open_now = 0;
	fossil.port = -1;
	fossil.rx.clear();
}

bool
fossil_line_open()
{
	return fossil.line != nullptr;
}

bool
fossil_line_uses(int fd)
{
	return fossil.line && fossil.line->uses(fd);
}

bool
fossil_line_reaches(int fd)
{
	return fossil.line && (same_open_file(fd, fossil.line->in_fd()) || same_open_file(fd, fossil.line->out_fd()));
}

}  // namespace host
