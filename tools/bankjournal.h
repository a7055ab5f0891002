/*
 * bankjournal.h - for programs beside the door on POSIX (bankfile,
 * the soak's Hourstore): finish the HOURSTOR.JNL entry a door left
 * beside a HOURSTOR.DAT that the caller holds locked, as the door's
 * own next open would, and make a change of one's own through the
 * same journal.
 *
 * Every read and write goes through the loops below: a short read or
 * write is legal at any time and is continued, never taken as the end
 * of a journal or as a record changed since.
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
#include "../src/app/journal.h"

namespace bankjournal {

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
		ssize_t k = at < 0 ? ::read(fd, (char *)buf + got, n - got)
				   : ::pread(fd, (char *)buf + got, n - got, at + (off_t)got);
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
		ssize_t k = at < 0 ? ::write(fd, (const char *)buf + done, n - done)
				   : ::pwrite(fd, (const char *)buf + done, n - done, at + (off_t)done);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			return false;
		done += (size_t)k;
	}
	return true;
}

/* HOURSTOR.JNL in the directory of path, found without regard to
 * case as the door finds it; "" when there is none or path is not a
 * HOURSTOR.DAT. */
inline std::string
journal_beside(const std::string &path)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	std::string found;
	if (strcasecmp(base.c_str(), "HOURSTOR.DAT") != 0)
		return found;
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return found;
	while (struct dirent *e = ::readdir(d))
		if (strcasecmp(e->d_name, "HOURSTOR.JNL") == 0)
			found = (slash == std::string::npos ? "" : dir) + e->d_name;
	::closedir(d);
	return found;
}

/* The journal's bytes (up to one more than the longest journal); -1
 * when it cannot be read, 0 when there is none. */
inline ssize_t
read_journal(const std::string &jpath, uint8_t *bytes)
{
	int j = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (j < 0)
		return errno == ENOENT ? 0 : -1;
	ssize_t n = read_full(j, bytes, BANK_JOURNAL_MAX + 1, 0);
	::close(j);
	return n;
}

/* The journal at jpath holds an entry the next opener would act on. */
inline bool
pending(const std::string &jpath)
{
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	ssize_t n = read_journal(jpath, bytes);
	return n > 0 && bank_journal_check(bytes, (int32_t)n) != 0;
}

/* Marks the journal of count entries in bytes done, in place at jpath. */
inline bool
mark_done(const std::string &jpath, int j, uint8_t *bytes, uint16_t count)
{
	uint16_t len = bank_journal_length(count);
	bool own = j < 0;
	if (own)
		j = ::open(jpath.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
	if (j < 0)
		return false;
	bank_journal_mark_done(bytes, count);
	bool ok = write_full(j, bytes + len - 4, 4, len - 4);
	if (own)
		ok = ::close(j) == 0 && ok;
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
	std::string jpath = journal_beside(path);
	if (jpath.empty())
		return o;
	auto failed = [&](const std::string &why) {
		o.ok = false;
		o.error = why;
		return o;
	};
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	ssize_t n = read_journal(jpath, bytes);
	/* one that cannot be read may still be whole: nothing is touched */
	if (n < 0)
		return failed(jpath + ": cannot read: " + std::strerror(errno));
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
		if (::fsync(fd) != 0)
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
	std::string jpath = journal_beside(path);
	if (jpath.empty())
		jpath = (path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1)) + "HOURSTOR.JNL";
	uint16_t len = bank_journal_seal(bytes, count);
	auto err = [&](const std::string &file) {
		*why = file + ": " + std::strerror(errno);
	};
	struct stat st;
	bool created = ::stat(jpath.c_str(), &st) != 0;
	int j = ::open(jpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
	if (j < 0) {
		err(jpath);
		return NOT_MADE;
	}
	/* in place, but no longer than this entry: the journal's length is
	 * the file's */
	bool whole = ::ftruncate(j, len) == 0 && write_full(j, bytes, len, 0);
	if (!whole || ::fsync(j) != 0 || (created && sync_directory_of(jpath) != 0)) {
		err(jpath);
		/* not durable: it must not roll forward later */
		if (mark_done(jpath, j, bytes, count) || !whole) {
			::close(j);
			return NOT_MADE;
		}
		::close(j);
		return PENDING;
	}
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(bytes, i);
		if (!write_full(fd, e->after, BANK_JOURNAL_RECORD, (off_t)bank_journal_offset(e))) {
			err(path);
			::close(j);
			return PENDING;
		}
	}
	if (::fsync(fd) != 0) {
		err(path);
		::close(j);
		return PENDING;
	}
	/* a mark lost only has the next opener write the same bytes again */
	mark_done(jpath, j, bytes, count);
	::close(j);
	return UPDATED;
}

}  // namespace bankjournal

#endif
