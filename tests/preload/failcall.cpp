/*
 * failcall: preloaded into a program, it fails the first call named in
 * FAILCALL (open, pwrite or close) on HOURSTOR.DAT in each process with
 * EIO, as a network file system does when it loses a server. A close is
 * made before it fails, as Linux makes it whatever close returns; an
 * open or a pwrite that fails does nothing.
 */
/* Both names of each call, as the C library has them: a 32-bit build's
 * 64-bit offsets would make pwrite itself the name pwrite64. */
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "fd_path.h"

namespace {

bool failed;	/* in this process, once */

bool
named(const char *path)
{
	const char *base = strrchr(path, '/');
	return strcmp(base ? base + 1 : path, "HOURSTOR.DAT") == 0;
}

bool
ours(int fd)
{
	char path[PATH_MAX];
	return fd_path(fd, path) && named(path);
}

/* True (EIO set) when this call is the one to fail. */
bool
fails(const char *call, bool on_ours)
{
	const char *which = getenv("FAILCALL");
	if (failed || !on_ours || !which || strcmp(which, call) != 0)
		return false;
	failed = true;
	errno = EIO;
	return true;
}

template <typename F>
F
real(const char *name)
{
	return (F)dlsym(RTLD_NEXT, name);
}

}  // namespace

extern "C" {

int
open(const char *path, int flags, ...)
{
	static auto f = real<int (*)(const char *, int, ...)>("open");
	va_list ap;
	va_start(ap, flags);
	mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
	va_end(ap);
	return fails("open", named(path)) ? -1 : f(path, flags, mode);
}

int
open64(const char *path, int flags, ...)
{
	static auto f = real<int (*)(const char *, int, ...)>("open64");
	va_list ap;
	va_start(ap, flags);
	mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
	va_end(ap);
	return fails("open", named(path)) ? -1 : f(path, flags, mode);
}

ssize_t
pwrite(int fd, const void *buf, size_t n, off_t at)
{
	static auto f = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
	return fails("pwrite", ours(fd)) ? -1 : f(fd, buf, n, at);
}

ssize_t
pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
	static auto f = real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
	return fails("pwrite", ours(fd)) ? -1 : f(fd, buf, n, at);
}

int
close(int fd)
{
	static auto f = real<int (*)(int)>("close");
	bool fail = fails("close", ours(fd));
	int r = f(fd);
	if (fail) {
		errno = EIO;
		return -1;
	}
	return r;
}
}
