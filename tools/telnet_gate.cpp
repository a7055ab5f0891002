/*
 * minutecourier-gate: a telnet front for a DOS node's null modem.
 *
 *   minutecourier-gate [ADDR:]PORT HOST:PORT [-- COMMAND [ARG...]]
 *
 * Takes callers on the first address and speaks telnet with them: it
 * offers ECHO and SGA, so a plain telnet client (which negotiates
 * nothing unasked on a port other than 23) and PuTTY go to character
 * mode with the door's echo, and it answers and strips every command
 * the client sends. For each call it connects to the second address,
 * a DOSBox null modem listening in transparent mode, and passes the
 * data both ways. DOSBox's own telnet mode does not serve: it refuses
 * ECHO, so the client echoes every key a second time.
 *
 * One call at a time, as a node has one line; a caller who finds it
 * busy is told so. Either end hanging up ends the call.
 *
 * DOSBox's null modem takes one connection per start of DOSBox, and
 * what the door sends before the caller is connected is lost. With a
 * COMMAND (the node's DOSBox, whose autoexec runs the door and exits)
 * the gate starts it for each call, connects as soon as it listens and
 * waits for it to exit after the call. A hang-up drops DCD and the door
 * ends by itself, but a caller gone before the door had the line leaves
 * it waiting to its idle limit: so a COMMAND still running GRACE
 * seconds after the call is ended.
 */
#include "../host/telnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int START_WAIT = 30;	/* seconds for the COMMAND's node to listen */
const int GRACE = 10;		/* seconds for it to exit after a call */

const char usage[] =
	"usage: minutecourier-gate [ADDR:]PORT HOST:PORT [-- COMMAND [ARG...]]\n"
	"  takes telnet callers on the first address and passes each call\n"
	"  to the DOSBox null modem (transparent:1) on the second; with a\n"
	"  COMMAND (the node's DOSBox, run without a shell) it starts that for\n"
	"  each call and waits for it to exit after the call\n";

bool
write_all(int fd, const std::string &s)
{
	size_t done = 0;
	while (done < s.size()) {
		ssize_t n = write(fd, s.data() + done, s.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

/* "HOST:PORT" or "PORT" (HOST empty) into its parts. */
bool
split(const char *arg, std::string *host, std::string *port)
{
	const char *colon = strrchr(arg, ':');
	*host = colon ? std::string(arg, (size_t)(colon - arg)) : "";
	*port = colon ? colon + 1 : arg;
	return !port->empty() && port->find_first_not_of("0123456789") == std::string::npos;
}

int
open_socket(const std::string &host, const std::string &port, bool listening)
{
	addrinfo hints = {}, *res;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = listening ? AI_PASSIVE : 0;
	int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
	if (rc) {
		fprintf(stderr, "minutecourier-gate: %s:%s: %s\n", host.c_str(), port.c_str(), gai_strerror(rc));
		return -2;	/* no use trying again */
	}
	int fd = -1, err = 0;
	for (addrinfo *a = res; a && fd < 0; a = a->ai_next) {
		fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
		if (fd < 0) {
			err = errno;
			continue;
		}
		int one = 1;
		bool ok = listening
			? setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
			  bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0
			: connect(fd, a->ai_addr, a->ai_addrlen) == 0;
		if (!ok) {
			err = errno;
			close(fd);
			fd = -1;
		}
	}
	freeaddrinfo(res);
	errno = err;	/* the last attempt's reason, for the message */
	return fd;
}

/* One call: the caller on `caller`, the node on `node`, until either
 * hangs up. Callers arriving meanwhile on `listener` are turned away. */
void
serve(int listener, int caller, int node)
{
	host::Telnet telnet;
	std::string reply;
	telnet.start(&reply);
	if (!write_all(caller, reply))
		return;
	for (;;) {
		pollfd p[3] = { { caller, POLLIN, 0 }, { node, POLLIN, 0 }, { listener, POLLIN, 0 } };
		if (poll(p, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		uint8_t buf[4096];
		if (p[0].revents) {
			ssize_t n = read(caller, buf, sizeof buf);
			if (n <= 0)
				return;
			std::string data;
			reply.clear();
			telnet.feed(buf, (size_t)n, &data, &reply);
			if (!write_all(caller, reply) || !write_all(node, data))
				return;
		}
		if (p[1].revents) {
			ssize_t n = read(node, buf, sizeof buf);
			if (n <= 0)
				return;
			std::string out;
			telnet.escape(buf, (size_t)n, &out);
			if (!write_all(caller, out))
				return;
		}
		if (p[2].revents) {
			int other = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			if (other >= 0) {
				write_all(other, "This node is busy, call again later.\r\n");
				close(other);
			}
		}
	}
}

/* "exited with status N" or "killed by signal N", for a message. */
std::string
ending(int status)
{
	char s[48];
	if (WIFEXITED(status))
		snprintf(s, sizeof s, "exited with status %d", WEXITSTATUS(status));
	else
		snprintf(s, sizeof s, "killed by signal %d", WTERMSIG(status));
	return s;
}

/* Starts the node's COMMAND for a call: its pid, or -1. */
pid_t
start(char **cmd)
{
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGPIPE, SIG_DFL);	/* an ignored signal stays ignored across exec */
		execvp(cmd[0], cmd);
		fprintf(stderr, "minutecourier-gate: %s: %s\n", cmd[0], strerror(errno));
		_exit(127);
	}
	if (pid < 0)
		fprintf(stderr, "minutecourier-gate: cannot start %s: %s\n", cmd[0], strerror(errno));
	return pid;
}

/* Connects to the node. With a COMMAND starting (*pid) it is tried
 * again until it listens, the COMMAND exits (*pid becomes 0) or
 * START_WAIT seconds have passed. */
int
reach(const std::string &host, const std::string &port, const char *addr, pid_t *pid, const char *name)
{
	for (int tries = *pid ? START_WAIT * 10 : 1;; tries--) {
		int fd = open_socket(host, port, false);
		if (fd != -1)
			return fd;
		int err = errno, status;
		if (*pid && waitpid(*pid, &status, WNOHANG) == *pid) {
			*pid = 0;
			fprintf(stderr, "minutecourier-gate: node %s not answering: %s %s\n", addr, name,
				ending(status).c_str());
			return -1;
		}
		if (tries == 1) {
			if (*pid)
				fprintf(stderr, "minutecourier-gate: node %s not answering after %d s: %s\n", addr,
					START_WAIT, strerror(err));
			else
				fprintf(stderr, "minutecourier-gate: node %s not answering: %s\n", addr, strerror(err));
			return -1;
		}
		poll(nullptr, 0, 100);
	}
}

/* Waits up to `secs` seconds for pid to exit; its status, or -1. */
int
wait_for(pid_t pid, int secs)
{
	for (int i = secs * 10; i >= 0; i--) {
		int status;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return status;
		if (r < 0)
			return -1;
		if (i)
			poll(nullptr, 0, 100);
	}
	return -1;
}

/* The call is over: the COMMAND should exit by itself within grace
 * seconds; one that runs on is ended. */
void
finish(pid_t pid, const char *name, int grace)
{
	int status = wait_for(pid, grace);
	if (status == -1) {
		if (grace)
			fprintf(stderr, "minutecourier-gate: %s still running %d s after the call: ending it\n", name, grace);
		else
			fprintf(stderr, "minutecourier-gate: ending %s\n", name);
		kill(pid, SIGTERM);
		status = wait_for(pid, 5);
		if (status == -1) {
			fprintf(stderr, "minutecourier-gate: %s ignored SIGTERM: killing it\n", name);
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		return;
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status))
		fprintf(stderr, "minutecourier-gate: %s %s\n", name, ending(status).c_str());
}

}  // namespace

int
main(int argc, char **argv)
{
	std::string lhost, lport, nhost, nport;
	if (argc == 2 && !strcmp(argv[1], "--help")) {
		fputs(usage, stdout);
		return 0;
	}
	char **cmd = argc >= 5 && !strcmp(argv[3], "--") ? argv + 4 : nullptr;
	if ((argc != 3 && !cmd) || !split(argv[1], &lhost, &lport) || !split(argv[2], &nhost, &nport) ||
	    nhost.empty()) {
		fputs(usage, stderr);
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);
	int listener = open_socket(lhost, lport, true);
	if (listener < 0) {
		fprintf(stderr, "minutecourier-gate: cannot listen on %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	for (;;) {
		int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		if (caller < 0) {
			if (errno == EINTR || errno == ECONNABORTED)
				continue;
			fprintf(stderr, "minutecourier-gate: accept: %s\n", strerror(errno));
			return 1;
		}
		pid_t pid = cmd ? start(cmd) : 0;
		int node = pid < 0 ? -1 : reach(nhost, nport, argv[2], &pid, cmd ? cmd[0] : "");
		if (node < 0) {
			write_all(caller, "This node is not answering, call again later.\r\n");
		} else {
			serve(listener, caller, node);
			close(node);
		}
		close(caller);
		if (pid > 0)
			finish(pid, cmd[0], node < 0 ? 0 : GRACE);
	}
}
