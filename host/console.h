/*
 * console.h - the native machine's edge under the simulated PC: the
 * real clock, an idle that sleeps in poll() on the sysop's keyboard and
 * the caller's line, the video memory painted on the sysop's terminal,
 * the console on standard I/O or the log, the sysop's shell.
 *
 * The console comes first: start-up messages and the local logon's
 * name prompt are read and written in cooked mode on the normal
 * screen. Painting begins at the door's first idle (raw mode, the
 * alternate screen). Console use while painting hands the normal
 * screen back until the next idle; so does a shell run for the sysop.
 *
 * Without a sysop terminal (stdin not a terminal, or the terminal is
 * the caller's line) the door runs headless: no painting, no local
 * keys, no shell.
 *
 * When standard I/O may be the caller's line (any run but a local
 * logon, until the line is known), console text goes to standard
 * error; once the line is known to be standard I/O, to the sysop's
 * terminal when there is one apart from the line, else standard error.
 */
#ifndef HOST_CONSOLE_H
#define HOST_CONSOLE_H

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../sim/machine.h"
#include "../sim/oscalls.h"
#include "../sim/visible.h"
#include "charset.h"
#include "keys.h"
#include "paint.h"
#include "terminal.h"

namespace host {

class HostEdge : public sim::Edge {
public:
	/* `maybe_line`: standard I/O may turn out to be the caller's line,
	 * which speaks `charset`; `port0`: a drop file's port 0 is a call
	 * on a line. */
	void start(bool local, bool maybe_line, const std::vector<int> &line_fds, Charset charset, bool port0)
	{
		local_ = local;
		port0_ = port0;
		maybe_line_ = maybe_line;
		line_fds_ = line_fds;
		charset_ = charset;
		start_ = mono();
		if (!maybe_line)
			decide(true);
	}
	/* Where console text goes now: fd -1 when nowhere but the log.
	 * Until the line is known, a standard error that is the socket or
	 * terminal of standard input may be the caller's too: a socket is
	 * left to the log; a terminal gets the text as the line would
	 * carry it (`as_line`), for a caller or a sysop alike. */
	struct Place {
		int fd;
		bool as_line;
	};
	Place console_place() const
	{
		if (decided_)
			return { console_fd_, false };
		if (!maybe_line_)
			return { 1, false };
		if (same_open_file(2, 0))
			return { ::isatty(2) ? 2 : -1, true };
		return { 2, false };
	}
	uint64_t now() override { return mono() - start_; }
	void idle(uint64_t until) override;
	void console_write(const char *s, size_t n) override;
	int console_gets(char *buf, int size) override;
	int run_program(const std::string &name) override;
	void exit_begin(int status) override;
	/* A message for the sysop, wherever console text goes: its text
	 * (paths, device names, what a line or the system said) shown
	 * without a control of its own. */
	void say(const std::string &text) { tell("minutecourier: " + sim::visible(text) + "\n"); }
	/* Hand the normal screen back; the next idle paints again. */
	void suspend() { term_leave(); }
	/* The sysop's terminal, else where console text goes: never the line. */
	void bell() override
	{
		decide(false);
		Place p = console_place();
		term_write_fd(tty_ >= 0 ? tty_ : p.as_line ? -1 : p.fd, "\a");
	}
	/* What the machine tells the door of itself (checks.cpp). */
	int real_name(const char *path, std::string *name) override;
	std::string dir_refusal(const char *path) override;
	std::string local_unseen() override;
	bool port0_line(std::string *how) override;
	/* What is left of a console line for the log. */
	void end_log() { log_text("\n", false); }

private:
	int tty_ = -1;
	std::string tty_busy_;		/* the terminal is another door's console */
	bool local_ = false;		/* a local logon */
	bool maybe_line_ = false;
	Charset charset_ = Charset::CP437;
	bool port0_ = false;		/* --com0 or --remote */
	std::string log_line_;		/* console text for the log, to its line end */
	std::string con_line_;		/* console text since its last line end */
	std::string last_line_;		/* the last whole line of console text */
	bool decided_ = false;		/* the line is known (or known to be none) */
	int console_fd_ = 1;
	std::vector<int> line_fds_;
	size_t keys_left_ = 0;		/* BIOS keys after the last idle */
	bool arrived_ = false;		/* a key or a line byte came in this idle */
	bool spared_ = false;		/* the last idle passed at once, nothing taken */
	uint64_t taken_ = 0;		/* line bytes taken by then */
	uint64_t start_ = 0;
	Painter painter_;
	KeyDecoder decoder_;
	std::vector<uint16_t> decoded_;
	std::deque<uint16_t> held_;	/* keys the BIOS buffer had no room for */
	uint64_t esc_deadline_ = 0;	/* a partial sequence is a key by then */

	static uint64_t mono()
	{
		struct timespec ts;
		sim::os_calls.clock_gettime(CLOCK_MONOTONIC, &ts);
		return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
	}
	void paint();
	void read_keys();
	void deliver();
	void lost_terminal();
	void decide(bool now);
	bool progress_pending();
	void tell(const std::string &utf8);
	void log_text(const std::string &utf8, bool error);
	void tell_caller(const std::string &utf8);
};

extern HostEdge edge;

/* SIGTERM, SIGHUP and (without a sysop's terminal) SIGINT end the call
 * as a lost carrier does; hangup_signal holds one that came before the
 * line opened. */
void install_hangup();
extern volatile sig_atomic_t hangup_signal;

}  // namespace host

#endif
