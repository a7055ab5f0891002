/*
 * The lock directory beside a file held exclusively (lockdir.h).
 *
 * Whatever is found there may be anyone's, and it is looked at while
 * the bank is held (the signals that end the call wait meanwhile):
 * HOURSTOR.LCK is looked at without following it, and OWNER opened
 * without following it and without waiting (a FIFO would never
 * answer), then read only when it is a regular file of a few dozen
 * bytes. Its text reaches the console made visible.
 */
#include "lockdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "../src/pc/sys.h"
#include "dosfs.h"
#include "machine.h"
#include "oscalls.h"
#include "trust.h"
#include "visible.h"

namespace sim {

constexpr time_t LOCK_STALE_S = 60;	/* no transfer holds the bank this long */
/* A node writes OWNER right after making the directory and removes it
 * right before the directory: one without an OWNER that names someone
 * this long is a node that died, or lost its network, between the
 * two (a cut link does that often: each step is a round trip). */
constexpr time_t LOCK_UNOWNED_S = 5;
/* "node 00001234\r\n" and room to spare: more is no node's */
constexpr ssize_t OWNER_MAX = 64;

static std::string told_of;	/* the lock a DOS node was last found holding, said once */
static std::set<std::string> told;	/* lines said once a run */

static void
say(const std::string &line, bool once = false)
{
	if (once && !told.insert(line).second)
		return;
	pc.edge->console_write(line.data(), line.size());
}

/* Why a file of this kind is no OWNER; null for a regular file. */
static const char *
not_a_lock(mode_t m)
{
	if (S_ISREG(m))
		return nullptr;
	if (S_ISFIFO(m))
		return "a FIFO";
	if (S_ISCHR(m) || S_ISBLK(m))
		return "a device";
	if (S_ISLNK(m))
		return "a link";
	if (S_ISDIR(m))
		return "a directory";
	return "a socket";
}

/* What the lock directory's OWNER is. */
struct Owner {
	bool there = false;	/* something is called OWNER */
	bool read = false;	/* its text was read whole */
	std::string text;	/* without its line end */
	const char *bad = nullptr;	/* why it is no lock: not_a_lock, "too long" */
	bool known = false;	/* st is its own */
	struct stat st;
};

static Owner
read_owner(const std::string &path)
{
	Owner o;
	int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

	if (fd < 0) {
		int e = errno;
		if (e == ENOENT)
			return o;
		/* what it is, from its name: only where the open failed */
		o.known = os_calls.lstat(path.c_str(), &o.st) == 0;
		o.there = o.known || errno != ENOENT;
		if (e == ELOOP)
			o.bad = "a link";
		else if (o.known)
			o.bad = not_a_lock(o.st.st_mode);	/* a socket; a file we may not read is none */
		return o;
	}
	o.there = true;
	o.known = os_calls.fstat(fd, &o.st) == 0;
	if (o.known)
		o.bad = not_a_lock(o.st.st_mode);
	if (o.known && !o.bad && o.st.st_size > OWNER_MAX)
		o.bad = "too long";
	if (o.known && !o.bad) {
		char buf[OWNER_MAX + 1];
		ssize_t got = 0, k = 0;
		/* one byte past the most a node writes tells a file grown since */
		while (got < (ssize_t)sizeof buf &&
		       ((k = os_calls.read(fd, buf + got, sizeof buf - (size_t)got)) > 0 || (k < 0 && errno == EINTR)))
			if (k > 0)
				got += k;
		if (got > OWNER_MAX) {
			o.bad = "too long";
		} else if (k == 0) {
			o.read = true;
			o.text.assign(buf, (size_t)got);
			while (!o.text.empty() && (o.text.back() == '\r' || o.text.back() == '\n'))
				o.text.pop_back();
		}
	}
	os_calls.close(fd);
	return o;
}

/* Removes OWNER (a link or a FIFO itself: nothing behind it is
 * touched) and the directory; true when the directory is gone. */
static bool
break_lock(const std::string &dir)
{
	std::string owner = dir + "/OWNER";

	if (os_calls.unlink(owner.c_str()) != 0 && errno != ENOENT &&
	    ((errno != EISDIR && errno != EPERM) || os_calls.rmdir(owner.c_str()) != 0))
		return false;
	return os_calls.rmdir(dir.c_str()) == 0 || errno == ENOENT;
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
	std::string shown = visible(name);
	size_t slash = file.rfind('/');
	std::string host = (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
	std::string owner = host + "/OWNER";
	for (int round = 0; round < 4; round++) {
		struct stat st;

		if (fs.dos_nodes) {
			if (os_calls.mkdir(host.c_str(), 0755) == 0) {
				std::string line = "node native " + std::to_string(::getpid()) + "\r\n";
				int fd = open_retrying(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
				if (fd >= 0) {
					ssize_t n = os_calls.write(fd, line.data(), line.size());
					(void)n;	/* a lock without OWNER is judged by its directory */
					os_calls.close(fd);
				}
				*held = host;
				return SYS_OK;
			}
			if (errno != EEXIST)
				return SYS_OK;	/* none can be made here, so no DOS node has one either */
		}
		if (os_calls.lstat(host.c_str(), &st) != 0) {
			/* none to keep out (one there all the same is honoured),
			 * or let go meanwhile */
			if (!fs.dos_nodes)
				return SYS_OK;
			if (errno == ENOENT || errno == ENOTDIR)
				continue;
			return SYS_EBUSY;	/* cannot be told: it may be a node's */
		}
		if (!S_ISDIR(st.st_mode)) {
			/* no DOS node can make its lock while the name is
			 * taken, and native nodes keep each other out by the
			 * OFD lock: the bank is used without it */
			say(shown + owned_by(st) + ": not a directory; remove it: until then no DOS node can use the bank\n",
			    true);
			return SYS_OK;
		}
		Owner o = read_owner(owner);
		if (o.bad) {
			bool gone = break_lock(host);
			std::string line = shown + "/OWNER" + (o.known ? owned_by(o.st) : "") + ": " + o.bad +
					   ", not a lock; " + (gone ? "broken" : "remove " + shown) + "\n";
			say(line, !gone);
			if (!gone)
				return SYS_OK;
			continue;
		}
		long age = (long)(::time(nullptr) - (o.known ? o.st.st_mtime : st.st_mtime));
		/* a native node holds the OFD lock for as long as its directory
		 * stands, and the OFD lock is ours: that one died holding it.
		 * An OWNER we may not read is some node's, judged by its age. */
		bool unowned = !o.there || (o.read && o.text.empty());
		bool dead = (o.read && o.text.compare(0, 12, "node native ") == 0) || (unowned && age >= LOCK_UNOWNED_S);
		if (!dead && !fs.dos_nodes && told_of != host) {
			told_of = host;
			say(shown + ": a DOS node uses this bank; run the door without --no-dos-nodes\n");
		}
		if (!dead && age < LOCK_STALE_S)
			return SYS_EBUSY;
		if (!dead)
			say(shown + ": lock older than 60 s broken: " + visible(o.text) + "\n");
		std::string stale = host;
		lockdir_release(&stale);
	}
	return SYS_OK;
}

void
lockdir_reset()
{
	told_of.clear();
	told.clear();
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
