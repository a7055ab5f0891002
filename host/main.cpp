/*
 * minutecourier: the door on the real terminal.
 *
 *   minutecourier [--drive X=DIR]... [--line-fd N]... CONFIG [ARG2]
 *
 * The door runs on the sim's PC with real edges: the monotonic clock;
 * an idle that blocks in poll() on the sysop's keyboard; the video
 * memory painted on the sysop's terminal; the console on stdio.
 *
 * The console comes first: start-up messages and the local logon's
 * name prompt are read and written in cooked mode on the normal
 * screen. Painting begins at the door's first idle (raw mode, the
 * alternate screen). Console use while painting hands the normal
 * screen back until the next idle; so does a shell run for the sysop.
 *
 * Without a sysop terminal (stdin not a terminal, or the terminal is
 * the caller's line) the door runs headless: no painting, no local
 * keys, no shell.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../sim/dosfs.h"
#include "../sim/machine.h"
#include "../src/app/app.h"
#include "../src/pc/sys.h"
#include "keys.h"
#include "paint.h"
#include "shell.h"
#include "terminal.h"

namespace {

const char usage[] =
	"usage: minutecourier [--drive X=DIR]... [--line-fd N]... CONFIG [ARG2]\n"
	"  --drive X=DIR  DOS drive X: is the directory DIR (C: is / unless given)\n"
	"  --line-fd N    descriptor N is the caller's line; when that is this\n"
	"                 terminal, the door runs headless (no local screen)\n"
	"  CONFIG         the door's configuration file, a DOS path\n"
	"  ARG2           LOCAL for a local logon, or the port's IRQ 0-15\n";

class HostEdge : public sim::Edge {
public:
	void start(int tty)
	{
		tty_ = tty;
		start_ = mono();
	}
	uint64_t now() override { return mono() - start_; }
	void idle(uint64_t until) override;
	void console_write(const char *s, size_t n) override;
	int console_gets(char *buf, int size) override;
	int run_program(const std::string &name) override;
	/* Hand the normal screen back; the next idle paints again. */
	void suspend() { host::term_leave(); }
	void bell() override
	{
		if (tty_ >= 0)
			host::term_write("\a");
	}

private:
	int tty_ = -1;
	uint64_t start_ = 0;
	host::Painter painter_;
	host::KeyDecoder decoder_;
	std::vector<uint16_t> decoded_;
	std::deque<uint16_t> held_;	/* keys the BIOS buffer had no room for */
	uint64_t esc_deadline_ = 0;	/* a partial sequence is a key by then */

	static uint64_t mono()
	{
		struct timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
	}
	void paint();
	void read_keys();
	void deliver();
	void lost_terminal();
};

HostEdge edge;

void
HostEdge::paint()
{
	sim::Machine &pc = sim::pc;
	host::Cursor cur = { pc.cursor_row, pc.cursor_col, !(pc.cursor_start & 0x20) };
	std::string out = painter_.frame(&pc.mem[pc.video_base()], pc.video_mode == 7, cur);

	if (!out.empty() && !host::term_write(out))
		lost_terminal();
}

void
HostEdge::deliver()
{
	for (uint16_t k : decoded_)
		held_.push_back(k);
	decoded_.clear();
	while (!held_.empty() && sim::pc.key_push(held_.front()))
		held_.pop_front();
}

void
HostEdge::read_keys()
{
	unsigned char buf[256];
	ssize_t n;

	do {
		n = ::read(tty_, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno != EAGAIN) {
			lost_terminal();
			return;
		}
		if (n > 0) {
			decoder_.feed(buf, (size_t)n, &decoded_);
			esc_deadline_ = now() + host::ESC_WAIT_US;
		}
	} while (n == (ssize_t)sizeof buf);
}

/* Hung up with SIGHUP ignored: carry on headless rather than spin. */
void
HostEdge::lost_terminal()
{
	host::term_leave();
	tty_ = -1;
}

void
HostEdge::idle(uint64_t until)
{
	uint64_t t = now();

	if (tty_ < 0) {
		if (until > t)
			::poll(nullptr, 0, (int)std::min<uint64_t>((until - t + 999) / 1000, INT_MAX));
		return;
	}
	bool fresh = host::term_repaint_due();
	if (!host::term_entered()) {
		host::term_enter();
		fresh = true;
	}
	if (fresh)
		painter_.invalidate();
	paint();
	if (tty_ < 0)
		return;
	deliver();

	uint64_t wake = until;
	if (decoder_.partial() && esc_deadline_ < wake)
		wake = esc_deadline_;
	int ms = wake > t ? (int)std::min<uint64_t>((wake - t + 999) / 1000, INT_MAX) : 0;
	struct pollfd p = { tty_, POLLIN, 0 };
	/* With keys still held, leave the rest in the terminal until the
	 * door has taken some: polling it now would not block. */
	int ready = ::poll(&p, held_.empty() ? 1 : 0, ms);
	if (ready > 0 && (p.revents & POLLIN))
		read_keys();
	if (ready > 0 && tty_ >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
		lost_terminal();	/* polling it again would not block */
	if (decoder_.partial() && now() >= esc_deadline_)
		decoder_.timeout(&decoded_);
	deliver();
}

void
HostEdge::console_write(const char *s, size_t n)
{
	suspend();
	std::string text = host::cp437_text_to_utf8(s, n);
	std::fwrite(text.data(), 1, text.size(), stdout);
	std::fflush(stdout);
}

int
HostEdge::console_gets(char *buf, int size)
{
	char *line = nullptr;
	size_t cap = 0;

	suspend();
	std::fflush(stdout);
	ssize_t n = ::getline(&line, &cap, stdin);
	if (n < 0) {
		std::free(line);
		return -1;
	}
	std::string s(line, (size_t)n);
	std::free(line);
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	s = host::utf8_to_cp437(s);
	/* A line longer than the door's buffer is cut, not left to become
	 * the next answer. */
	if (size <= 0)
		return -1;
	if (s.size() >= (size_t)size)
		s.resize((size_t)size - 1);
	std::memcpy(buf, s.c_str(), s.size() + 1);
	return 0;
}

/* The sysop's shell, whatever DOS program the door names: on this
 * machine the sysop's own command interpreter stands for COMMAND.COM. */
int
HostEdge::run_program(const std::string &)
{
	if (tty_ < 0)
		return -1;
	suspend();
	std::fflush(stdout);
	std::fflush(stderr);
	return host::run_shell(host::login_shell(), tty_, sim::fs.cwd);
}

/* ---- the command line ---- */

struct Args {
	std::string drives[26];
	std::vector<int> line_fds;
	std::vector<char *> door;	/* argv for the door: program, CONFIG, ARG2 */
};

int
bad_usage(const std::string &why)
{
	std::fprintf(stderr, "minutecourier: %s\n%s", why.c_str(), usage);
	return 2;
}

/* 0 to run the door; -1 when there is nothing to run (--help); or
 * the exit status of a usage error. */
int
parse_args(int argc, char **argv, Args *a)
{
	int i = 1;

	a->drives[2] = "/";
	a->door.push_back(argv[0]);
	for (; i < argc; i++) {
		std::string s = argv[i];
		std::string v;
		if (s == "--") {
			i++;
			break;
		}
		if (s == "--help") {
			std::fputs(usage, stdout);
			return -1;
		}
		if (s.compare(0, 2, "--") != 0)
			break;
		size_t eq = s.find('=');
		std::string name = s.substr(0, eq);
		if (name != "--drive" && name != "--line-fd")
			return bad_usage("unknown option " + s);
		if (eq != std::string::npos)
			v = s.substr(eq + 1);
		else if (i + 1 < argc)
			v = argv[++i];
		else
			return bad_usage(name + " wants a value");
		if (name == "--drive") {
			if (v.size() < 3 || v[1] != '=' || !std::isalpha((unsigned char)v[0]))
				return bad_usage("--drive wants X=DIR, not " + v);
			char real[PATH_MAX];
			struct stat st;
			std::string dir = v.substr(2);
			if (!::realpath(dir.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
				return bad_usage("--drive " + v + ": " + dir + " is not a directory");
			a->drives[std::toupper((unsigned char)v[0]) - 'A'] = real;
		} else {
			char *end;
			long fd = std::strtol(v.c_str(), &end, 10);
			if (v.empty() || *end || fd < 0 || fd > INT_MAX || ::fcntl((int)fd, F_GETFD) < 0)
				return bad_usage("--line-fd " + v + ": not an open descriptor");
			a->line_fds.push_back((int)fd);
		}
	}
	for (; i < argc; i++)
		a->door.push_back(argv[i]);
	a->door.push_back(nullptr);
	return 0;
}

/* Under `root` (a real path): the same directory or one below. */
bool
under(const std::string &path, const std::string &root)
{
	if (root == "/")
		return true;
	return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

/* Nothing of the door's but 0-2 reaches a program it runs. */
void
close_on_exec_all()
{
	DIR *d = ::opendir("/proc/self/fd");

	if (!d) {
		for (int fd = 3; fd < 1024; fd++)
			::fcntl(fd, F_SETFD, FD_CLOEXEC);
		return;
	}
	while (struct dirent *e = ::readdir(d)) {
		int fd = std::atoi(e->d_name);
		if (fd > 2)
			::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
	}
	::closedir(d);
}

}  // namespace

int
main(int argc, char **argv)
{
	Args args;
	int rc = parse_args(argc, argv, &args);
	if (rc)
		return rc < 0 ? 0 : rc;

	char cwd[PATH_MAX];
	if (!::getcwd(cwd, sizeof cwd))
		return bad_usage(std::string("cannot tell the current directory: ") + std::strerror(errno));
	/* C: when the current directory is on it, else the drive whose
	 * root holds it most closely. */
	int cur = -1;
	if (under(cwd, args.drives[2]))
		cur = 2;
	for (int d = 0; d < 26 && cur < 0; d++)
		if (!args.drives[d].empty() && under(cwd, args.drives[d]) &&
		    (cur < 0 || args.drives[d].size() > args.drives[cur].size()))
			cur = d;
	if (cur < 0)
		return bad_usage(std::string("the current directory ") + cwd + " is on no mapped drive");

	close_on_exec_all();
	int tty = host::sysop_terminal(args.line_fds);
	host::term_init(tty);
	edge.start(tty);

	sim::Options opt;
	time_t t = time(nullptr);
	struct tm lt;
	localtime_r(&t, &lt);
	opt.clock_start = t + lt.tm_gmtoff;	/* DOS keeps local time */
	sim::pc.reset(opt, &edge);
	sim::fs.reset();
	for (int d = 0; d < 26; d++)
		sim::fs.drives[d] = args.drives[d];
	sim::fs.cur_drive = cur;
	sim::fs.cwd = cwd;
	sim::fs.unmapped = [](char letter) {
		static bool told[26];
		int d = std::toupper((unsigned char)letter) - 'A';
		if (d < 0 || d >= 26 || told[d])
			return;
		told[d] = true;
		edge.suspend();
		std::fprintf(stderr, "minutecourier: drive %c: is not mapped (use --drive %c=DIR)\n", 'A' + d, 'A' + d);
	};
	sim::reset_door();

	int status;
	try {
		sys_exit(app_main((int)args.door.size() - 1, args.door.data()));
	} catch (const sim::Exit &e) {
		status = e.status;
	} catch (const std::exception &e) {
		host::term_leave();
		std::fprintf(stderr, "minutecourier: %s\n", e.what());
		status = 1;
	} catch (...) {
		host::term_leave();
		std::fprintf(stderr, "minutecourier: stopped by an unexpected failure\n");
		status = 1;
	}
	host::term_leave();
	return status;
}
