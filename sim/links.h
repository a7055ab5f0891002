/*
 * links.h - open a file in a directory others may write without
 * following a link they planted: for the sim's file layer and the
 * POSIX tools beside the door.
 *
 * A last name that is a symbolic link is followed only under the
 * kernel's rule for shared directories (fs.protected_symlinks), taken
 * for any directory others may write, sticky or not: there only a link
 * of the directory's owner or ours. The link is judged and read
 * through one descriptor of the link itself, so the link followed is
 * the one judged, whatever is renamed meanwhile; a chain is judged
 * link by link. A name that is no link costs no call past the open.
 */
#ifndef SIM_LINKS_H
#define SIM_LINKS_H

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "oscalls.h"

namespace sim {

constexpr int LINK_HOPS = 8;	/* a chain longer than this is not followed */

/* The directory of a host path, "." for a bare name. */
inline std::string
host_dir_of(const std::string &host)
{
	size_t slash = host.rfind('/');

	return slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
}

/* open_retrying(path, how) without following a last name that is a
 * link, but where the rule allows, at most `hops` links deep; never
 * with no_links. -1 with errno: ELOOP for a link refused (by
 * no_links, the rule, or past `hops`), EIO where the name is no link
 * after all (a loop among the directories, a name changed since) or
 * names nothing the system would follow, else the failed call's own.
 * *followed (may be null): the links followed before the one refused. */
inline int
open_unplanted(const std::string &path, int how, bool no_links, int hops = LINK_HOPS, int *followed = nullptr)
{
	std::string at = path;
	int fd = open_retrying(at.c_str(), how | O_NOFOLLOW);

	for (int hop = 0; fd < 0 && errno == ELOOP; hop++) {
		if (followed)
			*followed = hop;
		if (hop == hops)
			return -1;	/* errno is ELOOP */
		int l = open_retrying(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
		if (l < 0) {
			if (errno == ELOOP)
				errno = EIO;
			return -1;
		}
		std::string in = host_dir_of(at);
		struct stat link, dir;
		char to[PATH_MAX];
		ssize_t n = 0;
		int e = 0;
		if (os_calls.fstat(l, &link) != 0)
			e = errno;
		else if (!S_ISLNK(link.st_mode))
			e = EIO;
		else if (no_links)
			e = ELOOP;
		else if (os_calls.stat(in.c_str(), &dir) != 0)
			e = errno;
		else if ((dir.st_mode & (S_IWGRP | S_IWOTH)) && link.st_uid != dir.st_uid && link.st_uid != ::geteuid())
			e = ELOOP;
		else if ((n = os_calls.readlinkat(l, "", to, sizeof to)) < 0)
			e = errno;
		else if (n >= (ssize_t)sizeof to)
			e = EIO;
		os_calls.close(l);
		if (e) {
			errno = e;
			return -1;
		}
		to[n] = '\0';
		at = to[0] == '/' ? std::string(to) : in + "/" + to;
		fd = open_retrying(at.c_str(), how | O_NOFOLLOW);
	}
	return fd;
}

}  // namespace sim

#endif
