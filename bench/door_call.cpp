/*
 * door-call: one caller's logon and transfer through a door's command
 * line, timed, for the benches. The command runs with the caller on a
 * socket as its standard input and output (as under inetd); its
 * standard error is left as it is.
 *
 *   door-call NAME MINUTES -- COMMAND [ARG]...
 *
 * The caller's terminal is an ANSI one of code page 437: it answers
 * each cursor position request at once (the first at the top left, the
 * next after the three bytes of the native door's charset probe). The
 * caller gives NAME at the name prompt and MINUTES at the next, and
 * hangs up once he reads "Transfer Successful!". Prints the time from
 * the start of the command to that message ("87.2 ms": the logon and
 * the transfer), then waits for the door to end; exits 1, with the end
 * of what the caller saw, when a step does not come within 10 minutes
 * or the door ends badly.
 */
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

double
now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* The last of what came, control bytes shown as \xNN. */
std::string
shown(const std::string &got)
{
	std::string s;
	for (size_t i = got.size() > 600 ? got.size() - 600 : 0; i < got.size(); i++) {
		unsigned char c = (unsigned char)got[i];
		char hex[8];
		std::snprintf(hex, sizeof hex, "\\x%02x", c);
		s += c >= 0x20 && c < 0x7f ? std::string(1, (char)c) : std::string(hex);
	}
	return s;
}

}  // namespace

int
main(int argc, char **argv)
{
	if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
		std::fprintf(stderr, "usage: door-call NAME MINUTES -- COMMAND [ARG]...\n");
		return 2;
	}
	struct Step {
		const char *wait;
		std::string send;
	} steps[] = {
		{ "Name: ", std::string(argv[1]) + "\r" },
		{ "Minutes: ", std::string(argv[2]) + "\r" },
		{ "Transfer Successful!", "" },	/* and the caller hangs up */
	};
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
		return 1;
	signal(SIGPIPE, SIG_IGN);
	double start = now_ms();
	pid_t pid = fork();
	if (pid == 0) {
		dup2(sv[1], 0);
		dup2(sv[1], 1);
		execvp(argv[4], argv + 4);
		std::perror(argv[4]);
		_exit(127);
	}
	close(sv[1]);
	std::string got;
	size_t from = 0, step = 0, nsteps = sizeof steps / sizeof steps[0];
	size_t asked = 0, answered = 0;
	double took = 0;
	double deadline = start + 600e3;
	/* after the last step, what the door sends until it ends */
	bool open = true;
	while (open) {
		size_t q = got.find("\x1b[6n", asked);
		size_t at = step < nsteps ? got.find(steps[step].wait, from) : std::string::npos;
		std::string s;
		if (q != std::string::npos) {
			asked = q + 4;
			s = answered++ ? "\x1b[1;4R" : "\x1b[1;1R";
		} else if (at != std::string::npos) {
			from = at + std::strlen(steps[step].wait);
			s = steps[step++].send;
			if (step == nsteps) {
				took = now_ms() - start;
				shutdown(sv[0], SHUT_WR);
			}
		}
		if (!s.empty()) {
			if (write(sv[0], s.data(), s.size()) != (ssize_t)s.size())
				break;
			continue;
		}
		struct pollfd p = { sv[0], POLLIN, 0 };
		int left = (int)(deadline - now_ms());
		if (left <= 0 || poll(&p, 1, left) <= 0)
			break;
		char buf[8192];
		ssize_t n = read(sv[0], buf, sizeof buf);
		open = n > 0;
		if (open)
			got.append(buf, (size_t)n);
	}
	if (open)
		kill(pid, SIGTERM);
	int st = 0;
	waitpid(pid, &st, 0);
	if (open || step < nsteps || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
		std::fprintf(stderr, "door-call: %s at \"%s\" (exit status %d); the caller saw: %s\n",
			     open ? "no answer in time" : "the door hung up", step < nsteps ? steps[step].wait : "the end",
			     st, shown(got).c_str());
		return 1;
	}
	std::printf("%.1f ms\n", took);
	return 0;
}
