/*
 * bankjournal.h - for programs beside the door on POSIX (bankfile,
 * the soak's Hourstore): finish the HOURSTOR.JNL entry a door left
 * beside a HOURSTOR.DAT that the caller holds locked, as the door's
 * own next open would, and make a change of one's own through the
 * same journal.
 *
 * Every read and write goes through the loops below: a short read or
 * write is legal at any time and is continued, never taken as the end
 * of a journal or as a record changed since. The calls go through
 * sim::os_calls, so a test can fail them.
 */
#ifndef TOOLS_BANKJOURNAL_H
#define TOOLS_BANKJOURNAL_H

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../sim/dirsync.h"
#include "../sim/oscalls.h"
#include "../sim/uncached.h"
#include "../src/app/journal.h"

namespace bankjournal {

using sim::os_calls;

struct Outcome {
	bool ok = true;
	std::vector<std::string> left;	/* one line per entry whose records were left as they are */
	std::string error;		/* why not ok */
};

/* n bytes at offset at (or from the file position when at < 0), or
 * fewer only at the end of the file; -1 on an error. */
inline ssize_t
read_full(int fd, void *buf, size_t n, off_t at = -1)
{
	size_t got = 0;
	while (got < n) {
		ssize_t k = at < 0 ? os_calls.read(fd, (char *)buf + got, n - got)
				   : os_calls.pread(fd, (char *)buf + got, n - got, at + (off_t)got);
		if (k < 0 && errno == EINTR)
			continue;
		if (k < 0)
			return -1;
		if (k == 0)
			break;
		got += (size_t)k;
	}
	return (ssize_t)got;
}

/* All n bytes at offset at (or at the file position when at < 0). */
inline bool
write_full(int fd, const void *buf, size_t n, off_t at = -1)
{
	size_t done = 0;
	while (done < n) {
		ssize_t k = at < 0 ? os_calls.write(fd, (const char *)buf + done, n - done)
				   : os_calls.pwrite(fd, (const char *)buf + done, n - done, at + (off_t)done);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			return false;
		done += (size_t)k;
	}
	return true;
}

/* A bank's file opened (O_CLOEXEC added): -1 with *why naming it
 * when the open fails or it is not a regular file. O_NONBLOCK: a FIFO
 * or a device so named must not hang the open, nor a read under the
 * bank's lock. A name that is not there leaves errno ENOENT. */
inline int
open_regular(const std::string &path, int flags, std::string *why)
{
	int fd = sim::open_retrying(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		*why = path + ": " + std::strerror(errno);
		return -1;
	}
	struct stat st;
	int r = os_calls.fstat(fd, &st);
	if (r != 0 || !S_ISREG(st.st_mode)) {
		int e = r != 0 ? errno : EINVAL;
		*why = path + ": " + (r != 0 ? std::strerror(e) : "not a regular file");
		os_calls.close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

/* HOURSTOR.JNL in the directory of path, found without regard to
 * case as the door finds it, in *found: "" when there is none or path
 * is not a HOURSTOR.DAT. False, with *why, when the directory could
 * not be read: then whether there is one is not known. */
inline bool
journal_beside(const std::string &path, std::string *found, std::string *why)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	found->clear();
	if (strcasecmp(base.c_str(), "HOURSTOR.DAT") != 0)
		return true;
	DIR *d = os_calls.opendir(dir.c_str());
	if (!d) {
		*why = dir + ": cannot read: " + std::strerror(errno);
		return false;
	}
	struct dirent *e;
	errno = 0;
	while ((e = ::readdir(d)) != nullptr)
		if (strcasecmp(e->d_name, "HOURSTOR.JNL") == 0)
			*found = (slash == std::string::npos ? "" : dir) + e->d_name;
	bool ok = errno == 0;
	if (!ok)
		*why = dir + ": cannot read: " + std::strerror(errno);
	::closedir(d);
	return ok;
}

/* The journal's bytes (up to one more than the longest journal); -1
 * with *why when it cannot be read, 0 when there is none. */
inline ssize_t
read_journal(const std::string &jpath, uint8_t *bytes, std::string *why)
{
	int j = open_regular(jpath, O_RDONLY, why);
	if (j < 0)
		return errno == ENOENT ? 0 : -1;
	/* another machine's door may have written it since this one's
	 * client cached it: an open does not drop its pages */
	drop_stale_pages(j);
	ssize_t n = read_full(j, bytes, BANK_JOURNAL_MAX + 1, 0);
	if (n < 0)
		*why = jpath + ": cannot read: " + std::strerror(errno);
	os_calls.close(j);
	return n;
}

/* The journal at jpath holds an entry the next opener would act on. */
inline bool
pending(const std::string &jpath)
{
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	std::string why;
	ssize_t n = read_journal(jpath, bytes, &why);
	return n > 0 && bank_journal_check(bytes, (int32_t)n) != 0;
}

/* Marks the journal of count entries in bytes done, in place at jpath. */
inline bool
mark_done(const std::string &jpath, int j, uint8_t *bytes, uint16_t count)
{
	uint16_t len = bank_journal_length(count);
	bool own = j < 0;
	std::string why;
	if (own)
		j = open_regular(jpath, O_WRONLY, &why);
	if (j < 0)
		return false;
	bank_journal_mark_done(bytes, count);
	bool ok = write_full(j, bytes + len - 4, 4, len - 4);
	/* another machine reads the mark without our cache between: on a
	 * shared file system it goes out before the lock is let go */
	if (ok && cache_may_be_stale(j))
		ok = sim::fsync_retrying(j) == 0;
	if (own)
		ok = os_calls.close(j) == 0 && ok;
	return ok;
}

inline int32_t
record_at(void *fd, uint32_t at, uint8_t *buf)
{
	return (int32_t)read_full(*(int *)fd, buf, BANK_JOURNAL_RECORD, (off_t)at);
}

/* fd: HOURSTOR.DAT at path, opened read-write and locked. */
inline Outcome
recover(int fd, const std::string &path)
{
	Outcome o;
	auto failed = [&](const std::string &why) {
		o.ok = false;
		o.error = why;
		return o;
	};
	std::string jpath, why;
	if (!journal_beside(path, &jpath, &why))
		return failed(why);
	if (jpath.empty())
		return o;
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	ssize_t n = read_journal(jpath, bytes, &why);
	/* one that cannot be read may still be whole: nothing is touched */
	if (n < 0)
		return failed(why);
	uint16_t count = bank_journal_check(bytes, (int32_t)n);
	if (count == 0)
		return o;	/* done, or cut short before any record was touched */
	switch (bank_journal_decide(bytes, count, record_at, &fd)) {
	case BANK_JOURNAL_APPLY:
		for (uint16_t i = 0; i < count; i++) {
			const BankJournalEntry *e = bank_journal_entry(bytes, i);
			if (!write_full(fd, e->after, BANK_JOURNAL_RECORD, (off_t)bank_journal_offset(e)))
				return failed(path + ": write error: " + std::strerror(errno));
		}
		/* durable before the entry that would redo them is marked */
		if (sim::fsync_retrying(fd) != 0)
			return failed(path + ": " + std::strerror(errno));
		break;
	case BANK_JOURNAL_CHANGED: {
		/* as the door says it */
		std::string line = "HOURSTOR.JNL: ";
		for (uint16_t i = 0; i < count; i++) {
			const char *name = (const char *)bank_journal_entry(bytes, i)->before;
			line += (i ? " and " : "") + std::string(name, strnlen(name, 80));
		}
		o.left.push_back(line + " changed since; left as found");
		break;
	}
	default:
		return failed(path + ": read error: " + std::strerror(errno));
	}
	if (!mark_done(jpath, -1, bytes, count))
		return failed(jpath + ": cannot mark done: " + std::strerror(errno));
	return o;
}

/* What update() came to. */
enum Update { UPDATED, NOT_MADE, PENDING };

/* Rewrites the records of fd (HOURSTOR.DAT at path, locked and
 * recovered) as the count entries of bytes say, as the door does:
 * the entry durable first, then the records and their sync, then the
 * mark of done. NOT_MADE: nothing changed and nothing will; PENDING:
 * the entry is durable, so the next opener finishes it. */
inline Update
update(int fd, const std::string &path, uint8_t *bytes, uint16_t count, std::string *why)
{
	std::string jpath;
	if (!journal_beside(path, &jpath, why))
		return NOT_MADE;
	if (jpath.empty())
		jpath = (path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1)) + "HOURSTOR.JNL";
	uint16_t len = bank_journal_seal(bytes, count);
	auto err = [&](const std::string &file) {
		*why = file + ": " + std::strerror(errno);
	};
	struct stat st;
	bool created = os_calls.stat(jpath.c_str(), &st) != 0;
	int j = open_regular(jpath, O_RDWR | O_CREAT, why);
	if (j < 0)
		return NOT_MADE;
	/* in place, but no longer than this entry: the journal's length is
	 * the file's */
	bool whole = os_calls.ftruncate(j, len) == 0 && write_full(j, bytes, len, 0);
	if (!whole || sim::fsync_retrying(j) != 0 || (created && sync_directory_of(jpath) != 0)) {
		err(jpath);
		/* not durable: it must not roll forward later */
		if (mark_done(jpath, j, bytes, count) || !whole) {
			os_calls.close(j);
			return NOT_MADE;
		}
		os_calls.close(j);
		return PENDING;
	}
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(bytes, i);
		if (!write_full(fd, e->after, BANK_JOURNAL_RECORD, (off_t)bank_journal_offset(e))) {
			err(path);
			os_calls.close(j);
			return PENDING;
		}
	}
	if (sim::fsync_retrying(fd) != 0) {
		err(path);
		os_calls.close(j);
		return PENDING;
	}
	/* a mark lost only has the next opener write the same bytes again */
	mark_done(jpath, j, bytes, count);
	os_calls.close(j);
	return UPDATED;
}

}  // namespace bankjournal

#endif
