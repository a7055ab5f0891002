/*
 * minutecourier: the door on the real terminal.
 *
 *   minutecourier [options] CONFIG [ARG2]
 *
 * The program's entry: the command line (args.cpp), the process made
 * ready (descriptors, signals, the terminal's handlers), the simulated
 * PC with real edges (console.cpp; the FOSSIL driver over the caller's
 * line, fossil.h) and its drives, then the door itself. What the door
 * asks of the machine at start-up is answered in checks.cpp.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "../sim/dosfs.h"
#include "../sim/machine.h"
#include "../sim/oscalls.h"
#include "../src/app/app.h"
#include "../src/pc/sys.h"
#include "args.h"
#include "console.h"
#include "fossil.h"
#include "line.h"
#include "terminal.h"

namespace {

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
	using host::edge;

	host::line_stdio_guard();
	host::Args args;
	int rc = host::parse_args(argc, argv, &args);
	if (rc)
		return rc < 0 ? 0 : rc;

	char cwd[PATH_MAX];
	if (!::getcwd(cwd, sizeof cwd))
		return host::bad_usage(std::string("cannot tell the current directory: ") + std::strerror(errno));
	/* C: when the current directory is on it, else the drive whose
	 * root holds it most closely. */
	bool on_c = under(cwd, args.drives[2]);
	int cur = on_c ? 2 : -1;
	for (int d = 0; d < 26 && !on_c; d++)
		if (!args.drives[d].empty() && under(cwd, args.drives[d]) &&
		    (cur < 0 || args.drives[d].size() > args.drives[cur].size()))
			cur = d;
	if (cur < 0)
		return host::bad_usage(std::string("the current directory ") + cwd + " is on no mapped drive");

	close_on_exec_all();
	::signal(SIGPIPE, SIG_IGN);	/* a closed line is a lost carrier */
	host::term_install_handlers();
	host::install_hangup();
	bool local = args.door.size() > 3 && strcasecmp(args.door[2], "LOCAL") == 0;
	/* standard I/O is the line of any port not given another */
	bool maybe_line = false;
	for (int n = args.port0 ? 0 : 1; n <= 4 && !local; n++)
		if (args.fossil.lines[n].empty() || args.fossil.lines[n] == "stdio")
			maybe_line = true;
	edge.start(local, maybe_line, args.line_fds, args.fossil.charset, args.port0);

	sim::Options opt;
	struct timespec now;
	sim::os_calls.clock_gettime(CLOCK_REALTIME, &now);
	time_t t = now.tv_sec;
	struct tm lt;
	localtime_r(&t, &lt);
	opt.clock_start = t + lt.tm_gmtoff;	/* DOS keeps local time */
	opt.rest = true;	/* an idle door sleeps until its next deadline */
	sim::pc.reset(opt, &edge);
	/* the time of day to the microsecond, not from its whole second:
	 * the door's seconds and minutes turn with the real clock's */
	sim::pc.start_tod_us += (uint64_t)now.tv_nsec / 1000;
	args.fossil.say = [](const std::string &text) { edge.say(text); };
	host::fossil_install(args.fossil);
	sim::fs.reset();
	for (int d = 0; d < 26; d++)
		sim::fs.drives[d] = args.drives[d];
	sim::fs.cur_drive = cur;
	sim::fs.cwd = cwd;
	sim::fs.dos_nodes = args.dos_nodes;
	sim::fs.unmapped = [](char letter) {
		static bool told[26];
		int d = std::toupper((unsigned char)letter) - 'A';
		if (d < 0 || d >= 26 || told[d])
			return;
		told[d] = true;
		edge.say(std::string("drive ") + (char)('A' + d) + ": is not mapped (use --drive " + (char)('A' + d) +
			 "=DIR)");
	};
	sim::reset_door();

	int status;
	try {
		sys_exit(app_main((int)args.door.size() - 1, args.door.data()));
	} catch (const sim::Exit &e) {
		status = e.status;
	} catch (const std::exception &e) {
		edge.say(e.what());
		status = 1;
	} catch (...) {
		edge.say("stopped by an unexpected failure");
		status = 1;
	}
	edge.end_log();
	host::fossil_shutdown();
	host::term_leave();
	return status;
}
