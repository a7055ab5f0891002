/*
 * The real native door on the tests' clock (tests/support/test_clock.cpp):
 * time passes only while the door waits, so its idle minutes, pauses
 * and the end of a caller's time run in milliseconds, and what it
 * did at each moment of its time is read back from the clock's log.
 * Each timing is the one the door keeps on the sim's virtual clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using test::ms_now;

enum class Line { FD_SOCKET, STDIO_SOCKET, STDIO_PTY, TTY };

const int HANDED_FD = 5;

struct DoorRun {
	Line line = Line::FD_SOCKET;
	std::string clock = "12:00:00";	/* time of day at the start */
	std::string holds;		/* seconds after the start the clock stands at */
	std::string rate = "38400";	/* DOOR.SYS */
	std::string minutes = "60";	/* the caller's time left, DOOR.SYS */
	bool console = false;		/* a sysop's terminal: the controlling one, and stdin unless the line is */
};

/* One event of the clock's log; times in microseconds after the start. */
struct Event {
	std::string kind;	/* poll, hold, out, end, spin */
	uint64_t t = 0;
	long timeout = 0;	/* poll */
	int ready = 0;		/* poll */
	int fd = -1;		/* out */
	std::string text;	/* out: the bytes, controls as \xNN */
};

std::string
doorsys(const DoorRun &s)
{
	std::vector<std::string> l(36, "0");
	l[0] = "COM1:";
	l[1] = s.rate;
	l[3] = "1";
	l[9] = "Sam Sysop";
	l[18] = s.minutes;
	l[19] = "GR";
	l[35] = "Sam";
	std::string out;
	for (auto &x : l)
		out += x + "\r\n";
	return out;
}

/* The sysop's terminal as far as the painter uses one: cursor moves,
 * a clear, text; every other sequence is passed over. */
struct Screen {
	std::vector<std::u32string> rows = std::vector<std::u32string>(25, std::u32string(80, U' '));
	int row = 0, col = 0;
	void feed(const std::string &s)
	{
		for (size_t i = 0; i < s.size();) {
			unsigned char c = (unsigned char)s[i];
			if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
				size_t j = i + 2;
				while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?'))
					j++;
				if (j >= s.size())
					return;
				std::string p = s.substr(i + 2, j - i - 2);
				if (s[j] == 'H') {
					int r = 1, k = 1;
					std::sscanf(p.c_str(), "%d;%d", &r, &k);
					row = r - 1;
					col = k - 1;
				} else if (s[j] == 'J' && p == "2") {
					for (auto &r : rows)
						r.assign(80, U' ');
				}
				i = j + 1;
				continue;
			}
			if (c == 0x1b) {
				i += 2;
				continue;
			}
			char32_t u = c;
			int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
			if (more)
				u = c & (0x3F >> more);
			for (int m = 0; m < more && i + 1 < s.size(); m++)
				u = u << 6 | ((unsigned char)s[++i] & 0x3F);
			i++;
			if (c == '\r')
				col = 0;
			else if (c == '\n')
				row = row < 24 ? row + 1 : 24;
			else if (c >= 0x20 && row >= 0 && row < 25 && col >= 0 && col < 80)
				rows[row][col++] = u;
		}
	}
	/* Row 1-25, columns from `col` (1-based), `n` of them, ASCII. */
	std::string text(int r, int c, int n) const
	{
		std::string out;
		for (int i = c - 1; i < c - 1 + n && i < 80; i++)
			out += rows[r - 1][i] < 0x80 ? (char)rows[r - 1][i] : '?';
		return out;
	}
};

/* The tests' build of the door in a scratch node, on the tests' clock;
 * we are the caller's end of the line, and the sysop's terminal when
 * there is one. */
class ClockedDoor {
public:
	explicit ClockedDoor(const DoorRun &s)
	{
		dir_.write("DOOR.CFG", "GAP\r\n" + dir_.path() + "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" + dir_.path() + "\r\n");
		dir_.write("DOOR.SYS", doorsys(s));
		for (const char *f : { "HOURSTOR.DAT", "HOURSTOR.CFG" })
			dir_.write(f, test::file_text(std::string(SOURCE_DIR) + "/samples/" + f));
		log_ = dir_.path() + "/clock";
		int sv[2] = { -1, -1 }, master = -1, slave = -1, cmaster = -1, cslave = -1;
		if (s.line == Line::FD_SOCKET || s.line == Line::STDIO_SOCKET) {
			EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		}
		struct winsize ws = { 25, 80, 0, 0 };
		if (s.line == Line::STDIO_PTY || s.line == Line::TTY) {
			EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
			fcntl(master, F_SETFD, FD_CLOEXEC);
			fcntl(slave, F_SETFD, FD_CLOEXEC);
		}
		if (s.console) {
			EXPECT_EQ(openpty(&cmaster, &cslave, nullptr, nullptr, &ws), 0);
			fcntl(cmaster, F_SETFD, FD_CLOEXEC);
			fcntl(cslave, F_SETFD, FD_CLOEXEC);
		}
		std::vector<std::string> argv = { LOGGED_BINARY };
		if (s.line == Line::FD_SOCKET)
			argv.insert(argv.end(), { "--com1", "fd:" + std::to_string(HANDED_FD) });
		if (s.line == Line::TTY)
			argv.insert(argv.end(), { "--com1", std::string("tty:") + ttyname(slave) + ":38400" });
		argv.push_back("DOOR.CFG");
		pid_ = fork();
		if (pid_ == 0) {
			setsid();
			setenv("MC_TEST_LOG", (dir_.path() + "/log").c_str(), 1);
			setenv("MC_TEST_CLOCK", s.clock.c_str(), 1);
			setenv("MC_TEST_CLOCK_LOG", log_.c_str(), 1);
			setenv("MC_TEST_CLOCK_HOLD", s.holds.c_str(), 1);
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			if (s.console) {
				ioctl(cslave, TIOCSCTTY, 0);
				dup2(cslave, 2);
				/* started from it, as a sysop would */
				if (s.line == Line::FD_SOCKET || s.line == Line::TTY)
					dup2(cslave, 0);
			}
			if (s.line == Line::FD_SOCKET) {
				dup2(sv[1], HANDED_FD);
				fcntl(HANDED_FD, F_SETFD, 0);
			}
			if (s.line == Line::STDIO_SOCKET) {
				dup2(sv[1], 0);
				dup2(sv[1], 1);
			}
			if (s.line == Line::STDIO_PTY) {
				ioctl(slave, TIOCSCTTY, 0);
				dup2(slave, 0);
				dup2(slave, 1);
			}
			std::vector<char *> av;
			for (auto &a : argv)
				av.push_back((char *)a.c_str());
			av.push_back(nullptr);
			if (chdir(dir_.path().c_str()) == 0)
				execv(LOGGED_BINARY, av.data());
			_exit(127);
		}
		if (sv[1] >= 0) {
			caller_ = sv[0];
			held_ = sv[1];
		} else {
			caller_ = master;
			held_ = slave;
		}
		console_ = cmaster;
		console_slave_ = cslave;
		reader_ = std::thread([this] { read_all(); });
	}
	~ClockedDoor()
	{
		if (pid_ > 0 && !exited_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		done_ = true;
		reader_.join();
		for (int fd : { caller_, held_, console_, console_slave_ })
			if (fd >= 0)
				close(fd);
	}
	void send(const std::string &s) { (void)!write(caller_, s.data(), s.size()); }
	void sysop_keys(const std::string &s) { (void)!write(console_, s.data(), s.size()); }
	void signal(int sig) { kill(pid_, sig); }
	void hang_up() { ::shutdown(caller_, SHUT_RDWR); }
	/* The clock stands at its next hold (real time to wait for it). */
	bool at_hold(unsigned nth, int timeout_ms = 10000)
	{
		uint64_t end = ms_now() + timeout_ms;
		while (ms_now() < end) {
			unsigned n = 0;
			for (const Event &e : events())
				n += e.kind == "hold";
			if (n >= nth)
				return true;
			usleep(2000);
		}
		return false;
	}
	int wait_exit(int timeout_ms = 10000)
	{
		uint64_t end = ms_now() + timeout_ms;
		int st;
		while (ms_now() < end) {
			if (waitpid(pid_, &st, WNOHANG) == pid_) {
				exited_ = true;
				usleep(20000);	/* the last of the output read */
				return st;
			}
			usleep(2000);
		}
		return -1;
	}
	std::vector<Event> events() const
	{
		std::vector<Event> out;
		std::ifstream in(log_);
		std::string line;
		while (std::getline(in, line)) {
			std::istringstream f(line);
			Event e;
			f >> e.kind >> e.t;
			if (e.kind == "poll")
				f >> e.timeout >> e.ready;
			if (e.kind == "out") {
				f >> e.fd;
				std::getline(f, e.text);
			}
			out.push_back(e);
		}
		return out;
	}
	/* When the door first wrote `text` (as the log spells it) to
	 * anything but a file; -1 when never. */
	int64_t written(const std::string &text, uint64_t from = 0) const
	{
		for (const Event &e : events())
			if (e.kind == "out" && e.t >= from && e.text.find(text) != std::string::npos)
				return (int64_t)e.t;
		return -1;
	}
	int64_t ended() const
	{
		for (const Event &e : events())
			if (e.kind == "end")
				return (int64_t)e.t;
		return -1;
	}
	std::string got()
	{
		std::lock_guard<std::mutex> g(mu_);
		return got_;
	}
	Screen sysop_screen()
	{
		std::lock_guard<std::mutex> g(mu_);
		Screen s;
		s.feed(sysop_);
		return s;
	}

private:
	test::ScratchDir dir_;
	std::string log_;
	pid_t pid_ = -1;
	bool exited_ = false;
	int caller_ = -1, held_ = -1, console_ = -1, console_slave_ = -1;
	std::thread reader_;
	std::atomic<bool> done_{ false };
	std::mutex mu_;
	std::string got_, sysop_;

	/* Both ends read all along: a line or terminal that fills would
	 * hold the door up. */
	void read_all()
	{
		while (!done_) {
			struct pollfd p[2] = { { caller_, POLLIN, 0 }, { console_, POLLIN, 0 } };
			if (poll(p, 2, 10) <= 0)
				continue;
			char buf[65536];
			for (int i = 0; i < 2; i++)
				if (p[i].revents & POLLIN) {
					ssize_t n = read(p[i].fd, buf, sizeof buf);
					if (n > 0) {
						std::lock_guard<std::mutex> g(mu_);
						(i ? sysop_ : got_).append(buf, (size_t)n);
					}
				}
			if ((p[0].revents | p[1].revents) & ~POLLIN)
				usleep(1000);	/* a hung-up end stays ready */
		}
	}
};

const uint64_t S = 1000000;	/* a second in the log's microseconds */
const char IDLE_FAREWELL[] = "Keyboard input time has expired!";
const char TIME_FAREWELL[] = "Sorry, your time has expired!";
const char PROBE[] = "\\x1b[6n";
const char ANSWER[] = "\x1b[1;1R";	/* to the ANSI probe */
const char F9[] = "\x1b[20~", F10[] = "\x1b[21~";	/* from the sysop's terminal */

/* With holds at 0.5 s and 5 s: the probe answered at the first, the
 * clock standing at the name prompt at the second. */
bool
to_name_prompt(ClockedDoor &door)
{
	if (!door.at_hold(1))
		return false;
	door.send(ANSWER);
	return door.at_hold(2);
}

/* From there, F10 opens chat; true with the clock at the next hold
 * (the third). */
bool
to_chat(ClockedDoor &door)
{
	door.sysop_keys(F10);
	return door.at_hold(3);
}
const char NAME[] = "bob baker\r";

bool
exited_with(int st, int code)
{
	return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == code;
}

/* Polls that waited (a timeout, nothing ready) from `from` to `to`. */
unsigned
wakeups(const std::vector<Event> &ev, uint64_t from, uint64_t to)
{
	unsigned n = 0;
	for (const Event &e : ev)
		n += e.kind == "poll" && e.t > from && e.t <= to && e.timeout != 0;
	return n;
}

/* The longest run of polls in a row that did not wait. A door taking
 * input looks again at once a few times; one that looks at input it
 * does not take without ever waiting runs into the thousands (and the
 * clock ends it). */
const unsigned AT_ONCE_MOST = 10;

unsigned
longest_spin(const std::vector<Event> &ev)
{
	unsigned run = 0, most = 0;
	for (const Event &e : ev) {
		if (e.kind != "poll")
			continue;
		run = e.timeout == 0 && e.ready == 0 ? run + 1 : 0;
		most = std::max(most, run);
	}
	return most;
}

struct LineRow {
	Line line;
	const char *name;
	unsigned wakeups_a_minute;	/* at most, idle */
};

/* A terminal line's modem lines change with no byte to end a wait:
 * there the door looks at them once a second. */
const LineRow lines[] = {
	{ Line::FD_SOCKET, "socket on fd 5", 8 },
	{ Line::STDIO_SOCKET, "socket on stdio", 8 },
	{ Line::STDIO_PTY, "terminal on stdio", 2 * 60 + 8 },
	{ Line::TTY, "tty: line", 2 * 60 + 8 },
};

/* A silent caller, at the name prompt and at the amount prompt: told
 * after the third idle minute (more than 3 x 60 s, 183 s on the sim),
 * having woken the door a handful of times a minute, not at every
 * tick. */
TEST(HostClock, SilentCallerEndedAfterThreeIdleMinutes)
{
	for (const LineRow &l : lines)
		for (bool amount : { false, true }) {
			SCOPED_TRACE(std::string(l.name) + (amount ? ", amount prompt" : ", name prompt"));
			DoorRun s;
			s.line = l.line;
			if (amount)
				s.holds = "0.5,5";	/* the probe answered, then the name */
			ClockedDoor door(s);
			if (amount) {
				ASSERT_TRUE(to_name_prompt(door));
				door.send(NAME);
			}
			int st = door.wait_exit();
			EXPECT_TRUE(exited_with(st, 0)) << st;
			int64_t prompt = door.written(amount ? "Minutes: (0 to" : "Name: ");
			int64_t bye = door.written(IDLE_FAREWELL);
			ASSERT_GE(prompt, 0) << door.got();
			ASSERT_GE(bye, 0) << door.got();
			EXPECT_GT(bye - prompt, (int64_t)(180 * S));
			EXPECT_LE(bye - prompt, (int64_t)(184 * S));
			unsigned woke = wakeups(door.events(), (uint64_t)prompt, (uint64_t)bye);
			EXPECT_LE(woke, 3 * l.wakeups_a_minute);
			EXPECT_LE(longest_spin(door.events()), AT_ONCE_MOST);
		}
}

/* F7 from the sysop's terminal after two idle minutes starts the
 * count again; the status line shows the minutes of a call that
 * crossed midnight (started 23:59:30), and the five given. A key's
 * sequence may come in two reads, its ESC first: still one key, no
 * text for the caller. */
TEST(HostClock, F7AfterTwoIdleMinutesRestartsTheCount)
{
	const struct {
		const char *name;
		const char *holds;
		std::vector<std::string> parts;	/* one at each hold */
	} rows[] = {
		{ "in one read", "150", { "\x1b[18~" } },
		{ "ESC alone 20 ms before the rest", "150,150.02", { "\x1b", "[18~" } },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		DoorRun s;
		s.line = Line::STDIO_SOCKET;
		s.console = true;
		s.clock = "23:59:30";
		s.holds = r.holds;
		ClockedDoor door(s);
		ASSERT_TRUE(door.at_hold(1)) << door.got();
		usleep(100000);		/* the last paint read */
		Screen before = door.sysop_screen();
		EXPECT_EQ(before.text(24, 66, 14), "Time On  :   2");
		EXPECT_EQ(before.text(25, 66, 14), "Time Left:  58");
		EXPECT_EQ(door.written(IDLE_FAREWELL), -1);
		for (size_t i = 0; i < r.parts.size(); i++) {
			if (i) {
				ASSERT_TRUE(door.at_hold((unsigned)i + 1));
			}
			door.sysop_keys(r.parts[i]);	/* F7 */
		}
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 0)) << st;
		int64_t bye = door.written(IDLE_FAREWELL);
		ASSERT_GE(bye, 0) << door.got();
		EXPECT_GT(bye, (int64_t)((150 + 180) * S));
		EXPECT_LE(bye, (int64_t)((150 + 184) * S));
		EXPECT_EQ(door.got().find("18~"), std::string::npos) << door.got();
	}
}

/* The caller's minutes run out before the idle limit: the call ends
 * at the minute, also across midnight. The door starts half a second
 * into its first second, so its minutes end half a second before the
 * clock's 120th. */
TEST(HostClock, MinutesLeftEndTheCallAtTheMinute)
{
	for (const char *start : { "12:00:00.5", "23:59:30.5" }) {
		SCOPED_TRACE(start);
		DoorRun s;
		s.clock = start;
		s.minutes = "2";
		ClockedDoor door(s);
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 0)) << st;
		int64_t bye = door.written(TIME_FAREWELL);
		ASSERT_GE(bye, 0) << door.got();
		EXPECT_EQ(door.written(IDLE_FAREWELL), -1);
		EXPECT_GE(bye, (int64_t)(120 * S - S / 2));
		EXPECT_LT(bye, (int64_t)(120 * S - S / 2 + S / 5));
	}
}

/* The ANSI probe waits 3 s for an answer at 2400 bit/s or more, 6 s
 * below. */
TEST(HostClock, TheProbesWait)
{
	const struct {
		const char *rate;
		uint64_t wait_s;
	} rows[] = { { "38400", 3 }, { "2400", 3 }, { "1200", 6 } };
	for (auto &r : rows) {
		SCOPED_TRACE(r.rate);
		DoorRun s;
		s.rate = r.rate;
		s.holds = "10";		/* long after the probe gave up */
		ClockedDoor door(s);
		ASSERT_TRUE(door.at_hold(1));
		int64_t probe = door.written(PROBE);
		int64_t next = door.written("Please wait!", (uint64_t)probe);
		ASSERT_GE(probe, 0) << door.got();
		ASSERT_GE(next, 0) << door.got();
		EXPECT_GE(next - probe, (int64_t)(r.wait_s * S));
		EXPECT_LT(next - probe, (int64_t)(r.wait_s * S + S / 10));
	}
}

/* The pauses at the end: one second after a farewell, three on the
 * closing screen, one at shutdown; keys typed meanwhile wait, untaken,
 * and the door does not spin on them. */
TEST(HostClock, PausesAtTheEnd)
{
	DoorRun s;
	s.holds = "0.5,5";
	ClockedDoor door(s);
	ASSERT_TRUE(to_name_prompt(door));
	door.send(std::string(NAME) + "50\r x y z");
	int st = door.wait_exit();
	EXPECT_TRUE(exited_with(st, 0)) << st;
	int64_t closing = door.written("Returning to");
	int64_t end = door.ended();
	ASSERT_GE(closing, 0) << door.got();
	EXPECT_NE(door.got().find("Transfer Successful!"), std::string::npos);
	EXPECT_GE(end - closing, (int64_t)(4 * S));
	EXPECT_LT(end - closing, (int64_t)(4 * S + S / 10));
	EXPECT_LE(longest_spin(door.events()), AT_ONCE_MOST);

	DoorRun idle;
	ClockedDoor quiet(idle);
	EXPECT_TRUE(exited_with(quiet.wait_exit(), 0));
	int64_t bye = quiet.written(IDLE_FAREWELL);
	closing = quiet.written("Returning to");
	ASSERT_GE(bye, 0);
	EXPECT_GE(closing - bye, (int64_t)S);
	EXPECT_LT(closing - bye, (int64_t)(S + S / 10));
	EXPECT_GE(quiet.ended() - closing, (int64_t)(4 * S));
	EXPECT_LT(quiet.ended() - closing, (int64_t)(4 * S + S / 10));
}

/* Bytes the door wrote to anything but the caller's line on standard
 * output (the sysop's terminal here) from `from` to `to`. */
size_t
sysop_bytes(const std::vector<Event> &ev, uint64_t from, uint64_t to)
{
	size_t n = 0;
	for (const Event &e : ev)
		if (e.kind == "out" && e.fd != 1 && e.t >= from && e.t <= to)
			n += e.text.size();
	return n;
}

/* A resize or a continue paints the sysop's screen once more in full;
 * then, with the caller silent, only the status line's minutes change:
 * a few bytes a minute, no full screen again. */
TEST(HostClock, TheSysopsScreenPaintedOnceAfterAResize)
{
	for (int sig : { 0, SIGWINCH, SIGCONT }) {
		SCOPED_TRACE(sig ? strsignal(sig) : "no signal");
		DoorRun s;
		s.line = Line::STDIO_SOCKET;
		s.console = true;
		s.holds = "0.5";
		ClockedDoor door(s);
		ASSERT_TRUE(door.at_hold(1));
		if (sig)
			door.signal(sig);
		usleep(20000);		/* taken before the answer comes */
		door.send(ANSWER);
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 0)) << st;
		std::vector<Event> ev = door.events();
		int64_t prompt = door.written("Name: ");
		int64_t bye = door.written(IDLE_FAREWELL);
		ASSERT_GE(prompt, 0) << door.got();
		ASSERT_GE(bye, 0) << door.got();
		size_t full = sysop_bytes(ev, 0, 0);
		EXPECT_GT(full, 1000u);	/* a whole screen at the start */
		if (sig)
			EXPECT_GE(sysop_bytes(ev, S / 2, S / 2), full);
		else
			EXPECT_EQ(sysop_bytes(ev, S / 2, S / 2), 0u);
		/* three idle minutes, the status line's figures redrawn */
		EXPECT_LT(sysop_bytes(ev, (uint64_t)prompt + S, (uint64_t)bye - 1), full / 4);
	}
}

/* Keys are echoed at the moment they came: a caller's byte on every
 * kind of line, heard at once, not at the door's next tick; and keys
 * pasted at the sysop's terminal, more than the BIOS buffer holds,
 * all taken while the door looks again at once, with no tick's wait.
 * In chat (F10 at the name prompt) a key from either side after a
 * minute with nobody typing, the door having woken no more often
 * than at a prompt; then F9 ends the call. */
TEST(HostClock, KeysEchoedAtTheMomentTheyCame)
{
	struct Row {
		std::string name;
		Line line;
		bool sysop;		/* typed at the sysop's terminal, else the caller's */
		std::string keys, last;	/* the last key's echo */
		unsigned chat_wakeups = 0;	/* in chat, at most this many in its idle minute; 0 no chat */
	};
	std::vector<Row> rows;
	for (const LineRow &l : lines)
		rows.push_back({ std::string("the caller, ") + l.name, l.line, false, "b", "b" });
	rows.push_back({ "a paste at the sysop's terminal", Line::STDIO_SOCKET, true, std::string(24, 'x') + "!", "!" });
	for (const LineRow &l : lines) {
		if (l.line == Line::STDIO_PTY)
			continue;	/* it would be a second controlling terminal */
		rows.push_back({ std::string("the caller in chat, ") + l.name, l.line, false, "b", "b", l.wakeups_a_minute });
		if (l.line == Line::STDIO_SOCKET)
			rows.push_back({ "the sysop in chat", l.line, true, "!", "!", l.wakeups_a_minute });
	}
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		bool chat = r.chat_wakeups != 0;
		uint64_t at = (chat ? 65 : 5) * S;
		DoorRun s;
		s.line = r.line;
		s.console = r.sysop || chat;
		s.holds = chat ? "0.5,5,65,66" : "0.5,5";
		ClockedDoor door(s);
		ASSERT_TRUE(to_name_prompt(door));
		if (chat) {
			ASSERT_TRUE(to_chat(door));
		}
		if (r.sysop)
			door.sysop_keys(r.keys);
		else
			door.send(r.keys);
		if (chat) {
			ASSERT_TRUE(door.at_hold(4));
			door.sysop_keys(F9);
		}
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
		int64_t echo = door.written(r.last, at);
		ASSERT_GE(echo, 0) << door.got();
		EXPECT_EQ(echo, (int64_t)at);
		if (!chat)
			continue;
		EXPECT_EQ(door.written("Chat Mode"), (int64_t)(5 * S)) << door.got();
		EXPECT_LE(wakeups(door.events(), 5 * S, at), r.chat_wakeups);
		EXPECT_LE(longest_spin(door.events()), AT_ONCE_MOST);
	}
}

/* A caller who hangs up at a prompt, or in chat after a minute with
 * nobody typing, frees the node at once: the door hears the line's
 * end in the wait it is in, not a tick later, and with nobody left to
 * see them, makes no closing pauses. */
TEST(HostClock, AHangUpIsHeardAtOnce)
{
	for (bool chat : { false, true }) {
		SCOPED_TRACE(chat ? "in chat" : "at the name prompt");
		DoorRun s;
		s.console = chat;
		s.holds = chat ? "0.5,5,65" : "0.5,5";
		ClockedDoor door(s);
		ASSERT_TRUE(to_name_prompt(door));
		if (chat) {
			ASSERT_TRUE(to_chat(door));
		}
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
		EXPECT_EQ(door.ended(), (int64_t)((chat ? 65 : 5) * S)) << door.got();
	}
}

}  // namespace
