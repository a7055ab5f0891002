/*
 * fd:N: a socket or terminal descriptor the BBS left open for the door
 * (DOOR32.SYS's handle, or the command line's). It stays the BBS's: it
 * is never shut down or closed, and its flags and modes go back.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "line.h"

namespace host {

std::unique_ptr<Line>
line_fd(int fd, std::string *err)
{
	struct stat st;

	if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &st) != 0) {
		*err = "descriptor " + std::to_string(fd) + " is not open";
		return nullptr;
	}
	line_keep(fd, true);
	return line_make(fd, fd, S_ISSOCK(st.st_mode), false, false);
}

}  // namespace host
