/*
 * The door's log sink: syslog, as "minutecourier" with its process id
 * (under systemd the journal files it under the unit's name). syslog
 * passes a record's bytes as they are, and the journal keeps a line
 * end in one: log_record shows them.
 */
#include "log.h"

#include <syslog.h>

namespace host {

void
log_write(int priority, const std::string &text)
{
	static bool opened;

	if (!opened) {
		::openlog("minutecourier", LOG_PID, LOG_USER);
		opened = true;
	}
	::syslog(priority, "%s", log_record(text).c_str());
}

}  // namespace host
