/*
 * bankfile: list and make HOURSTOR.DAT files, for sysops and tests.
 *
 *   bankfile list FILE                 every record: offset, balance,
 *                                      name; then a change not finished
 *                                      in HOURSTOR.JNL beside FILE, and
 *                                      whether the door would apply it
 *   bankfile set FILE NAME MINUTES     the first record of NAME (exact
 *                                      case) gets MINUTES; no such record
 *                                      is an error (a typo must not make
 *                                      a second account)
 *   bankfile new FILE [NAME=MINUTES]...  a new file with these records
 *   bankfile recover FILE [JOURNAL]    applies the change not finished in
 *                                      HOURSTOR.JNL beside FILE, or in
 *                                      JOURNAL (a HOURSTOR.BAD the door
 *                                      set aside), whoever made it
 *
 * Every access holds the whole-file lock the door takes, waiting up to
 * 2 s while a node has it: `list` an OFD read lock on a descriptor
 * opened to read only (it needs no right to write, and writes
 * nothing), the others an OFD write lock on a read-write one.
 *
 * The bank's directory may be shared with other users, so what lies
 * there is not trusted. Only `recover` applies a journal: `list` shows
 * it and leaves it, `set` and `new` refuse while one holds a change not
 * finished (status 1). `recover` writes the records as the door's
 * recovery does, only where each stands as its entry's "before" or as
 * the entry's own writes could have left it; else all are left as
 * they are, named on standard error, status 3. `set` makes its change
 * as the door makes a transfer: journalled, written, synced.
 *
 * Only regular files are taken: a FIFO or a device named so is
 * refused (status 1). HOURSTOR.JNL is never followed through a link
 * nor taken with other names; FILE may be a link only where the
 * kernel's rule for shared directories would follow it. Names and
 * paths are printed with their control characters made visible. The
 * operating system's calls go through sim::os_calls.
 */
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../sim/links.h"
#include "bankjournal.h"

namespace {

using bankjournal::owned_by;
using sim::os_calls;
using sim::visible;

constexpr size_t kRecord = 83;
constexpr size_t kName = 81;

int
usage()
{
	std::fprintf(stderr,
		     "usage: bankfile list FILE\n"
		     "       bankfile set FILE NAME MINUTES\n"
		     "       bankfile new FILE [NAME=MINUTES]...\n"
		     "       bankfile recover FILE [JOURNAL]\n");
	return 2;
}

std::string
record(const std::string &name, int16_t minutes)
{
	std::string r(kRecord, '\0');
	r.replace(0, name.size(), name);
	r[81] = (char)(minutes & 0xFF);
	r[82] = (char)((uint16_t)minutes >> 8);
	return r;
}

int16_t
balance_of(const uint8_t *r)
{
	return (int16_t)(r[81] | r[82] << 8);
}

std::string
name_of(const uint8_t *r)
{
	return std::string((const char *)r, strnlen((const char *)r, kName));
}

/* MINUTES as given; false with the reason in *why. */
bool
minutes_of(const char *s, int16_t *out, std::string *why = nullptr)
{
	char *end;
	errno = 0;
	long v = std::strtol(s, &end, 10);
	if (*s == '\0' || *end != '\0') {
		if (why)
			*why = std::string("'") + s + "' is not a number";
		return false;
	}
	if (errno || v < -32768 || v > 32767) {
		if (why)
			*why = "minutes are -32768 to 32767";
		return false;
	}
	*out = (int16_t)v;
	return true;
}

/* The bank at path opened (O_CLOEXEC and O_NONBLOCK added), a
 * regular file; *created when this open made it. A symbolic link in
 * its place is followed as the door follows one (sim/links.h), and
 * what it names is opened without following a second. */
int
open_bank_file(const char *path, int flags, bool *created, std::string *why)
{
	std::string shown = visible(path);
	int fd = -1;
	*created = false;
	if (flags & O_CREAT) {
		fd = sim::open_retrying(path, flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
		*created = fd >= 0;
		flags &= ~O_CREAT;
	}
	if (fd < 0) {
		int followed = 0;
		fd = sim::open_unplanted(path, flags | O_CLOEXEC | O_NONBLOCK, false, 1, &followed);
		if (fd < 0) {
			if (errno == ELOOP)
				*why = shown + (followed ? ": a link to a link, not followed"
							 : bankjournal::owner_of(path) + ": a link, not followed");
			else
				*why = shown + ": " + std::strerror(errno);
			return -1;
		}
	}
	struct stat st;
	int r = os_calls.fstat(fd, &st);
	if (r != 0 || !S_ISREG(st.st_mode)) {
		*why = shown + ": " + (r != 0 ? std::strerror(errno) : "not a regular file");
		os_calls.close(fd);
		return -1;
	}
	return fd;
}

/* The bank opened and locked as the door locks it: F_WRLCK on a
 * descriptor opened read-write (flags may add O_CREAT), F_RDLCK on
 * one opened to read only, which contends with every writer's lock.
 * Then what it reads comes from its file system. -1 with a message
 * on failure. */
int
open_locked(const char *path, int flags, short type, bool *created = nullptr)
{
	std::string why;
	bool made;
	int fd = open_bank_file(path, flags | (type == F_RDLCK ? O_RDONLY : O_RDWR), &made, &why);
	if (created)
		*created = made;
	if (fd < 0) {
		std::fprintf(stderr, "bankfile: %s\n", why.c_str());
		return -1;
	}
	struct flock lk = {};
	lk.l_type = type;
	lk.l_whence = SEEK_SET;
	for (int tries = 0; os_calls.fcntl(fd, F_OFD_SETLK, &lk) < 0; tries++) {
		if (errno == EINTR)
			continue;
		if ((errno != EAGAIN && errno != EACCES) || tries == 100) {
			std::fprintf(stderr, "bankfile: %s: cannot lock: %s\n", visible(path).c_str(),
				     tries == 100 ? "held by another program" : std::strerror(errno));
			os_calls.close(fd);
			return -1;
		}
		struct timespec ts = { 0, 20 * 1000000L };
		nanosleep(&ts, nullptr);
	}
	drop_stale_pages(fd);
	return fd;
}

/* Every whole record of fd from the start, in large reads, then the
 * torn tail's length in *tail; false on a read error (said). */
bool
each_record(int fd, const char *path, const std::function<bool(size_t at, const uint8_t *r)> &fn,
	    size_t *tail)
{
	static uint8_t buf[kRecord * 790];
	size_t have = 0, at = 0;
	ssize_t n;
	while ((n = bankjournal::read_full(fd, buf + have, sizeof buf - have)) > 0) {
		have += (size_t)n;
		size_t i = 0;
		for (; i + kRecord <= have; i += kRecord, at += kRecord)
			if (!fn(at, buf + i))
				return true;
		std::memmove(buf, buf + i, have - i);
		have -= i;
	}
	if (n < 0) {
		std::fprintf(stderr, "bankfile: %s: read error: %s\n", visible(path).c_str(), std::strerror(errno));
		return false;
	}
	*tail = have;
	return true;
}

/* printf's text, added to *out. */
__attribute__((format(printf, 2, 3))) void
add(std::string *out, const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	int n = std::vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	if (n >= (int)sizeof line) {
		std::vector<char> big((size_t)n + 1);
		va_start(ap, fmt);
		std::vsnprintf(big.data(), big.size(), fmt, ap);
		va_end(ap);
		out->append(big.data(), (size_t)n);
	} else if (n > 0) {
		out->append(line, (size_t)n);
	}
}

/* A journal's entries, one a line: offset, balance before -> after,
 * name (and the name it would get, where that differs). */
void
add_entries(std::string *out, const uint8_t *bytes, uint16_t count)
{
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(bytes, i);
		std::string name = visible(name_of(e->before)), becomes = visible(name_of(e->after));
		add(out, "%8u %6d -> %-6d %s%s%s\n", bank_journal_offset(e), balance_of(e->before), balance_of(e->after),
		    name.c_str(), becomes == name ? "" : " -> ", becomes == name ? "" : becomes.c_str());
	}
}

/* The journal's owner could have written the bank held as `bank`, as
 * the door asks it. owner_may_write counts whoever holds the bank open
 * to write (the door) as its writer; list holds it only to read, so
 * for a journal of our own the system is asked whether we could. */
bool
owner_could_write(const struct stat &jnl, const struct stat &bank, const char *path)
{
	if (jnl.st_uid != ::geteuid() || ::geteuid() == 0)
		return sim::owner_may_write(jnl, bank);
	return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

/* After the records: a change not finished in HOURSTOR.JNL beside the
 * bank held as fd, whether the door would apply it, and how to make
 * it, added to *out. Nothing is written. 0, or 1 when the journal
 * could not be read (said in *err). */
int
show_journal(int fd, const char *path, std::string *out, std::string *err)
{
	std::string jpath, why;
	if (!bankjournal::journal_beside(path, &jpath, &why)) {
		add(err, "bankfile: %s\n", why.c_str());
		return 1;
	}
	if (jpath.empty())
		return 0;
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	struct stat st, bank;
	ssize_t n;
	int j = bankjournal::take_journal(jpath, O_RDONLY, &st, bytes, &n, &why);
	if (j < 0 && errno == ENOENT)
		return 0;
	if (j < 0) {
		add(err, "bankfile: %s\n", why.c_str());
		return 1;
	}
	os_calls.close(j);
	uint16_t count = bank_journal_check(bytes, (int32_t)n);
	if (count == 0)
		return 0;
	int16_t decided = bank_journal_decide(bytes, count, bankjournal::record_at, &fd);
	if (decided < 0 || os_calls.fstat(fd, &bank) != 0) {
		add(err, "bankfile: %s: read error: %s\n", visible(path).c_str(), std::strerror(errno));
		return 1;
	}
	int16_t fault = bank_journal_fault(bytes, count);
	std::string refuses = !owner_could_write(st, bank, path) ? "its owner cannot write HOURSTOR.DAT"
			      : fault != BANK_JOURNAL_TRANSFER	  ? bank_journal_fault_text(fault)
								  : "";
	add(out, "%s%s: a change not finished:\n", visible(jpath).c_str(), owned_by(st).c_str());
	add_entries(out, bytes, count);
	std::string door = refuses.empty() ? "" : "the door would not apply it: " + refuses + "; ";
	if (decided == BANK_JOURNAL_CHANGED)
		add(out, "%sits records changed since: %s leave them as found\n", door.c_str(),
		    refuses.empty() ? "the door and `bankfile recover`" : "`bankfile recover` would");
	else
		add(out, "%s`bankfile recover %s` makes it%s\n", refuses.empty() ? "the door would apply it; " : door.c_str(),
		    visible(path).c_str(), refuses.empty() ? " now" : "");
	return 0;
}

/* The bank's bytes as they stand, copied from fd into a file of our
 * own that no name reaches ($TMPDIR, else /tmp), at its start: -1 when
 * none could be made, with the reason. A read error of the bank stops
 * the copy there, *read_ok false, errno kept. */
int
copy_of(int fd, bool *read_ok, std::string *why)
{
	const char *env = std::getenv("TMPDIR");
	std::string dir = env && *env ? env : "/tmp", name = dir + "/bankfile-XXXXXX";
	int copy = ::mkostemp(&name[0], O_CLOEXEC);
	if (copy < 0) {
		*why = "no copy of the bank can be kept in " + visible(dir) + ": " + std::strerror(errno);
		return -1;
	}
	::unlink(name.c_str());
	static uint8_t buf[65536];
	ssize_t n;
	bool written = true;
	while ((n = bankjournal::read_full(fd, buf, sizeof buf)) > 0 &&
	       (written = bankjournal::write_full(copy, buf, (size_t)n)))
		;
	int e = errno;
	*read_ok = n >= 0;
	if (!written || os_calls.lseek(copy, 0, SEEK_SET) != 0) {
		*why = "no copy of the bank can be kept in " + visible(dir) + ": " + std::strerror(errno);
		os_calls.close(copy);
		return -1;
	}
	errno = e;
	return copy;
}

/* The listing is printed once the lock is let go, from a copy of the
 * bank taken under it: a pager reading it slowly must not keep every
 * node out of the bank, and a bank of any size is listed in the same
 * memory. */
int
list(const char *path)
{
	int fd = open_locked(path, 0, F_RDLCK);
	if (fd < 0)
		return 1;
	std::string out, err, why;
	bool read_ok;
	int copy = copy_of(fd, &read_ok, &why);
	if (copy >= 0 && !read_ok)
		add(&err, "bankfile: %s: read error: %s\n", visible(path).c_str(), std::strerror(errno));
	int status = copy >= 0 && read_ok ? show_journal(fd, path, &out, &err) : 1;
	os_calls.close(fd);
	if (copy < 0) {
		std::fprintf(stderr, "bankfile: %s\n", why.c_str());
		return 1;
	}
	long sum = 0;
	size_t records = 0, tail = 0;
	bool ok = each_record(copy, path, [&](size_t at, const uint8_t *r) {
		std::string name = name_of(r);
		sum += balance_of(r);
		records++;
		std::printf("%8zu %6d  %s%s\n", at, balance_of(r), visible(name).c_str(),
			    name.size() == kName ? "  (no NUL)" : "");
		return true;
	}, &tail);
	os_calls.close(copy);
	if (ok && read_ok) {
		if (tail)
			std::printf("%8zu  a torn tail of %zu bytes\n", records * kRecord, tail);
		std::printf("%zu records, %ld minutes\n", records, sum);
	}
	std::fwrite(out.data(), 1, out.size(), stdout);
	std::fputs(err.c_str(), stderr);
	return ok ? status : 1;
}

/* 0 when no change lies unfinished beside the bank, else 1, said:
 * `set` and `new` apply none, and make none over one. */
int
refuse_unfinished(const char *path)
{
	std::string jpath, why;
	if (!bankjournal::journal_beside(path, &jpath, &why)) {
		std::fprintf(stderr, "bankfile: %s; nothing changed\n", why.c_str());
		return 1;
	}
	if (jpath.empty())
		return 0;
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	struct stat st;
	ssize_t n;
	int j = bankjournal::take_journal(jpath, O_RDONLY, &st, bytes, &n, &why);
	if (j < 0 && errno == ENOENT)
		return 0;
	if (j < 0) {
		std::fprintf(stderr, "bankfile: %s; nothing changed\n", why.c_str());
		return 1;
	}
	os_calls.close(j);
	if (bank_journal_check(bytes, (int32_t)n) == 0)
		return 0;
	std::fprintf(stderr, "bankfile: HOURSTOR.JNL holds a change not finished: `bankfile list` shows it, "
			     "`bankfile recover` makes it; nothing changed\n");
	return 1;
}

int
set(const char *path, const std::string &name, int16_t minutes)
{
	if (name.empty() || name.size() >= kName) {
		std::fprintf(stderr, "bankfile: a name is 1 to 80 characters\n");
		return 2;
	}
	int fd = open_locked(path, 0, F_WRLCK);
	if (fd < 0)
		return 1;
	if (int status = refuse_unfinished(path)) {
		os_calls.close(fd);
		return status;
	}
	uint8_t was[kRecord];
	size_t found = SIZE_MAX, tail;
	bool ok = each_record(fd, path, [&](size_t at, const uint8_t *r) {
		if (std::strncmp((const char *)r, name.c_str(), kName) != 0)
			return true;
		found = at;
		std::memcpy(was, r, kRecord);
		return false;
	}, &tail);
	if (!ok) {
		os_calls.close(fd);
		return 1;
	}
	if (found == SIZE_MAX) {
		os_calls.close(fd);
		std::fprintf(stderr, "bankfile: %s: no such account: %s\n", visible(path).c_str(), visible(name).c_str());
		return 1;
	}
	/* the balance alone: every other byte of the record stays */
	uint8_t now[kRecord];
	std::memcpy(now, was, kRecord);
	now[81] = (uint8_t)(minutes & 0xFF);
	now[82] = (uint8_t)((uint16_t)minutes >> 8);
	uint8_t jnl[BANK_JOURNAL_MAX];
	bank_journal_set(bank_journal_entry(jnl, 0), (uint32_t)found, was, now);
	std::string why;
	bankjournal::Update u = bankjournal::update(fd, path, jnl, 1, &why);
	os_calls.close(fd);
	if (u == bankjournal::NOT_MADE) {
		std::fprintf(stderr, "bankfile: %s; nothing changed\n", why.c_str());
		return 1;
	}
	if (u == bankjournal::PENDING) {
		/* the door applies none but a transfer's: it would set this aside */
		std::fprintf(stderr, "bankfile: %s; the change is journalled: `bankfile recover %s` makes it\n",
			     why.c_str(), visible(path).c_str());
		return 1;
	}
	return 0;
}

int
make(const char *path, int argc, char **argv)
{
	std::string bytes;
	for (int i = 0; i < argc; i++) {
		const char *eq = std::strrchr(argv[i], '=');
		int16_t minutes;
		if (!eq || eq == argv[i] || eq - argv[i] >= (long)kName || !minutes_of(eq + 1, &minutes)) {
			std::fprintf(stderr, "bankfile: '%s' is not NAME=MINUTES\n", visible(argv[i]).c_str());
			return 2;
		}
		bytes += record(std::string(argv[i], (size_t)(eq - argv[i])), minutes);
	}
	bool created;
	int fd = open_locked(path, O_CREAT, F_WRLCK, &created);
	if (fd < 0)
		return 1;
	if (int status = refuse_unfinished(path)) {
		/* ours, still locked: nothing is left of this run */
		if (created)
			os_calls.unlink(path);
		os_calls.close(fd);
		return status;
	}
	bool ok = os_calls.ftruncate(fd, 0) == 0 && bankjournal::write_full(fd, bytes.data(), bytes.size(), 0) &&
		  sim::fsync_retrying(fd) == 0 && sync_directory_of(path) == 0;
	ok = os_calls.close(fd) == 0 && ok;
	if (!ok) {
		std::fprintf(stderr, "bankfile: %s: write error\n", visible(path).c_str());
		return 1;
	}
	return 0;
}

int
recover(const char *path, const char *journal)
{
	int fd = open_locked(path, 0, F_WRLCK);
	if (fd < 0)
		return 1;
	bankjournal::Outcome o = bankjournal::recover_as_asked(fd, path, journal ? journal : "");
	os_calls.close(fd);
	for (const std::string &line : o.left)
		std::fprintf(stderr, "%s\n", line.c_str());
	if (!o.ok) {
		std::fprintf(stderr, "bankfile: %s\n", o.error.c_str());
		return 1;
	}
	std::string shown = visible(o.journal);
	if (o.journal.empty()) {
		std::printf("no HOURSTOR.JNL beside %s; nothing to do\n", visible(path).c_str());
	} else if (o.count == 0) {
		std::printf("%s: %s; nothing to do\n", shown.c_str(),
			    bankjournal::done((const uint8_t *)o.bytes.data(), (ssize_t)o.bytes.size())
				    ? "done already"
				    : "no whole change in it (one cut short is never applied)");
	} else if (o.applied) {
		std::string out;
		add(&out, "%s: applied, and marked done:\n", shown.c_str());
		add_entries(&out, (const uint8_t *)o.bytes.data(), o.count);
		std::fputs(out.c_str(), stdout);
	} else {
		return 3;
	}
	return 0;
}

}  // namespace

int
run(int argc, char **argv)
{
	if (argc < 3)
		return usage();
	std::string cmd = argv[1];
	if (cmd == "list" && argc == 3)
		return list(argv[2]);
	if (cmd == "set" && argc == 5) {
		int16_t minutes;
		std::string why;
		if (!minutes_of(argv[4], &minutes, &why)) {
			std::fprintf(stderr, "bankfile: %s\n", why.c_str());
			return 2;
		}
		return set(argv[2], argv[3], minutes);
	}
	if (cmd == "new")
		return make(argv[2], argc - 3, argv + 3);
	if (cmd == "recover" && (argc == 3 || argc == 4))
		return recover(argv[2], argc == 4 ? argv[3] : nullptr);
	return usage();
}

int
main(int argc, char **argv)
{
	return run(argc, argv);
}
