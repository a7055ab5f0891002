/*
 * The real binary around a run: one console per terminal when several
 * doors start from it, messages where no console is (the log, as the
 * tests' build of the door writes it to a file), start-up errors a
 * caller is told of, the checks before any dialogue, and the demo.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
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

const char UTF8_SQUARE[] = "\xe2\x96\xa0";

using test::ms_now;

using test::file_text;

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
	bool ended = false;	/* nothing more can come */
	bool some(int timeout_ms)
	{
		if (fd < 0 || ended)
			return false;
		struct pollfd p = { fd, POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return false;
		char buf[65536];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0) {
			ended = true;
			return false;
		}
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
			if (r->fd >= 0 && !r->ended)
				p.push_back({ r->fd, POLLIN, 0 });
		if (poll(p.data(), p.size(), 20) > 0)
			for (Reader *r : rs)
				r->some(0);
	}
	return true;
}

/* The logged door in `dir`, its descriptors set by `in_child`; the log
 * goes to `log`, dir/log unless given. */
pid_t
spawn(const std::string &dir, const std::vector<std::string> &args, const std::function<void()> &in_child,
      const char *binary = LOGGED_BINARY, std::string log = "")
{
	if (log.empty())
		log = dir + "/log";
	pid_t pid = fork();
	if (pid == 0) {
		setenv("MC_TEST_LOG", log.c_str(), 1);
		in_child();
		std::vector<char *> av = { (char *)binary };
		for (const std::string &a : args)
			av.push_back((char *)a.c_str());
		av.push_back(nullptr);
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

/* ---- start-up errors where no console is ---- */

/* What inetd and systemd give the door: the caller's socket on 0, 1
 * and 2. Every start-up error goes to the log (as an error) and one
 * line of it, in code page 437, to the caller; exit status 1 and no
 * dialogue. */
TEST(HostStartup, ErrorsWithoutAConsole)
{
	auto door32 = [](const std::string &handle) {
		return "2\r\n" + handle + "\r\n38400\r\nTest 1.0\r\n1\r\nSam Sysop\r\nSam\r\n10\r\n60\r\n1\r\n1\r\n";
	};
	struct Case {
		const char *title;
		std::string drop, type, drop_name, drop_dir;	/* drop_dir: under the node */
		std::vector<std::string> args;
		bool unwritable;	/* the node (the bank's directory) cannot be written */
		std::string error;	/* the message, in the log and to the caller */
		std::string bank_dir = "";	/* DOOR.CFG's line 7, a DOS path; "" = the node */
	};
	const std::vector<Case> cases = {
		{ "the drop directory has no DOOR.SYS", "", "GAP", "DOOR.SYS", "Node1", {}, false,
		  "drop file directory (line 2) NODE/node1 has no DOOR.SYS" },
		{ "the drop directory is not there", "", "GAP", "DOOR.SYS", "Nowhere", {}, false,
		  "drop file directory (line 2) NODE/Nowhere is not there" },
		/* a name's escape codes reach no terminal and no log raw */
		{ "the drop directory is not there, named with escape codes", "", "GAP", "DOOR.SYS",
		  "No\x1b]0;owned\x07where\x1b[2J", {}, false,
		  "drop file directory (line 2) NODE/No\\x1B]0;owned\\x07where\\x1B[2J is not there" },
		{ "a drop file that ends early", "COM1:\r\n", "GAP", "door.sys", "", {}, false,
		  "!Error reading file: NODE/door.sys (the drop file directory of line 2)!" },
		{ "a DOOR32.SYS handle that is not open", door32("77"), "DOOR32", "DOOR32.SYS", "", {}, false,
		  "DOOR32.SYS names handle 77, which is not open!" },
		{ "COM0 without --com0", doorsys("Sam Sysop", "COM0:"), "GAP", "DOOR.SYS", "", {}, false,
		  "the drop file names COM0, a local call nobody could see (standard input is no terminal); --com0 LINE "
		  "or --remote make COM0 a call on that line" },
		{ "a local logon with no console", "", "GAP", "DOOR.SYS", "", { "DOOR.CFG", "LOCAL" }, false,
		  "a local logon wants the sysop at a terminal, and standard input is no terminal" },
		{ "a bank directory that cannot be written", doorsys("Sam Sysop"), "GAP", "DOOR.SYS", "", {}, true,
		  "the bank directory (line 7) NODE cannot be written (Permission denied), and a transfer makes its "
		  "journal HOURSTOR.JNL there" },
		/* a note said before the error is not the caller's line */
		{ "a bank directory on a drive not mapped", doorsys("Sam Sysop"), "GAP", "DOOR.SYS", "", {}, false,
		  "the bank directory (line 7) D:\\BANK is not there", "D:\\BANK" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		test::ScratchDir logs;
		Node node(c.drop, c.type, c.drop_name, "");
		if (!c.drop_dir.empty() || !c.bank_dir.empty()) {
			node.dir.write("DOOR.CFG", c.type + "\r\n" + node.dir.path() + "/" + c.drop_dir +
				       "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" +
				       (c.bank_dir.empty() ? node.dir.path() : c.bank_dir) + "\r\n");
			if (c.drop_dir == "Node1")
				mkdir((node.dir.path() + "/node1").c_str(), 0755);	/* found without regard to case */
		}
		chmod(logs.path().c_str(), 0777);
		chmod(node.dir.path().c_str(), c.unwritable ? 0555 : 0755);
		chmod((node.dir.path() + "/HOURSTOR.DAT").c_str(), 0666);
		std::string log = logs.path() + "/log";
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{ "DOOR.CFG" } : c.args;
		pid_t pid = spawn(node.dir.path(), args, [&] {
			setsid();
			for (int fd : { 0, 1, 2 })
				dup2(sv[1], fd);
			/* root writes anywhere: the door runs as nobody */
			if (c.unwritable && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
				_exit(126);
		}, LOGGED_BINARY, log);
		close(sv[1]);
		Reader caller;
		caller.fd = sv[0];
		int st = wait_exit(pid, { &caller });
		close(sv[0]);
		EXPECT_TRUE(exited_with(st, 1)) << st;
		/* "!": the door's own words, without "ERROR: " */
		std::string error = c.error[0] == '!' ? c.error.substr(1) : "ERROR: " + c.error;
		for (size_t at; (at = error.find("NODE")) != std::string::npos;)
			error.replace(at, 4, node.dir.path());
		EXPECT_NE(file_text(log).find(std::to_string(LOG_ERR) + " \xe2\x96\xa0 " + error + "\n"), std::string::npos)
			<< file_text(log);
		if (c.args.empty()) {	/* a call: the caller is told, in code page 437 */
			EXPECT_EQ(caller.got, "\xfe " + error + "\r\n");	/* that line alone */
		}
		EXPECT_EQ(caller.got.find(UTF8_SQUARE), std::string::npos) << caller.got;
		EXPECT_EQ(caller.got.find("\x1b[6n"), std::string::npos) << caller.got;	/* no dialogue */
	}
}

/* A caller on a pty that is standard error too (WWIV on a pty): a
 * start-up error reaches him once, in the line's charset. */
TEST(HostStartup, ErrorOnAPtyInTheLinesCharset)
{
	for (bool utf8 : { false, true }) {
		SCOPED_TRACE(utf8 ? "--utf8" : "code page 437");
		Node node("");
		int master, slave;
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		fcntl(master, F_SETFD, FD_CLOEXEC);
		std::vector<std::string> args = { "DOOR.CFG" };
		if (utf8)
			args.insert(args.begin(), "--utf8");
		pid_t pid = spawn(node.dir.path(), args, [&] {
			setsid();
			ioctl(slave, TIOCSCTTY, 0);
			for (int fd : { 0, 1, 2 })
				dup2(slave, fd);
			close(slave);
		});
		close(slave);
		Reader caller;
		caller.fd = master;
		int st = wait_exit(pid, { &caller });
		close(master);
		EXPECT_TRUE(exited_with(st, 1)) << st;
		std::string square = utf8 ? UTF8_SQUARE : "\xfe";
		EXPECT_EQ(count(caller.got, square + " ERROR: "), 1u) << caller.got;
		EXPECT_EQ(count(caller.got, utf8 ? "\xfe" : UTF8_SQUARE), 0u) << caller.got;
		EXPECT_NE(caller.got.find("has no DOOR.SYS"), std::string::npos) << caller.got;
	}
}

/* ---- the command line ---- */

/* Runs the door in a scratch directory: its output (both streams)
 * and exit status. */
std::string
run_door(const std::string &args, int *status)
{
	test::ScratchDir dir;
	return test::run_command("cd " + dir.path() + " && " + HOST_BINARY + " " + args + " </dev/null 2>&1", status);
}

TEST(HostCommandLine, Arg2AndContradictions)
{
	const struct {
		const char *args;
		bool usage;	/* a usage error, exit status 2 */
	} cases[] = {
		{ "DOOR.CFG 16", true },
		{ "DOOR.CFG LOCALX", true },
		{ "DOOR.CFG -1", true },
		{ "DOOR.CFG 5x", true },
		{ "DOOR.CFG ''", true },
		{ "--utf8 --ascii DOOR.CFG", true },
		{ "--ascii --utf8 DOOR.CFG", true },
		{ "--remote --com0 tcp:127.0.0.1:1 DOOR.CFG", true },
		{ "DOOR.CFG LOCAL", false },
		{ "DOOR.CFG local", false },
		{ "DOOR.CFG 0", false },
		{ "DOOR.CFG 15", false },
		{ "--utf8 --utf8 DOOR.CFG", false },
		{ "--remote --com0 stdio DOOR.CFG", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		int st;
		std::string out = run_door(c.args, &st);
		if (c.usage) {
			EXPECT_EQ(st, 2) << out;
			EXPECT_NE(out.find("usage: minutecourier"), std::string::npos) << out;
		} else {
			EXPECT_EQ(st, 1) << out;	/* no DOOR.CFG here */
			EXPECT_NE(out.find("Unable to open file: DOOR.CFG!"), std::string::npos) << out;
		}
	}
}

TEST(HostCommandLine, Version)
{
	int st;
	std::string out = run_door("--version", &st);
	EXPECT_EQ(st, 0);
	EXPECT_EQ(out, "minutecourier " MC_VERSION "\n");
}

/* ---- the demo ---- */

/* scripts/demo.sh on a terminal, with the build made already: it
 * removes its scratch directory at the end, and with --telnet in a
 * UTF-8 terminal the caller gets UTF-8. */
TEST(Demo, LeavesNothingAndSpeaksTheTerminalsCharset)
{
	for (bool telnet : { false, true }) {
		SCOPED_TRACE(telnet ? "--telnet" : "a local logon");
		test::ScratchDir tmp;
		std::string build = std::string(HOST_BINARY).substr(0, std::string(HOST_BINARY).rfind('/'));
		int master;
		struct winsize ws = { 25, 80, 0, 0 };
		pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
		if (pid == 0) {
			setenv("MINUTECOURIER_BUILD", build.c_str(), 1);
			setenv("TMPDIR", tmp.path().c_str(), 1);
			setenv("LC_ALL", "C.UTF-8", 1);
			std::string script = std::string(SOURCE_DIR) + "/scripts/demo.sh";
			execl("/bin/sh", "sh", script.c_str(), telnet ? "--telnet" : nullptr, (char *)nullptr);
			_exit(127);
		}
		fcntl(master, F_SETFD, FD_CLOEXEC);
		Reader term;
		term.fd = master;
		auto shows = [&](const std::string &text) {
			return pump_until({ &term }, [&] { return term.got.find(text) != std::string::npos; });
		};
		if (!telnet) {
			ASSERT_TRUE(shows("Please enter your name:")) << term.got;
			ASSERT_EQ(write(master, "Sam Sysop\r", 10), 10);
			ASSERT_TRUE(shows("Name:")) << term.got;
			ASSERT_EQ(write(master, "\x1b[20~", 5), 5);	/* F9 */
		} else {
			ASSERT_TRUE(shows("--utf8")) << term.got;
			const std::string says = "telnet 127.0.0.1 ";
			ASSERT_TRUE(shows(says)) << term.got;
			ASSERT_TRUE(shows("\n")) << term.got;
			int port = atoi(term.got.c_str() + term.got.find(says) + says.size());
			int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			struct sockaddr_in sa = {};
			sa.sin_family = AF_INET;
			sa.sin_port = htons((uint16_t)port);
			sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			ASSERT_EQ(connect(sock, (struct sockaddr *)&sa, sizeof sa), 0);
			Reader caller;
			caller.fd = sock;
			ASSERT_TRUE(pump_until({ &term, &caller }, [&] { return caller.got.find("\x1b[6n") != std::string::npos; }))
				<< caller.got;
			ASSERT_EQ(write(sock, "\x1b[1;1R", 6), 6);
			ASSERT_TRUE(pump_until({ &term, &caller }, [&] { return caller.got.find("Name: ") != std::string::npos; }))
				<< caller.got;
			EXPECT_NE(caller.got.find("\xe2\x96\x88"), std::string::npos);	/* the title's box, in UTF-8 */
			EXPECT_EQ(caller.got.find("\xdb"), std::string::npos);
			close(sock);	/* hang up */
		}
		int st = wait_exit(pid, { &term });
		close(master);
		EXPECT_TRUE(exited_with(st, 0)) << st << term.got;
		EXPECT_NE(term.got.find("The accounts now:"), std::string::npos) << term.got;
		int ls;
		EXPECT_EQ(test::run_command("ls -A " + tmp.path(), &ls), "");
	}
}

/* The demo's terminal closed in the middle of a local logon (a window
 * shut): the door ends, and the scratch directory goes all the same. */
TEST(Demo, LeavesNothingWhenItsTerminalCloses)
{
	test::ScratchDir tmp;
	std::string build = std::string(HOST_BINARY).substr(0, std::string(HOST_BINARY).rfind('/'));
	int master;
	struct winsize ws = { 25, 80, 0, 0 };
	pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
	if (pid == 0) {
		setenv("MINUTECOURIER_BUILD", build.c_str(), 1);
		setenv("TMPDIR", tmp.path().c_str(), 1);
		std::string script = std::string(SOURCE_DIR) + "/scripts/demo.sh";
		execl("/bin/sh", "sh", script.c_str(), (char *)nullptr);
		_exit(127);
	}
	fcntl(master, F_SETFD, FD_CLOEXEC);
	Reader term;
	term.fd = master;
	ASSERT_TRUE(pump_until({ &term }, [&] { return term.got.find("Please enter your name:") != std::string::npos; }))
		<< term.got;
	ASSERT_EQ(write(master, "Sam Sysop\r", 10), 10);
	ASSERT_TRUE(pump_until({ &term }, [&] { return term.got.find("Name:") != std::string::npos; })) << term.got;
	close(master);
	int st = wait_exit(pid);
	EXPECT_NE(st, -1) << "the demo is still running";
	/* the door is the script's child: it may end a moment after */
	int ls;
	std::string left;
	for (int i = 0; i < 100 && !(left = test::run_command("ls -A " + tmp.path(), &ls)).empty(); i++)
		usleep(50000);
	EXPECT_EQ(left, "");
}

}  // namespace
