/*
 * uncached.h - read a shared file as its file system has it, not as
 * this machine's page cache last saw it: for the sim's file layer and
 * the POSIX tools beside the door.
 *
 * A FUSE or network file system client may keep pages of a file that
 * another machine has changed since (a GlusterFS client keeps them
 * across an open, and nothing drops them when a lock is granted), so a
 * program that reads under its lock drops them once the lock is its
 * own, and one that reads a file another machine writes drops them
 * after its open. On a local disk the cache is the file: there is
 * nothing to drop, and dropping would only cost reads.
 *
 * Not O_DIRECT: a GlusterFS client passes it on to its bricks, whose
 * disks then take whole 512-byte blocks only, and a write of a record
 * fails there after the program was told it was made.
 */
#ifndef SIM_UNCACHED_H
#define SIM_UNCACHED_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "oscalls.h"

/* The file's pages may be older than its file system's bytes. */
inline bool
cache_may_be_stale(int fd)
{
	struct statfs s;

	if (sim::os_calls.fstatfs(fd, &s) != 0)
		return true;
	switch ((unsigned long)s.f_type) {
	case 0x65735546:	/* FUSE */
	case 0x6969:		/* NFS */
	case 0xFF534D42:	/* CIFS */
	case 0xFE534D42:	/* SMB2 */
	case 0x517B:		/* SMB */
	case 0x01021997:	/* 9P */
	case 0x00C36400:	/* Ceph */
		return true;
	default:
		return false;
	}
}

/* Our own writes go to the client first (with a write-back cache they
 * are still dirty pages, which would not be dropped), then every page
 * of the file goes: the next read asks the file system. */
inline void
drop_pages_only(int fd)
{
	::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
	sim::os_calls.fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

/* And its size asked of the file system (a FORCE_SYNC statx of the
 * file's name does as much): a client that still trusts the size it
 * last saw would end a read there, short of what another machine
 * added. False when it could not be asked (*size then unset). */
inline bool
drop_cached_pages(int fd, struct statx *size)
{
	drop_pages_only(fd);
	return sim::os_calls.statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, size) == 0;
}

inline void
drop_cached_pages(int fd)
{
	struct statx size;

	drop_cached_pages(fd, &size);
}

/* After an open, for a file another machine may have written. */
inline void
drop_stale_pages(int fd)
{
	if (cache_may_be_stale(fd))
		drop_cached_pages(fd);
}

#endif
