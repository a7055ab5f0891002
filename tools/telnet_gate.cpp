/*
 * minutecourier-gate: a telnet front for a DOS node's null modem.
 *
 *   minutecourier-gate [ADDR:]PORT HOST:PORT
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
#include <unistd.h>

namespace {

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
		return -1;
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

}  // namespace

int
main(int argc, char **argv)
{
	std::string lhost, lport, nhost, nport;
	if (argc != 3 || !split(argv[1], &lhost, &lport) || !split(argv[2], &nhost, &nport) || nhost.empty()) {
		fprintf(stderr, "usage: minutecourier-gate [ADDR:]PORT HOST:PORT\n"
				"  takes telnet callers on the first address and passes each call\n"
				"  to the DOSBox null modem (transparent:1) on the second\n");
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
		int node = open_socket(nhost, nport, false);
		if (node < 0) {
			fprintf(stderr, "minutecourier-gate: node %s not answering: %s\n", argv[2], strerror(errno));
			write_all(caller, "This node is not answering, call again later.\r\n");
		} else {
			serve(listener, caller, node);
			close(node);
		}
		close(caller);
	}
}
