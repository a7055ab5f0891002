/*
 * machine.h - the PC model behind pc.h and sys.h.
 *
 * One machine per process, reset between scenarios. It holds what the
 * door's PC holds: 1 MB of memory (vector table, BIOS data area, text
 * buffers), the video BIOS state, the BIOS keyboard buffer, the
 * interrupt flag, the port map, the multitasker host, and the DOS
 * side (exit handlers, files, current directory).
 *
 * What differs between the simulated PC and the host build is the
 * Edge: where time comes from, what idling does, where the console
 * goes and what running a program means.
 *
 * Idle polls: a read that returns what the same read returned last
 * time (keyboard status, a status port, the tick word, the time of
 * day), with nothing written or sent in between, means the door is
 * spinning. The machine then calls
 * Edge::idle(), which lets time pass up to the next thing that can
 * change an answer; so the door's busy loops cost nothing.
 *
 * Devices catch up lazily, as an emulator's event queue has it: the
 * serial board and the 8259s are brought up to now and asked for an
 * interrupt only once something may have changed them (a port read or
 * written, STI, a vector set, a software interrupt other than the
 * video BIOS's, time passed in an idle, the caller's line changed) or
 * the moment they said they would change by themselves has come. A
 * video BIOS call or a store into the text buffer costs no device
 * work.
 */
#ifndef SIM_MACHINE_H
#define SIM_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../src/pc/pc.h"

namespace sim {

enum class Video { VGA, CGA, MONO };
enum class Host { NONE, DESQVIEW, WINDOWS, OS2_20, OS2_21 };

constexpr uint64_t US_PER_S = 1000000;
constexpr uint64_t US_PER_DAY = 86400 * US_PER_S;

/* The display adapter's ports the machine serves itself (video.cpp). */
constexpr uint16_t CGA_MODE = 0x3D8, CGA_STATUS = 0x3DA, MDA_STATUS = 0x3BA;

/* The BIOS timer: 1193180 / 65536 ticks a second. */
uint64_t ticks_at(uint64_t us);
uint64_t tick_time(uint64_t tick);	/* first microsecond of a tick */

class Edge {
public:
	virtual ~Edge() {}
	/* Microseconds since the machine started. */
	virtual uint64_t now() = 0;
	/* Nothing to do before `until` unless input comes: let time pass. */
	virtual void idle(uint64_t until) = 0;
	virtual void console_write(const char *s, size_t n) = 0;
	/* One line of console input without its line end; -1 at the end. */
	virtual int console_gets(char *buf, int size) = 0;
	/* The door's program: sys_run. */
	virtual int run_program(const std::string &name) = 0;
	/* Video memory changed (called at the next sync point). */
	virtual void screen_changed() {}
	/* sys_exit was called, before any exit handler runs. */
	virtual void exit_begin(int status) { (void)status; }
	/* A bell from the video BIOS teletype (int 10h AH=0Eh AL=7). */
	virtual void bell() {}
	/* What the machine tells of itself (sys.h), by default as a DOS PC
	 * does: DOS names, a screen at the console, no port 0 line. */
	/* sys_real_name: SYS_NAMED_*, and the name in code page 437. */
	virtual int real_name(const char *path, std::string *name)
	{
		(void)path;
		(void)name;
		return 0;	/* SYS_NAMED_DOS */
	}
	/* sys_dir_writable: why not, "" when it may or cannot be told. */
	virtual std::string dir_refusal(const char *path)
	{
		(void)path;
		return "";
	}
	/* sys_local_seen: "" when someone can see a local call, else why not. */
	virtual std::string local_unseen() { return ""; }
	/* sys_port0_line: true when port 0 is a call on a line; else what would make it one. */
	virtual bool port0_line(std::string *how)
	{
		(void)how;
		return false;
	}
};

/* Thrown by sys_exit after the exit handlers ran. */
struct Exit {
	int status;
};

/* An I/O port range served by a device model. */
struct PortDevice {
	uint16_t base, count;
	std::function<uint8_t(uint16_t port)> read;
	std::function<void(uint16_t port, uint8_t value)> write;
};

struct Options {
	Video video = Video::VGA;
	Host host = Host::NONE;
	uint8_t start_mode = 0xFF;	/* video mode at start; FF: the adapter's text mode */
	int64_t clock_start = 0;	/* seconds since 1970 of the virtual clock at start */
	/* Odd hosts for the probes' edge cases: 0 keeps the host's own. */
	uint16_t dos_version = 0;	/* AH minor, AL major as int 21h/30h returns it */
	uint8_t windows_reply = 0;	/* AL of int 2Fh/1600h */
	bool fossil = false;		/* a FOSSIL driver is loaded */
	/* Idling sleeps to the door's next deadline (pc_rest), not to the
	 * next timer tick: the native machine, whose every wake-up costs. */
	bool rest = false;
};

struct Counters {
	unsigned releases = 0;		/* time slices given to the host */
	unsigned bells = 0;
	unsigned mode_sets = 0;
	std::vector<uint8_t> cga_mode_writes;	/* port 3D8h */
	std::vector<uint16_t> fossil_calls;	/* AX of each call but 01h-03h and 0Bh */
	unsigned fossil_ports = 0;	/* bit DX: a FOSSIL call named port DX (bit 15: DX above 14) */
	unsigned uart_ports = 0;	/* bit N-1: a register of COM N's UART was touched */
	unsigned interrupts = 0;	/* hardware interrupts taken */
	unsigned rests = 0;		/* pc_rest calls */
	uint32_t rest_ms = 0;		/* what the last one asked */
	unsigned idles = 0;		/* waits handed to the edge */
	unsigned catch_ups = 0;		/* times the devices were brought up to now */
};

class Machine {
public:
	Options opt;
	Edge *edge = nullptr;
	Counters count;

	std::vector<uint8_t> mem;	/* 1 MB, linear = seg * 16 + off */
	uint8_t video_mode = 3;
	uint8_t page = 0;
	uint8_t cursor_row = 0, cursor_col = 0;		/* 0-based, page 0 */
	uint8_t cursor_start = 6, cursor_end = 7;
	bool interrupts = true;		/* IF */

	std::vector<uint16_t> keys;	/* BIOS buffer: scan << 8 | char */
	static constexpr size_t KEY_BUFFER = 15;

	std::vector<PcIsr> isrs;	/* our handlers behind pc_setvect_isr */
	std::vector<PortDevice> ports;
	/* Called after STI and on every sync while IF is set: lets an
	 * interrupt controller deliver what is pending. */
	std::function<void()> irq_check;
	/* The next moment a device changes by itself (a byte arrives or
	 * leaves, a time-out falls due); 0 when none: idling stops there. */
	std::function<uint64_t()> next_event;
	/* Software interrupts beyond the BIOS's (a FOSSIL driver on 14h):
	 * true when handled. */
	std::function<bool(uint8_t vector, PcRegs *r)> soft_int;

	std::vector<void (*)(void)> exit_handlers;
	bool exiting = false;

	uint64_t start_tod_us = 12 * 3600 * US_PER_S;	/* time of day at start */
	int64_t start_day = 0;		/* days since 1970 at start */

	void reset(const Options &o, Edge *e);

	uint64_t now() { return edge->now(); }
	uint64_t tod_us() { return (start_tod_us + now()) % US_PER_DAY; }
	/* Days that passed since the start (midnights crossed). */
	uint64_t days() { return (start_tod_us + now()) / US_PER_DAY; }

	/* Video memory of the shown page, and the active text buffer. */
	uint32_t video_base() const { return video_mode == 7 ? 0xB0000 : 0xB8000; }
	uint8_t cell_char(int row, int col) const { return mem[video_base() + row * 160 + col * 2]; }
	uint8_t cell_attr(int row, int col) const { return mem[video_base() + row * 160 + col * 2 + 1]; }
	bool video_dirty = false;

	bool key_push(uint16_t key);	/* false when the buffer is full */

	/* Call at every entry from the door: screen changes, interrupts.
	 * Inline, since most calls find nothing to do. */
	void sync()
	{
		if (video_dirty || (interrupts && devices_dirty))
			sync_all();
		else if (interrupts && devices_due && now() >= devices_due)
			sync_all();
	}
	/* Something a device sees may have changed (its ports, the line,
	 * the interrupt flag, a vector): the next sync catches them up. */
	void devices_changed() { devices_dirty = true; }
	/* The read `source` returned `value`; idle when it did so before
	 * with nothing done in between. */
	void poll(uint32_t source, uint32_t value, uint64_t until = 0);
	/* The door did something (wrote memory or a port, sent, read a
	 * file): the next read of anything is no repeat. */
	void activity()
	{
		last_polls.clear();
		rest_until = 0;
	}
	/* The door has nothing due before `until` (pc_rest): with
	 * Options::rest, idling goes on to then, past the timer's ticks. */
	void rest(uint64_t until) { rest_until = opt.rest ? until : 0; }
	/* Let time pass until the next timer tick (or `until`). */
	void idle_tick(uint64_t until = 0);

	/* Enter vector `v` as a hardware interrupt would; false when the
	 * vector is the BIOS's own, not one of our handlers. */
	bool interrupt(uint8_t v);

	void map_ports(PortDevice dev) { ports.push_back(std::move(dev)); }

	/* Software interrupts. */
	void int10(PcRegs *r);
	void int15(PcRegs *r);
	void int16(PcRegs *r);
	void int21(PcRegs *r);
	void int2f(PcRegs *r);
	void os2_idle();

	uint8_t inb(uint16_t port);
	void outb(uint16_t port, uint8_t v);
	void refresh_bda();

private:
	struct Last {
		uint32_t source, value;
		unsigned repeats;	/* reads in a row that found value again */
	};
	std::vector<Last> last_polls;
	uint64_t rest_until = 0;	/* 0: idle to the next tick */
	bool devices_dirty = true;	/* catch the devices up at the next sync */
	uint64_t devices_due = 0;	/* or once now reaches this; 0: never */
	void sync_all();
	void set_mode(uint8_t mode);
	uint8_t cga_status();
	uint64_t next_cga_edge();
	bool dv_stack = false;		/* DESQview: on its stack (101Ah seen) */
};

extern Machine pc;

/* The door's modules back to their load-time state. */
void reset_door();

/* Poll sources for Machine::poll. Port reads use the port number. */
enum : uint32_t {
	POLL_KBD = 0x10000,
	POLL_TOD,
	POLL_TICKS,
	POLL_TICK_WORD,
	POLL_FOSSIL,
	POLL_PORT = 0x20000,	/* + port */
};

/* Code page 437 as Unicode, control codes as their glyphs. */
extern const char32_t cp437[256];
void utf8_put(std::string &out, char32_t c);
std::string cp437_to_utf8(uint8_t c);

/* The 80x25 screen as the dump format has it: 25 lines of 80 cells,
 * with attrs a line of 160 hex digits after each. */
std::string screen_dump(bool attrs);
std::string screen_row(int row);	/* row 0-24 as UTF-8 */

}  // namespace sim

#endif
