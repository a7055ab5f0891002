/*
 * listen:PORT: the door waits on 127.0.0.1:PORT for one caller (a
 * telnet client, to try the door); port 0 takes any free one. The
 * line speaks telnet.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "line.h"

namespace host {

std::unique_ptr<Line>
line_listen(const std::string &port, std::string *err, void (*announce)(const std::string &text))
{
	int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (ls < 0) {
		*err = std::string("cannot make a socket: ") + std::strerror(errno);
		return nullptr;
	}
	int one = 1;
	::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	struct sockaddr_in sa;
	std::memset(&sa, 0, sizeof sa);
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)std::atoi(port.c_str()));
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof sa;
	if (::bind(ls, (struct sockaddr *)&sa, sizeof sa) < 0 || ::listen(ls, 1) < 0 ||
	    ::getsockname(ls, (struct sockaddr *)&sa, &len) < 0) {
		*err = "cannot listen on 127.0.0.1 port " + port + ": " + std::strerror(errno);
		::close(ls);
		return nullptr;
	}
	std::string p = std::to_string(ntohs(sa.sin_port));
	if (announce)
		announce("waiting for a caller on 127.0.0.1 port " + p + ": telnet 127.0.0.1 " + p);
	/* a signal that ends the call ends this wait too */
	int fd = -1, e = 0;
	while (fd < 0) {
		if (line_wait(ls, POLLIN, -1) < 0) {
			e = EINTR;
			break;
		}
		fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
			e = errno;
			break;
		}
	}
	::close(ls);
	if (fd < 0) {
		*err = std::string("no caller: ") + std::strerror(e);
		return nullptr;
	}
	::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return line_make(fd, fd, false, true, true);
}

}  // namespace host
