/*
 * dirsync.h - make a file's directory entry durable (a file just
 * created or removed is not until its directory is synced): for the
 * sim's file layer and the POSIX tools beside the door.
 */
#ifndef SIM_DIRSYNC_H
#define SIM_DIRSYNC_H

#include <string>

#include "oscalls.h"

/* 0, or -1 when the directory of `path` could not be synced. */
inline int
sync_directory_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	int fd = sim::open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);

	if (fd < 0)
		return -1;
	int r = sim::fsync_retrying(fd);
	sim::os_calls.close(fd);
	return r;
}

#endif
