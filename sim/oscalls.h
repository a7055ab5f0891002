/*
 * oscalls.h - the operating system's calls under the sim's and the
 * host's file layer (and the host's line), as one table a test can
 * replace one entry at a time: to make the Nth read fail with EIO, a
 * write move half of what was asked, the lock answer EAGAIN; or to
 * run the native door on a clock of its own. The
 * layer above must pass each error on, never turn it into something
 * else; the tests prove it here, below every sys.h entry.
 *
 * os_calls_real holds the calls themselves; the sim's reset puts them
 * back. Header-only, so the tools beside the door can use it too.
 */
#ifndef SIM_OSCALLS_H
#define SIM_OSCALLS_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>	/* rename */

namespace sim {

struct OsCalls {
	int (*open)(const char *path, int flags, mode_t mode);
	ssize_t (*read)(int fd, void *buf, size_t n);
	ssize_t (*pread)(int fd, void *buf, size_t n, off_t at);
	ssize_t (*write)(int fd, const void *buf, size_t n);
	ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t at);
	int (*fsync)(int fd);
	/* the record locks: F_OFD_SETLK, F_OFD_GETLK, F_SETLK... */
	int (*fcntl)(int fd, int cmd, struct flock *lk);
	int (*rename)(const char *from, const char *to);
	int (*unlink)(const char *path);
	int (*close)(int fd);
	/* TIOCMGET and the like: an int in or out */
	int (*ioctl)(int fd, unsigned long request, int *arg);
	int (*fstat)(int fd, struct stat *st);
	int (*stat)(const char *path, struct stat *st);
	off_t (*lseek)(int fd, off_t at, int whence);
	int (*ftruncate)(int fd, off_t length);
	/* a directory to look through (for a name without regard to case) */
	DIR *(*opendir)(const char *path);
	/* the lock directory beside a file held exclusively */
	int (*mkdir)(const char *path, mode_t mode);
	int (*rmdir)(const char *path);
	/* what holds a file, and what its cache keeps (uncached.h) */
	int (*fstatfs)(int fd, struct statfs *s);
	int (*fadvise)(int fd, off_t at, off_t len, int advice);
	int (*statx)(int dirfd, const char *path, int flags, unsigned mask, struct statx *out);
	/* a name without following it, and a file set aside */
	int (*lstat)(const char *path, struct stat *st);
	/* who a file's owner is, and which groups he is in (trust.h) */
	struct passwd *(*getpwuid)(uid_t uid);
	struct group *(*getgrgid)(gid_t gid);
	/* what a link names, read from the link itself (an O_PATH descriptor) */
	ssize_t (*readlinkat)(int dirfd, const char *path, char *buf, size_t n);
	/* the native door's clocks and waits: the monotonic clock and the
	 * time of day, an idle's poll() and the line's, a nap's sleep */
	int (*clock_gettime)(clockid_t clock, struct timespec *ts);
	int (*poll)(struct pollfd *fds, nfds_t n, int timeout_ms);
	int (*nanosleep)(const struct timespec *want, struct timespec *left);
};

namespace oscall {
/* open(2) and fcntl(2) take their last argument through "..." */
inline int open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
inline int fcntl(int fd, int cmd, struct flock *lk) { return ::fcntl(fd, cmd, lk); }
inline int ioctl(int fd, unsigned long request, int *arg) { return ::ioctl(fd, request, arg); }
inline int stat(const char *path, struct stat *st) { return ::stat(path, st); }
inline int fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
inline int fstatfs(int fd, struct statfs *s) { return ::fstatfs(fd, s); }
inline int lstat(const char *path, struct stat *st) { return ::lstat(path, st); }
}  // namespace oscall

inline constexpr OsCalls os_calls_real = {
	oscall::open, ::read, ::pread, ::write, ::pwrite, ::fsync, oscall::fcntl, ::rename,
	::unlink, ::close, oscall::ioctl, oscall::fstat, oscall::stat, ::lseek, ::ftruncate, ::opendir,
	::mkdir, ::rmdir, oscall::fstatfs, ::posix_fadvise, ::statx, oscall::lstat, ::getpwuid, ::getgrgid,
	::readlinkat, ::clock_gettime, ::poll, ::nanosleep,
};

inline OsCalls os_calls = os_calls_real;

/* open(2) and fsync(2) through the table, again while a signal cuts
 * them short: for every layer above, so none writes the loop again. */
inline int
open_retrying(const char *path, int flags, mode_t mode = 0644)
{
	int fd;

	while ((fd = os_calls.open(path, flags, mode)) < 0 && errno == EINTR)
		;
	return fd;
}

inline int
fsync_retrying(int fd)
{
	int r;

	while ((r = os_calls.fsync(fd)) != 0 && errno == EINTR)
		;
	return r;
}

}  // namespace sim

#endif
