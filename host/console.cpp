/*
 * The console edge (console.h): time, idling, painting and keys, where
 * console text goes, the log, a start-up error's line for the caller,
 * the sysop's shell; and the signals that end a call.
 */
#include "console.h"

#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../sim/dosfs.h"
#include "../src/pc/sys.h"
#include "fossil.h"
#include "line.h"
#include "log.h"
#include "shell.h"
#include "terminal.h"

namespace host {

HostEdge edge;

/* SIGTERM and SIGHUP end the call as a lost carrier does: on a line
 * the line hangs up; on a local logon the door leaves through the exit
 * handlers at its next wait. Every wait wakes for them (line_wake). So
 * does SIGINT on a door without a sysop's terminal, where no Ctrl-C
 * key can have sent it; with one it stays the terminal's. The bank's
 * update is never cut: its writes hold these signals back until the
 * file is let go. */
volatile sig_atomic_t hangup_signal;

namespace {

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
	if (line_open_now)
		line_hangup = 1;
	else
		hangup_signal = sig;
	line_wake();
}

}  // namespace

void
install_hangup()
{
	struct sigaction sa, old;

	line_wake_init();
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
	Cursor cur = { pc.cursor_row, pc.cursor_col, !(pc.cursor_start & 0x20) };
	std::string out = painter_.frame(&pc.mem[pc.video_base()], pc.video_mode == 7, cur);

	if (!out.empty() && !term_write(out))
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
			esc_deadline_ = now() + ESC_WAIT_US;
		}
	} while (n == (ssize_t)sizeof buf);
}

/* Hung up with SIGHUP ignored (or never sent: the terminal's session
 * leader went first): a call carries on headless rather than spin; a
 * local logon, which had nobody else, ends as on SIGHUP. */
void
HostEdge::lost_terminal()
{
	term_leave();
	tty_ = -1;
	sysop_keys = 0;
	if (!fossil_line_open())
		hangup_signal = SIGHUP;
}

namespace {

/* A socket is a caller's, if anyone's: never the sysop's console. */
bool
is_socket(int fd)
{
	struct stat st;

	return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

/* Once the line is open (or the door first waits without one): is
 * standard I/O the caller's? That settles the sysop's terminal and
 * where console text goes. */
void
HostEdge::decide(bool now)
{
	if (decided_)
		return;
	bool line = fossil_line_open();
	if (!line && !now)
		return;
	decided_ = true;
	std::vector<int> fds = line_fds_;
	bool stdio_line = false;
	for (int fd : { 0, 1 })
		if (fossil_line_uses(fd)) {
			fds.push_back(fd);
			stdio_line = true;
		}
	for (int fd : line_fds_)
		stdio_line = stdio_line || fd == 0 || fd == 1;
	if (fossil_wait_fd() >= 0)
		fds.push_back(fossil_wait_fd());	/* a terminal handed over */
	SysopTerminal t = sysop_terminal(fds, stdio_line);
	tty_ = t.fd;
	tty_busy_ = t.busy;
	sysop_keys = tty_ >= 0;
	term_init(tty_);
	console_fd_ = -1;
	for (int fd : { stdio_line ? -1 : 1, tty_, 2 })
		if (fd >= 0 && !fossil_line_reaches(fd) && !on_terminal(fd, t.busy) && !is_socket(fd)) {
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
	bool progress = sim::pc.keys.size() < keys_left_ || fossil_rx_taken() != taken_;
	bool pending = !sim::pc.keys.empty() || !held_.empty() || fossil_rx_waiting();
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
	fossil_flush();	/* what the door sent leaves before it waits */
	uint64_t t = now();
	bool at_once = progress_pending();
	arrived_ = false;

	if (tty_ >= 0) {
		bool fresh = term_repaint_due();
		if (!term_entered()) {
			term_enter();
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
	if (!hangup_signal && !line_hangup)
		p[n++] = { line_wake_fd(), POLLIN, 0 };
	/* With keys still held, leave the rest in the terminal until the
	 * door has taken some: polling it now would not block. */
	if (tty_ >= 0 && held_.empty()) {
		tty_at = n;
		p[n++] = { tty_, POLLIN, 0 };
	}
	int line_fd = fossil_wait_fd();
	if (line_fd >= 0) {
		line_at = n;
		p[n++] = { line_fd, POLLIN, 0 };
	}
	int ready = sim::os_calls.poll(p, (nfds_t)n, ms);
	if (ready > 0 && line_at >= 0 && p[line_at].revents && fossil_readable())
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
	taken_ = fossil_rx_taken();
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
	tell(cp437_text_to_utf8(s, n));
}

/* One message for the sysop's screen or the log: its own line ends
 * and bells, which the door and the host put only at a message's start
 * or end, stay; every other control is shown as \xNN. An ESC or a line
 * end that came with a name, a path or a lock's text from a file then
 * starts no sequence on the sysop's terminal and no forged line there
 * or in the log. */
static std::string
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
		CharsetCodec codec(charset_);
		std::string out;
		for (char c : utf8_to_cp437(text))
			codec.encode((uint8_t)c, &out);
		term_write_fd(p.fd, out);
	} else if (p.fd == 1) {
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
	} else {
		term_write_fd(p.fd, text);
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
			log_write(error ? LOG_ERR : LOG_NOTICE, log_line_);
		log_line_.clear();
	}
}

/* A start-up error that ends the door (before any exit handler is
 * registered): its line reaches a caller too, in the line's charset,
 * before the door exits. */
void
HostEdge::exit_begin(int status)
{
	if (status != 0 && sim::pc.exit_handlers.empty() && !last_line_.empty())
		tell_caller(last_line_);
}

void
HostEdge::tell_caller(const std::string &line)
{
	std::string text = utf8_to_cp437(line);
	text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
	text += "\r\n";
	if (fossil_line_open()) {
		fossil_send(text);
		return;
	}
	/* the line is not open yet: standard I/O, when it may be the line
	 * and did not get the text already */
	Place p = console_place();
	if (!maybe_line_ || (p.as_line && p.fd >= 0) || same_open_file(p.fd, 1))
		return;
	CharsetCodec codec(charset_);
	std::string out;
	for (char c : text)
		codec.encode((uint8_t)c, &out);
	std::fflush(stdout);
	term_write_fd(1, out);
}

int
HostEdge::console_gets(char *buf, int size)
{
	char *line = nullptr;
	size_t cap = 0;

	decide(false);
	if (fossil_line_uses(0) || (!decided_ && maybe_line_))
		return -1;	/* standard input is, or may be, the caller's */
	if (local_ && tty_ < 0)
		return -1;	/* nobody at a terminal to answer */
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
	s = utf8_to_cp437(s);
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
	return run_shell(login_shell(), tty_, sim::fs.cwd);
}

}  // namespace host
