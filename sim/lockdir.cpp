/*
 * The lock directory beside a file held exclusively (lockdir.h).
 */
#include "lockdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "../src/pc/sys.h"
#include "dosfs.h"
#include "machine.h"

namespace sim {

constexpr time_t LOCK_STALE_S = 60;	/* no transfer holds the bank this long */
/* A node writes OWNER right after making the directory and removes it
 * right before the directory: one without an OWNER that names someone
 * this long is a node that died, or lost its network, between the
 * two (a cut link does that often: each step is a round trip). */
constexpr time_t LOCK_UNOWNED_S = 5;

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
lockdir_take(const char *dos, std::string *held)
{
	std::string name = dos, host;
	size_t dot = name.find_last_of(".\\/:");

	held->clear();
	if (dot == std::string::npos || name[dot] != '.')
		dot = name.size();
	name = name.substr(0, dot) + ".LCK";
	if (fs.resolve(name, &host) != SYS_OK)
		return SYS_OK;
	std::string owner = host + "/OWNER";
	for (int round = 0; round < 4; round++) {
		if (::mkdir(host.c_str(), 0755) == 0) {
			std::string line = "node native " + std::to_string(::getpid()) + "\r\n";
			int fd = ::open(owner.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			if (fd >= 0) {
				ssize_t n = ::write(fd, line.data(), line.size());
				(void)n;	/* a lock without OWNER is judged by its directory */
				::close(fd);
			}
			*held = host;
			return SYS_OK;
		}
		if (errno != EEXIST)
			return SYS_OK;	/* none can be made here, so no DOS node has one either */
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
	::unlink((*held + "/OWNER").c_str());
	::rmdir(held->c_str());
	held->clear();
}

}  // namespace sim
