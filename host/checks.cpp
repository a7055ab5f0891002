/*
 * What the native machine tells the door of itself for its start-up
 * checks (sys.h): the name a DOS path has here, why a directory cannot
 * be written, why nobody would see a local call, and how a drop file's
 * port 0 becomes a call on a line. The door words the messages; the
 * answers are in code page 437, as the door's console text is.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../sim/dosfs.h"
#include "../src/pc/sys.h"
#include "console.h"
#include "fossil.h"
#include "keys.h"
#include "line.h"

namespace host {

namespace {

/* The real path of `dos` ("" is the current directory): false when
 * its drive is not mapped or a directory on the way is missing. */
bool
resolve(const char *dos, std::string *real)
{
	*real = sim::fs.cwd;
	return !dos[0] || sim::fs.resolve(dos, real) == SYS_OK;
}

}  // namespace

int
HostEdge::real_name(const char *path, std::string *name)
{
	std::string real;
	struct stat st;

	if (!resolve(path, &real) || ::stat(real.c_str(), &st) != 0)
		return SYS_NAMED_NONE;
	*name = utf8_to_cp437(real);
	return S_ISDIR(st.st_mode) ? SYS_NAMED_DIR : SYS_NAMED_FILE;
}

std::string
HostEdge::dir_refusal(const char *path)
{
	std::string real;

	if (resolve(path, &real) && ::access(real.c_str(), W_OK | X_OK) != 0)
		return utf8_to_cp437(std::strerror(errno));
	return "";
}

/* A hang-up while the line was opening ends the call as a lost carrier
 * does: no local call is made of it. */
std::string
HostEdge::local_unseen()
{
	decide(true);
	if (fossil_line_open() || tty_ >= 0 || line_hangup || hangup_signal)
		return "";
	if (!tty_busy_.empty())
		return utf8_to_cp437(tty_busy_) + " is another door's console";
	return ::isatty(0) ? "its terminal is the caller's line" : "standard input is no terminal";
}

bool
HostEdge::port0_line(std::string *how)
{
	*how = "--com0 LINE or --remote";
	return port0_;
}

}  // namespace host
