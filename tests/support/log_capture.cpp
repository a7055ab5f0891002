/*
 * The log sink of the tests' build of the door: each message as one
 * line "PRIORITY TEXT" appended to the file MC_TEST_LOG names, so a
 * test reads what would have gone to syslog, each record formed as the
 * syslog sink forms it.
 */
#include "../../host/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace host {

void
log_write(int priority, const std::string &text)
{
	const char *path = std::getenv("MC_TEST_LOG");
	if (!path)
		return;
	int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	std::string line = std::to_string(priority) + " " + log_record(text) + "\n";
	if (::write(fd, line.data(), line.size()) < 0) {
	}
	::close(fd);
}

}  // namespace host
