/*
 * stdio: the caller on standard input and output, as BBS software runs
 * a door on a pseudo-terminal it made, or inetd on a socket.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "line.h"

namespace host {

namespace {
bool stdio_closed;	/* 0 or 1 was closed when the door started */
}

void
line_stdio_guard()
{
	for (int fd = 0; fd <= 2; fd++)
		if (::fcntl(fd, F_GETFD) < 0) {
			stdio_closed = stdio_closed || fd < 2;
			/* a closed one would be the next file opened: the bank
			 * would get console text, or pass for the caller */
			int null = ::open("/dev/null", O_RDWR);
			if (null >= 0 && null != fd)
				::close(null);
		}
}

std::unique_ptr<Line>
line_stdio(std::string *err)
{
	struct stat st;

	if (stdio_closed || ::fcntl(0, F_GETFD) < 0 || ::fcntl(1, F_GETFD) < 0) {
		*err = "standard input or output is closed";
		return nullptr;
	}
	/* both as found before either goes raw (often one terminal) */
	line_keep(1, false);
	line_keep(0, true);
	line_keep(1, true);
	bool sock = ::fstat(0, &st) == 0 && S_ISSOCK(st.st_mode);
	return line_make(0, 1, sock, false, false);
}

}  // namespace host
