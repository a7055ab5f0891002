/*
 * bankjournal.h - for programs beside the door on POSIX (bankfile,
 * the soak's Hourstore): the HOURSTOR.JNL beside a HOURSTOR.DAT that
 * the caller holds locked. recover() finishes the entry a door left
 * as the door's own next open would; recover_as_asked() applies any
 * journal a sysop names; update() makes a change of one's own through
 * the same journal.
 *
 * The bank's directory is shared, so a journal found there may be
 * anyone's, or a link to anyone's file. Every open of one follows no
 * link (O_NOFOLLOW) and waits on no FIFO (O_NONBLOCK), and takes it
 * only as a regular file of one name, checked on the descriptor
 * before a byte is written. recover() applies only a transfer whose
 * journal's owner could have written HOURSTOR.DAT himself (he needed
 * no journal to change it); anything else is renamed aside as
 * HOURSTOR.BAD, never written, and said in the door's words. Text
 * from the files (paths, names, owners) comes back made visible.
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
#include "../sim/trust.h"
#include "../sim/uncached.h"
#include "../sim/visible.h"
#include "../src/app/journal.h"

namespace bankjournal {

using sim::os_calls;
using sim::visible;

/* What recovery came to. */
struct Outcome {
	bool ok = true;
	std::vector<std::string> left;	/* one line per entry whose records were left as they are */
	std::string refused;	/* the journal not applied, as the door says it; "" when none was */
	std::string journal;	/* its path, "" when there was none */
	std::string bytes;	/* its bytes as read */
	uint16_t count = 0;	/* its entries when it held a change not done */
	bool applied = false;	/* their records got their "after" bytes */
	std::string error;	/* why not ok */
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

/* The directory part of path, with its '/': "" for a bare name. */
inline std::string
dir_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

using sim::owned_by;

/* " (owner X)" of the name path itself; "" when it cannot be told. */
inline std::string
owner_of(const std::string &path)
{
	struct stat st;
	return os_calls.lstat(path.c_str(), &st) == 0 ? owned_by(st) : "";
}

constexpr const char *kLinkWhy = "a link or a file with other names, not followed";

/* A bank's file opened (O_CLOEXEC added): -1 with *why naming it
 * when the open fails or it is not a regular file. O_NONBLOCK: a FIFO
 * or a device so named must not hang the open, nor a read under the
 * bank's lock. A name that is not there leaves errno ENOENT. */
inline int
open_regular(const std::string &path, int flags, std::string *why)
{
	int fd = sim::open_retrying(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		int e = errno;
		*why = visible(path) + ": " + std::strerror(e);
		errno = e;
		return -1;
	}
	struct stat st;
	int r = os_calls.fstat(fd, &st);
	if (r != 0 || !S_ISREG(st.st_mode)) {
		int e = r != 0 ? errno : EINVAL;
		*why = visible(path) + ": " + (r != 0 ? std::strerror(e) : "not a regular file");
		os_calls.close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

/* A journal at jpath opened (flags: O_RDONLY, O_RDWR), its status in
 * *st: no link followed, a regular file of one name. -1 otherwise,
 * with *why in the door's words and errno ENOENT (none there), ELOOP
 * (a link or a file with other names), EINVAL (not a regular file) or
 * the open's own. */
inline int
open_journal(const std::string &jpath, int flags, struct stat *st, std::string *why)
{
	std::string shown = visible(jpath);
	int fd = sim::open_retrying(jpath.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	int e = errno;
	if (fd < 0 && e == ELOOP) {
		*why = shown + owner_of(jpath) + ": " + kLinkWhy;
	} else if (fd < 0 && (e == EISDIR || e == ENXIO)) {
		/* a directory opened to write, a socket */
		e = EINVAL;
		*why = shown + owner_of(jpath) + ": not a regular file";
	} else if (fd < 0) {
		*why = shown + ": " + std::strerror(e);
	} else if (os_calls.fstat(fd, st) != 0) {
		e = errno;
		*why = shown + ": " + std::strerror(e);
	} else if (!S_ISREG(st->st_mode)) {
		e = EINVAL;
		*why = shown + owned_by(*st) + ": not a regular file";
	} else if (st->st_nlink != 1) {
		e = ELOOP;
		*why = shown + owned_by(*st) + ": " + kLinkWhy;
	} else {
		return fd;
	}
	if (fd >= 0)
		os_calls.close(fd);
	errno = e;
	return -1;
}

/* The journal at jpath opened as open_journal() does and read: its
 * first bytes (up to one more than the longest journal) in bytes, their
 * number in *n. -1 as open_journal(), or when it cannot be read. */
inline int
take_journal(const std::string &jpath, int flags, struct stat *st, uint8_t *bytes, ssize_t *n, std::string *why)
{
	int j = open_journal(jpath, flags, st, why);
	if (j < 0)
		return -1;
	/* another machine's door may have written it since this one's
	 * client cached it: an open does not drop its pages */
	drop_stale_pages(j);
	*n = read_full(j, bytes, BANK_JOURNAL_MAX + 1, 0);
	if (*n < 0) {
		int e = errno;
		*why = visible(jpath) + ": cannot read: " + std::strerror(e);
		os_calls.close(j);
		errno = e;
		return -1;
	}
	return j;
}

/* HOURSTOR.JNL in the directory of path, found without regard to
 * case as the door finds it, in *found: "" when there is none or path
 * is not a HOURSTOR.DAT. False, with *why, when the directory could
 * not be read: then whether there is one is not known. */
inline bool
journal_beside(const std::string &path, std::string *found, std::string *why)
{
	std::string dir = dir_of(path);
	std::string base = path.substr(dir.size());
	found->clear();
	if (strcasecmp(base.c_str(), "HOURSTOR.DAT") != 0)
		return true;
	DIR *d = os_calls.opendir(dir.empty() ? "." : dir.c_str());
	if (!d) {
		*why = visible(dir.empty() ? "." : dir) + ": cannot read: " + std::strerror(errno);
		return false;
	}
	struct dirent *e;
	errno = 0;
	while ((e = ::readdir(d)) != nullptr)
		if (strcasecmp(e->d_name, "HOURSTOR.JNL") == 0)
			*found = dir + e->d_name;
	bool ok = errno == 0;
	if (!ok)
		*why = visible(dir.empty() ? "." : dir) + ": cannot read: " + std::strerror(errno);
	::closedir(d);
	return ok;
}

/* The journal at jpath holds an entry the next opener would act on. */
inline bool
pending(const std::string &jpath)
{
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	struct stat st;
	ssize_t n;
	std::string why;
	int j = take_journal(jpath, O_RDONLY, &st, bytes, &n, &why);
	if (j < 0)
		return false;
	os_calls.close(j);
	return bank_journal_check(bytes, (int32_t)n) != 0;
}

/* The n bytes at j are a whole journal marked done. */
inline bool
done(const uint8_t *j, ssize_t n)
{
	if (n < BANK_JOURNAL_HEAD || n > BANK_JOURNAL_MAX)
		return false;
	uint8_t copy[BANK_JOURNAL_MAX];
	std::memcpy(copy, j, (size_t)n);
	uint16_t count = (uint16_t)(copy[6] | copy[7] << 8);
	if (count < 1 || count > BANK_JOURNAL_ENTRIES || bank_journal_length(count) != n)
		return false;
	bank_journal_mark_done(copy, count);	/* the mark is its own undoing */
	return bank_journal_check(copy, (int32_t)n) == count;
}

/* Marks the journal of count entries in bytes done, in place, through
 * j: one checked as open_journal() checks it. */
inline bool
mark_done(int j, uint8_t *bytes, uint16_t count)
{
	uint16_t len = bank_journal_length(count);
	bank_journal_mark_done(bytes, count);
	bool ok = write_full(j, bytes + len - 4, 4, len - 4);
	/* another machine reads the mark without our cache between: on a
	 * shared file system it goes out before the lock is let go */
	if (ok && cache_may_be_stale(j))
		ok = sim::fsync_retrying(j) == 0;
	return ok;
}

inline int32_t
record_at(void *fd, uint32_t at, uint8_t *buf)
{
	return (int32_t)read_full(*(int *)fd, buf, BANK_JOURNAL_RECORD, (off_t)at);
}

/* A journal not to be applied, `why` its line so far: renamed aside
 * as HOURSTOR.BAD beside it where the rename works (an older one
 * replaced), so that it closes nothing for ever; its bytes untouched. */
inline void
set_aside(Outcome *o, const std::string &jpath, const std::string &why)
{
	std::string bad = dir_of(jpath) + "HOURSTOR.BAD";
	if (os_calls.rename(jpath.c_str(), bad.c_str()) == 0)
		o->refused = why + "; set aside as " + visible(bad);
	else
		o->refused = why + "; remove it: until then no transfer is made";
}

/* fd: HOURSTOR.DAT at path, opened read-write and locked; jpath the
 * journal, "" for HOURSTOR.JNL beside it. as_asked: whatever its
 * shape or owner, for a sysop who has read it; else as the door. */
inline Outcome
finish(int fd, const std::string &path, std::string jpath, bool as_asked)
{
	Outcome o;
	auto failed = [&](const std::string &why) {
		o.ok = false;
		o.error = why;
		return o;
	};
	std::string why;
	bool beside = jpath.empty();
	if (beside && !journal_beside(path, &jpath, &why))
		return failed(why);
	if (jpath.empty())
		return o;
	std::string shown = visible(jpath);
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	struct stat st;
	ssize_t n;
	int j = take_journal(jpath, O_RDWR, &st, bytes, &n, &why);
	/* one we may read but not write is still read, and fails only
	 * where it would be marked */
	if (j < 0 && (errno == EACCES || errno == EROFS))
		j = take_journal(jpath, O_RDONLY, &st, bytes, &n, &why);
	if (j < 0) {
		if (errno == ENOENT && beside)
			return o;	/* gone since the directory was read */
		if (!as_asked && (errno == ELOOP || errno == EINVAL)) {
			set_aside(&o, jpath, why);
			return o;
		}
		/* one that cannot be read may still be whole: nothing is touched */
		return failed(why);
	}
	/* let go on every way out, errno kept for the line being made */
	struct Held {
		int fd;
		~Held()
		{
			int e = errno;
			os_calls.close(fd);
			errno = e;
		}
	} held = { j };
	o.journal = jpath;
	o.bytes.assign((const char *)bytes, (size_t)n);
	uint16_t count = bank_journal_check(bytes, (int32_t)n);
	o.count = count;
	if (count == 0)
		return o;	/* done, or cut short before any record was touched */
	if (!as_asked) {
		struct stat bank;
		if (os_calls.fstat(fd, &bank) != 0)
			return failed(visible(path) + ": " + std::strerror(errno));
		int16_t fault = bank_journal_fault(bytes, count);
		std::string not_applied = !sim::owner_may_write(st, bank) ? "its owner cannot write HOURSTOR.DAT"
					  : fault != BANK_JOURNAL_TRANSFER  ? bank_journal_fault_text(fault)
									    : "";
		if (!not_applied.empty()) {
			set_aside(&o, jpath, shown + owned_by(st) + ": not applied: " + not_applied);
			return o;
		}
	}
	switch (bank_journal_decide(bytes, count, record_at, &fd)) {
	case BANK_JOURNAL_APPLY:
		for (uint16_t i = 0; i < count; i++) {
			const BankJournalEntry *e = bank_journal_entry(bytes, i);
			if (!write_full(fd, e->after, BANK_JOURNAL_RECORD, (off_t)bank_journal_offset(e)))
				return failed(visible(path) + ": write error: " + std::strerror(errno));
		}
		/* durable before the entry that would redo them is marked */
		if (sim::fsync_retrying(fd) != 0)
			return failed(visible(path) + ": " + std::strerror(errno));
		o.applied = true;
		break;
	case BANK_JOURNAL_CHANGED: {
		/* as the door says it */
		std::string line = beside ? "HOURSTOR.JNL: " : visible(jpath.substr(dir_of(jpath).size())) + ": ";
		for (uint16_t i = 0; i < count; i++) {
			const char *name = (const char *)bank_journal_entry(bytes, i)->before;
			line += (i ? " and " : "") + visible(std::string(name, strnlen(name, 80)));
		}
		o.left.push_back(line + " changed since; left as found");
		break;
	}
	default:
		return failed(visible(path) + ": read error: " + std::strerror(errno));
	}
	if (!mark_done(j, bytes, count))
		return failed(shown + ": cannot mark done: " + std::strerror(errno));
	return o;
}

/* fd: HOURSTOR.DAT at path, opened read-write and locked: the
 * HOURSTOR.JNL beside it finished as the door would. */
inline Outcome
recover(int fd, const std::string &path)
{
	return finish(fd, path, "", false);
}

/* The journal at jpath ("" for HOURSTOR.JNL beside path) applied as
 * far as its records allow, whatever its shape or owner: only on a
 * sysop's word. */
inline Outcome
recover_as_asked(int fd, const std::string &path, const std::string &jpath)
{
	return finish(fd, path, jpath, true);
}

/* What update() came to. */
enum Update { UPDATED, NOT_MADE, PENDING };

/* Rewrites the records of fd (HOURSTOR.DAT at path, locked, with no
 * change pending beside it) as the count entries of bytes say, as the
 * door does: the entry durable first, then the records and their
 * sync, then the mark of done. NOT_MADE: nothing changed and nothing
 * will; PENDING: the entry is durable, left for a recovery to finish.
 * The journal is made anew where there is none (never through a
 * link), else taken only where it is a regular file of one name whose
 * owner could write the bank, holding nothing to be done. */
inline Update
update(int fd, const std::string &path, uint8_t *bytes, uint16_t count, std::string *why)
{
	std::string jpath;
	if (!journal_beside(path, &jpath, why))
		return NOT_MADE;
	bool created = false;
	int j = -1;
	if (jpath.empty()) {
		jpath = dir_of(path) + "HOURSTOR.JNL";
		j = sim::open_retrying(jpath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		created = j >= 0;
		if (j < 0 && errno != EEXIST) {
			*why = visible(jpath) + ": " + std::strerror(errno);
			return NOT_MADE;
		}
	}
	if (!created) {
		/* someone else's name, or made since we looked */
		uint8_t old[BANK_JOURNAL_MAX + 1];
		struct stat st, bank;
		ssize_t n;
		j = take_journal(jpath, O_RDWR, &st, old, &n, why);
		if (j < 0)
			return NOT_MADE;
		if (os_calls.fstat(fd, &bank) != 0)
			*why = visible(path) + ": " + std::strerror(errno);
		else if (!sim::owner_may_write(st, bank))
			*why = visible(jpath) + owned_by(st) + ": its owner cannot write HOURSTOR.DAT";
		else if (bank_journal_check(old, (int32_t)n) != 0)
			*why = visible(jpath) + ": holds a change not finished";
		else
			why->clear();
		if (!why->empty()) {
			os_calls.close(j);
			return NOT_MADE;
		}
	}
	uint16_t len = bank_journal_seal(bytes, count);
	auto err = [&](const std::string &file) {
		*why = visible(file) + ": " + std::strerror(errno);
	};
	/* in place, but no longer than this entry: the journal's length is
	 * the file's */
	bool whole = os_calls.ftruncate(j, len) == 0 && write_full(j, bytes, len, 0);
	if (!whole || sim::fsync_retrying(j) != 0 || (created && sync_directory_of(jpath) != 0)) {
		err(jpath);
		/* not durable: it must not roll forward later */
		if (mark_done(j, bytes, count) || !whole) {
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
	/* a mark lost only has the next recovery write the same bytes again */
	mark_done(j, bytes, count);
	os_calls.close(j);
	return UPDATED;
}

}  // namespace bankjournal

#endif
