/*
 * sys.h over the machine: files through DosFs with share-mode locks,
 * time from the Edge's clock, exit through the machine's handlers.
 *
 * Each sys_* goes through sys_table, so a test can replace one entry;
 * each call of the operating system goes through os_calls, so a test
 * can fail it under the entries. An error is passed on as an error:
 * a failed read is -1, never the end of the file; EINTR is retried,
 * a short read or write continued.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dirsync.h"
#include "dosfs.h"
#include "lockdir.h"
#include "links.h"
#include "machine.h"
#include "oscalls.h"
#include "systable.h"
#include "trust.h"
#include "uncached.h"
#include "visible.h"

namespace sim {

/* ---- files ---- */

struct File {
	int fd = -1;
	bool text = false;
	bool eof = false;
	bool append = false;
	bool ended = false;		/* a ^Z ended the text */
	bool exclusive = false;		/* holds SYS_DENY_RW */
	bool created = false;		/* this open made the file: its directory entry is new */
	std::string host;		/* where it is, for the directory's sync */
	std::string lockdir;		/* the lock directory held beside it (lockdir.h) */
	bool remote = false;		/* on a file system other machines share */
	bool dirty = false;		/* written since its last sync */
	std::string buf;		/* read-ahead */
	size_t pos = 0;
	/* NOTE: what the descriptor already told, so no call asks again */
	int how = 0;			/* the open's flags */
	int share = 0;			/* the share asked, SYS_KEEP among it */
	struct stat st = {};		/* the file as the open (or its lock) found it */
	off_t at = 0;			/* where the descriptor stands, -1 not known */
	off_t size = -1;		/* its size under the lock or at the open, -1 not known */
	bool failed = false;		/* a call on it failed: not kept (a link lost may leave it bad) */
};

/* A SYS_KEEP file let go of: the descriptor, unlocked, for the next
 * open of the same path, flags and share. */
struct Kept {
	std::string host;
	int how = 0;
	int share = 0;
	bool text = false;
	bool remote = false;
	int fd = -1;
	struct stat st = {};
	off_t at = 0;
};

constexpr size_t KEPT_MAX = 4;	/* the bank, its journal, HOURSTOR.CFG, and one to spare */
static std::vector<Kept> kept;

static std::vector<std::unique_ptr<File>> files;
/* Whether the file call that failed last met a loss that passes
 * (errno_lost, sys_lost). */
static bool lost_last;

/* While a shared file is held exclusively, SIGTERM, SIGHUP and SIGINT wait:
 * an update that has begun is finished, and the hold let go, first. */
static int exclusive_held;
static sigset_t mask_before_hold;

static void
hold_begin()
{
	if (exclusive_held++ == 0) {
		sigset_t set;

		sigemptyset(&set);
		sigaddset(&set, SIGTERM);
		sigaddset(&set, SIGHUP);
		sigaddset(&set, SIGINT);
		::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
	}
}

static void
hold_end()
{
	if (exclusive_held > 0 && --exclusive_held == 0)
		::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

/* Kill points, for tests of a process that dies: before, half-way
 * through and after each file write, before and after each sync and
 * remove. At the chosen one the process kills itself outright. */
static long kill_at, kill_seen;

void
set_kill_point(long n)
{
	kill_at = n;
	kill_seen = 0;
}

static void
kill_point()
{
	if (kill_at > 0 && ++kill_seen == kill_at)
		::raise(SIGKILL);
}

static File *
file_of(int f)
{
	if (f < 0 || (size_t)f >= files.size())
		return nullptr;
	return files[f].get();
}

/* A descriptor whose lock was refused, kept for the next try of the
 * same open: that try is then one lock call, not a lookup, an open, a
 * stat and a close, each a round trip on a network file system. */
static struct {
	std::string host;
	int how = 0;
	int fd = -1;
} busy_open;

static void
busy_open_close()
{
	if (busy_open.fd >= 0)
		os_calls.close(busy_open.fd);
	busy_open.fd = -1;
}

/* Closes what is kept of host ("" all of them): a name removed or
 * renamed no longer names the file kept. */
static void
kept_close(const std::string &host)
{
	for (size_t i = kept.size(); i-- > 0;)
		if (host.empty() || kept[i].host == host) {
			os_calls.close(kept[i].fd);
			kept.erase(kept.begin() + (long)i);
		}
}

void
files_close_all()
{
	busy_open_close();
	kept_close("");
	for (auto &f : files)
		if (f && f->fd >= 0) {
			lockdir_release(&f->lockdir);
			os_calls.close(f->fd);
			if (f->exclusive)
				hold_end();
		}
	files.clear();
	lost_last = false;
}

static int
errno_code(int e)
{
	switch (e) {
	case ENOENT:
	case ENOTDIR:
		return SYS_ENOENT;
	case EACCES:
	case EPERM:
	case EROFS:
		return SYS_EACCES;
	case EISDIR:
	case ENXIO:	/* a FIFO with no reader, a device not there */
		return SYS_ENOTFILE;
	default:
		return SYS_EIO;
	}
}

/* A network file system's loss that passes: its server or the way to
 * it gone (ENOTCONN, ETIMEDOUT), a descriptor opened before it came
 * back (GlusterFS: EBADFD), and there the EIO a client gives right
 * after a reconnect. A local disk's EIO is its medium's: no loss. */
static bool
errno_lost(int e, bool shared)
{
	return e == ENOTCONN || e == ETIMEDOUT || e == EBADFD || (e == EIO && shared);
}

/* A file call's result, its failure noted for sys_lost with the errno
 * it left (cleared before the call: an entry a test replaced may set
 * none). shared: the file lies where other machines share it. */
template <typename T>
static T
noted(T r, bool failed, bool shared)
{
	if (failed)
		lost_last = errno_lost(errno, shared);
	return r;
}

static bool
shared_file(int f)
{
	File *p = file_of(f);
	return p && p->remote;
}

/* An open that got its descriptor but may not keep it. */
static int
refuse(int fd, int code, int *e)
{
	os_calls.close(fd);
	*e = code;
	return -1;
}

/* The mount point of the GlusterFS mount that holds path, "" when none. */
static std::string
gluster_mount_of(const std::string &path)
{
	FILE *in = std::fopen("/proc/self/mountinfo", "r");
	char line[4096];
	std::string best;

	if (!in)
		return best;
	while (std::fgets(line, sizeof line, in)) {
		char point[2048], type[256];
		const char *dash = std::strstr(line, " - ");

		if (!dash || std::sscanf(line, "%*s %*s %*s %*s %2047s", point) != 1 ||
		    std::sscanf(dash + 3, "%255s", type) != 1 || std::strcmp(type, "fuse.glusterfs") != 0)
			continue;
		size_t n = std::strlen(point);
		if (path.compare(0, n, point) == 0 && (path.size() == n || path[n] == '/' || n == 1) &&
		    n > best.size())
			best = point;
	}
	std::fclose(in);
	return best;
}

/* Whether the GlusterFS client serving mount point was started with
 * direct I/O: it is an option of the client process, not of the mount. */
static bool
gluster_direct_io(const std::string &point)
{
	DIR *d = ::opendir("/proc");
	bool found = false;

	if (!d)
		return false;
	while (struct dirent *e = ::readdir(d)) {
		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		char cmd[8192];
		int fd = ::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		ssize_t n = ::read(fd, cmd, sizeof cmd - 1);
		::close(fd);
		if (n <= 0)
			continue;
		cmd[n] = '\0';
		std::vector<std::string> args;
		for (ssize_t at = 0; at < n; at += (ssize_t)args.back().size() + 1)
			args.emplace_back(cmd + at);
		const std::string &prog = args[0];
		if (prog.size() < 9 || prog.compare(prog.size() - 9, 9, "glusterfs") != 0 || args.back() != point)
			continue;
		for (const std::string &a : args)
			found = found || a == "--direct-io-mode=enable" || a == "--direct-io-mode=on" ||
				a == "--direct-io-mode=yes" || a == "--direct-io-mode=true";
	}
	::closedir(d);
	return found;
}

/* Whether the directory of host lies on a file system whose pages may
 * be older than its bytes (one other machines share), found once for
 * each directory through fd, a descriptor of a file there, or, when
 * fd is -1, of host opened for the question. */
static bool
dir_is_shared(const std::string &host, int fd)
{
	static std::vector<std::pair<std::string, bool>> dirs;
	std::string dir = host.substr(0, host.rfind('/') + 1);
	auto known = std::find_if(dirs.begin(), dirs.end(), [&](const auto &d) { return d.first == dir; });

	if (known != dirs.end())
		return known->second;
	/* O_PATH: only asked where it lies, never opened (a device's open
	 * may do something) */
	int own = fd < 0 ? open_retrying(host.c_str(), O_PATH | O_CLOEXEC) : fd;
	if (own < 0)
		return false;
	dirs.emplace_back(dir, cache_may_be_stale(own));
	if (own != fd)
		os_calls.close(own);
	return dirs.back().second;
}

/* Right after an open, and for a shared file once the lock is ours:
 * what it reads must come from its file system, not from pages this
 * machine cached before (another machine may have written since). Where
 * the cache is the file, nothing is done. A shared file on a GlusterFS
 * mount without direct I/O has the sysop told, once, which mount
 * option the README gives. True where the file's cache may be stale. */
static bool
read_from_file_system(int fd, const std::string &host, bool shared, off_t *size)
{
	static bool told;
	struct statx sx;

	if (!dir_is_shared(host, fd))
		return false;
	if (drop_cached_pages(fd, &sx))
		*size = (off_t)sx.stx_size;
	if (shared && !told) {
		told = true;
		std::string point = gluster_mount_of(host);
		if (!point.empty() && !gluster_direct_io(point)) {
			std::string say = visible(host.substr(host.rfind('/') + 1)) +
					  ": on a GlusterFS mount without direct I/O; mount it with -o direct-io-mode=enable\n";
			pc.edge->console_write(say.data(), say.size());
		}
	}
	return true;
}

/* open_retrying without following a last name that is a link, but
 * where the rule for shared directories allows (links.h): -1 with
 * *code. */
static int
open_file(const std::string &host, int how, bool no_links, int *code)
{
	int fd = open_unplanted(host, how, no_links);

	if (fd < 0)
		*code = errno == ELOOP ? SYS_ELINK : errno_code(errno);
	return fd;
}

/* The whole file locked (F_WRLCK) or let go (F_UNLCK), again while a
 * signal cuts the call short. */
static int
lock_whole(int fd, short type)
{
	struct flock lk = {};
	int r;

	lk.l_type = type;
	lk.l_whence = SEEK_SET;
	while ((r = os_calls.fcntl(fd, F_OFD_SETLK, &lk)) < 0 && errno == EINTR)
		;
	return r;
}

static struct stat
stat_of(const struct statx &x)
{
	struct stat st = {};

	st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
	st.st_ino = x.stx_ino;
	st.st_mode = x.stx_mode;
	st.st_nlink = x.stx_nlink;
	st.st_uid = x.stx_uid;
	st.st_gid = x.stx_gid;
	st.st_size = (off_t)x.stx_size;
	st.st_mtime = x.stx_mtime.tv_sec;
	return st;
}

static int
file_add(std::unique_ptr<File> f)
{
	size_t slot = 0;

	if (f->exclusive)
		hold_begin();
	while (slot < files.size() && files[slot])
		slot++;
	if (slot == files.size())
		files.emplace_back();
	files[slot] = std::move(f);
	return (int)slot;
}

/* Keeps c for the next open, its lock (held when `locked`) let go
 * first; a lock that will not go goes with the descriptor. */
static void
kept_park(const Kept &c, bool locked)
{
	if (locked && lock_whole(c.fd, F_UNLCK) != 0) {
		os_calls.close(c.fd);
		return;
	}
	/* one for each open's kind, and a few in all */
	for (size_t i = kept.size(); i-- > 0;)
		if (i + KEPT_MAX <= kept.size() ||
		    (kept[i].host == c.host && kept[i].how == c.how && kept[i].share == c.share && kept[i].text == c.text)) {
			os_calls.close(kept[i].fd);
			kept.erase(kept.begin() + (long)i);
		}
	kept.push_back(c);
}

enum { OPEN_ANEW = -2 };

/*
 * The file kept for this open, taken again: its lock; then its name
 * looked up, not the descriptor, so a file renamed over the name since
 * (a backup put back, a journal set aside and another made) is never
 * the one used; then the lock directory. The lookup answers what the
 * open's checks and, on a shared file system, its size would ask.
 * A slot; -1 with *e when the lock or the lock directory is busy (kept
 * for the next try); OPEN_ANEW when none is kept or it is not the
 * file, or not surely (closed, its lock with it: opened anew).
 */
static int
kept_take(const char *path, const std::string &host, int how, int share, bool text, int *e)
{
	auto k = std::find_if(kept.begin(), kept.end(), [&](const Kept &c) {
		return c.host == host && c.how == how && c.share == share && c.text == text;
	});
	if (k == kept.end())
		return OPEN_ANEW;
	Kept c = *k;
	kept.erase(k);
	bool deny_rw = (share & SYS_DENY_RW) != 0;
	if (deny_rw && lock_whole(c.fd, F_WRLCK) != 0) {
		if (errno == EAGAIN || errno == EACCES) {
			kept_park(c, false);
			*e = SYS_EBUSY;
			return -1;
		}
		os_calls.close(c.fd);
		return OPEN_ANEW;
	}
	/* the pages, then the size with the name's answer */
	if (c.remote)
		drop_pages_only(c.fd);
	struct statx sx;
	int sync = c.remote ? AT_STATX_FORCE_SYNC : AT_STATX_SYNC_AS_STAT;
	bool same = os_calls.statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW | sync, STATX_BASIC_STATS, &sx) == 0 &&
		    makedev(sx.stx_dev_major, sx.stx_dev_minor) == c.st.st_dev && sx.stx_ino == c.st.st_ino &&
		    S_ISREG(sx.stx_mode) && ((share & SYS_NO_LINKS) == 0 || sx.stx_nlink == 1) &&
		    (!deny_rw || sx.stx_size <= INT32_MAX);
	if (same && c.at != 0)
		same = os_calls.lseek(c.fd, 0, SEEK_SET) == 0;
	if (!same) {
		os_calls.close(c.fd);
		return OPEN_ANEW;
	}
	auto f = std::make_unique<File>();
	if (deny_rw && (*e = lockdir_take(path, host, &f->lockdir)) != SYS_OK) {
		c.at = 0;
		kept_park(c, true);
		return -1;
	}
	f->fd = c.fd;
	f->exclusive = deny_rw;
	f->host = host;
	f->remote = c.remote;
	f->text = text;
	f->how = how;
	f->share = share;
	f->st = stat_of(sx);
	f->size = f->st.st_size;
	*e = SYS_OK;
	return file_add(std::move(f));
}

/*
 * An open, in its order: the name found (without regard to case); the
 * file opened without following a link (open_file: a link only where
 * the rule for shared directories allows, none with SYS_NO_LINKS); then
 * checked on that descriptor: a regular file, one name with
 * SYS_NO_LINKS, under 2 GB when held exclusively; then, for
 * SYS_DENY_RW, the OFD lock and the lock directory; and only then does
 * "w" cut the file, through the checked descriptor. A file that may be
 * made is made with O_EXCL first, which follows no link either. A
 * SYS_KEEP file kept from an earlier open is taken again instead
 * (kept_take), only for reading modes: "w" and "a" open anew.
 */
static int
d_open(const char *path, const char *mode, int share, int *err)
{
	int dummy;
	int &e = err ? *err : dummy;
	bool plus = std::strchr(mode, '+') != nullptr;
	bool deny_rw = (share & SYS_DENY_RW) != 0;
	bool no_links = (share & SYS_NO_LINKS) != 0;
	int flags;
	std::string host;
	/* a file this run has opened is where it was; one that may be made
	 * is looked for, not to make a second in another case */
	bool known = mode[0] == 'r' && fs.known(path, &host);

	/* for reading, the name as given first: the open finds a file of
	 * that name itself, where a lookup without regard to case costs a
	 * network drive a round trip or three */
	bool guessed = false;
	if (!known) {
		guessed = mode[0] == 'r' && fs.resolve(path, &host, true) == SYS_OK;
		if (!guessed && (e = fs.resolve(path, &host)) != SYS_OK)
			return -1;
	}
	switch (mode[0]) {
	case 'r':
		flags = plus ? O_RDWR : O_RDONLY;
		break;
	case 'w':
		flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
		break;
	case 'a':
		flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
		break;
	default:
		e = SYS_EIO;
		return -1;
	}
	bool trunc = mode[0] == 'w';
	std::string lockdir;
	if (deny_rw)
		flags = (flags & ~O_ACCMODE) | O_RDWR;	/* read-write underneath for the lock */
	/* no stat beside the open: on a network file system each call is
	 * a round trip. A file that may be made is made exclusively first,
	 * so we know its directory entry is new. O_NONBLOCK: a FIFO or a
	 * device must not hang the open (nor a read under the bank's lock);
	 * it changes nothing for a file. */
	int how = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
	bool text = std::strchr(mode, 'b') == nullptr;
	if (mode[0] != 'r')
		share &= ~SYS_KEEP;
	if ((share & SYS_KEEP) && known) {
		int slot = kept_take(path, host, how, share, text, &e);
		if (slot != OPEN_ANEW)
			return slot;
	}
	bool created = false;
	int fd = -1, code = SYS_EIO;
open_host:
	bool again = deny_rw && busy_open.fd >= 0 && busy_open.host == host && busy_open.how == how;
	if (again)
		std::swap(fd, busy_open.fd);
	busy_open_close();
	if (again) {
		/* checked as a file when it was opened */
	} else if (flags & O_CREAT) {
		fd = open_retrying(host.c_str(), how | O_EXCL);
		created = fd >= 0;
		if (fd < 0 && errno == EEXIST)
			fd = open_file(host, how & ~O_CREAT, no_links, &code);
		else if (fd < 0)
			code = errno_code(errno);
	} else {
		fd = open_file(host, how, no_links, &code);
	}
	if (fd < 0) {
		if (known && code == SYS_ENOENT) {
			/* gone since, or made again under another case */
			fs.forget(path);
			return d_open(path, mode, share, err);
		}
		if (guessed && code == SYS_ENOENT) {
			/* none of that name: looked for without regard to case */
			std::string found;
			guessed = false;
			if ((e = fs.resolve(path, &found)) != SYS_OK)
				return -1;
			if (found != host) {
				host = found;
				goto open_host;
			}
		}
		e = code;
		return -1;
	}
	struct stat st = {};
	int r;
	if (!again) {
		if (os_calls.fstat(fd, &st) != 0)
			return refuse(fd, errno_code(errno), &e);
		if (!S_ISREG(st.st_mode))
			return refuse(fd, SYS_ENOTFILE, &e);
		/* another name for it is someone's way to have it written */
		if (no_links && st.st_nlink != 1)
			return refuse(fd, st.st_nlink == 0 ? SYS_ENOENT : SYS_ELINK, &e);
		if (deny_rw && st.st_size > INT32_MAX)
			return refuse(fd, SYS_EFBIG, &e);
	}
	fs.remember(path, host);
	/* a size taken before the lock may be older than the file */
	off_t size = deny_rw || mode[0] != 'r' ? -1 : st.st_size;
	if (deny_rw) {
		r = lock_whole(fd, F_WRLCK);
		if (r < 0 && (errno == EAGAIN || errno == EACCES) && !(flags & O_CREAT)) {
			busy_open = { host, how, fd };
			e = SYS_EBUSY;
			return -1;
		}
		if (r < 0)
			return refuse(fd, errno == EAGAIN || errno == EACCES ? SYS_EBUSY : SYS_EIO, &e);
		if (again) {
			/* a file removed or replaced while we waited is not the file */
			if (os_calls.fstat(fd, &st) != 0 || st.st_nlink == 0) {
				os_calls.close(fd);
				return d_open(path, mode, share, err);
			}
			if ((no_links && st.st_nlink != 1) || st.st_size > INT32_MAX)
				return refuse(fd, st.st_size > INT32_MAX ? SYS_EFBIG : SYS_ELINK, &e);
			size = mode[0] == 'r' ? st.st_size : -1;
		}
		e = lockdir_take(path, host, &lockdir);
		if (e != SYS_OK)
			return refuse(fd, e, &e);
	}
	/* cut once it is known to be the file, and ours */
	if (trunc && os_calls.ftruncate(fd, 0) < 0) {
		lockdir_release(&lockdir);
		return refuse(fd, errno_code(errno), &e);
	}
	off_t asked = -1;
	bool remote = read_from_file_system(fd, host, deny_rw, &asked);
	auto f = std::make_unique<File>();
	f->remote = remote;
	f->lockdir = lockdir;
	f->fd = fd;
	f->exclusive = deny_rw;
	f->created = created;
	f->host = host;
	f->text = text;
	f->append = mode[0] == 'a';
	f->how = how;
	f->share = share;
	f->st = st;
	f->size = asked >= 0 && mode[0] == 'r' ? asked : size;
	e = SYS_OK;
	return file_add(std::move(f));
}

static int
d_close(int f)
{
	File *p = file_of(f);

	if (!p)
		return -1;
	/* A write left to the client's cache may reach another machine
	 * only after the lock is let go (a FUSE client flushes behind the
	 * close): whatever was written since the last sync goes out
	 * first. A local disk is one cache for every process. */
	int synced = p->remote && p->dirty ? fsync_retrying(p->fd) : 0;
	/* while the OFD lock is still ours: see lockdir.h */
	lockdir_release(&p->lockdir);
	int r = 0;
	bool interrupted = false;
	if ((p->share & SYS_KEEP) && !p->failed && synced == 0) {
		kept_park({ p->host, p->how, p->share, p->text, p->remote, p->fd, p->st, p->at }, p->exclusive);
	} else {
		/* EINTR: the descriptor is gone all the same (Linux), and
		 * what matters was synced before; not to be retried */
		r = os_calls.close(p->fd);
		interrupted = r != 0 && errno == EINTR;
	}
	if (p->exclusive)
		hold_end();
	files[f].reset();
	return (r == 0 || interrupted) && synced == 0 ? 0 : -1;
}

static int
d_sync(int f)
{
	File *p = file_of(f);

	if (!p)
		return -1;
	kill_point();
	if (fsync_retrying(p->fd) != 0) {
		p->failed = true;
		return -1;
	}
	p->dirty = false;
	if (p->created) {
		if (sync_directory_of(p->host) != 0)
			return -1;
		p->created = false;
	}
	kill_point();
	return 0;
}

static int
d_remove(const char *path)
{
	std::string host;

	if (fs.resolve(path, &host) != SYS_OK)
		return -1;
	kept_close(host);
	kill_point();
	int r;
	while ((r = os_calls.unlink(host.c_str())) != 0 && errno == EINTR)
		;
	if (r != 0)
		return -1;
	r = sync_directory_of(host);
	kill_point();
	return r == 0 ? 0 : -1;
}

enum { AT_END = -1, READ_FAILED = -2 };

/* One read(2): what it gave, 0 at the end, -1 an error (EINTR retried). */
static ssize_t
read_once(int fd, void *buf, size_t n)
{
	ssize_t k;

	while ((k = os_calls.read(fd, buf, n)) < 0 && errno == EINTR)
		;
	return k;
}

/* read_once where the descriptor stands; in binary none past the
 * size the file had under its lock (or at its open), which could only
 * say 0: the bank's files are read under its lock, which keeps their
 * other writers out. A text file (a configuration, a drop file) is
 * read to the 0 of its end: others write it without any lock. */
static ssize_t
file_read(File *p, void *buf, size_t n)
{
	if (!p->text && p->size >= 0 && p->at >= p->size)
		return 0;
	ssize_t k = read_once(p->fd, buf, n);
	p->at = k < 0 || p->at < 0 ? -1 : p->at + k;
	p->failed = p->failed || k < 0;
	return k;
}

/* Where the descriptor stands after an lseek that answered `at`. */
static void
moved(File *p, off_t at)
{
	p->at = at < 0 ? -1 : at;
	p->failed = p->failed || at < 0;
}

/* Next raw byte, AT_END, or READ_FAILED (the read-ahead then empty). */
static int
raw_getc(File *p)
{
	if (p->pos >= p->buf.size()) {
		/* straight into the read-ahead, not through a copy */
		p->buf.resize(4096);
		ssize_t n = file_read(p, &p->buf[0], p->buf.size());

		p->buf.resize(n > 0 ? (size_t)n : 0);
		p->pos = 0;
		if (n < 0)
			return READ_FAILED;
		if (n == 0)
			return AT_END;
	}
	return (unsigned char)p->buf[p->pos++];
}

/* Next byte as the C runtime delivers it in the file's mode. */
static int
file_getc(File *p)
{
	if (p->ended)
		return AT_END;
	int c = raw_getc(p);
	if (!p->text || c < 0)
		return c;
	if (c == 0x1A) {
		p->ended = true;
		return AT_END;
	}
	if (c == '\r') {
		int next = raw_getc(p);

		if (next == '\n')
			return '\n';
		if (next == READ_FAILED)
			return READ_FAILED;
		if (next >= 0)
			p->pos--;
	}
	return c;
}

static int
d_gets(char *buf, int size, int f)
{
	File *p = file_of(f);
	int n = 0;

	if (!p || size <= 0)
		return 0;
	while (n < size - 1) {
		int c = file_getc(p);

		if (c == READ_FAILED)
			return 0;	/* not a short line: the end is not met */
		if (c < 0) {
			p->eof = true;
			break;
		}
		buf[n++] = (char)c;
		if (c == '\n')
			break;
	}
	buf[n] = '\0';
	return n;
}

static int
d_eof(int f)
{
	File *p = file_of(f);

	return p ? p->eof : 1;
}

static int32_t
d_read(int f, void *out, int32_t n)
{
	File *p = file_of(f);
	uint8_t *b = (uint8_t *)out;
	int32_t got = 0;

	if (!p || n < 0)
		return -1;
	if (!p->text) {
		/* binary: whole runs out of the read-ahead, and a large read
		 * with nothing read ahead straight from the file; a short
		 * read is continued, so less than n means the end */
		while (got < n) {
			if (p->pos >= p->buf.size() && n - got >= 2048) {
				ssize_t k = file_read(p, b + got, (size_t)(n - got));
				if (k < 0)
					return -1;
				if (k == 0) {
					p->eof = true;
					break;
				}
				got += (int32_t)k;
				continue;
			}
			if (p->pos >= p->buf.size()) {
				int c = raw_getc(p);
				if (c == READ_FAILED)
					return -1;
				if (c >= 0)
					p->pos--;	/* refilled; give the byte back */
			}
			size_t have = std::min(p->buf.size() - p->pos, (size_t)(n - got));
			if (have == 0) {
				p->eof = true;
				break;
			}
			std::memcpy(b + got, p->buf.data() + p->pos, have);
			p->pos += have;
			got += (int32_t)have;
		}
		return got;
	}
	while (got < n) {
		int c = file_getc(p);

		if (c == READ_FAILED)
			return -1;
		if (c < 0) {
			p->eof = true;
			break;
		}
		b[got++] = (uint8_t)c;
	}
	return got;
}

/* Give back read-ahead, so the descriptor stands where the caller
 * does; false when it could not be moved back. */
static bool
unread(File *p)
{
	bool ok = true;

	if (p->pos < p->buf.size()) {
		moved(p, os_calls.lseek(p->fd, -(off_t)(p->buf.size() - p->pos), SEEK_CUR));
		ok = p->at >= 0;
	}
	p->buf.clear();
	p->pos = 0;
	return ok;
}

static int32_t
d_write(int f, const void *data, int32_t n)
{
	File *p = file_of(f);

	if (!p || n < 0)
		return -1;
	/* written anywhere but where the caller stands is not written */
	if (!unread(p))
		return -1;
	if (p->append) {
		moved(p, os_calls.lseek(p->fd, 0, SEEK_END));
		if (p->at < 0)
			return -1;
	}
	std::string out;
	const char *src = (const char *)data;
	if (p->text) {
		for (int32_t i = 0; i < n; i++) {
			if (src[i] == '\n')
				out += '\r';
			out += src[i];
		}
	} else {
		out.assign(src, (size_t)n);
	}
	size_t done = 0;
	size_t half = out.size() / 2;
	kill_point();
	p->dirty = true;
	while (done < out.size()) {
		size_t want = out.size() - done;
		if (kill_at > 0 && done < half)
			want = half - done;	/* stop half-way, for a kill point there */
		ssize_t w = os_calls.write(p->fd, out.data() + done, want);

		if (w < 0 && errno == EINTR)
			continue;
		p->at = w < 0 || p->at < 0 ? -1 : p->at + w;
		p->failed = p->failed || w < 0;
		if (p->size >= 0)
			p->size = p->at < 0 ? -1 : std::max(p->size, p->at);
		/* in text mode a count of the file's bytes is not the
		 * caller's: it could even come to n, which reads as whole */
		if (w <= 0)
			return done && !p->text ? (int32_t)done : -1;
		done += (size_t)w;
		if (kill_at > 0 && done == half && half > 0)
			kill_point();
	}
	kill_point();
	return n;
}

static int32_t
d_tell(int f)
{
	File *p = file_of(f);

	if (!p)
		return -1;
	if (p->at < 0)
		moved(p, os_calls.lseek(p->fd, 0, SEEK_CUR));
	if (p->at < 0)
		return -1;
	off_t at = p->at - (off_t)(p->buf.size() - p->pos);
	/* past what 32 bits reach: not a position the caller could use */
	return at > INT32_MAX ? -1 : (int32_t)at;
}

static int
d_seek(int f, int32_t offset, int whence)
{
	File *p = file_of(f);

	if (!p)
		return -1;
	off_t target;
	if (whence == SYS_SEEK_CUR) {
		int32_t at = d_tell(f);
		if (at < 0)
			return -1;
		target = (off_t)at + offset;
		whence = SYS_SEEK_SET;
	} else {
		target = offset;
	}
	p->ended = false;
	/* within what was read ahead: the bytes are here already */
	off_t ahead = p->at - (off_t)p->buf.size();
	if (whence != SYS_SEEK_END && p->at >= 0 && !p->buf.empty() && target >= ahead && target <= p->at) {
		p->pos = (size_t)(target - ahead);
		p->eof = false;
		return 0;
	}
	p->buf.clear();
	p->pos = 0;
	moved(p, os_calls.lseek(p->fd, target, whence == SYS_SEEK_END ? SEEK_END : SEEK_SET));
	if (p->at < 0)
		return -1;
	p->eof = false;
	return 0;
}

/* 0 only when the name is surely not there: a lookup that failed
 * otherwise (EIO, a cut link) may hide the file, and the open that
 * follows then says it cannot have it. An unmapped drive holds none. */
static int
d_exists(const char *path)
{
	std::string host;
	struct stat st;

	/* by the name as given first, as an open looks (d_open) */
	if (fs.resolve(path, &host, true) == SYS_OK && os_calls.stat(host.c_str(), &st) == 0)
		return 1;
	if (fs.resolve(path, &host) != SYS_OK)
		return errno != 0 && errno != ENOENT && errno != ENOTDIR;
	return os_calls.stat(host.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

static int
d_rename(const char *from, const char *to)
{
	std::string a, b;

	if (fs.resolve(from, &a) != SYS_OK || fs.resolve(to, &b) != SYS_OK)
		return -1;
	kept_close(a);
	kept_close(b);
	kill_point();
	if (os_calls.rename(a.c_str(), b.c_str()) != 0)
		return -1;
	fs.forget(from);
	int r = sync_directory_of(b);
	kill_point();
	return r == 0 ? 0 : -1;
}

/* ---- owners ---- */

static void
d_owner(const char *path, char *who, int size)
{
	std::string host, name;
	struct stat st;

	if (size <= 0)
		return;
	if (fs.resolve(path, &host) == SYS_OK && os_calls.lstat(host.c_str(), &st) == 0)
		name = user_name(st.st_uid);
	std::snprintf(who, (size_t)size, "%s", name.c_str());
}

static int
d_may_write(int f, int of)
{
	File *p = file_of(f), *q = file_of(of);

	/* what cannot be told is neither trusted nor refused; each open
	 * has already asked who owns its file */
	if (!p || !q)
		return -1;
	return owner_may_write(p->st, q->st);
}

/* ---- time ---- */

static void
d_time_of_day(SysTime *t)
{
	/* DOS keeps the time in timer ticks: it moves 18.2 times a second */
	uint64_t tick = ticks_at(pc.tod_us());
	uint64_t us = tick_time(tick) % US_PER_DAY;
	uint64_t s = us / US_PER_S;

	t->hour = (uint8_t)(s / 3600);
	t->minute = (uint8_t)(s / 60 % 60);
	t->second = (uint8_t)(s % 60);
	t->hundredths = (uint8_t)(us % US_PER_S / 10000);
	pc.poll(POLL_TOD, (uint32_t)tick);
}

static uint32_t
d_ticks(void)
{
	uint32_t t = (uint32_t)ticks_at(pc.now());

	pc.poll(POLL_TICKS, t);
	return t;
}

static void
wait_until(uint64_t end)
{
	pc.rest(end);	/* nothing else is due meanwhile */
	while (pc.now() < end)
		pc.idle_tick(end);	/* tick by tick: interrupts come meanwhile */
}

static void
d_delay_ms(uint16_t ms)
{
	wait_until(pc.now() + (uint64_t)ms * 1000);
}

static void
d_sleep(uint16_t seconds)
{
	wait_until(pc.now() + (uint64_t)seconds * US_PER_S);
}

/* A file system whose pages may be stale is one other machines share. */
static int
d_remote(const char *path)
{
	std::string host;

	if (!fs.known(path, &host) && fs.resolve(path, &host) != SYS_OK)
		return 0;
	/* asked while the file is busy: the descriptor kept for the next
	 * try answers it without another open */
	return dir_is_shared(host, busy_open.fd >= 0 && busy_open.host == host ? busy_open.fd : -1);
}

static uint64_t
real_us()
{
	struct timespec ts;

	os_calls.clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * US_PER_S + (uint64_t)ts.tv_nsec / 1000;
}

/* Another process holds the file: real time must pass for it to let
 * go. The machine's clock goes first: on the host that is real time,
 * waited in its idle, which hears a signal that ends the call (a busy
 * bank's retries on a network drive last 10 s); in the simulated PC
 * it passes at once, and the real time is slept after it. */
static void
d_nap_ms(uint16_t ms)
{
	uint64_t start = real_us();
	uint64_t end = pc.now() + (uint64_t)ms * 1000;

	wait_until(end);
	uint64_t slept = real_us() - start, want = (uint64_t)ms * 1000;
	if (slept >= want)
		return;
	uint64_t left = want - slept;
	struct timespec ts = { (time_t)(left / US_PER_S), (long)(left % US_PER_S) * 1000L };
	while (os_calls.nanosleep(&ts, &ts) < 0 && errno == EINTR)
		;
}

/* ---- exit ---- */

static int
d_atexit(void (*handler)(void))
{
	pc.exit_handlers.push_back(handler);
	return 0;
}

/* ---- drive and directory ---- */

static int
d_get_drive(void)
{
	return fs.cur_drive;
}

static void
d_set_drive(int drive)
{
	if (drive >= 0 && drive < 26 && !fs.drives[drive].empty()) {
		if (drive != fs.cur_drive)
			fs.cwd = fs.drives[drive];
		fs.cur_drive = drive;
	}
}

static int
d_getcwd(char *buf, int size)
{
	std::string s = fs.dos_cwd();

	if (size <= 0 || (int)s.size() >= size)
		return -1;
	std::memcpy(buf, s.c_str(), s.size() + 1);
	return 0;
}

static int
d_chdir(const char *path)
{
	std::string host;
	struct stat st;

	if (fs.resolve(path, &host) != SYS_OK)
		return -1;
	if (os_calls.stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return -1;
	if (std::strlen(path) >= 2 && path[1] == ':')
		fs.cur_drive = std::toupper((unsigned char)path[0]) - 'A';
	fs.cwd = host;
	return 0;
}

/* ---- programs, console, heap ---- */

static int
d_run(const char *name)
{
	return pc.edge->run_program(name);
}

static void
d_con_write(const char *s, int n)
{
	if (n > 0)
		pc.edge->console_write(s, (size_t)n);
}

static int
d_con_gets(char *buf, int size)
{
	return pc.edge->console_gets(buf, size);
}

static void *
d_malloc(uint16_t n)
{
	return std::malloc(n ? n : 1);
}

static void
d_free(void *p)
{
	std::free(p);
}

const SysTable sys_table_default = {
	d_open, d_close, d_gets, d_eof, d_read, d_write, d_seek, d_tell, d_exists,
	d_time_of_day, d_ticks, d_delay_ms, d_sleep, d_atexit,
	d_get_drive, d_set_drive, d_getcwd, d_chdir, d_run,
	d_con_write, d_con_gets, d_malloc, d_free, d_nap_ms,
	d_sync, d_remove, d_remote, d_rename, d_owner, d_may_write,
};

SysTable sys_table = sys_table_default;

}  // namespace sim

/* ---- sys.h ---- */

using sim::pc;
using sim::sys_table;

using sim::noted;
using sim::shared_file;

int sys_open(const char *path, const char *mode, int share, int *err)
{
	pc.sync();
	pc.activity();
	errno = 0;
	int f = sys_table.open(path, mode, share, err);
	int e = errno;
	/* an EIO's file system is asked only then */
	bool shared = f < 0 && e == EIO && sys_table.remote(path);
	errno = e;
	return noted(f, f < 0, shared);
}
int sys_close(int f) { pc.activity(); bool shared = shared_file(f); errno = 0; int r = sys_table.close(f); return noted(r, r != 0, shared); }
int sys_gets(char *buf, int size, int f) { pc.activity(); return sys_table.gets(buf, size, f); }
int sys_eof(int f) { return sys_table.eof(f); }
int32_t sys_read(int f, void *buf, int32_t n) { pc.activity(); errno = 0; int32_t r = sys_table.read(f, buf, n); return noted(r, r < 0, shared_file(f)); }
int32_t sys_write(int f, const void *buf, int32_t n) { pc.activity(); errno = 0; int32_t r = sys_table.write(f, buf, n); return noted(r, r != n, shared_file(f)); }
int sys_seek(int f, int32_t offset, int whence) { pc.activity(); errno = 0; int r = sys_table.seek(f, offset, whence); return noted(r, r != 0, shared_file(f)); }
int32_t sys_tell(int f) { errno = 0; int32_t r = sys_table.tell(f); return noted(r, r < 0, shared_file(f)); }
int sys_exists(const char *path) { return sys_table.exists(path); }
int sys_sync(int f) { pc.activity(); errno = 0; int r = sys_table.sync(f); return noted(r, r != 0, shared_file(f)); }
int sys_lost(void) { return sim::lost_last; }
int sys_remove(const char *path) { pc.activity(); return sys_table.remove(path); }
int sys_rename(const char *from, const char *to) { pc.activity(); return sys_table.rename(from, to); }
void sys_owner(const char *path, char *who, int size) { sys_table.owner(path, who, size); }
int sys_may_write(int f, int of) { errno = 0; int r = sys_table.may_write(f, of); return noted(r, r < 0, shared_file(f)); }
void sys_time_of_day(SysTime *t) { pc.sync(); sys_table.time_of_day(t); }
uint32_t sys_ticks(void) { pc.sync(); return sys_table.ticks(); }
void sys_delay_ms(uint16_t ms) { pc.sync(); sys_table.delay_ms(ms); }
void sys_sleep(uint16_t seconds) { pc.sync(); sys_table.sleep(seconds); }
void sys_nap_ms(uint16_t ms) { pc.sync(); sys_table.nap_ms(ms); }
int sys_remote(const char *path) { return sys_table.remote(path); }
int sys_atexit(void (*handler)(void)) { return sys_table.atexit(handler); }
int sys_get_drive(void) { return sys_table.get_drive(); }
void sys_set_drive(int drive) { sys_table.set_drive(drive); }
int sys_getcwd(char *buf, int size) { return sys_table.getcwd(buf, size); }
int sys_chdir(const char *path) { return sys_table.chdir(path); }
int sys_run(const char *name) { pc.sync(); return sys_table.run(name); }
void sys_con_write(const char *s, int n) { pc.sync(); pc.activity(); sys_table.con_write(s, n); }
int sys_con_gets(char *buf, int size) { pc.sync(); return sys_table.con_gets(buf, size); }
void *sys_malloc(uint16_t n) { return sys_table.malloc(n); }
void sys_free(void *p) { sys_table.free(p); }

void
sys_exit(int status)
{
	pc.sync();
	if (!pc.exiting) {
		pc.exiting = true;
		pc.edge->exit_begin(status);
	}
	/* A handler that exits again carries on with the ones left. */
	while (!pc.exit_handlers.empty()) {
		void (*h)(void) = pc.exit_handlers.back();

		pc.exit_handlers.pop_back();
		h();
	}
	pc.sync();
	throw sim::Exit{ status };
}
