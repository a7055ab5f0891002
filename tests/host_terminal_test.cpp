/*
 * The real binary on a pseudo-terminal: the sysop's side of a local
 * logon, the terminal as found after every way out, headless runs
 * and the command line.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../host/shell.h"
#include "../host/terminal.h"
#include "harness.h"

namespace {

const char CONFIG[] = "GAP\r\nC:\\BBS\r\nTest BBS\r\nSysop\r\n0\r\n\r\n\r\n";
const char ALT_ON[] = "\x1b[?1049h";
const char ALT_OFF[] = "\x1b[?1049l";
const int INHERITED_FD = 7;

using test::ms_now;

/* The door on the slave side of a pty; we are the terminal. */
class PtyDoor {
public:
	PtyDoor(const std::string &dir, const std::vector<std::string> &args)
	{
		start([&] {
			std::vector<char *> argv;
			argv.push_back((char *)HOST_BINARY);
			for (const std::string &a : args)
				argv.push_back((char *)a.c_str());
			argv.push_back(nullptr);
			/* a descriptor from the BBS, inheritable */
			int null = open("/dev/null", O_RDONLY);
			if (null >= 0 && null != INHERITED_FD) {
				dup2(null, INHERITED_FD);
				close(null);
			}
			if (chdir(dir.c_str()) == 0)
				execv(HOST_BINARY, argv.data());
		});
	}
	/* `child` runs on the slave side; it ends with _exit(127). */
	explicit PtyDoor(const std::function<void()> &child) { start(child); }
	~PtyDoor()
	{
		if (pid_ > 0 && !exited_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (master_ >= 0)
			close(master_);
	}
	bool started() const { return pid_ > 0; }
	const std::string &out() const { return out_; }
	const struct termios &before() const { return before_; }
	int master() const { return master_; }
	pid_t pid() const { return pid_; }

	/* Read what the door writes until `pred` holds or the time is up. */
	template <class Pred>
	bool wait_until(Pred pred, int timeout_ms = 10000)
	{
		uint64_t end = ms_now() + timeout_ms;
		while (!pred()) {
			uint64_t t = ms_now();
			if (t >= end || !read_some((int)(end - t)))
				return pred();
		}
		return true;
	}
	bool wait_for(const std::string &text, int timeout_ms = 10000)
	{
		return wait_until([&] { return out_.find(text) != std::string::npos; }, timeout_ms);
	}
	void type(const std::string &s) { ASSERT_EQ(write(master_, s.data(), s.size()), (ssize_t)s.size()); }
	/* The terminal goes away (its window closed). */
	void hang_up()
	{
		close(master_);
		master_ = -1;
	}
	/* The wait status, or -1 when the door is still running. */
	int wait_exit(int timeout_ms = 10000)
	{
		uint64_t end = ms_now() + timeout_ms;
		int st;
		for (;;) {
			pid_t r = waitpid(pid_, &st, WNOHANG);
			if (r == pid_) {
				exited_ = true;
				while (read_some(0)) {
				}
				return st;
			}
			uint64_t t = ms_now();
			if (t >= end)
				return -1;
			if (!read_some(std::min<int>(20, (int)(end - t))))
				poll(nullptr, 0, 5);	/* the slave is closed; the child is on its way out */
		}
	}

private:
	void start(const std::function<void()> &child)
	{
		struct winsize ws = { 25, 80, 0, 0 };
		pid_ = forkpty(&master_, nullptr, nullptr, &ws);
		if (pid_ == 0) {
			child();
			_exit(127);
		}
		tcgetattr(master_, &before_);
	}

	pid_t pid_ = -1;
	int master_ = -1;
	bool exited_ = false;
	std::string out_;
	struct termios before_;

	/* false when nothing more can come (or nothing came in time) */
	bool read_some(int timeout_ms)
	{
		struct pollfd p = { master_, POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return false;
		char buf[4096];
		ssize_t n = read(master_, buf, sizeof buf);
		if (n <= 0)
			return false;
		out_.append(buf, (size_t)n);
		return true;
	}
};

/* Enough of a terminal to read back what the painter drew: CUP, ED,
 * text; everything else passed over. */
class Screen {
public:
	explicit Screen(const std::string &s)
	{
		clear();
		size_t i = 0;
		while (i < s.size()) {
			unsigned char c = (unsigned char)s[i];
			if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
				size_t j = i + 2;
				while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E))
					j++;
				if (j >= s.size())
					break;
				csi(s.substr(i + 2, j - i - 2), s[j]);
				i = j + 1;
			} else if (c == 0x1B) {
				i += 2;
			} else if (c == '\r') {
				col_ = 0, i++;
			} else if (c == '\n') {
				row_ = std::min(row_ + 1, 24), i++;
			} else if (c < 0x20) {
				i++;
			} else {
				size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
				if (col_ >= 80)
					col_ = 0, row_ = std::min(row_ + 1, 24);
				cells_[row_][col_++] = s.substr(i, len);
				i += len;
			}
		}
	}
	std::string row(int r) const	/* 1-based */
	{
		std::string s;
		for (const std::string &c : cells_[r - 1])
			s += c;
		return s;
	}

private:
	std::string cells_[25][80];
	int row_ = 0, col_ = 0;

	void clear()
	{
		for (auto &r : cells_)
			for (auto &c : r)
				c = " ";
	}
	void csi(const std::string &params, char f)
	{
		int p[2] = { 0, 0 };
		sscanf(params.c_str(), "%d;%d", &p[0], &p[1]);
		if (f == 'H') {
			row_ = std::max(1, std::min(p[0], 25)) - 1;
			col_ = std::max(1, std::min(p[1], 80)) - 1;
		} else if (f == 'J' && p[0] == 2) {
			clear();
		}
	}
};

/* What the terminal showed last on the alternate screen. */
Screen
painted(const std::string &out)
{
	size_t on = out.rfind(ALT_ON);
	if (on == std::string::npos)
		return Screen("");
	size_t off = out.find(ALT_OFF, on);
	return Screen(out.substr(on, off == std::string::npos ? std::string::npos : off - on));
}

void
expect_same_modes(const struct termios &a, const struct termios &b)
{
	EXPECT_EQ(a.c_iflag, b.c_iflag);
	EXPECT_EQ(a.c_oflag, b.c_oflag);
	EXPECT_EQ(a.c_cflag, b.c_cflag);
	EXPECT_EQ(a.c_lflag, b.c_lflag);
	EXPECT_EQ(0, memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

/* Up to the painted status line of a local logon as "Bob Smith". */
void
log_on(PtyDoor &door)
{
	ASSERT_TRUE(door.started());
	ASSERT_TRUE(door.wait_for("Please enter your name:")) << door.out();
	door.type("Bob Smith\r");
	ASSERT_TRUE(door.wait_until([&] {
		Screen s = painted(door.out());
		return s.row(24).find("Bob Smith") != std::string::npos &&
		       (s.row(24) + s.row(25)).find("(LOCAL)") != std::string::npos;
	})) << door.out();
}

/* What the door and the terminal must show for any way out. */
void
expect_restored(PtyDoor &door)
{
	const std::string &out = door.out();
	size_t prompt = out.find("\xe2\x96\xa0 Please enter your name: ");
	size_t on = out.find(ALT_ON), off = out.rfind(ALT_OFF);
	ASSERT_NE(prompt, std::string::npos) << out;
	ASSERT_NE(on, std::string::npos) << out;
	ASSERT_NE(off, std::string::npos) << out;
	EXPECT_LT(prompt, on);		/* the console stays on the normal screen */
	EXPECT_LT(on, off);
	EXPECT_NE(out.find("\x1b[0m\x1b[?25h", on), std::string::npos);
	EXPECT_EQ(out.find('\0'), std::string::npos) << "no NUL of a sequence's end reaches the terminal";
	struct termios after;
	ASSERT_EQ(tcgetattr(door.master(), &after), 0);
	expect_same_modes(door.before(), after);
}

bool
shows(PtyDoor &door, const std::string &text)
{
	return door.wait_until([&] {
		Screen s = painted(door.out());
		for (int r = 1; r <= 25; r++)
			if (s.row(r).find(text) != std::string::npos)
				return true;
		return false;
	});
}

/* The README's demo: a whole transfer against the sample bank. */
TEST(HostTerminal, WholeTransferInALocalLogon)
{
	test::ScratchDir dir;
	for (const char *f : { "DOOR.CFG", "HOURSTOR.DAT", "HOURSTOR.CFG" }) {
		std::ifstream in(std::string(SOURCE_DIR) + "/samples/" + f, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		dir.write(f, ss.str());
	}
	PtyDoor door(dir.path(), { "DOOR.CFG", "LOCAL" });
	ASSERT_TRUE(door.wait_for("Please enter your name:")) << door.out();
	door.type("Sam Sysop\r");
	ASSERT_TRUE(shows(door, "Name:")) << door.out();
	ASSERT_TRUE(shows(door, "120 mins")) << door.out();
	door.type("bob baker\r");
	ASSERT_TRUE(shows(door, "Minutes: (0 to 50)")) << door.out();
	door.type("50\r");
	ASSERT_TRUE(shows(door, "Transfer Successful!")) << door.out();
	door.type(" ");
	ASSERT_TRUE(shows(door, "Sysop : Sam Sysop")) << door.out();	/* the exit screen */
	int st = door.wait_exit();
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 0);
	expect_restored(door);
	std::string bank = dir.read("HOURSTOR.DAT");
	ASSERT_EQ(bank.size(), 5u * 83);
	auto balance = [&](int rec) { return (int16_t)((uint8_t)bank[rec * 83 + 81] | (uint8_t)bank[rec * 83 + 82] << 8); };
	EXPECT_EQ(balance(0), 70);	/* Sam Sysop */
	EXPECT_EQ(balance(2), 300);	/* Bob Baker, at the maximum */
}

/* Home at the sysop's keyboard turns the status line to its help page
 * and back, painted at once (not at the status line's next minute),
 * in each form a terminal sends it. */
TEST(HostTerminal, HomeRepaintsTheStatusLineAtOnce)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	ASSERT_TRUE(shows(door, "Name:")) << door.out();
	auto row24 = [&](const std::string &text) {
		return door.wait_until([&] { return painted(door.out()).row(24).find(text) != std::string::npos; },
				       2000);
	};
	for (const char *home : { "\x1b[H", "\x1b[1~", "\x1bOH", "\x1b[7~" }) {
		SCOPED_TRACE(testing::PrintToString(std::string(home)));
		door.type(home);
		EXPECT_TRUE(row24("[F6] Take 5 Minutes")) << painted(door.out()).row(24);
		door.type(home);
		EXPECT_TRUE(row24("Bob Smith")) << painted(door.out()).row(24);
	}
}

/* A lone ESC at the sysop's keyboard is the ESC key once the terminal
 * sends nothing after it for a moment: it ends chat at once, while
 * the door rests with nothing else due. */
TEST(HostTerminal, ALoneEscAtTheConsoleIsTheKey)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	ASSERT_TRUE(shows(door, "Name:")) << door.out();
	door.type("\x1b[21~");	/* F10 */
	ASSERT_TRUE(shows(door, " Chat Mode ")) << door.out();
	usleep(300 * 1000);
	uint64_t t0 = ms_now();
	door.type("\x1b");
	/* the screen before chat back */
	EXPECT_TRUE(door.wait_until([&] { return painted(door.out()).row(11).find(" Chat Mode ") == std::string::npos; },
				    2000))
		<< painted(door.out()).row(11);
	EXPECT_LT(ms_now() - t0, 1000u);
}

/* F9 ends the door from the sysop's keyboard: through the exit screen. */
TEST(HostTerminal, F9EndsTheDoorAndRestoresTheTerminal)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	ASSERT_TRUE(shows(door, "Name:")) << door.out();
	door.type("\x1b[20~");
	int st = door.wait_exit();
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 0);
	expect_restored(door);
}

/* The open flags of the door's descriptor `fd`, from /proc. */
long
open_flags(pid_t pid, int fd)
{
	std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
	FILE *f = fopen(path.c_str(), "r");
	char line[256];
	long flags = -1;

	while (f && fgets(line, sizeof line, f))
		if (sscanf(line, "flags: %lo", &flags) == 1)
			break;
	if (f)
		fclose(f);
	return flags;
}

TEST(HostTerminal, OnlyTheStandardDescriptorsReachAProgram)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	std::string fds = "/proc/" + std::to_string(door.pid()) + "/fd";
	DIR *d = opendir(fds.c_str());
	ASSERT_NE(d, nullptr);
	int checked = 0;
	while (struct dirent *e = readdir(d)) {
		int fd = atoi(e->d_name);
		if (fd <= 2)
			continue;
		SCOPED_TRACE(fd);
		long flags = open_flags(door.pid(), fd);
		if (flags < 0)
			continue;	/* gone meanwhile */
		EXPECT_TRUE(flags & O_CLOEXEC) << std::oct << flags;
		checked++;
	}
	closedir(d);
	EXPECT_GE(checked, 2);	/* the inherited one and the door's /dev/tty */
}

/* Two descriptors reach the same file: the same open file, or one
 * device; never two pipes or sockets that share a file system. */
TEST(HostTerminal, SameOpenFile)
{
	int p1[2], p2[2], sv[2], m1, s1, m2, s2;
	ASSERT_EQ(pipe(p1), 0);
	ASSERT_EQ(pipe(p2), 0);
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	ASSERT_EQ(openpty(&m1, &s1, nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(openpty(&m2, &s2, nullptr, nullptr, nullptr), 0);
	int null1 = open("/dev/null", O_RDWR), null2 = open("/dev/null", O_RDONLY);
	int s1again = open(ttyname(s1), O_RDWR | O_NOCTTY);
	int p1dup = dup(p1[0]);
	const struct {
		const char *title;
		int a, b;
		bool same;
	} cases[] = {
		{ "a pipe and its dup", p1[0], p1dup, true },
		{ "a pipe's two ends", p1[0], p1[1], true },
		{ "two pipes", p1[0], p2[0], false },
		{ "a socket pair's two ends", sv[0], sv[1], false },
		{ "a pty slave opened again", s1, s1again, true },
		{ "two ptys", s1, s2, false },
		{ "a pty's master and slave: one terminal", m1, s1, true },
		{ "/dev/null twice", null1, null2, true },
		{ "a pipe and a pty", p1[0], s1, false },
		{ "a closed descriptor", p1[0], -1, false },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(host::same_open_file(c.a, c.b), c.same) << c.title;
		EXPECT_EQ(host::same_open_file(c.b, c.a), c.same) << c.title;
	}
	for (int fd : { p1[0], p1[1], p2[0], p2[1], sv[0], sv[1], m1, s1, m2, s2, null1, null2, s1again, p1dup })
		close(fd);
}

/* Finding the sysop's terminal opens /dev/tty and then the device's
 * own node: whatever it comes to (the terminal the door's, the
 * caller's line, another door's console, no terminal on standard
 * input), every descriptor but the one it returns is closed. In a
 * child, in a session of its own with a pty for its terminal. */
TEST(HostTerminal, FindingTheTerminalLeavesNoDescriptor)
{
	const struct {
		const char *title;
		bool line_is_it;	/* the pty is the caller's line */
		bool locked;		/* another door holds its node */
		bool stdin_null;	/* standard input no terminal */
		bool found;
	} cases[] = {
		{ "the sysop's", false, false, false, true },
		{ "the caller's line", true, false, false, false },
		{ "another door's console", false, true, false, false },
		{ "no terminal on standard input", false, false, true, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		int errp[2];
		ASSERT_EQ(pipe(errp), 0);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			close(errp[0]);
			std::string why;
			int master, slave;
			setsid();
			if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
				why = "no pty";
			dup2(slave, 0);
			int other = -1;
			if (c.locked) {
				other = open(ttyname(slave), O_RDWR | O_NOCTTY);
				if (other < 0 || flock(other, LOCK_EX) != 0)
					why = "no lock";
			}
			if (c.stdin_null) {
				int null = open("/dev/null", O_RDONLY);
				dup2(null, 0);
				close(null);
			}
			std::vector<std::string> before = test::open_descriptors();
			std::vector<int> line;
			if (c.line_is_it)
				line.push_back(slave);
			host::SysopTerminal t = host::sysop_terminal(line);
			if ((t.fd >= 0) != c.found)
				why += "found " + std::to_string(t.fd) + "; ";
			if (c.locked && t.busy != ttyname(slave))
				why += "busy \"" + t.busy + "\"; ";
			if (t.fd >= 0)
				close(t.fd);
			std::vector<std::string> after = test::open_descriptors();
			if (after != before)
				why += "open before: " + testing::PrintToString(before) +
				       ", after: " + testing::PrintToString(after);
			if (write(errp[1], why.data(), why.size()) < 0)
				_exit(2);
			_exit(0);
		}
		close(errp[1]);
		std::string why;
		char buf[512];
		ssize_t n;
		while ((n = read(errp[0], buf, sizeof buf)) > 0)
			why.append(buf, (size_t)n);
		close(errp[0]);
		int st;
		ASSERT_EQ(waitpid(pid, &st, 0), pid);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
		EXPECT_EQ(why, "");
	}
}

TEST(HostTerminal, ResizeRepaintsTheWholeScreen)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	size_t mark = door.out().size();
	struct winsize ws = { 30, 100, 0, 0 };
	ASSERT_EQ(ioctl(door.master(), TIOCSWINSZ, &ws), 0);	/* the kernel sends SIGWINCH */
	ASSERT_TRUE(door.wait_until([&] {
		return door.out().find("(LOCAL)", mark) != std::string::npos;
	})) << door.out().substr(mark);
	std::string again = door.out().substr(mark);
	EXPECT_EQ(again.compare(0, 8, "\x1b[0m\x1b[2J"), 0);
	EXPECT_EQ(again.find(ALT_OFF), std::string::npos);
}

/* A stop by job control gives the terminal back as found (normal
 * screen, modes) first; going on, the door takes it again and paints
 * all of it. Here the door leads its own session, so the stop itself
 * is not carried out (an orphaned group is never stopped) and it goes
 * on at once. */
TEST(HostTerminal, AStopGivesTheTerminalBackAndTakesItAgain)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
	log_on(door);
	ASSERT_TRUE(shows(door, "Name:")) << door.out();
	size_t mark = door.out().size();
	kill(door.pid(), SIGTSTP);
	ASSERT_TRUE(door.wait_until([&] {
		size_t off = door.out().find(ALT_OFF, mark);
		size_t on = off == std::string::npos ? off : door.out().find(ALT_ON, off);
		return on != std::string::npos && door.out().find("(LOCAL)", on) != std::string::npos;
	})) << door.out().substr(mark);
	EXPECT_TRUE(shows(door, "Name:")) << door.out().substr(mark);
	/* raw again: a key is the door's, not the line discipline's */
	door.type("\x1b[H");
	EXPECT_TRUE(door.wait_until([&] { return painted(door.out()).row(24).find("[F6] Take 5 Minutes") != std::string::npos; },
				    2000));
}

TEST(HostTerminal, SignalsLeaveTheTerminalAsFound)
{
	for (int sig : { SIGINT }) {
		SCOPED_TRACE(strsignal(sig));
		test::ScratchDir dir;
		dir.write("door.cfg", CONFIG);
		PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
		log_on(door);
		kill(door.pid(), sig);
		int st = door.wait_exit();
		ASSERT_TRUE(WIFSIGNALED(st)) << st;
		EXPECT_EQ(WTERMSIG(st), sig);
		size_t on = door.out().find(ALT_ON);
		EXPECT_NE(door.out().find(ALT_OFF, on), std::string::npos);
		struct termios after;
		ASSERT_EQ(tcgetattr(door.master(), &after), 0);
		expect_same_modes(door.before(), after);
	}
}

/* SIGTERM and SIGHUP end the call as a lost carrier does: the exit
 * screen, status 0, the terminal as found. */
TEST(HostTerminal, TermAndHangupEndTheCallAsCarrierLoss)
{
	for (int sig : { SIGTERM, SIGHUP }) {
		SCOPED_TRACE(strsignal(sig));
		test::ScratchDir dir;
		dir.write("door.cfg", CONFIG);
		PtyDoor door(dir.path(), { "door.cfg", "LOCAL" });
		log_on(door);
		ASSERT_TRUE(shows(door, "Name:")) << door.out();
		kill(door.pid(), sig);
		ASSERT_TRUE(shows(door, "Returning to")) << door.out();
		int st = door.wait_exit();
		ASSERT_TRUE(WIFEXITED(st)) << st;
		EXPECT_EQ(WEXITSTATUS(st), 0);
		expect_restored(door);
	}
}

/* The terminal of a local logon goes away with no SIGHUP for the door
 * (ignored here; the shell that led the terminal's session may also
 * have gone first): nobody is left, so the door ends, at once: in
 * start-up as start-up does (status 1), in the dialogue as a call
 * does (status 0). */
TEST(HostTerminal, ALocalLogonEndsWhenItsTerminalGoes)
{
	for (bool logged_on : { false, true }) {
		SCOPED_TRACE(logged_on ? "at the name prompt" : "at the logon prompt");
		test::ScratchDir dir;
		dir.write("door.cfg", CONFIG);
		std::string path = dir.path();
		PtyDoor door([&] {
			signal(SIGHUP, SIG_IGN);
			if (chdir(path.c_str()) == 0)
				execl(HOST_BINARY, HOST_BINARY, "door.cfg", "LOCAL", (char *)nullptr);
		});
		if (logged_on) {
			log_on(door);
			ASSERT_TRUE(shows(door, "Name:")) << door.out();
		} else {
			ASSERT_TRUE(door.wait_for("Please enter your name:")) << door.out();
		}
		door.hang_up();
		int st = door.wait_exit();
		ASSERT_TRUE(WIFEXITED(st)) << st;
		EXPECT_EQ(WEXITSTATUS(st), logged_on ? 0 : 1);
	}
}

TEST(HostTerminal, TheCallersLineIsNoSysopTerminal)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	PtyDoor door(dir.path(), { "--line-fd", "0", "door.cfg", "LOCAL" });
	ASSERT_TRUE(door.wait_for("Please enter your name:")) << door.out();
	door.type("Bob Smith\r");
	/* headless: nothing is painted, and a local logon nobody can see
	 * never starts */
	int st = door.wait_exit();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
	EXPECT_EQ(door.out().find(ALT_ON), std::string::npos) << door.out();
	EXPECT_NE(door.out().find("a local logon wants the sysop at a terminal"), std::string::npos) << door.out();
}

TEST(HostTerminal, UnmappedDriveIsToldOnce)
{
	test::ScratchDir dir;
	PtyDoor door(dir.path(), { "D:\\DOOR.CFG" });
	int st = door.wait_exit();
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 1) << door.out();
	const std::string msg = "minutecourier: drive D: is not mapped (use --drive D=DIR)";
	size_t at = door.out().find(msg);
	ASSERT_NE(at, std::string::npos) << door.out();
	EXPECT_EQ(door.out().find(msg, at + 1), std::string::npos) << door.out();
	EXPECT_NE(door.out().find("Unable to open file: D:\\DOOR.CFG!"), std::string::npos) << door.out();
	EXPECT_EQ(door.out().find(ALT_ON), std::string::npos) << door.out();
}

TEST(HostTerminal, MappedDriveIsRead)
{
	test::ScratchDir dir;
	dir.write("door.cfg", CONFIG);
	test::ScratchDir elsewhere;
	PtyDoor door(elsewhere.path(), { "--drive", "d=" + dir.path(), "D:\\DOOR.CFG", "LOCAL" });
	EXPECT_TRUE(door.wait_for("Please enter your name:")) << door.out();
	EXPECT_EQ(door.out().find("not mapped"), std::string::npos) << door.out();
}

/* A path without a drive is on the current drive (\DOOR.CFG: at its
 * root): C: when the current directory is on it, else the mapped drive
 * whose root holds it most closely. */
TEST(HostTerminal, TheCurrentDriveHoldsTheCurrentDirectory)
{
	test::ScratchDir top, other;
	top.write("node/door.cfg", CONFIG);
	const std::string node = top.path() + "/node";
	other.write("a/drive/root/deeper/than/the/node/.keep", "");
	const std::string deep = other.path() + "/a/drive/root/deeper/than/the/node";
	const std::vector<std::vector<std::string>> rows = {
		{ "--drive", "c=" + other.path(), "--drive", "d=" + node, "--drive", "e=" + deep },
		{ "--drive", "c=" + other.path(), "--drive", "d=" + node },
		{ "--drive", "c=" + other.path(), "--drive", "d=" + top.path(), "--drive", "e=" + node },
		{ "--drive", "c=" + other.path(), "--drive", "e=" + node, "--drive", "d=" + top.path() },
	};
	for (std::vector<std::string> args : rows) {
		SCOPED_TRACE(testing::PrintToString(args));
		args.insert(args.end(), { "\\DOOR.CFG", "LOCAL" });
		PtyDoor door(node, args);
		EXPECT_TRUE(door.wait_for("Please enter your name:")) << door.out();
	}
}

TEST(HostTerminal, UsageErrors)
{
	const std::vector<std::vector<std::string>> cases = {
		{ "--bogus", "door.cfg" },
		{ "--drive", "D", "door.cfg" },
		{ "--drive", "D=/no/such/dir", "door.cfg" },
		{ "--line-fd", "x", "door.cfg" },
		{ "--drive" },
		/* a window title in an argument: shown, never sent to the terminal */
		{ "--bogus\x1b]0;owned\x07", "door.cfg" },
	};
	for (const auto &args : cases) {
		SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
		test::ScratchDir dir;
		PtyDoor door(dir.path(), args);
		int st = door.wait_exit();
		ASSERT_TRUE(WIFEXITED(st)) << st;
		EXPECT_EQ(WEXITSTATUS(st), 2);
		EXPECT_NE(door.out().find("usage: minutecourier [--drive X=DIR]"), std::string::npos) << door.out();
		EXPECT_EQ(door.out().find_first_of("\x1b\x07"), std::string::npos) << door.out();
		struct termios after;
		ASSERT_EQ(tcgetattr(door.master(), &after), 0);
		expect_same_modes(door.before(), after);
	}
}

TEST(HostShell, RunsOnTheTerminalInTheDirectoryAndTellsItsStatus)
{
	EXPECT_EQ(host::login_shell().compare(0, 1, "/"), 0) << host::login_shell();
	test::ScratchDir dir;
	char real[PATH_MAX];
	ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
	PtyDoor child([&] {
		int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
		int rc = host::run_shell("/bin/sh", tty, real);
		_exit(rc < 0 ? 200 : rc);
	});
	ASSERT_TRUE(child.started());
	child.type("echo IN-$(pwd)-$((6*7)); exit 5\r");
	ASSERT_TRUE(child.wait_for(std::string("IN-") + real + "-42")) << child.out();
	int st = child.wait_exit();
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 5);
}

/* The door says "Type EXIT to return to the door": the word works in
 * the shell it starts, with the sysop's own start-up file read first. */
TEST(HostShell, ExitAsTheDoorSaysIt)
{
	test::ScratchDir tmp;
	for (const char *shell : { "/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh" }) {
		if (access(shell, X_OK) != 0)
			continue;
		SCOPED_TRACE(shell);
		test::ScratchDir home;
		home.write(".bashrc", "OWN=yes\n");
		home.write(".zshrc", "OWN=yes\n");
		home.write("env", "OWN=yes\n");
		std::string h = home.path();
		PtyDoor child([&] {
			setenv("HOME", h.c_str(), 1);
			setenv("ENV", (h + "/env").c_str(), 1);
			setenv("TMPDIR", tmp.path().c_str(), 1);
			int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
			int rc = host::run_shell(shell, tty, "/");
			_exit(rc < 0 ? 200 : rc);
		});
		ASSERT_TRUE(child.started());
		child.type("echo OWN-$OWN-\r");
		EXPECT_TRUE(child.wait_for("OWN-yes-")) << child.out();
		child.type("EXIT 7\r");
		int st = child.wait_exit();
		ASSERT_TRUE(WIFEXITED(st)) << st << child.out();
		EXPECT_EQ(WEXITSTATUS(st), 7) << child.out();
	}
	/* nothing of ours left behind */
	int st;
	EXPECT_EQ(test::run_command("ls -A " + tmp.path(), &st), "");
}

TEST(HostShell, AShellThatCannotStartIsMinusOne)
{
	PtyDoor child([] {
		int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
		int rc = host::run_shell("/no/such/shell", tty, "/");
		_exit(rc == -1 ? 0 : 1);
	});
	int st = child.wait_exit();
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
