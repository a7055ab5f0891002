/*
 * minutecourier: the door on the real terminal.
 *
 *   minutecourier [options] CONFIG [ARG2]
 *
 * The door runs on the sim's PC with real edges: the monotonic clock;
 * an idle that blocks in poll() on the sysop's keyboard and the
 * caller's line; the video memory painted on the sysop's terminal; the
 * console on stdio; a FOSSIL driver over the caller's line (fossil.h).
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
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "../sim/dosfs.h"
#include "../sim/machine.h"
#include "../sim/oscalls.h"
#include "../sim/systable.h"
#include "../sim/visible.h"
#include "../src/app/app.h"
#include "../src/app/bank.h"
#include "../src/comm/port.h"
#include "../src/door/door.h"
#include "../src/pc/sys.h"
#include "fossil.h"
#include "keys.h"
#include "line.h"
#include "log.h"
#include "paint.h"
#include "shell.h"
#include "terminal.h"

namespace {

const char usage[] =
	"usage: minutecourier [--drive X=DIR]... [--comN LINE]... [--remote] [--telnet]\n"
	"                     [--utf8 | --ascii] [--line-fd N]... [--no-dos-nodes]\n"
	"                     CONFIG [LOCAL | IRQ]\n"
	"       minutecourier --help | --version\n"
	"  --drive X=DIR  DOS drive X: is the directory DIR (C: is / unless given)\n"
	"  --comN LINE    the line of the drop file's COM N (0-4); LINE is one of\n"
	"                 stdio, fd:N, tcp:HOST:PORT, listen:PORT, tty:DEVICE[:RATE];\n"
	"                 --com0 makes a drop file's port 0 a remote call on it\n"
	"  --remote       the same as --com0 stdio\n"
	"  --telnet       the line speaks telnet (always so for listen:)\n"
	"  --utf8         UTF-8 to and from the caller instead of code page 437\n"
	"  --ascii        7-bit ASCII to the caller\n"
	"  --line-fd N    descriptor N is the caller's line; when that is this\n"
	"                 terminal, the door runs headless (no local screen)\n"
	"  --no-dos-nodes no DOS node shares the bank: no lock directory is made\n"
	"                 for each use of it (only one found is waited for)\n"
	"  --help         this text\n"
	"  --version      the program's name and version\n"
	"  CONFIG         the door's configuration file, a DOS path\n"
	"  LOCAL          a local logon: the sysop at this terminal, no drop file\n"
	"  IRQ            the port's interrupt line for the door's own UART driver,\n"
	"                 1-15, or 0 for the port's standard one; unused here, where\n"
	"                 the door's FOSSIL driver carries the line\n";

class HostEdge : public sim::Edge {
public:
	/* `maybe_line`: standard I/O may turn out to be the caller's line,
	 * which speaks `charset`. */
	void start(bool local, bool maybe_line, const std::vector<int> &line_fds, host::Charset charset)
	{
		local_ = local;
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
		if (host::same_open_file(2, 0))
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
	void suspend() { host::term_leave(); }
	/* The sysop's terminal, else where console text goes: never the line. */
	void bell() override
	{
		decide(false);
		Place p = console_place();
		host::term_write_fd(tty_ >= 0 ? tty_ : p.as_line ? -1 : p.fd, "\a");
	}
	/* Start-up has found the caller and opened his line, if any: no
	 * dialogue starts that nobody can see, or whose transfer could
	 * not be written. */
	void startup_checks();
	/* sys_exists found no file at `path` (a DOS path). */
	void missing(const std::string &path) { missing_ = path; }
	/* What is left of a console line for the log. */
	void end_log() { log_text("\n", false); }

private:
	int tty_ = -1;
	std::string tty_busy_;		/* the terminal is another door's console */
	bool local_ = false;		/* a local logon */
	bool maybe_line_ = false;
	host::Charset charset_ = host::Charset::CP437;
	bool started_ = false;		/* start-up passed its checks */
	std::string log_line_;		/* console text for the log, to its line end */
	std::string con_line_;		/* console text since its last line end */
	std::string last_line_;		/* the last whole line of console text */
	std::string missing_;		/* the last file sys_exists did not find */
	bool decided_ = false;		/* the line is known (or known to be none) */
	int console_fd_ = 1;
	std::vector<int> line_fds_;
	size_t keys_left_ = 0;		/* BIOS keys after the last idle */
	bool arrived_ = false;		/* a key or a line byte came in this idle */
	bool spared_ = false;		/* the last idle passed at once, nothing taken */
	uint64_t taken_ = 0;		/* line bytes taken by then */
	uint64_t start_ = 0;
	host::Painter painter_;
	host::KeyDecoder decoder_;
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
	[[noreturn]] void startup_error(const std::string &text);
	std::string no_audience(const std::string &drop) const;
};

HostEdge edge;

std::string missing_drop_file(const std::string &path);
std::string on_disk(const std::string &text);

/* A DOS path as the door's messages print it: its C0 controls and DEL
 * as \xNN, code page 437 otherwise. */
std::string
door_form(const std::string &cp437)
{
	std::string out;
	for (char c : cp437)
		if ((unsigned char)c < 0x20 || c == 0x7F)
			out += sim::visible(std::string(1, c));
		else
			out += c;
	return out;
}

/* SIGTERM and SIGHUP end the call as a lost carrier does: on a line
 * the line hangs up; on a local logon the door leaves through the exit
 * handlers at its next wait. Every wait wakes for them (line_wake). So
 * does SIGINT on a door without a sysop's terminal, where no Ctrl-C
 * key can have sent it; with one it stays the terminal's. The bank's
 * update is never cut: its writes hold these signals back until the
 * file is let go. */
volatile sig_atomic_t hangup_signal;
volatile sig_atomic_t sysop_keys;	/* a sysop's terminal can send SIGINT */
struct sigaction int_before;

void
on_hangup(int sig)
{
	if (sig == SIGINT && sysop_keys) {
		if (int_before.sa_handler != SIG_DFL && int_before.sa_handler != SIG_IGN)
			int_before.sa_handler(sig);
		return;
	}
	if (host::line_open_now)
		host::line_hangup = 1;
	else
		hangup_signal = sig;
	host::line_wake();
}

void
install_hangup()
{
	struct sigaction sa, old;

	host::line_wake_init();
	sysop_keys = ::isatty(0);	/* until the sysop's terminal is known */
	std::memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_hangup;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;	/* a wait in poll() or a console read ends at once */
	::sigaction(SIGTERM, &sa, nullptr);
	for (int sig : { SIGHUP, SIGINT })
		if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			::sigaction(sig, &sa, sig == SIGINT ? &int_before : nullptr);
}

void
HostEdge::paint()
{
	sim::Machine &pc = sim::pc;
	host::Cursor cur = { pc.cursor_row, pc.cursor_col, !(pc.cursor_start & 0x20) };
	std::string out = painter_.frame(&pc.mem[pc.video_base()], pc.video_mode == 7, cur);

	if (!out.empty() && !host::term_write(out))
		lost_terminal();
}

void
HostEdge::deliver()
{
	for (uint16_t k : decoded_)
		held_.push_back(k);
	decoded_.clear();
	while (!held_.empty() && sim::pc.key_push(held_.front())) {
		held_.pop_front();
		arrived_ = true;
	}
}

void
HostEdge::read_keys()
{
	unsigned char buf[256];
	ssize_t n;
	bool first = true;

	do {
		n = ::read(tty_, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		/* ready, yet nothing to read: the end of it; never polled again */
		if ((n < 0 && errno != EAGAIN) || (n == 0 && first)) {
			lost_terminal();
			return;
		}
		first = false;
		if (n > 0) {
			decoder_.feed(buf, (size_t)n, &decoded_);
			esc_deadline_ = now() + host::ESC_WAIT_US;
		}
	} while (n == (ssize_t)sizeof buf);
}

/* Hung up with SIGHUP ignored (or never sent: the terminal's session
 * leader went first): a call carries on headless rather than spin; a
 * local logon, which had nobody else, ends as on SIGHUP. */
void
HostEdge::lost_terminal()
{
	host::term_leave();
	tty_ = -1;
	sysop_keys = 0;
	if (!host::fossil_line_open())
		hangup_signal = SIGHUP;
}

/* A socket is a caller's, if anyone's: never the sysop's console. */
bool
is_socket(int fd)
{
	struct stat st;

	return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

/* Once the line is open (or the door first waits without one): is
 * standard I/O the caller's? That settles the sysop's terminal and
 * where console text goes. */
void
HostEdge::decide(bool now)
{
	if (decided_)
		return;
	bool line = host::fossil_line_open();
	if (!line && !now)
		return;
	decided_ = true;
	std::vector<int> fds = line_fds_;
	bool stdio_line = false;
	for (int fd : { 0, 1 })
		if (host::fossil_line_uses(fd)) {
			fds.push_back(fd);
			stdio_line = true;
		}
	for (int fd : line_fds_)
		stdio_line = stdio_line || fd == 0 || fd == 1;
	if (host::fossil_wait_fd() >= 0)
		fds.push_back(host::fossil_wait_fd());	/* a terminal handed over */
	host::SysopTerminal t = host::sysop_terminal(fds, stdio_line);
	tty_ = t.fd;
	tty_busy_ = t.busy;
	sysop_keys = tty_ >= 0;
	host::term_init(tty_);
	console_fd_ = -1;
	for (int fd : { stdio_line ? -1 : 1, tty_, 2 })
		if (fd >= 0 && !host::fossil_line_reaches(fd) && !host::on_terminal(fd, t.busy) && !is_socket(fd)) {
			console_fd_ = fd;
			break;
		}
	if (!t.busy.empty())
		say(t.busy + " is another door's console: this one runs headless");
}

/* Input is waiting: the door looks again at once rather than after a
 * tick, as long as it takes some; one that takes nothing gets one
 * such pass a tick, so nothing spins. */
bool
HostEdge::progress_pending()
{
	bool progress = sim::pc.keys.size() < keys_left_ || host::fossil_rx_taken() != taken_;
	bool pending = !sim::pc.keys.empty() || !held_.empty() || host::fossil_rx_waiting();
	bool at_once = pending && (progress || !spared_);
	spared_ = at_once && !progress;
	return at_once;
}

void
HostEdge::idle(uint64_t until)
{
	static bool ending;

	/* SIGTERM or SIGHUP on a local logon: the call ends here, through
	 * the exit handlers */
	if (hangup_signal && !ending) {
		ending = true;
		sys_exit(0);
	}
	decide(true);
	host::fossil_flush();	/* what the door sent leaves before it waits */
	uint64_t t = now();
	bool at_once = progress_pending();
	arrived_ = false;

	if (tty_ >= 0) {
		bool fresh = host::term_repaint_due();
		if (!host::term_entered()) {
			host::term_enter();
			fresh = true;
		}
		if (fresh)
			painter_.invalidate();
		paint();
		deliver();
	}

	uint64_t wake = until;
	if (tty_ >= 0 && decoder_.partial() && esc_deadline_ < wake)
		wake = esc_deadline_;
	int ms = wake > t ? (int)std::min<uint64_t>((wake - t + 999) / 1000, INT_MAX) : 0;
	if (at_once)
		ms = 0;
	struct pollfd p[3];
	int n = 0, tty_at = -1, line_at = -1;
	/* a signal that ends the call cuts the wait short (once: the door
	 * is ending after that, and its last pauses must not spin) */
	if (!hangup_signal && !host::line_hangup)
		p[n++] = { host::line_wake_fd(), POLLIN, 0 };
	/* With keys still held, leave the rest in the terminal until the
	 * door has taken some: polling it now would not block. */
	if (tty_ >= 0 && held_.empty()) {
		tty_at = n;
		p[n++] = { tty_, POLLIN, 0 };
	}
	int line_fd = host::fossil_wait_fd();
	if (line_fd >= 0) {
		line_at = n;
		p[n++] = { line_fd, POLLIN, 0 };
	}
	int ready = sim::os_calls.poll(p, (nfds_t)n, ms);
	if (ready > 0 && line_at >= 0 && p[line_at].revents && host::fossil_readable())
		arrived_ = true;
	if (ready > 0 && tty_at >= 0) {
		short ev = p[tty_at].revents;
		if (ev & POLLIN)
			read_keys();
		if (tty_ >= 0 && (ev & (POLLHUP | POLLERR | POLLNVAL)))
			lost_terminal();	/* polling it again would not block */
	}
	if (tty_ >= 0) {
		if (decoder_.partial() && now() >= esc_deadline_)
			decoder_.timeout(&decoded_);
		deliver();
	}
	keys_left_ = sim::pc.keys.size();
	taken_ = host::fossil_rx_taken();
	/* every answer the door had may be stale now: its next reads of
	 * the clock or the keyboard are no repeats, so no tick passes
	 * before it looks at the input */
	if (arrived_)
		sim::pc.activity();
}

void
HostEdge::console_write(const char *s, size_t n)
{
	decide(false);
	/* the drop-file readers' message for the file looked for last */
	if (!missing_.empty() && std::string(s, n) == "\xFE ERROR: " + door_form(missing_) + " not found!\a\a\n") {
		std::string why = missing_drop_file(missing_);
		if (!why.empty()) {
			tell("\xe2\x96\xa0 ERROR: " + sim::visible(why) + "\a\a\n");
			return;
		}
	}
	tell(on_disk(host::cp437_text_to_utf8(s, n)));
}

/* One message for the sysop's screen or the log: its own line ends
 * and bells, which the door and the host put only at a message's start
 * or end, stay; every other control is shown as \xNN. An ESC or a line
 * end that came with a name, a path or a lock's text from a file then
 * starts no sequence on the sysop's terminal and no forged line there
 * or in the log. */
std::string
one_message(const std::string &text)
{
	const char ends[] = "\n\r\a";
	size_t from = text.find_first_not_of(ends);

	if (from == std::string::npos)
		return text;
	size_t to = text.find_last_not_of(ends) + 1;
	return text.substr(0, from) + sim::visible(text.substr(from, to - from)) + text.substr(to);
}

/* Console text, UTF-8, one message: onto the console, else into the log. */
void
HostEdge::tell(const std::string &message)
{
	const std::string text = one_message(message);

	for (char c : text) {
		if (c != '\n') {
			con_line_ += c;
			continue;
		}
		if (con_line_.find_first_not_of(" \a\r") != std::string::npos)
			last_line_ = con_line_;
		con_line_.clear();
	}
	suspend();
	Place p = console_place();
	if (p.fd < 0) {
		log_text(text, text.find('\a') != std::string::npos);
		return;
	}
	std::fflush(stdout);
	if (p.as_line) {
		host::CharsetCodec codec(charset_);
		std::string out;
		for (char c : host::utf8_to_cp437(text))
			codec.encode((uint8_t)c, &out);
		host::term_write_fd(p.fd, out);
	} else if (p.fd == 1) {
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
	} else {
		host::term_write_fd(p.fd, text);
	}
}

/* Whole lines to the log, without bells or carriage returns. The
 * door's errors carry two bells (before or after their line end), its
 * other messages none. */
void
HostEdge::log_text(const std::string &text, bool error)
{
	for (char c : text) {
		if (c != '\n') {
			if (c != '\r' && c != '\a')
				log_line_ += c;
			continue;
		}
		if (log_line_.find_first_not_of(' ') != std::string::npos)
			host::log_write(error ? LOG_ERR : LOG_NOTICE, log_line_);
		log_line_.clear();
	}
}

/* A start-up error that ends the door: its line reaches a caller too,
 * in the line's charset, before the door exits. */
void
HostEdge::exit_begin(int status)
{
	if (status != 0 && !started_ && !last_line_.empty())
		tell_caller(last_line_);
}

void
HostEdge::tell_caller(const std::string &line)
{
	std::string text = host::utf8_to_cp437(line);
	text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
	text += "\r\n";
	if (host::fossil_line_open()) {
		for (char c : text)
			com_putc((uint8_t)c);
		host::fossil_flush();
		return;
	}
	/* the line is not open yet: standard I/O, when it may be the line
	 * and did not get the text already */
	Place p = console_place();
	if (!maybe_line_ || (p.as_line && p.fd >= 0) || host::same_open_file(p.fd, 1))
		return;
	host::CharsetCodec codec(charset_);
	std::string out;
	for (char c : text)
		codec.encode((uint8_t)c, &out);
	std::fflush(stdout);
	host::term_write_fd(1, out);
}

int
HostEdge::console_gets(char *buf, int size)
{
	char *line = nullptr;
	size_t cap = 0;

	decide(false);
	if (host::fossil_line_uses(0) || (!decided_ && maybe_line_))
		return -1;	/* standard input is, or may be, the caller's */
	if (local_ && tty_ < 0)
		startup_error(no_audience(""));
	suspend();
	std::fflush(stdout);
	ssize_t n = ::getline(&line, &cap, stdin);
	if (n < 0) {
		std::free(line);
		return -1;
	}
	std::string s(line, (size_t)n);
	std::free(line);
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	s = host::utf8_to_cp437(s);
	/* A line longer than the door's buffer is cut, not left to become
	 * the next answer. */
	if (size <= 0)
		return -1;
	if (s.size() >= (size_t)size)
		s.resize((size_t)size - 1);
	std::memcpy(buf, s.c_str(), s.size() + 1);
	return 0;
}

/* The sysop's shell, whatever DOS program the door names: on this
 * machine the sysop's own command interpreter stands for COMMAND.COM. */
int
HostEdge::run_program(const std::string &)
{
	if (tty_ < 0)
		return -1;
	suspend();
	std::fflush(stdout);
	std::fflush(stderr);
	return host::run_shell(host::login_shell(), tty_, sim::fs.cwd);
}

/* ---- start-up checks ---- */

void
HostEdge::startup_error(const std::string &text)
{
	if (!con_line_.empty())
		tell("\n");	/* after a prompt */
	tell("\xe2\x96\xa0 ERROR: " + sim::visible(text) + "\a\a\n");
	sys_exit(1);
}

/* Why a local call cannot run: nobody could see it. `drop` names
 * what makes the drop file's call local; empty for a local logon. */
std::string
HostEdge::no_audience(const std::string &drop) const
{
	std::string why = !tty_busy_.empty() ? tty_busy_ + " is another door's console"
			  : ::isatty(0)      ? "its terminal is the caller's line"
					     : "standard input is no terminal";
	if (drop.empty())
		return "a local logon wants the sysop at a terminal, and " + why;
	if (drop == "COM0")
		return "the drop file names COM0, a local call nobody could see (" + why +
		       "); --com0 LINE or --remote make COM0 a call on that line";
	return "the drop file describes a local call (" + drop + "), which nobody could see (" + why + ")";
}

/* Line `n` of the configuration file as written there. */
std::string
config_line(int n)
{
	std::string path, line;
	const DoorContext &d = door_ctx;

	if (d.arg_count < 2 || sim::fs.resolve(d.arg_vector[1], &path) != SYS_OK)
		return "";
	std::ifstream in(path, std::ios::binary);
	for (int i = 0; i < n && std::getline(in, line); i++) {
	}
	while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
		line.pop_back();
	return line;
}

/* The door names the file it reads as DOS spells it (its controls
 * shown as \xNN): here, as it is on disk, and a drop file with the
 * line that named its directory. `text` is UTF-8. */
std::string
on_disk(const std::string &text)
{
	const DoorContext &d = door_ctx;
	const std::string dos = d.input_file_name, dir = d.drop_path, shown = door_form(dos);
	const std::string name = host::cp437_text_to_utf8(shown.data(), shown.size());
	std::string real;
	struct stat st;
	size_t at;

	if (name.empty() || (at = text.find(name)) == std::string::npos || sim::fs.resolve(dos, &real) != SYS_OK ||
	    ::stat(real.c_str(), &st) != 0)
		return text;
	real = sim::visible(real);
	if (!dir.empty() && dos.compare(0, dir.size(), dir) == 0)
		real += " (the drop file directory of line 2)";
	return text.substr(0, at) + real + text.substr(at + name.size());
}

/* A drop file the door found missing, said with the directory as it
 * is on disk and the line that named it, not as DOS spells it; empty
 * when `path` is no drop file. */
std::string
missing_drop_file(const std::string &path)
{
	const std::string dir = door_ctx.drop_path;
	std::string real;
	struct stat st;

	if (dir.empty() || path.compare(0, dir.size(), dir) != 0 || path.find('\\', dir.size()) != std::string::npos)
		return "";
	if (sim::fs.resolve(dir, &real) != SYS_OK || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return "drop file directory (line 2) " + config_line(2) + " is not there";
	return "drop file directory (line 2) " + real + " has no " + path.substr(dir.size());
}

void
HostEdge::startup_checks()
{
	const DoorContext &d = door_ctx;

	decide(true);
	/* a hang-up while the line was opening ends the call as a lost
	 * carrier does: no local call is made of it */
	if (!host::fossil_line_open() && tty_ < 0 && !host::line_hangup && !hangup_signal)
		startup_error(no_audience(local_ ? "" : d.com_port == 0 ? "COM0" : "rate 0"));
	/* A transfer makes its journal beside HOURSTOR.DAT before it
	 * touches a record: a directory refusing it would fail the caller
	 * only after the whole dialogue. */
	std::string dos = bank_state.bank_directory, dir = sim::fs.cwd;
	struct stat st;
	if (!dos.empty() && (sim::fs.resolve(dos, &dir) != SYS_OK || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
		startup_error("the bank directory (line 7) " + config_line(7) + " is not there");
	if (::access(dir.c_str(), W_OK | X_OK) != 0)
		startup_error("the bank directory (line 7) " + dir + " cannot be written (" + std::strerror(errno) +
			      "), and a transfer makes its journal HOURSTOR.JNL there");
	started_ = true;
}

int
checked_exists(const char *path)
{
	int found = sim::sys_table_default.exists(path);
	if (!found)
		edge.missing(path);
	return found;
}

/* door_startup registers door_shutdown once it knows the caller and
 * has opened his line: the checks run then, before any dialogue. */
int
checked_atexit(void (*handler)(void))
{
	if (handler == door_shutdown)
		edge.startup_checks();
	return sim::sys_table_default.atexit(handler);
}

/* ---- the command line ---- */

struct Args {
	std::string drives[26];
	std::vector<int> line_fds;
	bool dos_nodes = true;		/* not --no-dos-nodes */
	host::FossilOptions fossil;
	bool port0 = false;		/* --com0 or --remote */
	std::vector<char *> door;	/* argv for the door: program, CONFIG, ARG2 */
};

/* `why` may name an argument or the current directory: shown without
 * a control of its own. */
int
bad_usage(const std::string &why)
{
	std::fprintf(stderr, "minutecourier: %s\n%s", sim::visible(why).c_str(), usage);
	return 2;
}

/* ARG2 as the door takes it: LOCAL in any case, or an IRQ 0-15 in
 * decimal digits (0: the port's standard line). */
bool
good_arg2(const std::string &s)
{
	if (strcasecmp(s.c_str(), "LOCAL") == 0)
		return true;
	if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos)
		return false;
	return std::atoi(s.c_str()) <= 15;
}

/* 0 to run the door; -1 when there is nothing to run (--help,
 * --version); or the exit status of a usage error. */
int
parse_args(int argc, char **argv, Args *a)
{
	int i = 1;
	bool utf8 = false, ascii = false, remote = false;

	a->drives[2] = "/";
	a->door.push_back(argv[0]);
	for (; i < argc; i++) {
		std::string s = argv[i];
		std::string v;
		if (s == "--") {
			i++;
			break;
		}
		if (s == "--help") {
			std::fputs(usage, stdout);
			return -1;
		}
		if (s == "--version") {
			std::printf("minutecourier %s\n", MC_VERSION);
			return -1;
		}
		if (s.compare(0, 2, "--") != 0)
			break;
		if (s == "--telnet") {
			a->fossil.telnet = true;
			continue;
		}
		if (s == "--utf8" || s == "--ascii") {
			(s == "--utf8" ? utf8 : ascii) = true;
			if (utf8 && ascii)
				return bad_usage("--utf8 and --ascii contradict each other");
			a->fossil.charset = utf8 ? host::Charset::UTF8 : host::Charset::ASCII;
			continue;
		}
		if (s == "--remote") {
			remote = a->port0 = true;
			continue;
		}
		if (s == "--no-dos-nodes") {
			a->dos_nodes = false;
			continue;
		}
		size_t eq = s.find('=');
		std::string name = s.substr(0, eq);
		int com = -1;
		if (name.size() == 6 && name.compare(0, 5, "--com") == 0 && name[5] >= '0' && name[5] <= '4')
			com = name[5] - '0';
		if (name != "--drive" && name != "--line-fd" && com < 0)
			return bad_usage("unknown option " + s);
		if (eq != std::string::npos)
			v = s.substr(eq + 1);
		else if (i + 1 < argc)
			v = argv[++i];
		else
			return bad_usage(name + " wants a value");
		if (com >= 0) {
			std::string why = host::line_form_error(v);
			if (!why.empty())
				return bad_usage(name + " " + v + ": " + why);
			a->fossil.lines[com] = v;
			if (com == 0)
				a->port0 = true;
		} else if (name == "--drive") {
			if (v.size() < 3 || v[1] != '=' || !std::isalpha((unsigned char)v[0]))
				return bad_usage("--drive wants X=DIR, not " + v);
			char real[PATH_MAX];
			struct stat st;
			std::string dir = v.substr(2);
			if (!::realpath(dir.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
				return bad_usage("--drive " + v + ": " + dir + " is not a directory");
			a->drives[std::toupper((unsigned char)v[0]) - 'A'] = real;
		} else {
			char *end;
			long fd = std::strtol(v.c_str(), &end, 10);
			if (v.empty() || *end || fd < 0 || fd > INT_MAX || ::fcntl((int)fd, F_GETFD) < 0)
				return bad_usage("--line-fd " + v + ": not an open descriptor");
			a->line_fds.push_back((int)fd);
		}
	}
	if (remote && !a->fossil.lines[0].empty() && a->fossil.lines[0] != "stdio")
		return bad_usage("--remote is --com0 stdio, not --com0 " + a->fossil.lines[0]);
	if (argc - i >= 2 && !good_arg2(argv[i + 1]))
		return bad_usage(std::string("ARG2 is LOCAL or an IRQ 0-15, not ") + argv[i + 1]);
	for (; i < argc; i++)
		a->door.push_back(argv[i]);
	a->door.push_back(nullptr);
	return 0;
}

/* Under `root` (a real path): the same directory or one below. */
bool
under(const std::string &path, const std::string &root)
{
	if (root == "/")
		return true;
	return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

/* Nothing of the door's but 0-2 reaches a program it runs. */
void
close_on_exec_all()
{
	DIR *d = ::opendir("/proc/self/fd");

	if (!d) {
		for (int fd = 3; fd < 1024; fd++)
			::fcntl(fd, F_SETFD, FD_CLOEXEC);
		return;
	}
	while (struct dirent *e = ::readdir(d)) {
		int fd = std::atoi(e->d_name);
		if (fd > 2)
			::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
	}
	::closedir(d);
}

}  // namespace

int
main(int argc, char **argv)
{
	host::line_stdio_guard();
	Args args;
	int rc = parse_args(argc, argv, &args);
	if (rc)
		return rc < 0 ? 0 : rc;

	char cwd[PATH_MAX];
	if (!::getcwd(cwd, sizeof cwd))
		return bad_usage(std::string("cannot tell the current directory: ") + std::strerror(errno));
	/* C: when the current directory is on it, else the drive whose
	 * root holds it most closely. */
	bool on_c = under(cwd, args.drives[2]);
	int cur = on_c ? 2 : -1;
	for (int d = 0; d < 26 && !on_c; d++)
		if (!args.drives[d].empty() && under(cwd, args.drives[d]) &&
		    (cur < 0 || args.drives[d].size() > args.drives[cur].size()))
			cur = d;
	if (cur < 0)
		return bad_usage(std::string("the current directory ") + cwd + " is on no mapped drive");

	close_on_exec_all();
	::signal(SIGPIPE, SIG_IGN);	/* a closed line is a lost carrier */
	host::term_install_handlers();
	install_hangup();
	bool local = args.door.size() > 3 && strcasecmp(args.door[2], "LOCAL") == 0;
	/* standard I/O is the line of any port not given another */
	bool maybe_line = false;
	for (int n = args.port0 ? 0 : 1; n <= 4 && !local; n++)
		if (args.fossil.lines[n].empty() || args.fossil.lines[n] == "stdio")
			maybe_line = true;
	edge.start(local, maybe_line, args.line_fds, args.fossil.charset);

	sim::Options opt;
	struct timespec now;
	sim::os_calls.clock_gettime(CLOCK_REALTIME, &now);
	time_t t = now.tv_sec;
	struct tm lt;
	localtime_r(&t, &lt);
	opt.clock_start = t + lt.tm_gmtoff;	/* DOS keeps local time */
	opt.rest = true;	/* an idle door sleeps until its next deadline */
	sim::pc.reset(opt, &edge);
	/* the time of day to the microsecond, not from its whole second:
	 * the door's seconds and minutes turn with the real clock's */
	sim::pc.start_tod_us += (uint64_t)now.tv_nsec / 1000;
	sim::sys_table.atexit = checked_atexit;
	sim::sys_table.exists = checked_exists;
	args.fossil.say = [](const std::string &text) { edge.say(text); };
	host::fossil_install(args.fossil);
	sim::fs.reset();
	for (int d = 0; d < 26; d++)
		sim::fs.drives[d] = args.drives[d];
	sim::fs.cur_drive = cur;
	sim::fs.cwd = cwd;
	sim::fs.dos_nodes = args.dos_nodes;
	sim::fs.unmapped = [](char letter) {
		static bool told[26];
		int d = std::toupper((unsigned char)letter) - 'A';
		if (d < 0 || d >= 26 || told[d])
			return;
		told[d] = true;
		edge.say(std::string("drive ") + (char)('A' + d) + ": is not mapped (use --drive " + (char)('A' + d) +
			 "=DIR)");
	};
	sim::reset_door();
	door_ctx.port0_remote = args.port0;

	int status;
	try {
		sys_exit(app_main((int)args.door.size() - 1, args.door.data()));
	} catch (const sim::Exit &e) {
		status = e.status;
	} catch (const std::exception &e) {
		edge.say(e.what());
		status = 1;
	} catch (...) {
		edge.say("stopped by an unexpected failure");
		status = 1;
	}
	edge.end_log();
	host::fossil_shutdown();
	host::term_leave();
	return status;
}
