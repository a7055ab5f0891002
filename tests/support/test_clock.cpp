/*
 * The tests' clock for the tests' build of the door: when MC_TEST_CLOCK
 * gives a time of day (HH:MM:SS, the seconds may have a fraction), the door's clocks and waits (the
 * table of OS calls) run on a clock of their own that starts then and
 * moves only while the door waits:
 *
 *   poll() with input ready   answers at once, no time passes
 *   poll() with nothing ready time moves on by its timeout, at once
 *   poll() without a timeout  a real wait (for a caller to connect)
 *   nanosleep()               time moves on by what was asked
 *
 * so minutes of an idle door pass in milliseconds. MC_TEST_CLOCK_HOLD
 * names moments (seconds after the start, comma-separated): at each the
 * clock stands until input comes, really waited for, so a test can send
 * a key at a moment of the door's time. MC_TEST_CLOCK_LOG names a file
 * that gets one line per event, times in microseconds after the start:
 *
 *   poll T TIMEOUT_MS READY      each poll()
 *   hold T                       the clock stands at a hold
 *   out T FD TEXT                a write to anything but a regular file,
 *                                its bytes with controls as \xNN
 *   end T                        the program's end
 *
 * A door that polls without a timeout and finds nothing, again and
 * again, spins a core: after SPIN_LIMIT such polls in a row the clock
 * writes "spin T" and ends the program, status 98.
 */
#include "../../sim/oscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t US = 1000000;
constexpr uint64_t MONO_BASE_US = 1000 * US;	/* the monotonic clock at the start */
constexpr unsigned SPIN_LIMIT = 10000;

struct TestClock {
	bool on = false;
	uint64_t us = 0;		/* since the start */
	time_t day_start = 0;		/* local midnight of the start's day */
	uint64_t tod_start_us = 0;	/* the start's time of day */
	std::vector<uint64_t> holds;	/* moments still to stand at */
	int log = -1;
	unsigned zero_polls = 0;	/* in a row, nothing found */
};

TestClock clk;

void
note(const std::string &line)
{
	if (clk.log < 0)
		return;
	std::string s = line + "\n";
	if (::write(clk.log, s.data(), s.size()) < 0) {
	}
}

std::string
at()
{
	return std::to_string(clk.us);
}

int
fake_clock_gettime(clockid_t id, struct timespec *ts)
{
	uint64_t t;

	if (id == CLOCK_REALTIME)
		t = (uint64_t)clk.day_start * US + clk.tod_start_us + clk.us;
	else
		t = MONO_BASE_US + clk.us;
	ts->tv_sec = (time_t)(t / US);
	ts->tv_nsec = (long)(t % US) * 1000;
	return 0;
}

int
fake_poll(struct pollfd *fds, nfds_t n, int timeout_ms)
{
	int r = ::poll(fds, n, 0);

	if (r == 0 && timeout_ms != 0) {
		uint64_t end = timeout_ms < 0 ? UINT64_MAX : clk.us + (uint64_t)timeout_ms * 1000;
		if (!clk.holds.empty() && clk.holds.front() <= end) {
			clk.us = std::max(clk.us, clk.holds.front());
			clk.holds.erase(clk.holds.begin());
			note("hold " + at());
			while ((r = ::poll(fds, n, -1)) < 0 && errno == EINTR)
				;
		} else if (timeout_ms < 0) {
			r = ::poll(fds, n, -1);
		} else {
			clk.us = end;
		}
	}
	note("poll " + at() + " " + std::to_string(timeout_ms) + " " + std::to_string(r));
	if (r == 0 && timeout_ms == 0) {
		if (++clk.zero_polls >= SPIN_LIMIT) {
			note("spin " + at());
			::_exit(98);
		}
	} else {
		clk.zero_polls = 0;
	}
	return r;
}

int
fake_nanosleep(const struct timespec *want, struct timespec *left)
{
	clk.us += (uint64_t)want->tv_sec * US + (uint64_t)want->tv_nsec / 1000;
	if (left)
		*left = {};
	return 0;
}

ssize_t
fake_write(int fd, const void *buf, size_t n)
{
	ssize_t w = sim::os_calls_real.write(fd, buf, n);
	struct stat st;

	if (w > 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
		std::string text;
		char hex[8];
		for (ssize_t i = 0; i < w; i++) {
			unsigned char c = ((const unsigned char *)buf)[i];
			if (c < 0x20 || c >= 0x7F || c == '\\') {
				std::snprintf(hex, sizeof hex, "\\x%02x", c);
				text += hex;
			} else {
				text += (char)c;
			}
		}
		note("out " + at() + " " + std::to_string(fd) + " " + text);
	}
	return w;
}

struct Install {
	Install()
	{
		const char *start = std::getenv("MC_TEST_CLOCK");
		int h, m;
		double s;
		if (!start || std::sscanf(start, "%d:%d:%lf", &h, &m, &s) != 3)
			return;
		clk.on = true;
		clk.tod_start_us = ((uint64_t)h * 3600 + (uint64_t)m * 60) * US + (uint64_t)(s * US);
		/* a day of the local calendar, whatever the zone */
		struct tm day = {};
		day.tm_year = 2027 - 1900;
		day.tm_mon = 0;
		day.tm_mday = 2;
		day.tm_isdst = -1;
		clk.day_start = ::mktime(&day);
		if (const char *holds = std::getenv("MC_TEST_CLOCK_HOLD"))
			for (const char *p = holds; *p;) {
				char *end;
				double v = std::strtod(p, &end);
				if (end == p)
					break;
				clk.holds.push_back((uint64_t)(v * US));
				p = *end == ',' ? end + 1 : end;
			}
		if (const char *path = std::getenv("MC_TEST_CLOCK_LOG"))
			clk.log = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
		sim::os_calls.clock_gettime = fake_clock_gettime;
		sim::os_calls.poll = fake_poll;
		sim::os_calls.nanosleep = fake_nanosleep;
		sim::os_calls.write = fake_write;
	}
	~Install()
	{
		if (clk.on)
			note("end " + at());
	}
};

Install install;

}  // namespace
