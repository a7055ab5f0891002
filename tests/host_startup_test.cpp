/*
 * The real binary around a run: one console per terminal when several
 * doors start from it, messages where no console is (the log, as the
 * tests' build of the door writes it to a file), start-up errors a
 * caller is told of, the checks before any dialogue, and the command
 * line against --help, the man page and the README.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char ALT_ON[] = "\x1b[?1049h";
const char UTF8_SQUARE[] = "\xe2\x96\xa0";

uint64_t
ms_now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::string
file_text(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

/* DOOR.SYS for `name` on `port` at 38400, ANSI. */
std::string
doorsys(const std::string &name, const std::string &port = "COM1:")
{
	std::vector<std::string> l(36, "0");
	l[0] = port;
	l[1] = "38400";
	l[3] = "1";
	l[9] = name;
	l[18] = "60";
	l[19] = "GR";
	std::string s;
	for (auto &x : l)
		s += x + "\r\n";
	return s;
}

/* A node: DOOR.CFG naming `drop_dir` (itself by default) and itself
 * as the bank's directory, the sample bank. */
struct Node {
	test::ScratchDir dir;
	explicit Node(const std::string &drop = doorsys("Sam Sysop"), const std::string &type = "GAP",
		      const std::string &drop_name = "DOOR.SYS", std::string drop_dir = "")
	{
		if (drop_dir.empty())
			drop_dir = dir.path();
		dir.write("DOOR.CFG", type + "\r\n" + drop_dir + "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" + dir.path() + "\r\n");
		if (!drop.empty())
			dir.write(drop_name, drop);
		for (const char *f : { "HOURSTOR.DAT", "HOURSTOR.CFG" })
			dir.write(f, file_text(std::string(SOURCE_DIR) + "/samples/" + f));
	}
	std::string log() const { return file_text(dir.path() + "/log"); }
};

/* Reads whatever comes on a descriptor into a string. */
struct Reader {
	int fd = -1;
	std::string got;
	bool some(int timeout_ms)
	{
		if (fd < 0)
			return false;
		struct pollfd p = { fd, POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return false;
		char buf[65536];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		got.append(buf, (size_t)n);
		return true;
	}
};

/* Pumps every reader until `pred` holds or the time is up. */
bool
pump_until(std::vector<Reader *> rs, const std::function<bool()> &pred, int timeout_ms = 8000)
{
	uint64_t end = ms_now() + timeout_ms;
	while (!pred()) {
		if (ms_now() >= end)
			return false;
		std::vector<struct pollfd> p;
		for (Reader *r : rs)
			if (r->fd >= 0)
				p.push_back({ r->fd, POLLIN, 0 });
		if (poll(p.data(), p.size(), 20) > 0)
			for (Reader *r : rs)
				r->some(0);
	}
	return true;
}

/* The logged door in `dir`, its descriptors set by `in_child`; the log
 * goes to dir/log. */
pid_t
spawn(const std::string &dir, const std::vector<std::string> &args, const std::function<void()> &in_child,
      const char *binary = LOGGED_BINARY)
{
	pid_t pid = fork();
	if (pid == 0) {
		in_child();
		std::vector<char *> av = { (char *)binary };
		for (const std::string &a : args)
			av.push_back((char *)a.c_str());
		av.push_back(nullptr);
		setenv("MC_TEST_LOG", (dir + "/log").c_str(), 1);
		if (chdir(dir.c_str()) == 0)
			execv(binary, av.data());
		_exit(127);
	}
	return pid;
}

int
wait_exit(pid_t pid, std::vector<Reader *> rs = {}, int timeout_ms = 8000)
{
	int st = -1;
	bool done = pump_until(rs, [&] { return waitpid(pid, &st, WNOHANG) == pid; }, timeout_ms);
	if (!done) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		return -1;
	}
	for (Reader *r : rs)
		while (r->some(0)) {
		}
	return st;
}

bool
exited_with(int st, int code)
{
	return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == code;
}

size_t
count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

/* ---- several doors from one terminal ---- */

/* socat run from a terminal: one door per caller, each with the caller
 * on a socket as standard I/O, all with the terminal on standard error
 * and as their controlling terminal. Only the first paints it; the
 * terminal's modes afterwards are what they were, whichever exits
 * first. */
TEST(HostConsole, TwoDoorsOneTerminal)
{
	for (bool painter_first : { true, false }) {
		SCOPED_TRACE(painter_first ? "the painting door exits first" : "the headless door exits first");
		int master, slave;
		struct winsize ws = { 25, 80, 0, 0 };
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
		fcntl(master, F_SETFD, FD_CLOEXEC);
		struct termios before;
		ASSERT_EQ(tcgetattr(slave, &before), 0);
		Node a(doorsys("Sam Sysop")), b(doorsys("Bob Baker"));
		int sa[2], sb[2], go[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sa), 0);
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sb), 0);
		ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
		/* the terminal's session: it starts door A, and door B when told */
		pid_t session = fork();
		if (session == 0) {
			for (int fd : { master, sa[0], sb[0], go[1] })
				close(fd);	/* the callers' ends are the test's alone */
			setsid();
			ioctl(slave, TIOCSCTTY, 0);
			auto door = [&](const Node &n, int sock) {
				return spawn(n.dir.path(), { "DOOR.CFG" }, [&] {
					dup2(sock, 0);
					dup2(sock, 1);
					dup2(slave, 2);
				});
			};
			pid_t pa = door(a, sa[1]);
			char c;
			if (read(go[0], &c, 1) != 1)
				_exit(3);
			pid_t pb = door(b, sb[1]);
			int st, bad = 0;
			for (pid_t p : { pa, pb })
				bad += waitpid(p, &st, 0) != p || !exited_with(st, 0);
			_exit(bad);
		}
		close(slave);
		close(sa[1]);
		close(sb[1]);
		close(go[0]);
		Reader term, ca, cb;
		term.fd = master, ca.fd = sa[0], cb.fd = sb[0];
		std::vector<Reader *> all = { &term, &ca, &cb };
		auto answer_probe = [&](Reader &c) {
			ASSERT_TRUE(pump_until(all, [&] { return c.got.find("\x1b[6n") != std::string::npos; })) << c.got;
			ASSERT_EQ(write(c.fd, "\x1b[1;1R", 6), 6);
			ASSERT_TRUE(pump_until(all, [&] { return c.got.find("Name: ") != std::string::npos; })) << c.got;
		};
		answer_probe(ca);
		ASSERT_TRUE(pump_until(all, [&] { return term.got.find("Sam Sysop") != std::string::npos; })) << term.got;
		ASSERT_EQ(write(go[1], "b", 1), 1);
		answer_probe(cb);
		ASSERT_TRUE(pump_until(all, [&] { return b.log().find("another door's console") != std::string::npos; }))
			<< b.log();
		pump_until(all, [] { return false; }, 300);	/* time for B to paint, if it would */
		if (painter_first) {
			close(ca.fd);
			ca.fd = -1;
			pump_until(all, [] { return false; }, 300);
			close(cb.fd);
			cb.fd = -1;
		} else {
			close(cb.fd);
			cb.fd = -1;
			pump_until(all, [] { return false; }, 300);
			close(ca.fd);
			ca.fd = -1;
		}
		int st = wait_exit(session, { &term });
		EXPECT_TRUE(exited_with(st, 0)) << st << "\nA: " << a.log() << "\nB: " << b.log();
		struct termios after;
		/* the pty's modes, read through the master side */
		ASSERT_EQ(tcgetattr(master, &after), 0);
		EXPECT_EQ(after.c_iflag, before.c_iflag);
		EXPECT_EQ(after.c_oflag, before.c_oflag);
		EXPECT_EQ(after.c_lflag, before.c_lflag);
		EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
		EXPECT_EQ(term.got.find("Bob Baker"), std::string::npos) << term.got;
		EXPECT_EQ(count(b.log(), "another door's console"), 1u) << b.log();
		EXPECT_EQ(a.log(), "");
		close(master);
		close(go[1]);
	}
}

}  // namespace
