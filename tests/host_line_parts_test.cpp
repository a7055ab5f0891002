/*
 * The native line's parts in-process. The tty: line on a
 * pseudo-terminal: what the device's own termios says at each rate,
 * whose rate wins, HUPCL, XON/XOFF, and carrier from DCD with the modem
 * lines answered through the line's table of calls (a pseudo-terminal
 * has none of its own). A write held by the caller, ended by a signal.
 * The address listen: waits on. The FOSSIL's flush.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "../host/fossil.h"
#include "../host/line.h"
#include "../sim/oscalls.h"
#include "../sim/scenario.h"

namespace {

/* POSIX termios speeds for the rates a sysop or a drop file names. */
const struct {
	uint32_t rate;
	speed_t speed;
} speeds[] = {
	{ 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 2400, B2400 }, { 4800, B4800 },
	{ 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 },
};

struct Pty {
	int master = -1, slave = -1;
	std::string path;
	Pty()
	{
		EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		path = ttyname(slave);
	}
	~Pty()
	{
		host::line_release_all();
		close(master);
		close(slave);
	}
	speed_t speed() const
	{
		struct termios t = modes();
		return cfgetospeed(&t);
	}
	struct termios modes() const
	{
		struct termios t = {};
		EXPECT_EQ(tcgetattr(slave, &t), 0);
		return t;
	}
	void set_speed(speed_t s)
	{
		struct termios t = modes();
		cfsetspeed(&t, s);
		ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
	}
	/* What the caller's end has, waiting up to `ms`. */
	std::string caller_reads(int ms)
	{
		std::string got;
		struct pollfd p = { master, POLLIN, 0 };
		while (poll(&p, 1, ms) > 0) {
			char buf[256];
			ssize_t n = read(master, buf, sizeof buf);
			if (n <= 0)
				break;
			got.append(buf, (size_t)n);
			ms = 20;
		}
		return got;
	}
};

std::unique_ptr<host::Line>
open_tty(const Pty &p, uint32_t rate)
{
	std::string err;
	auto line = host::line_tty(p.path, rate, &err);
	EXPECT_TRUE(line) << err;
	return line;
}

TEST(HostTty, EveryRateOnTheDevicesTermios)
{
	for (const auto &c : speeds) {
		SCOPED_TRACE(c.rate);
		{
			/* the sysop's rate, from the form */
			Pty p;
			auto line = open_tty(p, c.rate);
			struct termios t = p.modes();
			EXPECT_EQ(cfgetospeed(&t), c.speed);
			EXPECT_EQ(cfgetispeed(&t), c.speed);
		}
		{
			/* the door's, through the driver */
			Pty p;
			p.set_speed(B50);
			auto line = open_tty(p, 0);
			EXPECT_EQ(p.speed(), (speed_t)B50);	/* the BBS's until told */
			line->set_rate(c.rate);
			EXPECT_EQ(p.speed(), c.speed);
		}
	}
}

TEST(HostTty, TheSysopsRateWins)
{
	Pty p;
	auto line = open_tty(p, 2400);
	line->set_rate(9600);
	line->set_rate(38400);
	EXPECT_EQ(p.speed(), (speed_t)B2400);
}

TEST(HostTty, HupclOffWhileHeldAndTheBbsModesBack)
{
	Pty p;
	struct termios bbs = p.modes();
	bbs.c_cflag |= HUPCL;
	cfsetspeed(&bbs, B19200);
	ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &bbs), 0);
	bbs = p.modes();
	ASSERT_NE(bbs.c_cflag & HUPCL, 0u);
	{
		auto line = open_tty(p, 0);
		line->set_rate(2400);
		struct termios held = p.modes();
		EXPECT_EQ(held.c_cflag & HUPCL, 0u);	/* closing drops no DTR */
		EXPECT_NE(held.c_iflag & IXON, 0u);
		host::line_release_all();
	}
	struct termios after = p.modes();
	EXPECT_EQ(after.c_cflag, bbs.c_cflag);
	EXPECT_EQ(after.c_iflag, bbs.c_iflag);
	EXPECT_EQ(after.c_oflag, bbs.c_oflag);
	EXPECT_EQ(after.c_lflag, bbs.c_lflag);
	EXPECT_EQ(cfgetospeed(&after), (speed_t)B19200);
}

/* What the BBS may have left on a serial device: a cooked terminal, a
 * 7E2 line with the receiver off and HUPCL, and everything raw but
 * the modem flags. */
std::vector<struct termios>
modes_a_bbs_leaves()
{
	struct termios cooked = {};
	cooked.c_iflag = ICRNL | IXANY | IXOFF | BRKINT | ISTRIP | INPCK | PARMRK | IGNCR | INLCR;
	cooked.c_oflag = OPOST | ONLCR;
	cooked.c_cflag = CS8 | CREAD | HUPCL;
	cooked.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
	cooked.c_cc[VMIN] = 0;
	cooked.c_cc[VTIME] = 5;
	struct termios seven = cooked;
	seven.c_cflag = CS7 | PARENB | PARODD | CSTOPB | HUPCL;
	struct termios raw = cooked;
	cfmakeraw(&raw);
	raw.c_cflag &= ~(CLOCAL | CRTSCTS | CREAD);
	std::vector<struct termios> all = { cooked, seven, raw };
	for (struct termios &t : all)
		cfsetspeed(&t, B9600);
	return all;
}

/* 8N1, raw, the receiver on, RTS/CTS, the modem lines the door's own
 * (CLOCAL: DCD is watched, never waited for), HUPCL off, the caller's
 * XON/XOFF on output only, a read taking what is there. */
void
expect_held_modes(const struct termios &t)
{
	EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
	for (tcflag_t on : { (tcflag_t)CREAD, (tcflag_t)CLOCAL, (tcflag_t)CRTSCTS })
		EXPECT_NE(t.c_cflag & on, 0u) << std::oct << on;
	for (tcflag_t off : { (tcflag_t)PARENB, (tcflag_t)CSTOPB, (tcflag_t)HUPCL })
		EXPECT_EQ(t.c_cflag & off, 0u) << std::oct << off;
	EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY), 0u)
		<< std::oct << t.c_iflag;
	EXPECT_NE(t.c_iflag & IXON, 0u);
	EXPECT_EQ(t.c_oflag & OPOST, 0u);
	EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
	EXPECT_EQ(t.c_cc[VMIN], 1);
	EXPECT_EQ(t.c_cc[VTIME], 0);
	EXPECT_EQ(t.c_cc[VSTART], 0x11);
	EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

TEST(HostTty, TheWholeSetOfModes)
{
	const char *const left[] = { "cooked", "7E2", "raw" };
	std::vector<struct termios> modes = modes_a_bbs_leaves();
	for (size_t n = 0; n < modes.size(); n++)
		for (uint32_t rate : { 0u, 2400u, 115200u }) {
			const struct termios &found = modes[n];
			SCOPED_TRACE(std::string(left[n]) + ", rate " + std::to_string(rate));
			struct termios t = host::line_tty_modes(found, rate);
			expect_held_modes(t);
			speed_t want = rate == 0 ? B9600 : rate == 2400 ? B2400 : B115200;
			EXPECT_EQ(cfgetospeed(&t), want);
			EXPECT_EQ(cfgetispeed(&t), want);
		}
}

/* What a pseudo-terminal keeps of them (it forces CS8 and CREAD and
 * drops parity) is on the device, read back, while it is held. */
TEST(HostTty, TheModesReadBackFromTheDevice)
{
	Pty p;
	struct termios bbs = p.modes();
	bbs.c_cflag = (bbs.c_cflag | HUPCL | CSTOPB) & ~(CLOCAL | CRTSCTS);
	bbs.c_iflag |= ICRNL | IXANY;
	bbs.c_lflag |= ICANON | ECHO | ISIG;
	bbs.c_oflag |= OPOST;
	ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &bbs), 0);
	bbs = p.modes();
	auto line = open_tty(p, 19200);
	struct termios held = p.modes();
	struct termios want = host::line_tty_modes(bbs, 19200);
	expect_held_modes(held);
	const tcflag_t kept = CLOCAL | CRTSCTS | HUPCL | CSTOPB | CSIZE | CREAD | PARENB;
	EXPECT_EQ(held.c_cflag & kept, want.c_cflag & kept);
	EXPECT_EQ(held.c_iflag, want.c_iflag);
	EXPECT_EQ(held.c_oflag, want.c_oflag);
	EXPECT_EQ(held.c_lflag, want.c_lflag);
	EXPECT_EQ(cfgetospeed(&held), (speed_t)B19200);
	host::line_release_all();	/* as the door's way out: before the close */
	line.reset();
	struct termios after = p.modes();
	EXPECT_EQ(after.c_cflag, bbs.c_cflag);
	EXPECT_EQ(after.c_iflag, bbs.c_iflag);
	EXPECT_EQ(after.c_lflag, bbs.c_lflag);
	EXPECT_EQ(after.c_oflag, bbs.c_oflag);
}

/* Carrier is the connection: the caller's end closed is a lost
 * carrier for reads and writes alike, and for good; nothing waiting is
 * no loss. The BBS's descriptors stay open. */
TEST(HostLinePlain, CarrierIsTheConnection)
{
	const struct {
		const char *title;
		bool close_far, write_first;
		ssize_t read_gives;
		bool carrier;
	} cases[] = {
		{ "nothing waiting", false, false, 0, true },
		{ "the far end closed, read", true, false, -1, false },
		{ "the far end closed, written", true, true, -1, false },
	};
	void (*was)(int) = signal(SIGPIPE, SIG_IGN);	/* as the door has it */
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		auto line = host::line_make(sv[0], sv[0], true, false, false);
		if (c.close_far)
			close(sv[1]);
		uint8_t buf[16];
		if (c.write_first) {
			const uint8_t hi[] = "hi";
			EXPECT_FALSE(line->write(hi, 2));
		} else {
			EXPECT_EQ(line->read(buf, sizeof buf), c.read_gives);
		}
		EXPECT_EQ(line->carrier(), c.carrier);
		if (!c.carrier) {
			EXPECT_EQ(line->read(buf, sizeof buf), -1);	/* for good */
			EXPECT_FALSE(line->write(buf, 1));
		}
		line.reset();
		EXPECT_EQ(fcntl(sv[0], F_GETFD), FD_CLOEXEC) << "the BBS's, still open";
		close(sv[0]);
		if (!c.close_far)
			close(sv[1]);
	}
	signal(SIGPIPE, was);
}

/* A descriptor that is not open: the reason names it. */
TEST(HostLineFd, ADescriptorNotOpenIsNamed)
{
	int fd = dup(0);
	ASSERT_GE(fd, 0);
	close(fd);
	for (const std::string &form : { "fd:" + std::to_string(fd), std::string("fd:1000000") }) {
		SCOPED_TRACE(form);
		std::string err;
		auto line = host::line_open(form, &err, nullptr);
		EXPECT_FALSE(line);
		EXPECT_EQ(err, "descriptor " + form.substr(3) + " is not open");
	}
}

/* The caller's ^S holds the door's output until his ^Q; neither is a
 * key for the door. */
TEST(HostTty, XonXoffIsTheCallersFlowNotKeys)
{
	Pty p;
	auto line = open_tty(p, 9600);
	ASSERT_TRUE(line->honours_xon_xoff());
	ASSERT_EQ(write(p.master, "a\x13", 2), 2);
	struct pollfd in = { line->in_fd(), POLLIN, 0 };
	ASSERT_EQ(poll(&in, 1, 2000), 1);	/* the 'a', so the ^S is taken too */
	/* the write waits for the caller, as a full line does */
	bool written = false;
	std::thread door([&] {
		const uint8_t text[] = "held";
		written = line->write(text, 4);
	});
	EXPECT_EQ(p.caller_reads(100), "");
	ASSERT_EQ(write(p.master, "b\x11" "c", 3), 3);
	EXPECT_EQ(p.caller_reads(1000), "held");
	door.join();
	EXPECT_TRUE(written);
	uint8_t buf[16];
	std::string keys;
	struct pollfd pf = { line->in_fd(), POLLIN, 0 };
	while (poll(&pf, 1, 100) > 0) {
		ssize_t n = line->read(buf, sizeof buf);
		if (n <= 0)
			break;
		keys.append((const char *)buf, (size_t)n);
	}
	EXPECT_EQ(keys, "abc");
}

/* Carrier is DCD (TIOCM_CAR), whatever DSR and CTS say. */
int modem_lines;
int
answer_modem_lines(int fd, unsigned long request, int *arg)
{
	if (request != TIOCMGET)
		return sim::os_calls_real.ioctl(fd, request, arg);
	if (modem_lines < 0) {
		errno = ENOTTY;
		return -1;
	}
	*arg = modem_lines;
	return 0;
}

TEST(HostTty, CarrierIsDcd)
{
	const struct {
		const char *title;
		int lines;	/* TIOCMGET's answer; -1 fails */
		bool carrier;
	} cases[] = {
		{ "DCD, DSR and CTS", TIOCM_CAR | TIOCM_DSR | TIOCM_CTS, true },
		{ "DCD alone", TIOCM_CAR, true },
		{ "DSR and CTS up, DCD down", TIOCM_DSR | TIOCM_CTS, false },
		{ "nothing up", 0, false },
		{ "no modem lines to ask (a pty)", -1, true },
	};
	sim::os_calls.ioctl = answer_modem_lines;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		Pty p;
		modem_lines = TIOCM_CAR;
		auto line = open_tty(p, 0);
		ASSERT_TRUE(line->carrier());
		modem_lines = c.lines;
		line->check_carrier();
		EXPECT_EQ(line->carrier(), c.carrier);
		modem_lines = TIOCM_CAR;
		line->check_carrier();
		EXPECT_EQ(line->carrier(), c.carrier);	/* a hang-up is for good */
	}
	sim::os_calls = sim::os_calls_real;
}

/* A write that waits for a caller who takes nothing ends when a
 * signal ends the call (what the handlers do: the hang-up flag and the
 * wake), not after the three minutes. In a child: the wake is for
 * good. */
TEST(HostLineWait, ASignalEndsAWriteThatWaits)
{
	EXPECT_EXIT(
		{
			int sv[2];
			if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
				_exit(2);
			host::line_wake_init();
			auto line = host::line_make(sv[0], sv[0], true, false, true);
			std::thread later([] {
				usleep(100000);
				host::line_open_now = 1;
				host::line_hangup = 1;
				host::line_wake();
			});
			std::string big(4 << 20, 'x');
			bool ok = line->write((const uint8_t *)big.data(), big.size());
			later.join();
			_exit(!ok && !line->carrier() ? 0 : 3);
		},
		testing::ExitedWithCode(0), "");
}

/* listen: takes callers on 127.0.0.1 alone: anyone else on the
 * network who connected first would be the drop file's user. The
 * socket it waits on, found among this process's descriptors while it
 * waits, is bound there. */
std::vector<std::string> listening_on;
int listen_caller = -1;

void
check_listener(const std::string &text)
{
	size_t at = text.find("port ");
	int port = at == std::string::npos ? 0 : atoi(text.c_str() + at + 5);
	for (int fd = 3; fd < 1024; fd++) {
		struct sockaddr_storage ss;
		socklen_t len = sizeof ss;
		int listening = 0;
		socklen_t ol = sizeof listening;
		if (getsockname(fd, (struct sockaddr *)&ss, &len) != 0 ||
		    getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ol) != 0 || !listening)
			continue;
		char addr[INET6_ADDRSTRLEN] = "";
		if (ss.ss_family == AF_INET) {
			auto *sa = (struct sockaddr_in *)&ss;
			inet_ntop(AF_INET, &sa->sin_addr, addr, sizeof addr);
			if (ntohs(sa->sin_port) != port)
				continue;
		} else if (ss.ss_family == AF_INET6) {
			auto *sa = (struct sockaddr_in6 *)&ss;
			inet_ntop(AF_INET6, &sa->sin6_addr, addr, sizeof addr);
			if (ntohs(sa->sin6_port) != port)
				continue;
		}
		listening_on.push_back(addr);
	}
	struct sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	listen_caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	EXPECT_EQ(connect(listen_caller, (struct sockaddr *)&sa, sizeof sa), 0);
}

TEST(HostLineListen, OnLoopbackAlone)
{
	std::string err;
	listening_on.clear();
	auto line = host::line_listen("0", &err, check_listener);
	ASSERT_TRUE(line) << err;
	EXPECT_EQ(listening_on, std::vector<std::string>{ "127.0.0.1" });
	EXPECT_TRUE(line->speaks_telnet());
	line.reset();
	close(listen_caller);
}

}  // namespace

/* FOSSIL 08h waits until what the driver holds has gone: the bytes
 * the door gave it are on the line when the call returns. */
TEST(HostFossil, FlushWritesOutWhatItHolds)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
	sim::reset_bare();
	host::FossilOptions o;
	o.lines[1] = "fd:" + std::to_string(sv[1]);
	host::fossil_install(o);
	auto int14 = [](uint16_t ax, uint16_t di = 0) {
		PcRegs r{};
		r.ax = ax;
		r.dx = 0;		/* COM1 */
		r.di = di;
		r.cx = 0x8000;		/* no DOOR32.SYS handle */
		pc_int(0x14, &r);
		return r.ax;
	};
	auto on_line = [&] {
		char buf[64];
		ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
		return std::string(buf, n > 0 ? (size_t)n : 0);
	};
	ASSERT_EQ(int14(0x0400, 1), 0x1954);	/* a remote call */
	for (char c : std::string("Bye"))
		EXPECT_EQ(int14((uint16_t)(0x0B00 | (uint8_t)c)), 1);
	EXPECT_EQ(on_line(), "") << "held until the driver is asked";
	int14(0x0800);
	EXPECT_EQ(on_line(), "Bye");
	int14(0x0500);
	close(sv[0]);
	close(sv[1]);
}
