/*
 * tcp:HOST:PORT: the door calls back to a port the BBS listens on for
 * it and finds the caller there.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line.h"

namespace host {

std::unique_ptr<Line>
line_tcp(const std::string &host, const std::string &port, std::string *err)
{
	struct addrinfo hints, *res = nullptr;

	std::memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
	if (rc != 0) {
		*err = host + ": " + ::gai_strerror(rc);
		return nullptr;
	}
	int fd = -1, e = 0;
	bool ended = false;
	for (struct addrinfo *a = res; a && fd < 0 && !ended; a = a->ai_next) {
		fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
		if (fd < 0) {
			e = errno;
			continue;
		}
		/* a BBS slow to answer is waited for, but a signal that
		 * ends the call ends the wait */
		rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
		if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
			socklen_t len = sizeof e;
			if (line_wait(fd, POLLOUT, -1) < 0) {
				e = EINTR;
				ended = true;
			} else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0) {
				rc = 0;
			}
		} else if (rc < 0) {
			e = errno;
		}
		if (rc < 0) {
			::close(fd);
			fd = -1;
		}
	}
	::freeaddrinfo(res);
	if (fd < 0) {
		*err = "cannot connect to " + host + " port " + port + ": " + std::strerror(e);
		return nullptr;
	}
	int one = 1;
	/* the door gathers its own output: no further delay for an echo */
	::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return line_make(fd, fd, false, false, true);
}

}  // namespace host
