/*
 * tty:DEVICE[:RATE]: a serial line. 8N1, RTS/CTS, XON/XOFF honoured on
 * output (the caller's ^S and ^Q stop and start it and never reach the
 * door); carrier from DCD. A device that cannot report its modem lines
 * (a pseudo-terminal) always has carrier.
 *
 * The rate: the sysop's RATE when the form names one (his modem's
 * computer side is locked there); else what the door asks through the
 * FOSSIL (configuration line 5, else the drop file's); else the rate
 * the BBS left. HUPCL is off while the door holds the device, so its
 * close never drops DTR; the BBS's modes come back at exit. The modem
 * lines are asked through sim::os_calls, so that a test can answer
 * them (a pseudo-terminal has none).
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../sim/oscalls.h"
#include "line.h"

namespace host {

namespace {

speed_t
speed_of(uint32_t rate)
{
	static const struct {
		uint32_t rate;
		speed_t speed;
	} speeds[] = {
		{ 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 2400, B2400 }, { 4800, B4800 },
		{ 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 },
		{ 115200, B115200 }, { 230400, B230400 },
	};
	for (const auto &s : speeds)
		if (s.rate == rate)
			return s.speed;
	return 0;
}

class TtyLine : public Line {
public:
	TtyLine(int fd, bool rate_fixed) : rate_fixed_(rate_fixed)
	{
		in_ = out_ = fd;
	}
	~TtyLine() override { ::close(in_); }
	void check_carrier() override
	{
		int m;
		if (!gone_ && sim::os_calls.ioctl(in_, TIOCMGET, &m) == 0 && !(m & TIOCM_CAR))
			lost();
	}
	void set_rate(uint32_t rate) override
	{
		struct termios t;
		speed_t s = speed_of(rate);
		if (!rate_fixed_ && s && ::tcgetattr(in_, &t) == 0) {
			::cfsetspeed(&t, s);
			::tcsetattr(in_, TCSADRAIN, &t);
		}
	}
	bool honours_xon_xoff() const override { return true; }

private:
	bool rate_fixed_;	/* the sysop named the rate */
};

}  // namespace

struct termios
line_tty_modes(struct termios t, uint32_t rate)
{
	::cfmakeraw(&t);
	t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
	t.c_cflag &= ~(PARENB | CSTOPB | HUPCL);
	t.c_iflag |= IXON;
	t.c_iflag &= ~IXANY;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	t.c_cc[VSTART] = 0x11;
	t.c_cc[VSTOP] = 0x13;
	if (speed_of(rate))
		::cfsetspeed(&t, speed_of(rate));
	return t;
}

std::unique_ptr<Line>
line_tty(const std::string &device, uint32_t rate, std::string *err)
{
	/* not waiting for DCD to open: carrier is watched from here on */
	int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	struct termios t;

	if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
		*err = device + ": " + (fd < 0 ? std::strerror(errno) : "not a serial device");
		if (fd >= 0)
			::close(fd);
		return nullptr;
	}
	line_keep(fd, false);
	t = line_tty_modes(t, rate);
	::tcsetattr(fd, TCSANOW, &t);
	std::unique_ptr<Line> line(new TtyLine(fd, rate != 0));
	line->check_carrier();
	return line;
}

}  // namespace host
