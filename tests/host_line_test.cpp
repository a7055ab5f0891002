/*
 * The real binary with the caller on each kind of line: a socketpair
 * handed over as a descriptor or as standard I/O, a pseudo-terminal on
 * standard I/O, a connection back to a port we listen on, and the
 * door's own listen: port. We are the caller's end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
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

#include "../host/line.h"
#include "harness.h"

namespace {

const int HANDED_FD = 5;	/* where a BBS leaves the caller's socket */
/* A socket listening on 127.0.0.1 at a free port, with `backlog`. */
int
loopback_listener(int backlog, struct sockaddr_in *sa)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	socklen_t len = sizeof *sa;
	*sa = {};
	sa->sin_family = AF_INET;
	sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(bind(fd, (struct sockaddr *)sa, sizeof *sa), 0);
	EXPECT_EQ(listen(fd, backlog), 0);
	getsockname(fd, (struct sockaddr *)sa, &len);
	return fd;
}

/* What follows tty:DEVICE in a Kind::TTY door's form. */
std::string tty_rate = ":38400";

using test::ms_now;

enum class Kind { FD, STDIO_SOCKET, STDIO_PTY, TCP, LISTEN, TTY };

struct KindRow {
	Kind kind;
	const char *name;
	const char *id;		/* the test's name */
};

const KindRow kinds[] = {
	{ Kind::FD, "fd:5 socketpair", "FdSocketpair" },
	{ Kind::STDIO_SOCKET, "stdio socketpair", "StdioSocketpair" },
	{ Kind::STDIO_PTY, "stdio pty", "StdioPty" },
	{ Kind::TCP, "tcp: connect-back", "TcpConnectBack" },
	{ Kind::LISTEN, "listen:0", "Listen" },
	{ Kind::TTY, "tty: a pty's far end", "Tty" },
};

std::string
sample(const std::string &name)
{
	std::ifstream in(std::string(SOURCE_DIR) + "/samples/" + name, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

/* DOOR.SYS for Sam Sysop on COM1 at 38400, ANSI. */
std::string
doorsys(const std::string &port = "COM1:", const std::string &rate = "38400")
{
	std::vector<std::string> l(36, "0");
	l[0] = port;
	l[1] = rate;
	l[3] = "1";
	l[9] = "Sam Sysop";
	l[18] = "60";
	l[19] = "GR";
	l[35] = "Sam";
	std::string s;
	for (auto &x : l)
		s += x + "\r\n";
	return s;
}

/* A scratch node: DOOR.CFG pointing at itself, the sample bank. */
struct Node {
	test::ScratchDir dir;
	explicit Node(const std::string &type = "GAP", const std::string &drop = doorsys(),
		      const std::string &drop_name = "DOOR.SYS")
	{
		dir.write("DOOR.CFG", type + "\r\n" + dir.path() + "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" + dir.path() + "\r\n");
		dir.write(drop_name, drop);
		dir.write("HOURSTOR.DAT", sample("HOURSTOR.DAT"));
		dir.write("HOURSTOR.CFG", sample("HOURSTOR.CFG"));
	}
	int16_t balance(int rec) const
	{
		std::string b = dir.read("HOURSTOR.DAT");
		return (int16_t)((uint8_t)b.at(rec * 83 + 81) | (uint8_t)b.at(rec * 83 + 82) << 8);
	}
};

class Door {
public:
	Door(Kind kind, const Node &node, std::vector<std::string> args, std::function<void()> in_child = nullptr)
		: kind_(kind)
	{
		int sv[2] = { -1, -1 }, errp[2];
		int listener = -1, port = 0;
		int master = -1, slave = -1;
		EXPECT_EQ(pipe2(errp, O_CLOEXEC), 0);
		if (kind == Kind::FD || kind == Kind::STDIO_SOCKET) {
			EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		}
		if (kind == Kind::STDIO_PTY || kind == Kind::TTY) {
			EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
			fcntl(master, F_SETFD, FD_CLOEXEC);
			fcntl(slave, F_SETFD, FD_CLOEXEC);
		}
		if (kind == Kind::TCP) {
			struct sockaddr_in sa;
			listener = loopback_listener(1, &sa);
			port = ntohs(sa.sin_port);
		}
		std::vector<std::string> argv = { HOST_BINARY };
		if (kind == Kind::FD)
			argv.insert(argv.end(), { "--com1", "fd:" + std::to_string(HANDED_FD) });
		if (kind == Kind::TCP)
			argv.insert(argv.end(), { "--com1", "tcp:127.0.0.1:" + std::to_string(port) });
		if (kind == Kind::LISTEN)
			argv.insert(argv.end(), { "--com1", "listen:0" });
		if (kind == Kind::TTY)
			argv.insert(argv.end(), { "--com1", std::string("tty:") + ttyname(slave) + tty_rate });
		argv.insert(argv.end(), args.begin(), args.end());
		if (args.empty() || args.back().find("CFG") == std::string::npos)
			argv.push_back("DOOR.CFG");
		if (kind == Kind::STDIO_PTY || kind == Kind::TTY) {
			/* what a BBS sets on the pty it made: cooked, echoing,
			 * blocking; a serial line's modem flags as a getty leaves
			 * them (hang up on close, no RTS/CTS) */
			tcgetattr(slave, &before_);
			if (kind == Kind::TTY) {
				before_.c_cflag = (before_.c_cflag | HUPCL) & ~(tcflag_t)(CLOCAL | CRTSCTS);
				tcsetattr(slave, TCSANOW, &before_);
				tcgetattr(slave, &before_);
			}
			flags_before_ = fcntl(slave, F_GETFL);
		}
		if (kind == Kind::FD || kind == Kind::STDIO_SOCKET) {
			/* the BBS's socket, non-blocking: the door must not change it */
			fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
			flags_before_ = fcntl(sv[1], F_GETFL);
		}
		std::string dir = node.dir.path();
		pid_ = fork();
		if (pid_ == 0) {
			setsid();	/* no controlling terminal but the pty's */
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(errp[1], 1);
			dup2(errp[1], 2);
			if (kind == Kind::FD) {
				dup2(sv[1], HANDED_FD);
				fcntl(HANDED_FD, F_SETFD, 0);	/* dup2 leaves close-on-exec on when it was HANDED_FD already */
			}
			if (kind == Kind::STDIO_SOCKET) {
				dup2(sv[1], 0);
				dup2(sv[1], 1);
			}
			if (kind == Kind::STDIO_PTY) {
				ioctl(slave, TIOCSCTTY, 0);
				dup2(slave, 0);
				dup2(slave, 1);
				close(slave);
				close(master);	/* else the pty outlives our hang-up */
			}
			if (in_child)
				in_child();
			std::vector<char *> av;
			for (auto &a : argv)
				av.push_back((char *)a.c_str());
			av.push_back(nullptr);
			if (chdir(dir.c_str()) == 0)
				execv(HOST_BINARY, av.data());
			_exit(127);
		}
		close(errp[1]);
		err_ = errp[0];
		if (kind == Kind::FD || kind == Kind::STDIO_SOCKET) {
			held_ = sv[1];	/* the BBS keeps its end open, as it would */
			caller_ = sv[0];
		}
		if (kind == Kind::STDIO_PTY || kind == Kind::TTY) {
			caller_ = master;
			held_ = slave;
		}
		if (kind == Kind::TCP) {
			struct pollfd p = { listener, POLLIN, 0 };
			if (poll(&p, 1, 5000) == 1)
				caller_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			close(listener);
		}
		if (kind == Kind::LISTEN) {
			uint64_t end = ms_now() + 5000;
			size_t at;
			while ((at = err_text_.find("telnet 127.0.0.1 ")) == std::string::npos && ms_now() < end)
				read_err(100);
			if (at != std::string::npos) {
				int p = atoi(err_text_.c_str() + at + 17);
				caller_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
				struct sockaddr_in sa = {};
				sa.sin_family = AF_INET;
				sa.sin_port = htons((uint16_t)p);
				sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
				if (connect(caller_, (struct sockaddr *)&sa, sizeof sa) < 0) {
					close(caller_);
					caller_ = -1;
				}
			}
		}
	}
	~Door()
	{
		if (pid_ > 0 && !exited_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		for (int fd : { caller_, held_, err_ })
			if (fd >= 0)
				close(fd);
	}
	bool connected() const { return caller_ >= 0; }
	const std::string &got() const { return got_; }
	const std::string &console() { read_err(0); return err_text_; }
	pid_t pid() const { return pid_; }
	int held() const { return held_; }
	int flags_before() const { return flags_before_; }
	const struct termios &modes_before() const { return before_; }
	void send(const std::string &s)
	{
		size_t done = 0;
		while (done < s.size()) {
			ssize_t w = write(caller_, s.data() + done, s.size() - done);
			if (w <= 0) {
				struct pollfd p = { caller_, POLLOUT, 0 };
				poll(&p, 1, 100);
				read_some(0);	/* keep the door's output moving */
				continue;
			}
			done += (size_t)w;
		}
	}
	bool wait_for(const std::string &text, int timeout_ms = 5000)
	{
		uint64_t end = ms_now() + timeout_ms;
		while (got_.find(text, mark_) == std::string::npos) {
			uint64_t t = ms_now();
			if (t >= end || !read_some((int)(end - t)))
				return got_.find(text, mark_) != std::string::npos;
		}
		mark_ = got_.find(text, mark_) + text.size();
		return true;
	}
	/* The caller hangs up. */
	void hang_up()
	{
		if (kind_ == Kind::STDIO_PTY || kind_ == Kind::TTY) {
			close(held_);	/* the BBS's copy too: the pty is gone */
			held_ = -1;
		}
		close(caller_);
		caller_ = -1;
	}
	int wait_exit(int timeout_ms = 5000)
	{
		uint64_t end = ms_now() + timeout_ms;
		int st;
		for (;;) {
			if (waitpid(pid_, &st, WNOHANG) == pid_) {
				exited_ = true;
				read_err(0);
				/* what it wrote before it exited may still be on its way */
				while (read_some(0)) {
				}
				return st;
			}
			if (ms_now() >= end)
				return -1;
			if (!read_some(10))
				usleep(2000);
		}
	}
	/* Processor time the door used, in clock ticks. */
	long cpu_ticks() const
	{
		std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
		std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
		std::istringstream in(s.substr(s.rfind(')') + 2));
		std::string x;
		long ut = 0, st = 0;
		for (int i = 3; i <= 15 && in >> x; i++) {
			if (i == 14)
				ut = atol(x.c_str());
			if (i == 15)
				st = atol(x.c_str());
		}
		return ut + st;
	}

	/* Answer the ANSI probe and wait for the name prompt. */
	bool to_name_prompt()
	{
		if (!wait_for("\x1b[6n"))
			return false;
		send("\x1b[1;1R");
		return wait_for("Name: ");
	}

private:
	Kind kind_;
	pid_t pid_ = -1;
	int caller_ = -1, held_ = -1, err_ = -1;
	int flags_before_ = -1;
	struct termios before_ = {};
	bool exited_ = false;
	std::string got_, err_text_;
	size_t mark_ = 0;

	bool read_some(int timeout_ms)
	{
		if (caller_ < 0)
			return false;
		struct pollfd p = { caller_, POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return false;
		char buf[65536];
		ssize_t n = read(caller_, buf, sizeof buf);
		if (n <= 0)
			return false;
		got_.append(buf, (size_t)n);
		return true;
	}
	void read_err(int timeout_ms)
	{
		struct pollfd p = { err_, POLLIN, 0 };
		while (err_ >= 0 && poll(&p, 1, timeout_ms) > 0) {
			char buf[4096];
			ssize_t n = read(err_, buf, sizeof buf);
			if (n <= 0)
				break;
			err_text_.append(buf, (size_t)n);
			timeout_ms = 0;
		}
	}
};

bool
exited_with(int st, int code)
{
	return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == code;
}

class HostLineKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(HostLineKind, WholeTransfer)
{
	{
		const KindRow &k = GetParam();
		Node node;
		Door door(k.kind, node, {});
		ASSERT_TRUE(door.connected()) << door.console();
		ASSERT_TRUE(door.to_name_prompt()) << door.got() << door.console();
		EXPECT_NE(door.got().find("120 mins"), std::string::npos);
		std::vector<std::string> fds = test::open_descriptors(door.pid());
		door.send("bob baker\r");
		ASSERT_TRUE(door.wait_for("Minutes: (0 to 50)")) << door.got();
		door.send("50\r");
		ASSERT_TRUE(door.wait_for("Transfer Successful!")) << door.got();
		/* the bank, its journal and lock directory let go: nothing
		 * more open than at the name prompt */
		EXPECT_EQ(test::open_descriptors(door.pid()), fds);
		door.send(" ");
		EXPECT_TRUE(door.wait_for("Returning to : ")) << door.got();
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 0)) << st << door.console();
		EXPECT_EQ(node.balance(0), 70);
		EXPECT_EQ(node.balance(2), 300);
		/* the BBS's descriptor as it handed it over */
		EXPECT_EQ(fcntl(door.held(), F_GETFL), door.flags_before());
		if (k.kind == Kind::STDIO_PTY || k.kind == Kind::TTY) {
			struct termios after;
			ASSERT_EQ(tcgetattr(door.held(), &after), 0);
			EXPECT_EQ(after.c_lflag, door.modes_before().c_lflag);
			EXPECT_EQ(after.c_iflag, door.modes_before().c_iflag);
			EXPECT_EQ(after.c_oflag, door.modes_before().c_oflag);
			EXPECT_EQ(after.c_cflag, door.modes_before().c_cflag);	/* HUPCL, CLOCAL, RTS/CTS */
			/* the line, not the sysop's screen: nothing painted */
			EXPECT_EQ(door.got().find("\x1b[?1049h"), std::string::npos);
			EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&door.modes_before()));
		}
		/* the console never reaches the caller */
		EXPECT_EQ(door.got().find("\xFE"), std::string::npos);
	}
}

TEST_P(HostLineKind, CarrierLostAtTheNamePrompt)
{
	{
		const KindRow &k = GetParam();
		Node node;
		Door door(k.kind, node, {});
		ASSERT_TRUE(door.connected()) << door.console();
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		uint64_t t0 = ms_now();
		door.hang_up();
		int st = door.wait_exit(5000);
		uint64_t took = ms_now() - t0;
		EXPECT_TRUE(exited_with(st, 0)) << st << door.console();
		/* at once: no pause for a screen nobody can read */
		EXPECT_LT(took, 1000u);
		if (k.kind == Kind::FD || k.kind == Kind::STDIO_SOCKET) {
			EXPECT_EQ(fcntl(door.held(), F_GETFL), door.flags_before());
		}
		EXPECT_EQ(node.balance(0), 120);
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, HostLineKind, ::testing::ValuesIn(kinds),
			 [](const ::testing::TestParamInfo<KindRow> &i) { return std::string(i.param.id); });

/* 256 KB at the name prompt: the door keeps a field's worth, holds the
 * rest back and still answers. */
TEST(HostLine, ACallerThatFloodsInput)
{
	for (const KindRow &k : kinds) {
		if (k.kind == Kind::STDIO_PTY || k.kind == Kind::TTY)
			continue;	/* a pty's own buffer throttles the flood */
		SCOPED_TRACE(k.name);
		Node node;
		Door door(k.kind, node, {});
		ASSERT_TRUE(door.connected());
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		door.send(std::string(256 * 1024, 'x'));
		door.send("\r");
		EXPECT_TRUE(door.wait_for("does not have an account", 10000)) << door.got().size();
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	}
}

/* 0xFF is a character (CP437's no-break space) both ways: raw on a
 * plain line, IAC IAC on a telnet one. */
TEST(HostLine, ByteFFBothWays)
{
	struct Case {
		Kind kind;
		std::vector<std::string> args;
		std::string sent, echoed;
	};
	const std::vector<Case> cases = {
		{ Kind::TCP, {}, "a\xff" "b", "a\xff" "b" },
		{ Kind::STDIO_PTY, {}, "a\xff" "b", "a\xff" "b" },
		{ Kind::TCP, { "--telnet" }, "a\xff\xff" "b", "a\xff\xff" "b" },
		/* --telnet: a command from the caller is no text */
		{ Kind::TCP, { "--telnet" }, "x\xff\xfb\x18y", "xy" },
		{ Kind::LISTEN, {}, "a\xff\xff" "b", "a\xff\xff" "b" },
		/* a socket handed over is parsed for telnet: IAC IAC is one byte */
		{ Kind::FD, {}, "c\xff\xff" "d", "c\xff" "d" },
		/* and a lone 0xFF before what is no command is a character */
		{ Kind::FD, {}, "e\xff" "f", "e\xff" "f" },
		/* once the caller has spoken telnet on a socket handed over,
		 * the door's 0xFF goes out doubled there too */
		{ Kind::FD, {}, "\xff\xfb\x18" "c\xff\xff" "d", "c\xff\xff" "d" },
		/* XON and XOFF are the connection's business, not input */
		{ Kind::TCP, {}, "x\x11y\x13z", "xyz" },
		{ Kind::STDIO_PTY, {}, "x\x11y\x13z", "xyz" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.sent);
		Node node;
		Door door(c.kind, node, c.args);
		ASSERT_TRUE(door.connected());
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		door.send(c.sent);
		EXPECT_TRUE(door.wait_for(c.echoed)) << door.got();
	}
}

/* The door's screens are drawn from a cleared screen with the cursor
 * at home, as ANSI.SYS leaves it after ESC [2J; a terminal that only
 * clears (xterm and its kind) is sent home too, on every line. */
TEST(HostLine, ClearScreenSendsTheCursorHome)
{
	for (const KindRow &k : kinds) {
		SCOPED_TRACE(k.name);
		Node node;
		Door door(k.kind, node, {});
		ASSERT_TRUE(door.connected());
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		const std::string &g = door.got();
		size_t clears = 0;
		for (size_t at = g.find("\x1b[2J"); at != std::string::npos; at = g.find("\x1b[2J", at + 1)) {
			clears++;
			EXPECT_EQ(g.substr(at + 4, 3), "\x1b[H");
		}
		EXPECT_GE(clears, 1u) << g;
	}
}

TEST(HostLine, CharacterSets)
{
	struct Case {
		std::vector<std::string> args;
		std::string box, not_there;
	};
	const std::vector<Case> cases = {
		{ {}, "\xdb\xdb\xb2", "\xe2\x96\x88" },
		{ { "--utf8" }, "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x93", "\xdb" },
		{ { "--ascii" }, "###", "\xdb" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "cp437" : c.args[0]);
		Node node;
		Door door(Kind::FD, node, c.args);
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		EXPECT_NE(door.got().find(c.box), std::string::npos) << door.got();
		EXPECT_EQ(door.got().find(c.not_there), std::string::npos);
		if (c.args.size() && c.args[0] == "--utf8") {
			door.send("\xc3\xa9");	/* é is CP437 82h, echoed as UTF-8 */
			EXPECT_TRUE(door.wait_for("\xc3\xa9")) << door.got();
		}
	}
}

/* With no charset given, a terminal that answers the ANSI probe is
 * asked once more, through a character of three UTF-8 bytes put where
 * it reported its cursor; how far the cursor moved says which charset
 * the title screen comes in. */
TEST(HostLine, CharsetFoundByItself)
{
	const std::string again = "\x1b[1;1H\xef\xbd\xa5\x1b[6n";
	const std::string utf8_box = "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x93", cp437_box = "\xdb\xdb\xb2";
	const struct {
		const char *title;
		std::vector<std::string> args;
		const char *first;		/* the answer to the door's probe */
		const char *second;		/* to the line's: null, not asked; "" silent */
		std::string box, not_there;
	} cases[] = {
		{ "a UTF-8 terminal", {}, "\x1b[1;1R", "\x1b[1;2R", utf8_box, "\xdb" },
		{ "a code page 437 terminal", {}, "\x1b[1;1R", "\x1b[1;4R", cp437_box, utf8_box },
		{ "a terminal that moves two", {}, "\x1b[1;1R", "\x1b[1;3R", cp437_box, utf8_box },
		{ "no second answer", {}, "\x1b[1;1R", "", cp437_box, utf8_box },
		{ "no ANSI", {}, "x", nullptr, "", "\xef\xbd\xa5" },
		{ "--utf8 given", { "--utf8" }, "\x1b[1;1R", nullptr, utf8_box, "\xef\xbd\xa5" },
		{ "--ascii given", { "--ascii" }, "\x1b[1;1R", nullptr, "###", "\xef\xbd\xa5" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.title);
		Node node;
		Door door(Kind::FD, node, c.args);
		ASSERT_TRUE(door.wait_for("\x1b[6n")) << door.got();
		door.send(c.first);
		if (c.second) {
			ASSERT_TRUE(door.wait_for(again)) << door.got();
			door.send(c.second);
		}
		ASSERT_TRUE(door.wait_for("Name: ")) << door.got();
		if (!c.box.empty()) {
			EXPECT_NE(door.got().find(c.box), std::string::npos) << door.got();
		}
		EXPECT_EQ(door.got().find(c.not_there), std::string::npos) << door.got();
		if (c.second && *c.second) {
			/* the second report never reaches the door: the first
			 * key typed is the first the name field echoes */
			door.send("Q");
			ASSERT_TRUE(door.wait_for("Q")) << door.got();
			std::string g = door.got();
			EXPECT_EQ(g.substr(g.rfind("Name: ") + 6), "Q");
		}
	}
}

/* DOOR32.SYS of a comm type and a handle. */
std::string
door32(const std::string &type, const std::string &handle)
{
	return type + "\r\n" + handle + "\r\n38400\r\nTest 1.0\r\n1\r\nSam Sysop\r\nSam\r\n10\r\n60\r\n1\r\n1\r\n";
}

/* DOOR32.SYS names the line by its handle. */
TEST(HostLine, Door32Handles)
{
	struct Case {
		const char *title;
		Kind kind;
		std::string type, handle;
		std::vector<std::string> args;
		const char *error;	/* a start-up error: the sysop's and the caller's */
	};
	const std::vector<Case> cases = {
		{ "telnet on the handle", Kind::FD, "2", std::to_string(HANDED_FD), {}, nullptr },
		{ "serial on the handle", Kind::FD, "1", std::to_string(HANDED_FD), {}, nullptr },
		{ "handle 0 is stdio", Kind::STDIO_SOCKET, "2", "0", {}, nullptr },
		{ "handle 1 is stdio", Kind::STDIO_SOCKET, "2", "1", {}, nullptr },
		{ "a closed handle", Kind::STDIO_SOCKET, "2", "77", {}, "DOOR32.SYS names handle 77, which is not open!" },
		{ "a negative one", Kind::STDIO_SOCKET, "2", "-1", {}, "DOOR32.SYS names handle -1, which is not open!" },
		{ "local, but --remote", Kind::STDIO_SOCKET, "0", "0", { "--remote" }, nullptr },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		Node node("DOOR32", door32(c.type, c.handle), "DOOR32.SYS");
		std::vector<std::string> args = c.args;
		Door door(c.kind, node, args, [] { close(77); });
		if (c.error) {
			EXPECT_TRUE(exited_with(door.wait_exit(), 1));
			EXPECT_NE(door.console().find(c.error), std::string::npos) << door.console();
			EXPECT_EQ(door.got(), std::string("\xfe ERROR: ") + c.error + "\r\n");
			continue;
		}
		ASSERT_TRUE(door.to_name_prompt()) << door.got() << door.console();
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
		EXPECT_EQ(door.console(), "");
	}
}

/* A BBS that hands the caller over on standard error as well (inetd,
 * a systemd socket): nothing meant for the sysop reaches the caller. */
TEST(HostLine, ConsoleTextNeverOnTheLine)
{
	struct Case {
		const char *title;
		Kind kind;
		int handle;
		std::function<void()> in_child;
	};
	const std::vector<Case> cases = {
		{ "stdio on 0, 1 and 2", Kind::STDIO_SOCKET, 0, [] { dup2(1, 2); } },
		{ "a handed socket that is standard output too", Kind::FD, HANDED_FD, [] { dup2(HANDED_FD, 1); } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		Node node("DOOR32", door32("2", std::to_string(c.handle)), "DOOR32.SYS");
		Door door(c.kind, node, {}, c.in_child);
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
		EXPECT_EQ(door.got().find("minutecourier"), std::string::npos) << door.got();
		EXPECT_EQ(door.got().find("not open"), std::string::npos) << door.got();
		EXPECT_EQ(door.got().find("\xfe"), std::string::npos) << door.got();
	}
}

/* A drop file the door cannot read: the message is the sysop's, on
 * standard error; the caller who may be on standard I/O gets its one
 * line, in code page 437, before the door exits. */
TEST(HostLine, StartupErrorsReachTheCallerAsOneLine)
{
	Node node("GAP", "COM1:\r\n");
	Door door(Kind::STDIO_SOCKET, node, {});
	int st = door.wait_exit();
	EXPECT_TRUE(exited_with(st, 1)) << st;
	EXPECT_NE(door.console().find("Error reading file"), std::string::npos) << door.console();
	EXPECT_EQ(door.got().compare(0, 22, "\xfe Error reading file: "), 0) << door.got();
	EXPECT_EQ(door.got().find('\n'), door.got().size() - 1) << door.got();
}

/* Headless, stdin on /dev/null, the caller idle at the name prompt:
 * the door blocks instead of spinning. */
TEST(HostLine, IdleAtTheNamePromptCostsNothing)
{
	Node node;
	Door door(Kind::FD, node, {});
	ASSERT_TRUE(door.to_name_prompt());
	long before = door.cpu_ticks();
	usleep(1000 * 1000);
	long used = door.cpu_ticks() - before;
	EXPECT_LE(used, 5) << "ticks of " << sysconf(_SC_CLK_TCK) << " a second";
}

/* Debian's telnet client, driven by expect, calls the door's listen:
 * port: negotiation, character mode, CR from the client as Enter. */
TEST(HostLine, RealTelnetClient)
{
	int st;
	test::run_command("command -v expect && command -v telnet", &st);
	if (st != 0)
		GTEST_SKIP() << "expect or telnet is not installed (scripts/setup.sh installs them)";
	Node node;
	int errp[2];
	ASSERT_EQ(pipe2(errp, O_CLOEXEC), 0);
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(errp[1], 1);
		dup2(errp[1], 2);
		if (chdir(node.dir.path().c_str()) == 0)
			execl(HOST_BINARY, HOST_BINARY, "--com1", "listen:0", "DOOR.CFG", (char *)nullptr);
		_exit(127);
	}
	close(errp[1]);
	std::string err;
	char buf[512];
	ssize_t n;
	while (err.find('\n') == std::string::npos && (n = read(errp[0], buf, sizeof buf)) > 0)
		err.append(buf, (size_t)n);
	size_t at = err.find("telnet 127.0.0.1 ");
	ASSERT_NE(at, std::string::npos) << err;
	std::string port = std::to_string(atoi(err.c_str() + at + 17));
	std::string out = test::run_command("expect -f " + std::string(SOURCE_DIR) + "/tests/data/telnet_transfer.exp " + port, &st);
	EXPECT_EQ(st, 0) << out;
	int ws = -1;
	for (int i = 0; i < 500 && waitpid(pid, &ws, WNOHANG) != pid; i++)
		usleep(10000);
	if (!WIFEXITED(ws)) {
		kill(pid, SIGKILL);
		waitpid(pid, &ws, 0);
	}
	close(errp[0]);
	EXPECT_TRUE(exited_with(ws, 0)) << ws;
	EXPECT_EQ(node.balance(0), 70);
	EXPECT_EQ(node.balance(2), 300);
}

/* A terminal for the sysop (a pty, 25 x 80) whose emulator reads all
 * the time, keeping what it got. The slave stays open to the end: with
 * none open the master reads EIO. */
class SysopPty {
public:
	SysopPty()
	{
		EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
		fcntl(master_, F_SETFD, FD_CLOEXEC);
		struct winsize ws = { 25, 80, 0, 0 };
		ioctl(master_, TIOCSWINSZ, &ws);
		reader_ = std::thread([this] {
			while (!done_) {
				struct pollfd p = { master_, POLLIN, 0 };
				char buf[65536];
				if (poll(&p, 1, 20) <= 0)
					continue;
				ssize_t n = read(master_, buf, sizeof buf);
				if (n <= 0)
					break;
				std::lock_guard<std::mutex> g(mu_);
				got_.append(buf, (size_t)n);
			}
		});
	}
	~SysopPty()
	{
		done_ = true;
		reader_.join();
		close(slave_);
		close(master_);
	}
	int master() const { return master_; }
	int slave() const { return slave_; }
	std::string got()
	{
		std::lock_guard<std::mutex> g(mu_);
		return got_;
	}
	bool sees(const std::string &text)
	{
		for (int i = 0; i < 250; i++) {
			if (got().find(text) != std::string::npos)
				return true;
			usleep(20000);
		}
		return false;
	}

private:
	int master_ = -1, slave_ = -1;
	std::mutex mu_;
	std::string got_;
	std::atomic<bool> done_{ false };
	std::thread reader_;
};

/* The caller on standard I/O, the sysop on his own terminal (the BBS's
 * controlling terminal): the local screen goes there, and none of it
 * nor the door's messages to the caller. */
TEST(HostLine, TheSysopsTerminalApartFromTheLine)
{
	SysopPty sysop;
	Node node("DOOR32", door32("2", "0"), "DOOR32.SYS");	/* the caller on standard I/O */
	int slave = sysop.slave();
	Door door(Kind::STDIO_SOCKET, node, {}, [slave] {
		ioctl(slave, TIOCSCTTY, 0);
		close(slave);
	});
	EXPECT_TRUE(door.to_name_prompt()) << door.got() << door.console();
	EXPECT_TRUE(sysop.sees("\x1b[?1049h")) << sysop.got();	/* painting */
	EXPECT_TRUE(sysop.sees("Sam Sysop")) << sysop.got();		/* the status line */
	EXPECT_EQ(door.got().find("\x1b[?1049h"), std::string::npos);
	EXPECT_EQ(door.got().find("minutecourier"), std::string::npos);
	door.hang_up();
	EXPECT_TRUE(exited_with(door.wait_exit(), 0));
}

/* The door asleep at the name prompt wakes for a caller's byte, and
 * for a sysop's key when it has his terminal (the caller on standard
 * I/O, the sysop on the controlling terminal, as above), each at once:
 * not at the next deadline of its rest. Also with many keys pasted at
 * once, more than the keyboard buffer holds: the rest are read from
 * the terminal once the door takes some. */
TEST(HostLine, AKeyAndALineByteEachWakeTheDoor)
{
	for (bool sysop_terminal : { false, true }) {
		SCOPED_TRACE(sysop_terminal ? "with the sysop's terminal" : "headless");
		SysopPty sysop;
		Node node("DOOR32", door32("2", "0"), "DOOR32.SYS");	/* the caller on standard I/O */
		int slave = sysop.slave();
		Door door(Kind::STDIO_SOCKET, node, {}, [slave, sysop_terminal] {
			if (sysop_terminal)
				ioctl(slave, TIOCSCTTY, 0);
			close(slave);
		});
		ASSERT_TRUE(door.to_name_prompt()) << door.got() << door.console();
		const struct {
			bool sysop;	/* typed at the sysop's keyboard, else the caller's */
			std::string keys, echo;
		} steps[] = {
			{ false, "a", "a" },
			{ true, "b", "b" },
			{ false, "c", "c" },
			{ true, "0123456789ABCDEFGHIJ", "0123456789ABCDEFGHIJ" },
			{ false, "d", "d" },
		};
		for (const auto &st : steps) {
			if (st.sysop && !sysop_terminal)
				continue;
			SCOPED_TRACE(st.keys);
			usleep(300 * 1000);	/* the door asleep in its rest */
			uint64_t t0 = ms_now();
			if (st.sysop)
				ASSERT_EQ(write(sysop.master(), st.keys.data(), st.keys.size()), (ssize_t)st.keys.size());
			else
				door.send(st.keys);
			EXPECT_TRUE(door.wait_for(st.echo, 2000)) << door.got();
			EXPECT_LT(ms_now() - t0, 1000u);
		}
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	}
}

/* A local drop file opens no line: listen: never waits for a caller.
 * Headless, nobody could see the call: a start-up error. */
TEST(HostLine, ALocalCallNeverWaitsForACaller)
{
	Node node("GAP", doorsys("COM0:"));
	Door door(Kind::FD, node, { "--com1", "listen:0" });
	EXPECT_TRUE(exited_with(door.wait_exit(), 1));
	EXPECT_NE(door.console().find("the drop file names COM0"), std::string::npos) << door.console();
	EXPECT_EQ(door.console().find("waiting for a caller"), std::string::npos) << door.console();
}

/* Standard input and output on two terminals (a BBS that hands over
 * one pty for each): both raw during the call, both as found after. */
TEST(HostLine, StdinAndStdoutOnTwoTerminals)
{
	int out_master, out_slave;
	ASSERT_EQ(openpty(&out_master, &out_slave, nullptr, nullptr, nullptr), 0);
	fcntl(out_master, F_SETFD, FD_CLOEXEC);
	struct termios out_before;
	ASSERT_EQ(tcgetattr(out_slave, &out_before), 0);
	Node node;
	Door door(Kind::STDIO_PTY, node, {}, [&] { dup2(out_slave, 1); });
	close(out_slave);
	std::string got;
	for (uint64_t end = ms_now() + 5000; got.find("\x1b[6n") == std::string::npos && ms_now() < end;) {
		struct pollfd p = { out_master, POLLIN, 0 };
		char buf[256];
		ssize_t n = poll(&p, 1, 50) > 0 ? read(out_master, buf, sizeof buf) : 0;
		if (n > 0)
			got.append(buf, (size_t)n);
	}
	ASSERT_NE(got.find("\x1b[6n"), std::string::npos) << got;
	for (int fd : { door.held(), out_master }) {
		struct termios t;
		ASSERT_EQ(tcgetattr(fd, &t), 0);
		EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << (fd == out_master ? "stdout" : "stdin");
		EXPECT_EQ(t.c_oflag & OPOST, 0u) << (fd == out_master ? "stdout" : "stdin");
	}
	kill(door.pid(), SIGTERM);
	door.wait_exit();
	struct termios in_after, out_after;
	ASSERT_EQ(tcgetattr(door.held(), &in_after), 0);
	ASSERT_EQ(tcgetattr(out_master, &out_after), 0);
	EXPECT_EQ(in_after.c_lflag, door.modes_before().c_lflag);
	EXPECT_EQ(out_after.c_lflag, out_before.c_lflag);
	EXPECT_EQ(out_after.c_oflag, out_before.c_oflag);
	close(out_master);
}

/* A signal during the call: the line's modes go back all the same.
 * SIGTERM ends the call as a lost carrier does (status 0, the exit
 * handlers run), and so does SIGINT on a door without a sysop's
 * terminal; the others end the process. */
TEST(HostLine, SignalsPutTheLineBack)
{
	for (int sig : { SIGTERM, SIGINT, SIGQUIT }) {
		SCOPED_TRACE(strsignal(sig));
		Node node;
		Door door(Kind::STDIO_PTY, node, {});
		ASSERT_TRUE(door.to_name_prompt());
		struct termios during;
		ASSERT_EQ(tcgetattr(door.held(), &during), 0);
		EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);	/* raw meanwhile */
		kill(door.pid(), sig);
		int st = door.wait_exit();
		if (sig != SIGQUIT)
			EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
		else
			EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
		struct termios after;
		ASSERT_EQ(tcgetattr(door.held(), &after), 0);
		EXPECT_EQ(after.c_lflag, door.modes_before().c_lflag);
		EXPECT_EQ(after.c_iflag, door.modes_before().c_iflag);
		EXPECT_EQ(fcntl(door.held(), F_GETFL), door.flags_before());
	}
}

/* --comN is the line of the drop file's COM N, for each N, given as
 * two words or as --comN=LINE. */
TEST(HostLine, EachComPortItsLine)
{
	for (int n = 2; n <= 4; n++) {
		SCOPED_TRACE(n);
		Node node("GAP", doorsys("COM" + std::to_string(n) + ":"));
		/* without its --comN, COM N would be standard I/O: nobody there */
		std::string opt = "--com" + std::to_string(n), line = "fd:" + std::to_string(HANDED_FD);
		Door door(Kind::FD, node,
			  n == 3 ? std::vector<std::string>{ opt + "=" + line } : std::vector<std::string>{ opt, line });
		EXPECT_TRUE(door.to_name_prompt()) << door.got() << door.console();
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	}
}

/* --no-dos-nodes reaches the bank's file layer: a DOS node's lock
 * found beside the bank is named to the sysop, who said there is none.
 * Left 2 minutes ago, it is broken either way and the call goes on. */
TEST(HostLine, NoDosNodesReachesTheBank)
{
	for (bool no_dos : { false, true }) {
		SCOPED_TRACE(no_dos ? "--no-dos-nodes" : "DOS nodes");
		Node node;
		node.dir.write("HOURSTOR.LCK/OWNER", "node dos 3\r\n");
		struct timeval tv[2];
		gettimeofday(&tv[0], nullptr);
		tv[0].tv_sec -= 120;
		tv[1] = tv[0];
		for (const char *p : { "/HOURSTOR.LCK/OWNER", "/HOURSTOR.LCK" })
			utimes((node.dir.path() + p).c_str(), tv);
		Door door(Kind::FD, node, no_dos ? std::vector<std::string>{ "--no-dos-nodes" } : std::vector<std::string>{});
		ASSERT_TRUE(door.to_name_prompt()) << door.got() << door.console();
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
		EXPECT_NE(door.console().find("HOURSTOR.LCK: lock older than 60 s broken"), std::string::npos)
			<< door.console();
		EXPECT_EQ(door.console().find("HOURSTOR.LCK: a DOS node uses this bank") != std::string::npos, no_dos)
			<< door.console();
	}
}

TEST(HostLine, BadLineForms)
{
	for (const char *form : { "fd:x", "tcp:nohost", "tcp:h:0", "listen:70000", "tty:dev", "serial" }) {
		SCOPED_TRACE(form);
		Node node;
		Door door(Kind::FD, node, { "--com1", form });
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 2)) << st;
		EXPECT_NE(door.console().find("usage: minutecourier"), std::string::npos) << door.console();
	}
}

/* The forms alone: a device path may hold colons of its own. */
TEST(HostLine, LineForms)
{
	const struct {
		const char *form;
		bool good;
	} cases[] = {
		{ "stdio", true },
		{ "fd:0", true },
		{ "fd:-1", false },
		{ "tcp:127.0.0.1:23", true },
		{ "tcp:[::1]:23", true },
		{ "tcp::23", false },
		{ "listen:0", true },
		{ "listen:", false },
		{ "tty:/dev/ttyS0", true },
		{ "tty:/dev/ttyS0:19200", true },
		{ "tty:/dev/ttyS0:0", false },
		{ "tty:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true },
		{ "tty:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:57600", true },
		{ "tty:", false },
		{ "", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::line_form_error(c.form).empty(), c.good) << c.form;
}

/* A BBS that closed standard output and error before the door: the
 * call runs all the same, and no file the door opens takes their
 * numbers (console text would land in it). */
TEST(HostLine, StandardOutputAndErrorClosed)
{
	Node node;
	Door door(Kind::FD, node, {}, [] {
		close(1);
		close(2);
	});
	ASSERT_TRUE(door.to_name_prompt()) << door.got();
	door.send("bob baker\r");
	ASSERT_TRUE(door.wait_for("Minutes: (0 to 50)")) << door.got();
	door.send("50\r");
	ASSERT_TRUE(door.wait_for("Transfer Successful!")) << door.got();
	for (const std::string &fd : test::open_descriptors(door.pid())) {
		if (fd.compare(0, 2, "1 ") == 0 || fd.compare(0, 2, "2 ") == 0) {
			EXPECT_NE(fd.find("/dev/null"), std::string::npos) << fd;
		}
	}
	door.send(" ");
	EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	EXPECT_EQ(node.dir.read("HOURSTOR.DAT").size() % 83, 0u);
	EXPECT_EQ(node.balance(0), 70);
	EXPECT_EQ(node.balance(2), 300);
}

/* The line's form, and why it could not be had. */
TEST(HostLine, ALineThatCannotOpenIsAStartupError)
{
	/* a port bound and not listening refuses, and nobody else gets it
	 * meanwhile (something on a machine may listen on any fixed one) */
	int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in sa = {};
	socklen_t len = sizeof sa;
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(closed, (struct sockaddr *)&sa, sizeof sa), 0);
	ASSERT_EQ(getsockname(closed, (struct sockaddr *)&sa, &len), 0);
	const std::string tcp = "tcp:127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
	const struct {
		std::string form, says;
	} cases[] = {
		{ "stdio", "COM1 (stdio): standard input or output is closed\n" },
		{ tcp, "COM1 (" + tcp + "): cannot connect to 127.0.0.1 port " + std::to_string(ntohs(sa.sin_port)) +
			       ": Connection refused\n" },
		{ "fd:77", "COM1 (fd:77): descriptor 77 is not open\n" },
		{ "tty:/dev/null", "COM1 (tty:/dev/null): /dev/null: not a serial device\n" },
		{ "tty:/nonexistent/ttyS9", "COM1 (tty:/nonexistent/ttyS9): /nonexistent/ttyS9: No such file or directory\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.form);
		Node node;
		Door door(Kind::FD, node, { "--com1", c.form }, [] { close(0); });
		int st = door.wait_exit();
		EXPECT_TRUE(exited_with(st, 1)) << st;
		EXPECT_NE(door.console().find(c.says), std::string::npos) << door.console();
	}
	close(closed);
}

/* The rate on a tty: line, as the pty's own termios has it during the
 * call: the drop file's rate through the door's FOSSIL code and the
 * driver's decoding (FOSSIL revision 5's table); configuration line 5
 * over it; the sysop's tty:DEVICE:RATE over both. */
TEST(HostLine, TheRateOnATtyLine)
{
	const struct {
		const char *form_rate, *locked, *drop;
		speed_t speed;
	} cases[] = {
		{ "", "0", "300", B300 }, { "", "0", "600", B600 }, { "", "0", "1200", B1200 },
		{ "", "0", "2400", B2400 }, { "", "0", "4800", B4800 }, { "", "0", "9600", B9600 },
		{ "", "0", "19200", B19200 }, { "", "0", "38400", B38400 },
		{ "", "9600", "2400", B9600 },		/* line 5 over the drop file */
		{ ":1200", "9600", "2400", B1200 },	/* the form over both */
		{ ":57600", "0", "2400", B57600 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.form_rate) + " locked " + c.locked + " drop " + c.drop);
		Node node("GAP", doorsys("COM1:", c.drop));
		node.dir.write("DOOR.CFG", "GAP\r\n" + node.dir.path() + "\r\nTest BBS\r\nSysop\r\n" + c.locked +
						   "\r\n\r\n" + node.dir.path() + "\r\n");
		tty_rate = c.form_rate;
		Door door(Kind::TTY, node, {});
		tty_rate = ":38400";
		/* the probe comes after the rate is set */
		ASSERT_TRUE(door.wait_for("\x1b[6n")) << door.got() << door.console();
		struct termios during;
		ASSERT_EQ(tcgetattr(door.held(), &during), 0);
		EXPECT_EQ(cfgetospeed(&during), c.speed);
		EXPECT_EQ(during.c_cflag & HUPCL, 0u);
		EXPECT_EQ(during.c_cflag & (CLOCAL | CRTSCTS), (tcflag_t)(CLOCAL | CRTSCTS));
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	}
}

/* SIGTERM, SIGHUP and SIGINT (no sysop's terminal here) end the door
 * at each of its waits as a lost carrier does: at once, status 0, the
 * BBS's descriptor as it was. */
TEST(HostLine, EverySignalAtEveryWait)
{
	enum Wait { ACCEPT, CONNECT, IDLE };
	const struct {
		Wait wait;
		const char *title;
	} waits[] = {
		{ ACCEPT, "listen: waiting for a caller" },
		{ CONNECT, "tcp: a BBS slow to answer" },
		{ IDLE, "the name prompt" },
	};
	for (const auto &w : waits)
		for (int sig : { SIGTERM, SIGHUP, SIGINT }) {
			SCOPED_TRACE(std::string(w.title) + ", " + strsignal(sig));
			Node node;
			int listener = -1, queued = -1;
			std::vector<std::string> args;
			if (w.wait == ACCEPT)
				args = { "--com1", "listen:0" };
			if (w.wait == CONNECT) {
				/* a backlog of none, taken by one connection nobody
				 * accepts: the next one's SYN goes unanswered */
				struct sockaddr_in sa;
				listener = loopback_listener(0, &sa);
				queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
				ASSERT_EQ(connect(queued, (struct sockaddr *)&sa, sizeof sa), 0);
				args = { "--com1", "tcp:127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) };
			}
			Door door(Kind::FD, node, args);
			if (w.wait == ACCEPT) {
				uint64_t end = ms_now() + 5000;
				while (door.console().find("waiting for a caller") == std::string::npos && ms_now() < end)
					usleep(10000);
				ASSERT_NE(door.console().find("waiting for a caller"), std::string::npos);
			}
			if (w.wait == IDLE) {
				ASSERT_TRUE(door.to_name_prompt()) << door.got();
			}
			EXPECT_EQ(door.wait_exit(300), -1);	/* it waits */
			uint64_t t0 = ms_now();
			kill(door.pid(), sig);
			int st = door.wait_exit(3000);
			EXPECT_TRUE(exited_with(st, 0)) << st << door.console();
			EXPECT_LT(ms_now() - t0, 1500u);
			EXPECT_EQ(fcntl(door.held(), F_GETFL), door.flags_before());
			EXPECT_EQ(node.balance(0), 120);
			EXPECT_EQ(door.console().find("COM1"), std::string::npos) << door.console();
			if (queued >= 0)
				close(queued);
			if (listener >= 0)
				close(listener);
		}
}

/* The keys as today's clients send them, on every kind of line: DEL
 * rubs out; CR LF and CR NUL are one Enter; a lone LF is Enter. */
TEST(HostLine, EnterAndRubOutAsClientsSendThem)
{
	const struct {
		Kind kind;
		std::vector<std::string> args;
		const char *name, *amount;
	} cases[] = {
		{ Kind::FD, {}, "bob bakerX\x7f\r\n", "50\r\n" },
		{ Kind::STDIO_SOCKET, {}, "bob bakerXY\x7f\x7f\r", "50\r" },
		{ Kind::TCP, {}, "bob baker\n", "50\n" },
		{ Kind::STDIO_PTY, {}, "bob bakerX\x7f\r\n", "50\n" },
		{ Kind::TTY, {}, "bob bakerX\x7f\n", "50\r\n" },
		{ Kind::TCP, { "--telnet" }, "bob bakerX\x7f\r\n", "50\r" },
		{ Kind::LISTEN, {}, "bob bakerX\x7f\n", "50\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.name)) + (c.args.empty() ? "" : " --telnet"));
		Node node;
		Door door(c.kind, node, c.args);
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		/* a NUL after a CR is part of that Enter too: it sends as a
		 * string's end here, so on its own */
		door.send(c.name);
		if (std::string(c.name).back() == '\r')
			door.send(std::string(1, '\0'));
		ASSERT_TRUE(door.wait_for("Minutes: (0 to 50)")) << door.got();
		door.send(c.amount);
		ASSERT_TRUE(door.wait_for("Transfer Successful!")) << door.got();
		EXPECT_EQ(node.balance(0), 70);
		EXPECT_EQ(node.balance(2), 300);
		door.hang_up();
		EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	}
}

/* A terminal's key sequences from a socket caller are keys the line
 * prompts pass over: the name is found, the echo has nothing of them,
 * and the caller's screen stays as the door drew it. The charset is
 * given, so the line holds back no report of its own probe: what the
 * caller sends is the door's alone. */
TEST(HostLine, KeySequencesAreNoText)
{
	const struct {
		const char *key, *bytes;
	} seqs[] = {
		{ "Up", "\x1b[A" }, { "Down", "\x1b[B" }, { "Right", "\x1b[C" }, { "Left", "\x1b[D" },
		{ "Home (xterm)", "\x1b[H" }, { "End (xterm)", "\x1b[F" },
		{ "Home (PuTTY)", "\x1b[1~" }, { "End (PuTTY)", "\x1b[4~" },
		{ "Up (SS3)", "\x1bOA" }, { "Left (SS3)", "\x1bOD" },
		{ "Insert", "\x1b[2~" }, { "Delete", "\x1b[3~" }, { "Page Up", "\x1b[5~" }, { "Page Down", "\x1b[6~" },
		{ "F1 (SS3)", "\x1bOP" }, { "F5", "\x1b[15~" }, { "a late cursor report", "\x1b[24;80R" },
	};
	for (const auto &k : seqs) {
		SCOPED_TRACE(k.key);
		Node node;
		Door door(Kind::FD, node, { "--utf8" });
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		size_t from = door.got().size();
		door.send(std::string("bob") + k.bytes + " baker\r");
		ASSERT_TRUE(door.wait_for("Minutes: (0 to 50)")) << door.got();
		door.send(std::string("5") + k.bytes + "0\r");
		ASSERT_TRUE(door.wait_for("Transfer Successful!")) << door.got();
		std::string after = door.got().substr(from);
		EXPECT_EQ(after.compare(0, 11, "bob baker\n\r"), 0) << testing::PrintToString(after);
		EXPECT_NE(after.find("50\n\r"), std::string::npos);
		EXPECT_EQ(after.find(k.bytes), std::string::npos);	/* nothing drawn over */
		EXPECT_EQ(node.balance(0), 70);
		EXPECT_EQ(node.balance(2), 300);
	}
}

/* ESC alone, or before a byte that starts no sequence, is ESC as it
 * was, stored in the line; a sequence split on a slow line is still
 * one key, since the wait after ESC is in the line's terms, and on a
 * fast one the part before the pause is; a hang-up inside one ends
 * the call. */
TEST(HostLine, EscapeAndTheLinesRate)
{
	const struct {
		const char *title, *rate;
		std::vector<std::string> parts;	/* sent with a pause between */
		int pause_ms;
		const char *echo;		/* of a name not found; null: found */
	} cases[] = {
		{ "a lone ESC", "38400", { "bob\x1b", " baker\r" }, 600, "bob\x1b baker\n\r" },
		{ "ESC then a letter", "38400", { "bob\x1bx baker\r" }, 0, "bob\x1bx baker\n\r" },
		{ "300 bit/s: a report split 0.3 s inside", "300", { "bob\x1b[2", "4;80R baker\r" }, 300, nullptr },
		{ "38400 bit/s: the same split 0.6 s", "38400", { "bob\x1b[2", "4;80R baker\r" }, 600,
		  "bob4;80R baker\n\r" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		Node node("GAP", doorsys("COM1:", c.rate));
		Door door(Kind::FD, node, { "--utf8" });
		ASSERT_TRUE(door.to_name_prompt()) << door.got();
		for (size_t i = 0; i < c.parts.size(); i++) {
			if (i)
				usleep(c.pause_ms * 1000);
			door.send(c.parts[i]);
		}
		if (!c.echo) {
			EXPECT_TRUE(door.wait_for("Minutes: (0 to 50)")) << door.got();
		} else {
			EXPECT_TRUE(door.wait_for(c.echo)) << testing::PrintToString(door.got());
			EXPECT_TRUE(door.wait_for("does not have an account"));
		}
	}
	Node node("GAP", doorsys("COM1:", "300"));
	Door door(Kind::FD, node, { "--utf8" });
	ASSERT_TRUE(door.to_name_prompt()) << door.got();
	door.send("bob\x1b[2");
	usleep(100 * 1000);
	uint64_t t0 = ms_now();
	door.hang_up();
	EXPECT_TRUE(exited_with(door.wait_exit(), 0));
	EXPECT_LT(ms_now() - t0, 2000u);
	EXPECT_EQ(node.balance(0), 120);
}

}  // namespace
