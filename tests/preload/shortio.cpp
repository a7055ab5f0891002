/*
 * shortio: preloaded into a program beside the door (bankfile), it
 * makes every read, pread, write and pwrite on a file named HOURSTOR.*
 * move one byte at most, after a first try that is interrupted
 * (EINTR): both are legal at any time, and a program must carry on
 * through them. With SHORTIO_REPORT set, the number of fsync and
 * fdatasync calls on those files is written there at exit; with
 * SHORTIO_FAIL_SYNC=N the Nth of them fails (EIO); with
 * SHORTIO_DIE_SYNC=N the process dies at the Nth, as if killed there.
 */
/* Both names of each call, as the C library has them: a 32-bit build's
 * 64-bit offsets would make pread itself the name pread64. */
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include "fd_path.h"

namespace {

long syncs;
bool interrupted;

bool
ours(int fd)
{
	char path[PATH_MAX];
	if (!fd_path(fd, path))
		return false;
	const char *base = path;
	for (const char *p = path; *p; p++)
		if (*p == '/')
			base = p + 1;
	return strncasecmp(base, "HOURSTOR.", 9) == 0;
}

/* How much of n to move now; 0 with EINTR set for an interruption. */
size_t
allow(int fd, size_t n)
{
	if (n == 0 || !ours(fd))
		return n;
	interrupted = !interrupted;
	if (interrupted) {
		errno = EINTR;
		return 0;
	}
	return 1;
}

/* Counts a sync of one of ours; true (EIO set) when it is to fail. */
bool
sync_fails(int fd)
{
	if (!ours(fd))
		return false;
	const char *fail = getenv("SHORTIO_FAIL_SYNC"), *die = getenv("SHORTIO_DIE_SYNC");
	if (++syncs == (die ? atol(die) : 0))
		_exit(137);
	if (syncs == (fail ? atol(fail) : 0)) {
		errno = EIO;
		return true;
	}
	return false;
}

template <typename F>
F
real(const char *name)
{
	return (F)dlsym(RTLD_NEXT, name);
}

struct Report {
	~Report()
	{
		const char *to = getenv("SHORTIO_REPORT");
		if (FILE *f = to ? fopen(to, "w") : nullptr) {
			fprintf(f, "%ld\n", syncs);
			fclose(f);
		}
	}
} report;

}  // namespace

#define SHORT(call)                      \
	size_t k = allow(fd, n);         \
	if (n > 0 && k == 0)             \
		return -1;               \
	return call

extern "C" {

ssize_t
read(int fd, void *buf, size_t n)
{
	static auto f = real<ssize_t (*)(int, void *, size_t)>("read");
	SHORT(f(fd, buf, k));
}

ssize_t
write(int fd, const void *buf, size_t n)
{
	static auto f = real<ssize_t (*)(int, const void *, size_t)>("write");
	SHORT(f(fd, buf, k));
}

ssize_t
pread(int fd, void *buf, size_t n, off_t at)
{
	static auto f = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
	SHORT(f(fd, buf, k, at));
}

ssize_t
pwrite(int fd, const void *buf, size_t n, off_t at)
{
	static auto f = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
	SHORT(f(fd, buf, k, at));
}

ssize_t
pread64(int fd, void *buf, size_t n, off64_t at)
{
	static auto f = real<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
	SHORT(f(fd, buf, k, at));
}

ssize_t
pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
	static auto f = real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
	SHORT(f(fd, buf, k, at));
}

int
fsync(int fd)
{
	static auto f = real<int (*)(int)>("fsync");
	return sync_fails(fd) ? -1 : f(fd);
}

int
fdatasync(int fd)
{
	static auto f = real<int (*)(int)>("fdatasync");
	return sync_fails(fd) ? -1 : f(fd);
}
}
