/*
 * fd_path.h - the path a descriptor was opened by, for the preloads
 * that act on the bank's files alone.
 */
#ifndef PRELOAD_FD_PATH_H
#define PRELOAD_FD_PATH_H

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

/* The path fd names, into path (PATH_MAX bytes); false when none. */
inline bool
fd_path(int fd, char *path)
{
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, PATH_MAX - 1);
	if (n <= 0)
		return false;
	path[n] = '\0';
	return true;
}

#endif
