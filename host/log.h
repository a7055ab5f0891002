/*
 * log.h - the system log: where the door's messages go when no
 * console is (under inetd or systemd, standard error is the caller's
 * socket). One sink per program, chosen when it is linked: syslog in
 * the door (log_syslog.cpp), a file in the tests' build of it.
 */
#ifndef HOST_LOG_H
#define HOST_LOG_H

#include <string>

#include "../sim/visible.h"

namespace host {

/* One message, one line, without its line end; `priority` is
 * syslog's (LOG_ERR, LOG_NOTICE). */
void log_write(int priority, const std::string &text);

/* The message as a sink writes it: one record on one line, every
 * control in it shown as \xNN, so that nothing it carries from a file
 * starts a record of its own or reaches a log reader's terminal raw. */
inline std::string
log_record(const std::string &text)
{
	return sim::visible(text);
}

}  // namespace host

#endif
