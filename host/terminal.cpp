/*
 * The sysop's terminal. What a signal handler touches is plain
 * file-static state and async-signal-safe calls only.
 */
#include "terminal.h"

#include "line.h"
#include "../sim/oscalls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

int tty_fd = -1;
struct termios saved;			/* the modes as found on entering */
volatile sig_atomic_t raw_on = 0;	/* our modes are set */
volatile sig_atomic_t alt_on = 0;	/* the alternate screen is up */
volatile sig_atomic_t repaint = 0;	/* resized or continued */
volatile sig_atomic_t reenter = 0;	/* stopped while entered */

/* Auto-wrap is off while painting: a terminal narrower than 80 columns
 * clips the screen instead of scrolling it to pieces. */
const char LEAVE[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
const char ENTER[] = "\x1b[?1049h\x1b[?7l";

void
write_raw(const char *s, size_t n)
{
	while (n > 0) {
		ssize_t w = ::write(tty_fd, s, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return;
		s += w;
		n -= (size_t)w;
	}
}

/* Async-signal-safe. */
void
restore_now()
{
	if (tty_fd < 0)
		return;
	if (alt_on) {
		write_raw(LEAVE, sizeof LEAVE - 1);
		alt_on = 0;
	}
	if (raw_on) {
		::tcsetattr(tty_fd, TCSANOW, &saved);
		raw_on = 0;
	}
}

/* Every way out: the terminal, and the line's descriptors. */
void
restore_all()
{
	restore_now();
	line_restore_all();
}

void
on_fatal(int sig)
{
	int e = errno;

	if (sig == SIGHUP && line_open_now) {
		line_hangup = 1;	/* the caller hung up: the door ends the call */
		return;
	}
	restore_all();
	::signal(sig, SIG_DFL);
	::raise(sig);		/* delivered when the handler returns */
	errno = e;
}

void install(int sig, void (*fn)(int));

void
on_stop(int sig)
{
	int e = errno;
	bool was = alt_on || raw_on;
	sigset_t set;

	restore_now();	/* the line stays raw: the caller is still on it */
	::signal(sig, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, sig);
	::sigprocmask(SIG_UNBLOCK, &set, nullptr);
	::raise(sig);		/* stopped here until continued */
	install(sig, on_stop);
	if (was)
		reenter = 1;
	repaint = 1;
	errno = e;
}

void
on_repaint(int)
{
	repaint = 1;
}

void
install(int sig, void (*fn)(int))
{
	struct sigaction sa;

	std::memset(&sa, 0, sizeof sa);
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;	/* console reads carry on */
	::sigaction(sig, &sa, nullptr);
}

/* Leave alone what the parent asked to ignore (nohup, a background job). */
void
install_unless_ignored(int sig, void (*fn)(int))
{
	struct sigaction old;

	if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
		return;
	install(sig, fn);
}

/* The device behind `fd`; 0 when it is no character device. /dev/tty
 * itself is one device number for every terminal: ask the terminal
 * which it is. */
dev_t
device_of(int fd)
{
	struct stat st;

	if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
		return 0;
#ifdef TIOCGDEV
	unsigned int dev;
	if (::isatty(fd) && ::ioctl(fd, TIOCGDEV, &dev) == 0)
		return makedev(major(dev), minor(dev));
#endif
	return st.st_rdev;
}

}  // namespace

bool
same_open_file(int a, int b)
{
	struct stat sa, sb;

	if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
		return false;
	if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode))
		return device_of(a) != 0 && device_of(a) == device_of(b);
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* The terminal's own device node. /dev/tty is one node for every
 * terminal, so a lock on it would tell no two terminals apart. */
std::string
device_path(dev_t dev)
{
	struct stat st;

	for (int fd : { 0, 1, 2 })
		if (::isatty(fd) && device_of(fd) == dev)
			if (const char *name = ::ttyname(fd))
				if (::stat(name, &st) == 0 && st.st_rdev == dev)
					return name;
	if (major(dev) >= 136 && major(dev) <= 143) {	/* Unix 98 pseudo-terminals */
		std::string pts = "/dev/pts/" + std::to_string((major(dev) - 136) * 256 + minor(dev));
		if (::stat(pts.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev)
			return pts;
	}
	return "";
}

SysopTerminal
sysop_terminal(const std::vector<int> &line_fds, bool stdin_is_line)
{
	SysopTerminal t;

	if (!stdin_is_line && !::isatty(0))
		return t;
	int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return t;
	dev_t tty = device_of(fd);
	for (int l : line_fds)
		if (tty == 0 || device_of(l) == tty) {
			::close(fd);
			return t;
		}
	/* One console per terminal: the first door to lock its node has
	 * it, the others run headless. The lock goes with the door. */
	std::string path = device_path(tty);
	int own = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (own >= 0) {
		::close(fd);
		fd = own;
		if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
			::close(fd);
			t.busy = path;
			return t;
		}
	}
	t.fd = fd;
	return t;
}

bool
on_terminal(int fd, const std::string &path)
{
	struct stat st;

	return fd >= 0 && !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
	       device_of(fd) == st.st_rdev;
}

void
term_init(int fd)
{
	struct termios t;

	tty_fd = fd;
	if (fd < 0 || ::tcgetattr(fd, &t) != 0)
		tty_fd = -1;
}

void
term_install_handlers()
{
	std::atexit(restore_all);
	install_unless_ignored(SIGINT, on_fatal);
	install_unless_ignored(SIGHUP, on_fatal);
	install_unless_ignored(SIGQUIT, on_fatal);
	install(SIGTERM, on_fatal);
	install_unless_ignored(SIGTSTP, on_stop);
	install(SIGWINCH, on_repaint);
	install(SIGCONT, on_repaint);
}

void
term_enter()
{
	struct termios found, raw;

	if (tty_fd < 0 || raw_on || ::tcgetattr(tty_fd, &found) != 0)
		return;
	saved = found;	/* raw_on is clear: no handler reads it meanwhile */
	raw = found;
	raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
	raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
	raw.c_cflag &= ~(CSIZE | PARENB);
	raw.c_cflag |= CS8;
	raw.c_cc[VMIN] = 0;	/* reads after poll() take what is there */
	raw.c_cc[VTIME] = 0;
	/* flags first: a signal in between restores what is unchanged */
	raw_on = 1;
	::tcsetattr(tty_fd, TCSANOW, &raw);
	alt_on = 1;
	write_raw(ENTER, sizeof ENTER - 1);
	reenter = 0;
}

void
term_leave()
{
	restore_now();
}

bool
term_entered()
{
	return alt_on;
}

bool
term_repaint_due()
{
	if (!repaint)
		return false;
	repaint = 0;
	if (reenter)
		term_enter();
	return true;
}

bool
term_write(const std::string &s)
{
	return term_write_fd(tty_fd, s);
}

bool
term_write_fd(int fd, const std::string &s)
{
	const char *p = s.data();
	size_t n = s.size();

	if (fd < 0)
		return false;
	while (n > 0) {
		/* through the table, as the line's writes go */
		ssize_t w = sim::os_calls.write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

}  // namespace host
