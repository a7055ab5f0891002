/*
 * The host's FOSSIL driver.
 *
 * Calls answered (AH = function, DX = port, 0 for COM1):
 *   00h set rate       a serial line takes it; AX = status
 *   01h transmit       gathered for the next write; AX = status
 *   0Bh transmit, no wait  the same; AX = 1 taken, 0 when there is no
 *                      line to take it (there is always room: a full
 *                      buffer is written out at once)
 *   02h receive, wait  flushes, then waits for a byte or the carrier's
 *                      end (AH bit 7: none)
 *   03h status         AH bit 0 data waiting, bits 5-6 room to send;
 *                      AL bit 7 carrier, bit 3 always set
 *   04h initialise     opens the port's line; AX = 1954h
 *   05h deinitialise   flushes and puts the descriptors back
 *   0Fh flow control   nothing to do: only a serial line has any, and
 *                      it runs RTS/CTS and XON/XOFF already
 * A port other than the one initialised has no carrier and no data.
 */
#include "fossil.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <memory>

#include "../sim/machine.h"
#include "../src/door/door.h"
#include "../src/pc/sys.h"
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

/* The rate codes of function 00h: bits 7-5 of AL. */
constexpr uint32_t rates[8] = { 19200, 38400, 300, 0, 600, 1200, 2400, 4800 };

struct Fossil {
	FossilOptions opt;
	int port = -1;			/* DX of the initialised port */
	std::unique_ptr<Line> line;
	bool telnet = false;		/* full telnet: offers, IAC doubled */
	bool parse_iac = false;		/* telnet commands taken out of input */
	Telnet tn;
	CharsetCodec codec;
	std::deque<uint8_t> rx;		/* for the door */
	uint64_t taken = 0;
	std::string tx;			/* for the caller, not yet written */
	std::string scratch;
};

Fossil fossil;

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
	const DoorContext &d = door_ctx;
	int n = dx + 1;

	if (n == 1 && d.on_port0)
		return fossil.opt.lines[0].empty() ? "stdio" : fossil.opt.lines[0];
	if (n >= 1 && n <= 4 && !fossil.opt.lines[n].empty())
		return fossil.opt.lines[n];
	if (n == 1 && d.comm_handle != DOOR_NO_HANDLE && d.comm_handle != 0 && d.comm_handle != 1) {
		if (d.comm_handle > 0 && ::fcntl(d.comm_handle, F_GETFD) >= 0)
			return "fd:" + std::to_string(d.comm_handle);
		/* a guess at standard I/O would run a call nobody is on */
		con_printf("\xFE ERROR: DOOR32.SYS names handle %d, which is not open!\a\a\n", (int)d.comm_handle);
		sys_exit(1);
	}
	return "stdio";
}

void
open_line(uint16_t dx)
{
	std::string form = line_form_for(dx), err;
	uint32_t rate = (uint32_t)(door_ctx.locked_baud ? door_ctx.locked_baud : door_ctx.baud_rate);

	fossil.line = line_open(form, rate, &err, say);
	if (!fossil.line) {
		say("COM" + std::to_string(door_ctx.on_port0 ? 0 : dx + 1) + " (" + form + "): " + err);
		sys_exit(1);
	}
	line_open_now = 1;
	fossil.telnet = fossil.opt.telnet || fossil.line->speaks_telnet();
	fossil.parse_iac = fossil.telnet || fossil.line->inherited_socket();
	fossil.tn.reset();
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
	fossil.codec.encode(b, &s);
	if (fossil.telnet)
		fossil.tn.escape((const uint8_t *)s.data(), s.size(), &fossil.tx);
	else
		fossil.tx += s;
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
	case 0x00: {	/* set rate */
		uint32_t rate = PC_LO(r->ax) == 0xE3 ? 9600 : rates[PC_LO(r->ax) >> 5];
		if (ours && rate)
			fossil.line->set_rate(rate);
		r->ax = status(r->dx);
		break;
	}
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
			if (door_ctx.baud_rate != 0)
				open_line(r->dx);
		}
		r->ax = SIGNATURE;
		r->bx = 0x051B;		/* revision 5, highest function 1Bh */
		break;
	case 0x05:	/* deinitialise */
		if (r->dx == fossil.port)
			fossil_shutdown();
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
	std::string in;
	fossil.codec.decode((const uint8_t *)data.data(), data.size(), &in);
	bool strip = !fossil.line->honours_xon_xoff();
	for (unsigned char c : in)
		if (!strip || (c != XON && c != XOFF))
			fossil.rx.push_back(c);
	return true;
}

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
