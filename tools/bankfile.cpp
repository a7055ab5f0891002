/*
 * bankfile: list and make HOURSTOR.DAT files, for sysops and tests.
 *
 *   bankfile list FILE                 every record: offset, balance, name
 *   bankfile set FILE NAME MINUTES     the first record of NAME (exact
 *                                      case) gets MINUTES; no such record
 *                                      is an error (a typo must not make
 *                                      a second account)
 *   bankfile new FILE [NAME=MINUTES]...  a new file with these records
 *
 * Every access holds the whole-file lock the door takes (an OFD write
 * lock on a read-write descriptor), waiting up to 2 s while a node has it.
 * Once it holds the lock it finishes a transfer that a door left
 * half-done (HOURSTOR.JNL beside the file), as the door's next run
 * would; records changed since are left as they are, named on standard
 * error, and the exit status is then 3. `set` makes its change as the
 * door makes a transfer: journalled, written, synced. Only regular
 * files are taken: a FIFO or a device named so is refused (status 1).
 * The operating system's calls go through sim::os_calls.
 */
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bankjournal.h"

namespace {

using sim::os_calls;

/* A journalled record was left as it stood. */
bool g_left_changed;

constexpr size_t kRecord = 83;
constexpr size_t kName = 81;

int
usage()
{
	std::fprintf(stderr,
		     "usage: bankfile list FILE\n"
		     "       bankfile set FILE NAME MINUTES\n"
		     "       bankfile new FILE [NAME=MINUTES]...\n");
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

/* Open and lock; -1 with a message on failure. */
int
open_locked(const char *path, int flags)
{
	std::string why;
	int fd = bankjournal::open_regular(path, flags | O_RDWR, &why);
	if (fd < 0) {
		std::fprintf(stderr, "bankfile: %s\n", why.c_str());
		return -1;
	}
	struct flock lk = {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	for (int tries = 0; os_calls.fcntl(fd, F_OFD_SETLK, &lk) < 0; tries++) {
		if (errno == EINTR)
			continue;
		if ((errno != EAGAIN && errno != EACCES) || tries == 100) {
			std::fprintf(stderr, "bankfile: %s: cannot lock: %s\n", path,
				     tries == 100 ? "held by another program" : std::strerror(errno));
			os_calls.close(fd);
			return -1;
		}
		struct timespec ts = { 0, 20 * 1000000L };
		nanosleep(&ts, nullptr);
	}
	return fd;
}

/* Open, lock and recover. */
int
open_bank(const char *path, int flags)
{
	int fd = open_locked(path, flags);
	if (fd < 0)
		return -1;
	bankjournal::Outcome o = bankjournal::recover(fd, path);
	for (const std::string &line : o.left)
		std::fprintf(stderr, "%s\n", line.c_str());
	g_left_changed = g_left_changed || !o.left.empty();
	if (!o.ok) {
		std::fprintf(stderr, "bankfile: %s\n", o.error.c_str());
		os_calls.close(fd);
		return -1;
	}
	return fd;
}

bool
read_all(int fd, std::string *out)
{
	char buf[65536];
	ssize_t n;
	while ((n = bankjournal::read_full(fd, buf, sizeof buf)) > 0)
		out->append(buf, (size_t)n);
	return n == 0;
}

int
list(const char *path)
{
	int fd = open_bank(path, 0);
	std::string bytes;
	if (fd < 0)
		return 1;
	bool ok = read_all(fd, &bytes);
	os_calls.close(fd);
	if (!ok) {
		std::fprintf(stderr, "bankfile: %s: read error\n", path);
		return 1;
	}
	long sum = 0;
	size_t at;
	for (at = 0; at + kRecord <= bytes.size(); at += kRecord) {
		const char *p = bytes.data() + at;
		size_t n = strnlen(p, kName);
		int16_t bal = (int16_t)((uint8_t)p[81] | (uint8_t)p[82] << 8);
		sum += bal;
		std::printf("%8zu %6d  %.*s%s\n", at, bal, (int)n, p, n == kName ? "  (no NUL)" : "");
	}
	if (at < bytes.size())
		std::printf("%8zu  a torn tail of %zu bytes\n", at, bytes.size() - at);
	std::printf("%zu records, %ld minutes\n", bytes.size() / kRecord, sum);
	return 0;
}

int
set(const char *path, const std::string &name, int16_t minutes)
{
	if (name.empty() || name.size() >= kName) {
		std::fprintf(stderr, "bankfile: a name is 1 to 80 characters\n");
		return 2;
	}
	int fd = open_bank(path, 0);
	std::string bytes;
	if (fd < 0)
		return 1;
	if (!read_all(fd, &bytes)) {
		std::fprintf(stderr, "bankfile: %s: read error\n", path);
		os_calls.close(fd);
		return 1;
	}
	size_t at;
	for (at = 0; at + kRecord <= bytes.size(); at += kRecord)
		if (std::strncmp(bytes.data() + at, name.c_str(), kName) == 0)
			break;
	if (at + kRecord > bytes.size()) {
		os_calls.close(fd);
		std::fprintf(stderr, "bankfile: %s: no such account: %s\n", path, name.c_str());
		return 1;
	}
	/* the balance alone: every other byte of the record stays */
	std::string was = bytes.substr(at, kRecord), now = was;
	now[81] = (char)(minutes & 0xFF);
	now[82] = (char)((uint16_t)minutes >> 8);
	uint8_t jnl[BANK_JOURNAL_MAX];
	bank_journal_set(bank_journal_entry(jnl, 0), (uint32_t)at, was.data(), now.data());
	std::string why;
	bankjournal::Update u = bankjournal::update(fd, path, jnl, 1, &why);
	os_calls.close(fd);
	if (u == bankjournal::NOT_MADE) {
		std::fprintf(stderr, "bankfile: %s; nothing changed\n", why.c_str());
		return 1;
	}
	if (u == bankjournal::PENDING) {
		std::fprintf(stderr, "bankfile: %s; the change is journalled and the next opener makes it\n",
			     why.c_str());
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
			std::fprintf(stderr, "bankfile: '%s' is not NAME=MINUTES\n", argv[i]);
			return 2;
		}
		bytes += record(std::string(argv[i], (size_t)(eq - argv[i])), minutes);
	}
	int fd = open_bank(path, O_CREAT);
	if (fd < 0)
		return 1;
	bool ok = os_calls.ftruncate(fd, 0) == 0 && bankjournal::write_full(fd, bytes.data(), bytes.size(), 0) &&
		  sim::fsync_retrying(fd) == 0 && sync_directory_of(path) == 0;
	ok = os_calls.close(fd) == 0 && ok;
	if (!ok) {
		std::fprintf(stderr, "bankfile: %s: write error\n", path);
		return 1;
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
	return usage();
}

int
main(int argc, char **argv)
{
	int status = run(argc, argv);
	return status == 0 && g_left_changed ? 3 : status;
}
