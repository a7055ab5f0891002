/*
 * The lock directory beside a file held exclusively (lockdir.h).
 */
#include "lockdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "../src/pc/sys.h"
#include "dosfs.h"
#include "machine.h"
#include "oscalls.h"

namespace sim {

constexpr time_t LOCK_STALE_S = 60;	/* no transfer holds the bank this long */
/* A node writes OWNER right after making the directory and removes it
 * right before the directory: one without an OWNER that names someone
 * this long is a node that died, or lost its network, between the
 * two (a cut link does that often: each step is a round trip). */
constexpr time_t LOCK_UNOWNED_S = 5;

static std::string told_of;	/* the lock a DOS node was last found holding, said once */

/* Seconds since path was written; -1 when it is not there. */
static long
age_of(const std::string &path)
{
	struct stat st;

	if (::stat(path.c_str(), &st) != 0)
		return -1;
	return (long)(::time(nullptr) - st.st_mtime);
}

int
lockdir_take(const char *dos, const std::string &file, std::string *held)
{
	std::string name = dos;
	size_t base = name.find_last_of("\\/:");

	held->clear();
	/* the file's own name in DOS's capitals, as the DOS program makes
	 * it, in the directory the open found the file in: no lookup
	 * without regard to case, which costs a network file system three
	 * round trips on every open */
	if (base != std::string::npos)
		name = name.substr(base + 1);
	size_t dot = name.rfind('.');
	if (dot != std::string::npos)
		name.resize(dot);
	for (char &c : name)
		c = (char)std::toupper((unsigned char)c);
	name += ".LCK";
	size_t slash = file.rfind('/');
	std::string host = (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
	std::string owner = host + "/OWNER";
	for (int round = 0; round < 4; round++) {
		struct stat st;

		if (!fs.dos_nodes) {
			/* none to keep out; one there all the same is honoured */
			if (os_calls.stat(host.c_str(), &st) != 0)
				return SYS_OK;
		} else if (os_calls.mkdir(host.c_str(), 0755) == 0) {
			std::string line = "node native " + std::to_string(::getpid()) + "\r\n";
			int fd = open_retrying(owner.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
			if (fd >= 0) {
				ssize_t n = os_calls.write(fd, line.data(), line.size());
				(void)n;	/* a lock without OWNER is judged by its directory */
				os_calls.close(fd);
			}
			*held = host;
			return SYS_OK;
		} else if (errno != EEXIST) {
			return SYS_OK;	/* none can be made here, so no DOS node has one either */
		}
		long age = age_of(owner);
		if (age < 0)
			age = age_of(host);
		if (age < 0)
			continue;	/* let go meanwhile */
		std::string said;
		std::getline(std::ifstream(owner), said);
		while (!said.empty() && (said.back() == '\r' || said.back() == '\n'))
			said.pop_back();
		/* a native node holds the OFD lock for as long as its directory
		 * stands, and the OFD lock is ours: that one died holding it */
		bool dead = said.compare(0, 12, "node native ") == 0 || (said.empty() && age >= LOCK_UNOWNED_S);
		if (!dead && !fs.dos_nodes && told_of != host) {
			told_of = host;
			std::string line = name + ": a DOS node uses this bank; run the door without --no-dos-nodes\n";
			pc.edge->console_write(line.data(), line.size());
		}
		if (!dead && age < LOCK_STALE_S)
			return SYS_EBUSY;
		if (!dead) {
			std::string line = name + ": lock older than 60 s broken: " + said + "\n";
			pc.edge->console_write(line.data(), line.size());
		}
		std::string stale = host;
		lockdir_release(&stale);
	}
	return SYS_OK;
}

void
lockdir_release(std::string *held)
{
	if (held->empty())
		return;
	os_calls.unlink((*held + "/OWNER").c_str());
	os_calls.rmdir(held->c_str());
	held->clear();
}

}  // namespace sim
