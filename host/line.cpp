/*
 * The line interface: reads and writes that tell a lost carrier, the
 * descriptors' state as found, and the parser of a --comN argument.
 */
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "../sim/oscalls.h"

namespace host {

constexpr int HELD_MS = 180000;

volatile sig_atomic_t line_open_now = 0;
volatile sig_atomic_t line_hangup = 0;

namespace {

int wake[2] = { -1, -1 };

/* What line_restore_all puts back: plain data, read by signal handlers. */
struct Kept {
	int fd;
	int flags;		/* F_GETFL as found */
	bool tty;
	struct termios modes;	/* as found, when tty */
};
Kept kept[4];
volatile sig_atomic_t nkept = 0;

class PlainLine : public Line {
public:
	PlainLine(int in, int out, bool sock, bool telnet, bool owned) : owned_(owned)
	{
		in_ = in;
		out_ = out;
		inherited_socket_ = sock;
		telnet_ = telnet;
		/* a caller who stops reading must not hold a write forever:
		 * a full line is waited for (three minutes at most) in
		 * write(); the BBS's flags as found come back at exit */
		for (int fd : { in, out }) {
			int fl = ::fcntl(fd, F_GETFL);
			if (fl >= 0 && !(fl & O_NONBLOCK))
				::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
		}
	}
	~PlainLine() override
	{
		if (owned_)
			::close(in_);
	}

private:
	bool owned_;
};

/* Raw, no echo; a read after poll() takes what is there. */
void
make_raw(int fd, const struct termios &found)
{
	struct termios t = found;

	::cfmakeraw(&t);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

void
line_wake_init()
{
	if (wake[0] < 0 && ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
		wake[0] = wake[1] = -1;
}

void
line_wake()
{
	int e = errno;
	char b = 1;

	/* one byte is enough, and it is never read: the pipe stays ready */
	if (wake[1] >= 0 && ::write(wake[1], &b, 1) < 0) {
	}
	errno = e;
}

int
line_wake_fd()
{
	return wake[0];
}

int
line_wait(int fd, short events, int timeout_ms)
{
	struct pollfd p[2] = { { fd, events, 0 }, { wake[0], POLLIN, 0 } };

	for (;;) {
		if (line_hangup)
			return -1;
		int r = sim::os_calls.poll(p, wake[0] >= 0 ? 2 : 1, timeout_ms);
		if (r < 0 && errno == EINTR)
			continue;	/* another signal; line_hangup says if it was ours */
		if (r <= 0)
			return r < 0 ? -1 : 0;
		if (p[1].revents)
			return -1;
		return 1;
	}
}

Line::~Line() {}

ssize_t
Line::read(uint8_t *buf, size_t n)
{
	if (gone_)
		return -1;
	for (;;) {
		ssize_t r = sim::os_calls.read(in_, buf, n);
		if (r > 0)
			return r;
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return 0;
		lost();		/* end of file, a reset, EIO */
		return -1;
	}
}

bool
Line::write(const uint8_t *p, size_t n)
{
	while (n > 0 && !gone_) {
		ssize_t w = sim::os_calls.write(out_, p, n);
		if (w > 0) {
			p += w;
			n -= (size_t)w;
			continue;
		}
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			/* the BBS's descriptor may be non-blocking; a caller
			 * who takes nothing for three minutes is gone */
			if (line_wait(out_, POLLOUT, HELD_MS) <= 0)
				lost();
			continue;
		}
		lost();		/* EPIPE, a reset, EIO */
	}
	return !gone_;
}

void
line_keep(int fd, bool raw)
{
	if (nkept >= (sig_atomic_t)(sizeof kept / sizeof kept[0]))
		return;
	for (int i = 0; i < nkept; i++)
		if (kept[i].fd == fd) {
			if (raw && kept[i].tty)
				make_raw(fd, kept[i].modes);
			return;
		}
	Kept &k = kept[nkept];
	k.fd = fd;
	k.flags = ::fcntl(fd, F_GETFL);
	k.tty = ::isatty(fd) && ::tcgetattr(fd, &k.modes) == 0;
	nkept = nkept + 1;
	if (k.tty && raw)
		make_raw(fd, k.modes);
}

void
line_restore_all()
{
	/* last kept first: one terminal kept twice ends as first found;
	 * TCSANOW, since a hung-up line never drains */
	for (int i = nkept - 1; i >= 0; i--) {
		const Kept &k = kept[i];
		if (k.tty)
			::tcsetattr(k.fd, TCSANOW, &k.modes);
		if (k.flags >= 0)
			::fcntl(k.fd, F_SETFL, k.flags);
	}
}

void
line_release_all()
{
	line_restore_all();
	nkept = 0;
}

std::unique_ptr<Line>
line_make(int in, int out, bool inherited_socket, bool telnet, bool owned)
{
	return std::unique_ptr<Line>(new PlainLine(in, out, inherited_socket, telnet, owned));
}

/* ---- a --comN argument ---- */

namespace {

bool
number(const std::string &s, long lo, long hi, long *out)
{
	char *end;
	if (s.empty())
		return false;
	errno = 0;
	long v = std::strtol(s.c_str(), &end, 10);
	if (*end || errno || v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

/* tty:DEVICE[:RATE]: a device path may hold colons itself (the
 * by-path names), so only digits after the last one are a rate. */
void
split_tty(const std::string &rest, std::string *device, std::string *rate)
{
	size_t c = rest.rfind(':');

	*device = rest;
	rate->clear();
	if (c == std::string::npos || c + 1 >= rest.size() ||
	    rest.find_first_not_of("0123456789", c + 1) != std::string::npos)
		return;
	*device = rest.substr(0, c);
	*rate = rest.substr(c + 1);
}

}  // namespace

std::string
line_form_error(const std::string &form)
{
	long n;
	size_t colon = form.find(':');
	std::string kind = form.substr(0, colon);
	std::string rest = colon == std::string::npos ? "" : form.substr(colon + 1);

	if (form == "stdio")
		return "";
	if (kind == "fd")
		return number(rest, 0, 1 << 20, &n) ? "" : "fd:N wants a descriptor number";
	if (kind == "listen")
		return number(rest, 0, 65535, &n) ? "" : "listen:PORT wants a port 0-65535";
	if (kind == "tcp") {
		size_t c = rest.rfind(':');
		if (c == std::string::npos || c == 0 || !number(rest.substr(c + 1), 1, 65535, &n))
			return "tcp:HOST:PORT wants a host and a port 1-65535";
		return "";
	}
	if (kind == "tty") {
		std::string device, rate;
		split_tty(rest, &device, &rate);
		if (device.empty() || device[0] != '/')
			return "tty:DEVICE[:RATE] wants a device path";
		if (!rate.empty() && !number(rate, 1, 4000000, &n))
			return "tty:DEVICE:RATE wants a rate in bits a second";
		return "";
	}
	return "a line is stdio, fd:N, tcp:HOST:PORT, listen:PORT or tty:DEVICE[:RATE]";
}

std::unique_ptr<Line>
line_open(const std::string &form, std::string *err, void (*announce)(const std::string &text))
{
	std::string why = line_form_error(form);
	if (!why.empty()) {
		*err = why;
		return nullptr;
	}
	size_t colon = form.find(':');
	std::string kind = form.substr(0, colon);
	std::string rest = colon == std::string::npos ? "" : form.substr(colon + 1);
	if (kind == "stdio")
		return line_stdio(err);
	if (kind == "fd")
		return line_fd(std::atoi(rest.c_str()), err);
	if (kind == "listen")
		return line_listen(rest, err, announce);
	if (kind == "tcp") {
		size_t c = rest.rfind(':');
		std::string host = rest.substr(0, c);
		if (host.size() > 2 && host.front() == '[' && host.back() == ']')
			host = host.substr(1, host.size() - 2);
		return line_tcp(host, rest.substr(c + 1), err);
	}
	std::string device, given;
	split_tty(rest, &device, &given);
	return line_tty(device, (uint32_t)std::atol(given.c_str()), err);
}

}  // namespace host
