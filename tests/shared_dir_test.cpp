/*
 * A bank directory other users share: what another user plants there
 * (a symbolic or hard link to one of the door user's files, a FIFO, a
 * device, a huge file, escape codes) is refused, bounded or shown
 * made visible, never followed, waited on or read without end. Run
 * as root, the rows that need two users give files to unprivileged
 * uids; elsewhere they say why they are skipped.
 *
 * The rules the rows hold the file layer to are the system's own:
 * open(2) with O_NOFOLLOW fails with ELOOP on a link, the kernel's
 * fs.protected_symlinks follows a link in a shared directory only for
 * the directory's owner or the link's, and a file's write permission
 * goes by the first class (owner, group, others) its user falls in.
 */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/oscalls.h"
#include "../src/app/bank.h"
#include "../src/pc/sys.h"
#include "bank_util.h"

using banktest::accounts;
using banktest::rec;
using banktest::run_bank;

namespace {

const uid_t OTHER = 60101;	/* may make files beside the bank, nothing more */
const uid_t ALSO = 60102;	/* the directory's owner, another BBS program */
const gid_t SHARED = 60200;	/* their group */

const char VICTIM[] = "the door user's own file: not a byte of it to change\n";

bool
root()
{
	return ::geteuid() == 0;
}

#define NEEDS_ROOT()                                                                                  \
	do {                                                                                          \
		if (!root())                                                                          \
			GTEST_SKIP() << "two users need root to give files away (chown); not root here"; \
	} while (0)

using test::ms_now;

std::string
bank()
{
	return rec("Sam Sysop", 120) + rec("Bob Baker", 250);
}

std::string
after_transfer()
{
	return rec("Sam Sysop", 115) + rec("Bob Baker", 255);
}

/* The bank's directory and, apart from it, a file of the door user's
 * that a planted link may name. */
struct Shared {
	test::ScratchDir dir, away;
	std::string victim = away.path() + "/private";

	Shared()
	{
		away.write("private", VICTIM);
		::chmod(victim.c_str(), 0600);
		dir.write("DOOR.CFG", test::config());
	}
	std::string at(const std::string &name) const { return dir.path() + "/" + name; }
	/* the directory as another program of the BBS shares it */
	void share(uid_t owner, mode_t mode) const
	{
		EXPECT_EQ(::chown(dir.path().c_str(), owner, SHARED), 0);
		EXPECT_EQ(::chmod(dir.path().c_str(), mode), 0);
	}
	/* name made a symbolic link to target, owned by uid */
	void link(const std::string &name, const std::string &target, uid_t uid) const
	{
		EXPECT_EQ(::symlink(target.c_str(), at(name).c_str()), 0);
		EXPECT_EQ(::lchown(at(name).c_str(), uid, (gid_t)-1), 0);
	}
	bool victim_whole() const { return away.read("private") == VICTIM; }
};

/* Bytes read from OWNER or from anything not a regular file, and a
 * stop past 1 MB, so that a read without end fails the row instead of
 * the machine; and how often OWNER was opened. */
long foreign_bytes, owner_opens;

int
counted_open(const char *path, int flags, mode_t mode)
{
	size_t n = std::strlen(path);
	if (n >= 6 && std::strcmp(path + n - 6, "/OWNER") == 0 && !(flags & O_CREAT))
		owner_opens++;
	return sim::os_calls_real.open(path, flags, mode);
}

ssize_t
counted_read(int fd, void *buf, size_t n)
{
	struct stat st;
	char link[64], path[4096];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t k = ::readlink(link, path, sizeof path - 1);
	path[k > 0 ? k : 0] = '\0';
	std::string p = path;
	bool foreign = (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) ||
		       (p.size() >= 6 && p.compare(p.size() - 6, 6, "/OWNER") == 0);
	if (foreign && foreign_bytes > (1 << 20)) {
		errno = EIO;
		return -1;
	}
	ssize_t got = sim::os_calls_real.read(fd, buf, n);
	if (foreign && got > 0)
		foreign_bytes += got;
	return got;
}

/* ---- opens at the seam ---- */

struct OpenRow {
	const char *what;
	bool two_users;
	std::function<void(const Shared &)> plant;
	const char *name, *mode;
	int share;
	int err;		/* SYS_OK: it opens */
	bool reads_victim;	/* what it opened is the victim */
};

/* HOURSTOR.JNL is written with SYS_NO_LINKS; HOURSTOR.DAT and
 * HOURSTOR.CFG may be a sysop's links, followed by the rule for shared
 * directories. */
const std::vector<OpenRow> &
open_rows()
{
	const int JNL = SYS_DENY_NONE | SYS_NO_LINKS;
	const int DAT = SYS_DENY_RW;
	auto own_dir = [](const Shared &) {};
	static const std::vector<OpenRow> rows = {
		{ "HOURSTOR.JNL a symlink to the victim, rewritten", false,
		  [](const Shared &s) { s.link("HOURSTOR.JNL", s.victim, ::geteuid()); }, "HOURSTOR.JNL", "wb", JNL,
		  SYS_ELINK, false },
		{ "HOURSTOR.JNL a symlink to the victim, read for recovery", false,
		  [](const Shared &s) { s.link("HOURSTOR.JNL", s.victim, ::geteuid()); }, "HOURSTOR.JNL", "r+b", JNL,
		  SYS_ELINK, false },
		{ "HOURSTOR.JNL a symlink to nothing yet, made", false,
		  [](const Shared &s) { s.link("HOURSTOR.JNL", s.away.path() + "/made", ::geteuid()); }, "HOURSTOR.JNL",
		  "wb", JNL, SYS_ELINK, false },
		{ "HOURSTOR.JNL a hard link to the victim, rewritten", false,
		  [](const Shared &s) { EXPECT_EQ(::link(s.victim.c_str(), s.at("HOURSTOR.JNL").c_str()), 0); },
		  "HOURSTOR.JNL", "wb", JNL, SYS_ELINK, false },
		{ "HOURSTOR.JNL a hard link to the victim, read for recovery", false,
		  [](const Shared &s) { EXPECT_EQ(::link(s.victim.c_str(), s.at("HOURSTOR.JNL").c_str()), 0); },
		  "HOURSTOR.JNL", "r+b", JNL, SYS_ELINK, false },
		{ "HOURSTOR.JNL a file of its own, rewritten", false,
		  [](const Shared &s) { s.dir.write("HOURSTOR.JNL", "old entry"); }, "HOURSTOR.JNL", "wb", JNL, SYS_OK,
		  false },
		{ "HOURSTOR.JNL not there, made", false, own_dir, "HOURSTOR.JNL", "wb", JNL, SYS_OK, false },
		{ "HOURSTOR.JNL a FIFO", false,
		  [](const Shared &s) { EXPECT_EQ(::mkfifo(s.at("HOURSTOR.JNL").c_str(), 0666), 0); }, "HOURSTOR.JNL",
		  "wb", JNL, SYS_ENOTFILE, false },
		{ "HOURSTOR.DAT another user's symlink in a group-writable directory", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", s.victim, OTHER);
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_ELINK, false },
		{ "HOURSTOR.DAT another user's symlink in a sticky world-writable directory", true,
		  [](const Shared &s) {
			  s.share(ALSO, 01777);
			  s.link("HOURSTOR.DAT", s.victim, OTHER);
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_ELINK, false },
		{ "HOURSTOR.DAT the directory owner's symlink in a group-writable directory", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", s.victim, ALSO);
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_OK, true },
		{ "HOURSTOR.DAT our own symlink in a group-writable directory", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", s.victim, ::geteuid());
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_OK, true },
		{ "HOURSTOR.DAT another user's symlink where only the owner writes", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0755);
			  s.link("HOURSTOR.DAT", s.victim, OTHER);
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_OK, true },
		{ "HOURSTOR.DAT the owner's symlink to another user's symlink", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", "HOURSTOR.OLD", ALSO);
			  s.link("HOURSTOR.OLD", s.victim, OTHER);
		  },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_ELINK, false },
		{ "HOURSTOR.CFG another user's symlink in a group-writable directory", true,
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.CFG", s.victim, OTHER);
		  },
		  "HOURSTOR.CFG", "r", SYS_DENY_NONE, SYS_ELINK, false },
		{ "HOURSTOR.DAT a symlink, and SYS_NO_LINKS", false,
		  [](const Shared &s) { s.link("HOURSTOR.DAT", s.victim, ::geteuid()); }, "HOURSTOR.DAT", "r+b",
		  DAT | SYS_NO_LINKS, SYS_ELINK, false },
		{ "HOURSTOR.DAT a hard link, held exclusively", false,
		  [](const Shared &s) { EXPECT_EQ(::link(s.victim.c_str(), s.at("HOURSTOR.DAT").c_str()), 0); },
		  "HOURSTOR.DAT", "r+b", DAT, SYS_OK, true },
	};
	return rows;
}

TEST(SharedDirectory, PlantedNamesAtTheSeam)
{
	for (const OpenRow &row : open_rows()) {
		SCOPED_TRACE(row.what);
		if (row.two_users && !root()) {
			std::printf("skipped, needs root to give files away: %s\n", row.what);
			continue;
		}
		Shared s;
		row.plant(s);
		int err = -1, f = -1;
		std::string got;
		sim::Result r = run_bank(s.dir, "Sam Sysop", [&] {
			f = sys_open(row.name, row.mode, row.share, &err);
			if (f >= 0) {
				char buf[256];
				if (row.mode[0] == 'r') {
					int32_t n = sys_read(f, buf, sizeof buf);
					got.assign(buf, n > 0 ? (size_t)n : 0);
				}
				sys_close(f);
			}
		});
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(err, row.err);
		EXPECT_EQ(f >= 0, row.err == SYS_OK);
		if (row.reads_victim) {
			EXPECT_EQ(got, VICTIM);
		} else {
			EXPECT_TRUE(s.victim_whole()) << s.away.read("private");
		}
		EXPECT_FALSE(s.away.exists("made")) << "a file made through a link";
		struct stat st;
		/* "wb" cut the file it may have, and no other */
		if (row.err == SYS_OK && row.mode[0] == 'w') {
			EXPECT_TRUE(::lstat(s.at(row.name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0);
		}
	}
}

/* Offsets are 32-bit: a file held exclusively reaches 2^31 - 1 bytes;
 * one of 2^31 is refused, "wb" does not cut it, and read shared it
 * opens. A position past 2^31 - 1 is none (-1), never a wrapped one. */
TEST(SharedDirectory, TwoGigabytesAndPast)
{
	const struct {
		const char *what;
		off_t size;
		const char *mode;
		int share;
		int err;
	} rows[] = {
		{ "2^31 - 1 bytes held", (off_t)INT32_MAX, "r+b", SYS_DENY_RW, SYS_OK },
		{ "2^31 bytes held", (off_t)INT32_MAX + 1, "r+b", SYS_DENY_RW, SYS_EFBIG },
		{ "2^31 bytes held, \"wb\"", (off_t)INT32_MAX + 1, "wb", SYS_DENY_RW, SYS_EFBIG },
		{ "2^31 bytes read shared", (off_t)INT32_MAX + 1, "rb", SYS_DENY_NONE, SYS_OK },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		test::ScratchDir dir;
		std::string path = dir.path() + "/HOURSTOR.DAT";
		int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(::ftruncate(fd, row.size), 0);	/* sparse */
		::close(fd);
		int err = -1, f = -1;
		int32_t end = 0, cur = 0;
		sim::Result r = run_bank(dir, "Sam Sysop", [&] {
			f = sys_open("HOURSTOR.DAT", row.mode, row.share, &err);
			if (f >= 0) {
				end = sys_seek(f, 0, SYS_SEEK_END) == 0 ? sys_tell(f) : -2;
				cur = sys_seek(f, 0, SYS_SEEK_CUR);
				sys_close(f);
			}
		});
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(err, row.err);
		struct stat st;
		ASSERT_EQ(::stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, row.size);
		if (row.err == SYS_OK) {
			EXPECT_EQ(end, row.size > INT32_MAX ? -1 : (int32_t)row.size);
			EXPECT_EQ(cur, row.size > INT32_MAX ? -1 : 0);
		}
	}
}

/* A name that is no link costs no call more than its open: no lstat,
 * no look at a link (each is a round trip on a network file system). */
TEST(SharedDirectory, APlainFileCostsNoLookAtLinks)
{
	test::ScratchDir dir;
	dir.write("HOURSTOR.JNL", "x");
	static int looks;
	looks = 0;
	sim::Result r = run_bank(
		dir, "Sam Sysop",
		[] {
			int f = sys_open("HOURSTOR.JNL", "r+b", SYS_DENY_NONE | SYS_NO_LINKS, nullptr);
			EXPECT_GE(f, 0);
			sys_close(f);
		},
		[] {
			sim::os_calls.lstat = [](const char *p, struct stat *st) {
				looks++;
				return sim::os_calls_real.lstat(p, st);
			};
			sim::os_calls.readlinkat = [](int d, const char *p, char *b, size_t n) {
				looks++;
				return sim::os_calls_real.readlinkat(d, p, b, n);
			};
			sim::os_calls.open = [](const char *p, int fl, mode_t m) {
				if (fl & O_PATH)
					looks++;
				return sim::os_calls_real.open(p, fl, m);
			};
		});
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(looks, 0);
}

/* ---- whole runs of the bank on the sim ---- */

/* What a logon and a transfer of 5 minutes to Bob Baker do. */
void
logon_and_transfer()
{
	bank_read_directory();
	bank_open_own_account();
	bank_find_destination("Bob Baker");
	bank_transfer("Bob Baker", 5);
}

/* The planted link is the fault, shown by a whole logon and transfer:
 * one another user made is refused (the failure path, nothing written
 * anywhere), the sysop's own is the bank. */
TEST(SharedDirectory, PlantedLinksInAWholeRun)
{
	NEEDS_ROOT();
	enum Outcome { REFUSED, FOLLOWED, SET_ASIDE };	/* FOLLOWED: the link's target is the bank */
	const struct {
		const char *what;
		std::function<void(const Shared &)> plant;
		Outcome outcome;
	} rows[] = {
		{ "HOURSTOR.JNL another user's symlink to the victim",
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.dir.write("HOURSTOR.DAT", bank());
			  s.link("HOURSTOR.JNL", s.victim, OTHER);
		  },
		  SET_ASIDE },
		{ "HOURSTOR.DAT another user's symlink to the victim",
		  [](const Shared &s) {
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", s.victim, OTHER);
		  },
		  REFUSED },
		{ "HOURSTOR.DAT the directory owner's symlink to the bank",
		  [](const Shared &s) {
			  s.away.write("private", bank());
			  s.share(ALSO, 0775);
			  s.link("HOURSTOR.DAT", s.victim, ALSO);
		  },
		  FOLLOWED },
		{ "HOURSTOR.DAT another user's symlink where only the owner writes",
		  [](const Shared &s) {
			  s.away.write("private", bank());
			  s.share(ALSO, 0755);
			  s.link("HOURSTOR.DAT", s.victim, OTHER);
		  },
		  FOLLOWED },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Shared s;
		row.plant(s);
		std::string before = s.away.read("private");
		struct stat st;
		bool dat_a_file = ::lstat(s.at("HOURSTOR.DAT").c_str(), &st) == 0 && S_ISREG(st.st_mode);
		sim::Result r = run_bank(s.dir, "Sam Sysop", logon_and_transfer);
		EXPECT_EQ(r.error, "");
		if (row.outcome == FOLLOWED) {
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_EQ(accounts(s.away.read("private")), accounts(after_transfer()));
		} else if (row.outcome == SET_ASIDE) {
			/* the link moved out of the way, not written through */
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_EQ(s.away.read("private"), before);
			EXPECT_EQ(accounts(s.dir.read("HOURSTOR.DAT")), accounts(after_transfer()));
			EXPECT_EQ(::lstat(s.at("HOURSTOR.BAD").c_str(), &st), 0);
			EXPECT_TRUE(S_ISLNK(st.st_mode));
		} else {
			EXPECT_EQ(r.status, 1) << r.out;
			EXPECT_EQ(s.away.read("private"), before);
			if (dat_a_file) {
				EXPECT_EQ(s.dir.read("HOURSTOR.DAT"), bank());
			}
		}
	}
}

/* A lock directory a DOS node might have left, as another user
 * planted it: made (owned by `uid`), OWNER made by `owner`, both
 * written age_s seconds ago. */
void
planted_lock(const Shared &s, uid_t uid, const std::function<void(const std::string &)> &owner, long age_s = 0)
{
	std::string lck = s.at("HOURSTOR.LCK");
	ASSERT_EQ(::mkdir(lck.c_str(), 0755), 0);
	if (owner)
		owner(lck + "/OWNER");
	struct timeval tv[2];
	::gettimeofday(&tv[0], nullptr);
	tv[0].tv_sec -= age_s;
	tv[1] = tv[0];
	::lutimes((lck + "/OWNER").c_str(), tv);
	::utimes(lck.c_str(), tv);
	if (root()) {
		::lchown((lck + "/OWNER").c_str(), uid, (gid_t)-1);
		::lchown(lck.c_str(), uid, (gid_t)-1);
	}
}

void
write_file(const std::string &path, const std::string &bytes)
{
	std::ofstream(path, std::ios::binary) << bytes;
}

/* line with "OWNER_BY" made " (owner X)", X the owner of the name
 * path itself. */
std::string
with_owner(std::string line, const std::string &path)
{
	struct stat st;
	std::string by = ::lstat(path.c_str(), &st) == 0 ? " (owner " + test::user_name(st.st_uid) + ")" : "";
	for (size_t at; (at = line.find("OWNER_BY")) != std::string::npos;)
		line.replace(at, 8, by);
	return line;
}

/* The uid files are given to (ours where we cannot give them away). */
uid_t
planter()
{
	return root() ? OTHER : ::geteuid();
}

struct LockRow {
	const char *what;
	std::function<void(const Shared &)> plant;
	std::string line;	/* the console line, "OWNER_BY" standing for " (owner X)" */
	bool broken;		/* HOURSTOR.LCK gone at the end */
	bool transferred;
	std::function<void()> before = nullptr;	/* OS calls replaced */
};

/* A lock directory's names as another user plants them: never
 * followed, never waited on, read for a few dozen bytes at most; each
 * said once in one line that names it and its owner, the bank used
 * (the lock broken where it can be). */
TEST(SharedDirectory, PlantedLockNames)
{
	const std::string lck = "HOURSTOR.LCK";
	auto not_dir = lck + "OWNER_BY: not a directory; remove it: until then no DOS node can use the bank";
	auto owner_line = [&](const char *why, bool broken) {
		return lck + "/OWNEROWNER_BY: " + why + ", not a lock; " + (broken ? "broken" : "remove " + lck);
	};
	const std::vector<LockRow> rows = {
		{ "HOURSTOR.LCK a plain file",
		  [](const Shared &s) { write_file(s.at("HOURSTOR.LCK"), "node 1\r\n"); }, not_dir, false, true },
		{ "HOURSTOR.LCK a symlink to a directory",
		  [](const Shared &s) { EXPECT_EQ(::symlink(s.away.path().c_str(), s.at("HOURSTOR.LCK").c_str()), 0); },
		  not_dir, false, true },
		{ "HOURSTOR.LCK a FIFO",
		  [](const Shared &s) { EXPECT_EQ(::mkfifo(s.at("HOURSTOR.LCK").c_str(), 0644), 0); }, not_dir, false,
		  true },
		{ "OWNER a symlink to /dev/zero",
		  [](const Shared &s) {
			  planted_lock(s, planter(),
				       [](const std::string &o) { EXPECT_EQ(::symlink("/dev/zero", o.c_str()), 0); });
		  },
		  owner_line("a link", true), true, true },
		{ "OWNER a FIFO",
		  [](const Shared &s) {
			  planted_lock(s, planter(), [](const std::string &o) { EXPECT_EQ(::mkfifo(o.c_str(), 0644), 0); });
		  },
		  owner_line("a FIFO", true), true, true },
		{ "OWNER of 1 MB",
		  [](const Shared &s) {
			  planted_lock(s, planter(), [](const std::string &o) { write_file(o, std::string(1 << 20, 'n')); });
		  },
		  owner_line("too long", true), true, true },
		{ "OWNER of 65 bytes",
		  [](const Shared &s) {
			  planted_lock(s, planter(),
				       [](const std::string &o) { write_file(o, "node 1" + std::string(59, ' ')); });
		  },
		  owner_line("too long", true), true, true },
		/* 64 bytes may be a node's: its lock is waited for */
		{ "OWNER of 64 bytes",
		  [](const Shared &s) {
			  planted_lock(s, planter(),
				       [](const std::string &o) { write_file(o, "node 1" + std::string(58, ' ')); });
		  },
		  "", false, false },
		{ "OWNER a directory",
		  [](const Shared &s) {
			  planted_lock(s, planter(), [](const std::string &o) { EXPECT_EQ(::mkdir(o.c_str(), 0755), 0); });
		  },
		  owner_line("a directory", true), true, true },
		{ "OWNER a FIFO that cannot be removed",
		  [](const Shared &s) {
			  planted_lock(s, planter(), [](const std::string &o) { EXPECT_EQ(::mkfifo(o.c_str(), 0644), 0); });
		  },
		  owner_line("a FIFO", false), false, true,
		  [] {
			  sim::os_calls.unlink = [](const char *p) {
				  if (std::strstr(p, "/HOURSTOR.LCK/OWNER")) {
					  errno = EACCES;
					  return -1;
				  }
				  return sim::os_calls_real.unlink(p);
			  };
		  } },
		{ "OWNER with ESC and a newline, 70 s old",
		  [](const Shared &s) {
			  planted_lock(
				  s, planter(),
				  [](const std::string &o) { write_file(o, "node 7\x1b]0;owned\x07\nsshd[1]: Accepted\r\n"); },
				  70);
		  },
		  lck + ": lock older than 60 s broken: node 7\\x1B]0;owned\\x07\\x0Asshd[1]: Accepted", true, true },
	};
	std::vector<LockRow> all = rows;
	if (root())
		all.push_back({ "OWNER a device",
				[](const Shared &s) {
					planted_lock(s, OTHER, [](const std::string &o) {
						EXPECT_EQ(::mknod(o.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
					});
				},
				owner_line("a device", true), true, true });
	else
		std::printf("skipped, needs root to make a device: OWNER a device\n");
	for (const LockRow &row : all) {
		SCOPED_TRACE(row.what);
		Shared s;
		s.dir.write("HOURSTOR.DAT", bank());
		row.plant(s);
		bool of_owner = row.line.find("/OWNER") != std::string::npos;
		std::string line = with_owner(row.line, s.at(of_owner ? "HOURSTOR.LCK/OWNER" : "HOURSTOR.LCK"));
		foreign_bytes = owner_opens = 0;
		auto before = row.before;
		uint64_t t0 = ms_now();
		::alarm(20);	/* a FIFO waited on is the fault under test */
		sim::Result r = run_bank(s.dir, "Sam Sysop", logon_and_transfer, [before] {
			sim::os_calls.read = counted_read;
			sim::os_calls.open = counted_open;
			if (before)
				before();
		});
		::alarm(0);
		uint64_t took = ms_now() - t0;
		EXPECT_EQ(r.error, "");
		EXPECT_EQ(r.status, row.transferred ? 0 : 1) << r.out;
		EXPECT_EQ(accounts(s.dir.read("HOURSTOR.DAT")), accounts(row.transferred ? after_transfer() : bank()));
		EXPECT_LE(foreign_bytes, 65 * owner_opens) << "OWNER read past its bound";
		EXPECT_LT(took, 5000u);
		if (row.transferred) {
			EXPECT_LT(r.elapsed_us, 1000000u) << "waited for a lock that is none";
		}
		if (!line.empty()) {
			size_t at = r.console.find(line + "\n");
			EXPECT_NE(at, std::string::npos) << r.console;
			EXPECT_EQ(r.console.find(line + "\n", at + 1), std::string::npos) << "said more than once";
		} else {
			EXPECT_EQ(r.console, "");
		}
		EXPECT_EQ(r.console.find('\x1b'), std::string::npos) << "raw ESC on the console";
		struct stat st;
		bool lck_left = ::lstat(s.at("HOURSTOR.LCK").c_str(), &st) == 0;
		EXPECT_EQ(lck_left, !row.broken);
		EXPECT_TRUE(s.victim_whole());
		EXPECT_FALSE(s.away.exists("OWNER")) << "a lock made through a link";
	}
}

/* ---- faults at the calls beneath ---- */

/* Whether fd is what `suffix` ends the name of, or (suffix "O_PATH") a
 * descriptor of a name only. */
bool
fd_is(int fd, const char *suffix)
{
	if (std::strcmp(suffix, "O_PATH") == 0)
		return (::fcntl(fd, F_GETFL) & O_PATH) != 0;
	char link[64], path[4096];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t k = ::readlink(link, path, sizeof path - 1);
	path[k > 0 ? k : 0] = '\0';
	size_t n = std::strlen(path), m = std::strlen(suffix);
	return n >= m && std::strcmp(path + n - m, suffix) == 0;
}

const char *g_fail;	/* the end of the name (or "O_PATH") whose call fails */
std::string g_dir;	/* the bank's directory, for g_fail "DIR" */

bool
path_is(const char *p)
{
	if (std::strcmp(g_fail, "DIR") == 0)
		return g_dir == p;
	size_t n = std::strlen(p), m = std::strlen(g_fail);
	return n >= m && std::strcmp(p + n - m, g_fail) == 0;
}

int
fail_fstat(int fd, struct stat *st)
{
	if (fd_is(fd, g_fail)) {
		errno = EIO;
		return -1;
	}
	return sim::os_calls_real.fstat(fd, st);
}

int
fail_lstat(const char *p, struct stat *st)
{
	if (path_is(p)) {
		errno = EIO;
		return -1;
	}
	return sim::os_calls_real.lstat(p, st);
}

int
fail_stat(const char *p, struct stat *st)
{
	if (path_is(p)) {
		errno = EIO;
		return -1;
	}
	return sim::os_calls_real.stat(p, st);
}

ssize_t
fail_readlinkat(int, const char *, char *, size_t)
{
	errno = EIO;
	return -1;
}

struct passwd *
nobody_known(uid_t)
{
	return nullptr;
}

/* Each call that can fail under an open, a lock directory's look or an
 * owner's name fails as the system lets it: what cannot be told is
 * never taken for "nothing there" nor for "allowed". */
TEST(SharedDirectory, FaultsAtTheCallsBeneath)
{
	struct Row {
		const char *what;
		std::function<void(const Shared &)> plant;
		const char *fail;	/* g_fail */
		std::function<void()> install;
		const char *name, *mode;
		int share;
		int err;
		std::string line;	/* on the console; "" none */
	};
	const std::string lck_old = "HOURSTOR.LCK: lock older than 60 s broken: \n";
	const std::vector<Row> rows = {
		{ "fstat of the file opened", [](const Shared &s) { s.dir.write("HOURSTOR.JNL", "x"); }, "/HOURSTOR.JNL",
		  [] { sim::os_calls.fstat = fail_fstat; }, "HOURSTOR.JNL", "wb", SYS_DENY_NONE | SYS_NO_LINKS, SYS_EIO,
		  "" },
		{ "fstat of a link's own descriptor",
		  [](const Shared &s) { s.link("HOURSTOR.DAT", s.victim, ::geteuid()); }, "O_PATH",
		  [] { sim::os_calls.fstat = fail_fstat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW, SYS_EIO, "" },
		{ "stat of a link's directory",
		  [](const Shared &s) { s.link("HOURSTOR.DAT", s.victim, ::geteuid()); }, "DIR",
		  [] { sim::os_calls.stat = fail_stat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW, SYS_EIO, "" },
		{ "readlinkat of a link", [](const Shared &s) { s.link("HOURSTOR.DAT", s.victim, ::geteuid()); }, "",
		  [] { sim::os_calls.readlinkat = fail_readlinkat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW, SYS_EIO, "" },
		/* a name there that cannot be looked at may be a node's lock */
		{ "lstat of HOURSTOR.LCK",
		  [](const Shared &s) {
			  s.dir.write("HOURSTOR.DAT", bank());
			  write_file(s.at("HOURSTOR.LCK"), "");
		  },
		  "/HOURSTOR.LCK", [] { sim::os_calls.lstat = fail_lstat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW,
		  SYS_EBUSY, "" },
		/* OWNER that cannot be looked at: the directory's age judges it */
		{ "fstat of OWNER, a lock of 10 s",
		  [](const Shared &s) {
			  s.dir.write("HOURSTOR.DAT", bank());
			  planted_lock(s, planter(), [](const std::string &o) { write_file(o, "node 1\r\n"); }, 10);
		  },
		  "/HOURSTOR.LCK/OWNER", [] { sim::os_calls.fstat = fail_fstat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW,
		  SYS_EBUSY, "" },
		{ "fstat of OWNER, a lock of 70 s",
		  [](const Shared &s) {
			  s.dir.write("HOURSTOR.DAT", bank());
			  planted_lock(s, planter(), [](const std::string &o) { write_file(o, "node 1\r\n"); }, 70);
		  },
		  "/HOURSTOR.LCK/OWNER", [] { sim::os_calls.fstat = fail_fstat; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW,
		  SYS_OK, lck_old },
		{ "getpwuid knows nobody",
		  [](const Shared &s) {
			  s.dir.write("HOURSTOR.DAT", bank());
			  write_file(s.at("HOURSTOR.LCK"), "");
		  },
		  "", [] { sim::os_calls.getpwuid = nobody_known; }, "HOURSTOR.DAT", "r+b", SYS_DENY_RW, SYS_OK,
		  "HOURSTOR.LCK (owner uid " + std::to_string(::geteuid()) +
			  "): not a directory; remove it: until then no DOS node can use the bank\n" },
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		Shared s;
		row.plant(s);
		g_fail = row.fail;
		char real[PATH_MAX];
		g_dir = ::realpath(s.dir.path().c_str(), real) ? real : "";
		int err = -1;
		sim::Result r = run_bank(
			s.dir, "Sam Sysop",
			[&] {
				int f = sys_open(row.name, row.mode, row.share, &err);
				if (f >= 0)
					sys_close(f);
			},
			row.install);
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(err, row.err);
		EXPECT_EQ(r.console, row.line);
		EXPECT_TRUE(s.victim_whole());
	}
}

/* sys_owner names the owner of the name itself (lstat), by number
 * where the system cannot name him; sys_rename replaces the name `to`
 * (a link so called, not what it names), and a rename that fails
 * leaves both names as they were. */
TEST(SharedDirectory, OwnersAndRenames)
{
	Shared s;
	s.dir.write("HOURSTOR.JNL", "journal");
	s.link("HOURSTOR.BAD", s.victim, planter());
	std::string who_link, who_nobody, who_failed, who_none;
	int renamed = -2, failed = -2;
	sim::Result r = run_bank(s.dir, "Sam Sysop", [&] {
		char who[64];
		sys_owner("HOURSTOR.BAD", who, sizeof who);
		who_link = who;
		sys_owner("NOTHERE.DAT", who, sizeof who);
		who_none = who;
		sim::os_calls.getpwuid = nobody_known;
		sys_owner("HOURSTOR.BAD", who, sizeof who);
		who_nobody = who;
		sim::os_calls.getpwuid = sim::os_calls_real.getpwuid;
		g_fail = "/HOURSTOR.JNL";
		sim::os_calls.lstat = fail_lstat;
		sys_owner("HOURSTOR.JNL", who, sizeof who);
		who_failed = who;
		sim::os_calls.lstat = sim::os_calls_real.lstat;
		sim::os_calls.rename = [](const char *, const char *) {
			errno = EIO;
			return -1;
		};
		failed = sys_rename("HOURSTOR.JNL", "HOURSTOR.BAD");
		sim::os_calls.rename = sim::os_calls_real.rename;
		renamed = sys_rename("HOURSTOR.JNL", "HOURSTOR.BAD");
	});
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(who_link, test::user_name(planter()));
	EXPECT_EQ(who_nobody, "uid " + std::to_string(planter()));
	EXPECT_EQ(who_failed, "");
	EXPECT_EQ(who_none, "");
	EXPECT_EQ(failed, -1);
	EXPECT_EQ(renamed, 0);
	struct stat st;
	EXPECT_FALSE(s.dir.exists("HOURSTOR.JNL"));
	ASSERT_EQ(::lstat(s.at("HOURSTOR.BAD").c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(s.dir.read("HOURSTOR.BAD"), "journal");
	EXPECT_TRUE(s.victim_whole());
}

/* Who could have written the bank himself (chmod(2), open(2)): its
 * owner (who may change its mode), root, and a user the file's class
 * bits let write it: the group's bits for a member of its group,
 * everyone's for the rest. We, who hold it open for writing, may. */
struct passwd g_pw;
struct group g_gr;
char g_name[] = "also", *g_members[] = { g_name, nullptr };
bool g_primary, g_member;

struct passwd *
fake_getpwuid(uid_t uid)
{
	if (uid != ALSO)
		return sim::os_calls_real.getpwuid(uid);
	g_pw = {};
	g_pw.pw_name = g_name;
	g_pw.pw_uid = ALSO;
	g_pw.pw_gid = g_primary ? SHARED : ALSO;
	return &g_pw;
}

struct group *
fake_getgrgid(gid_t gid)
{
	if (gid != SHARED)
		return sim::os_calls_real.getgrgid(gid);
	static char gname[] = "bbs";
	static char *none[] = { nullptr };
	g_gr = {};
	g_gr.gr_name = gname;
	g_gr.gr_gid = SHARED;
	g_gr.gr_mem = g_member ? g_members : none;
	return &g_gr;
}

TEST(SharedDirectory, WhoMayWriteTheBank)
{
	NEEDS_ROOT();
	const struct {
		const char *what;
		uid_t journal;
		uid_t bank;
		mode_t mode;
		bool primary, member;	/* ALSO in the bank's group SHARED */
		uid_t euid;		/* ours while asked */
		int want;
	} rows[] = {
		{ "the bank's owner", OTHER, OTHER, 0644, false, false, 0, 1 },
		{ "root", 0, OTHER, 0644, false, false, 0, 1 },
		{ "root, while we are another", 0, OTHER, 0644, false, false, ALSO + 1, 1 },
		{ "we ourselves", ALSO + 1, OTHER, 0644, false, false, ALSO + 1, 1 },
		{ "another user", ALSO, OTHER, 0644, false, false, 0, 0 },
		{ "another user, the bank's owner may only read it", ALSO, OTHER, 0444, false, false, 0, 0 },
		{ "a member of its group, group-writable", ALSO, OTHER, 0664, false, true, 0, 1 },
		{ "its group his primary group, group-writable", ALSO, OTHER, 0664, true, false, 0, 1 },
		{ "a member of its group, not group-writable", ALSO, OTHER, 0644, false, true, 0, 0 },
		{ "not a member, group-writable", ALSO, OTHER, 0664, false, false, 0, 0 },
		{ "another user, world-writable", ALSO, OTHER, 0646, false, false, 0, 1 },
		/* the group's bits are his: all but the group may write */
		{ "a member of its group, world- but not group-writable", ALSO, OTHER, 0646, false, true, 0, 0 },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", bank());
		dir.write("HOURSTOR.JNL", "j");
		std::string dat = dir.path() + "/HOURSTOR.DAT", jnl = dir.path() + "/HOURSTOR.JNL";
		ASSERT_EQ(::chown(dat.c_str(), row.bank, SHARED), 0);
		ASSERT_EQ(::chmod(dat.c_str(), row.mode), 0);
		ASSERT_EQ(::chown(jnl.c_str(), row.journal, row.journal == 0 ? 0 : SHARED), 0);
		g_primary = row.primary;
		g_member = row.member;
		int got = -1;
		sim::Result r = run_bank(
			dir, "Sam Sysop",
			[&] {
				int b = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, nullptr);
				int j = sys_open("HOURSTOR.JNL", "r+b", SYS_DENY_NONE | SYS_NO_LINKS, nullptr);
				EXPECT_GE(b, 0);
				EXPECT_GE(j, 0);
				if (row.euid != 0) {
					EXPECT_EQ(::seteuid(row.euid), 0);
				}
				got = sys_may_write(j, b);
				if (row.euid != 0) {
					EXPECT_EQ(::seteuid(0), 0);
				}
				sys_close(j);
				sys_close(b);
			},
			[] {
				sim::os_calls.getpwuid = fake_getpwuid;
				sim::os_calls.getgrgid = fake_getgrgid;
			});
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(got, row.want);
	}
}

/* ---- the native door ---- */

std::string
sample(const std::string &name)
{
	std::ifstream in(std::string(SOURCE_DIR) + "/samples/" + name, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

/* A node whose bank is its own directory: the samples' bank, Sam Sysop
 * calling on COM1 at 38400. */
struct Node {
	test::ScratchDir dir;
	Node()
	{
		std::vector<std::string> l(36, "0");
		l[0] = "COM1:";
		l[1] = "38400";
		l[3] = "1";
		l[9] = "Sam Sysop";
		l[18] = "60";
		l[19] = "GR";
		l[35] = "Sam";
		std::string drop;
		for (auto &x : l)
			drop += x + "\r\n";
		dir.write("DOOR.CFG", "GAP\r\n" + dir.path() + "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" + dir.path() + "\r\n");
		dir.write("DOOR.SYS", drop);
		dir.write("HOURSTOR.DAT", sample("HOURSTOR.DAT"));
		dir.write("HOURSTOR.CFG", sample("HOURSTOR.CFG"));
	}
	std::string at(const std::string &name) const { return dir.path() + "/" + name; }
	int16_t balance(int rec) const
	{
		std::string b = dir.read("HOURSTOR.DAT");
		return (int16_t)((uint8_t)b.at(rec * 83 + 81) | (uint8_t)b.at(rec * 83 + 82) << 8);
	}
	/* everything of the node given to uid, for a door run as him */
	void give(uid_t uid) const
	{
		for (const char *f : { "", "/DOOR.CFG", "/DOOR.SYS", "/HOURSTOR.DAT", "/HOURSTOR.CFG" })
			EXPECT_EQ(::chown((dir.path() + f).c_str(), uid, uid), 0);
	}
};

/* The real door with the caller on a socket (fd:5, as a BBS hands it
 * over) or, for a local logon, on a pseudo-terminal; its console and
 * messages on a pipe, or on the terminal. */
class Native {
public:
	Native(const Node &node, bool local = false, std::function<void()> in_child = nullptr)
	{
		int sv[2], errp[2];
		EXPECT_EQ(pipe2(errp, O_CLOEXEC), 0);
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		std::string dir = node.dir.path();
		std::vector<std::string> args = { HOST_BINARY, "--com1", "fd:5", "DOOR.CFG" };
		if (local)
			args = { HOST_BINARY, "DOOR.CFG", "LOCAL" };
		struct winsize ws = { 25, 80, 0, 0 };
		started_ = ms_now();
		pid_ = local ? forkpty(&caller_, nullptr, nullptr, &ws) : fork();
		if (pid_ == 0) {
			if (!local) {
				setsid();
				int null = open("/dev/null", O_RDWR);
				dup2(null, 0);
				dup2(errp[1], 1);
				dup2(errp[1], 2);
				dup2(sv[1], 5);
				fcntl(5, F_SETFD, 0);	/* dup2 leaves close-on-exec on when it was 5 already */
			}
			if (in_child)
				in_child();
			std::vector<char *> av;
			for (auto &a : args)
				av.push_back((char *)a.c_str());
			av.push_back(nullptr);
			if (chdir(dir.c_str()) == 0)
				execv(HOST_BINARY, av.data());
			_exit(127);
		}
		close(errp[1]);
		close(sv[1]);
		if (local) {
			close(sv[0]);
			close(errp[0]);
		} else {
			caller_ = sv[0];
			err_ = errp[0];
		}
	}
	~Native()
	{
		if (pid_ > 0 && !exited_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		for (int fd : { caller_, err_ })
			if (fd >= 0)
				close(fd);
	}
	pid_t pid() const { return pid_; }
	const std::string &got() const { return got_; }
	const std::string &console()
	{
		pump(0);
		return console_;
	}
	void send(const std::string &s)
	{
		for (size_t done = 0; done < s.size();) {
			ssize_t w = write(caller_, s.data() + done, s.size() - done);
			if (w <= 0)
				return;
			done += (size_t)w;
		}
	}
	bool wait_for(const std::string &text, int timeout_ms = 8000)
	{
		uint64_t end = ms_now() + timeout_ms;
		while (got_.find(text, mark_) == std::string::npos && ms_now() < end)
			pump(20);
		size_t at = got_.find(text, mark_);
		if (at == std::string::npos)
			return false;
		mark_ = at + text.size();
		return true;
	}
	/* The exit status (-1: still running when the time was up), how
	 * long the door ran, and its peak memory. */
	int wait_exit(int timeout_ms, uint64_t *ran_ms = nullptr, long *peak_kb = nullptr)
	{
		uint64_t end = ms_now() + timeout_ms;
		int st;
		struct rusage ru;
		while (ms_now() < end) {
			if (wait4(pid_, &st, WNOHANG, &ru) == pid_) {
				exited_ = true;
				if (ran_ms)
					*ran_ms = ms_now() - started_;
				if (peak_kb)
					*peak_kb = ru.ru_maxrss;
				pump(0);
				return st;
			}
			pump(10);
		}
		return -1;
	}
	/* Answer the ANSI probe. */
	bool answer_probe()
	{
		if (!wait_for("\x1b[6n"))
			return false;
		send("\x1b[1;1R");
		return true;
	}

private:
	pid_t pid_ = -1;
	int caller_ = -1, err_ = -1;
	bool exited_ = false;
	uint64_t started_ = 0;
	std::string got_, console_;
	size_t mark_ = 0;

	void pump(int timeout_ms)
	{
		struct pollfd p[2];
		int n = 0;
		for (int fd : { caller_, err_ })
			if (fd >= 0)
				p[n++] = { fd, POLLIN, 0 };
		if (poll(p, (nfds_t)n, timeout_ms) <= 0)
			return;
		for (int i = 0; i < n; i++) {
			if (!(p[i].revents & (POLLIN | POLLHUP)))
				continue;
			char buf[65536];
			ssize_t k = read(p[i].fd, buf, sizeof buf);
			if (k > 0)
				(p[i].fd == caller_ ? got_ : console_).append(buf, (size_t)k);
		}
	}
};

bool
exited_with(int st, int code)
{
	return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == code;
}

/* The bounds the rows hold the native door to: a planted file costs
 * no wait of its own, past the door's pauses on the way out (its
 * closing screen, 4 s, and a failure's 3 s before it), and no memory
 * past a door's. */
constexpr uint64_t kClosingMs = 4000, kFailureMs = 3000, kSlackMs = 1500;
constexpr long kNativePeakKb = 32 * 1024;

struct NativeRow {
	const char *id;
	std::function<void(const Node &)> plant;
	/* the call's transfer is made; or the door stops after the probe,
	 * or before it, at start-up */
	enum Ends { TRANSFERS, FAILS, AT_START } ends;
	std::string line;	/* on the console: PATH the node, OWNER_BY " (owner X)" of `owned` */
	const char *owned;
	bool as_also;		/* the door runs as ALSO, the node his */
};

void
native_lock(const Node &n, uid_t uid, const std::function<void(const std::string &)> &owner)
{
	std::string lck = n.at("HOURSTOR.LCK");
	ASSERT_EQ(::mkdir(lck.c_str(), 0755), 0);
	owner(lck + "/OWNER");
	if (root()) {
		::lchown((lck + "/OWNER").c_str(), uid, (gid_t)-1);
		::lchown(lck.c_str(), uid, (gid_t)-1);
	}
}

const std::string kNotDir = "HOURSTOR.LCKOWNER_BY: not a directory; remove it: until then no DOS node can use the bank";

const NativeRow native_rows[] = {
	{ "OwnerFifo",
	  [](const Node &n) { native_lock(n, planter(), [](const std::string &o) { ::mkfifo(o.c_str(), 0644); }); },
	  NativeRow::TRANSFERS, "HOURSTOR.LCK/OWNEROWNER_BY: a FIFO, not a lock; broken", "HOURSTOR.LCK/OWNER", false },
	{ "OwnerLinkToDevZero",
	  [](const Node &n) {
		  native_lock(n, planter(), [](const std::string &o) { EXPECT_EQ(::symlink("/dev/zero", o.c_str()), 0); });
	  },
	  NativeRow::TRANSFERS, "HOURSTOR.LCK/OWNEROWNER_BY: a link, not a lock; broken", "HOURSTOR.LCK/OWNER", false },
	{ "OwnerOfAMegabyte",
	  [](const Node &n) {
		  native_lock(n, planter(), [](const std::string &o) { write_file(o, std::string(1 << 20, 'n')); });
	  },
	  NativeRow::TRANSFERS, "HOURSTOR.LCK/OWNEROWNER_BY: too long, not a lock; broken", "HOURSTOR.LCK/OWNER", false },
	{ "LockAPlainFile", [](const Node &n) { write_file(n.at("HOURSTOR.LCK"), ""); }, NativeRow::TRANSFERS, kNotDir, "HOURSTOR.LCK",
	  false },
	/* set aside, not waited on: the transfer is made */
	{ "JournalFifo", [](const Node &n) { EXPECT_EQ(::mkfifo(n.at("HOURSTOR.JNL").c_str(), 0644), 0); },
	  NativeRow::TRANSFERS, "PATH\\HOURSTOR.JNLOWNER_BY: not a regular file; set aside as PATH\\HOURSTOR.BAD",
	  "HOURSTOR.JNL", false },
	{ "BankFifo",
	  [](const Node &n) {
		  ::unlink(n.at("HOURSTOR.DAT").c_str());
		  EXPECT_EQ(::mkfifo(n.at("HOURSTOR.DAT").c_str(), 0644), 0);
	  },
	  NativeRow::FAILS, "PATH\\HOURSTOR.DAT: not a regular file; the bank is not used", "", false },
	/* not taken for a file without a limit: the sysop's limit would go */
	{ "ConfigFifo",
	  [](const Node &n) {
		  ::unlink(n.at("HOURSTOR.CFG").c_str());
		  EXPECT_EQ(::mkfifo(n.at("HOURSTOR.CFG").c_str(), 0644), 0);
	  },
	  NativeRow::AT_START, "PATH\\HOURSTOR.CFG: not a regular file; the bank is not used", "", false },
	/* the door as one user, the lock directory another's: OWNER stays */
	{ "OwnerFifoInAnotherUsersLock",
	  [](const Node &n) {
		  n.give(ALSO);
		  native_lock(n, OTHER, [](const std::string &o) { ::mkfifo(o.c_str(), 0644); });
	  },
	  NativeRow::TRANSFERS, "HOURSTOR.LCK/OWNEROWNER_BY: a FIFO, not a lock; remove HOURSTOR.LCK", "HOURSTOR.LCK/OWNER", true },
};

class SharedDirectoryNative : public ::testing::TestWithParam<NativeRow> {};

/* Each planted file met by the real door on a call: it ends, within
 * the bounds, with the line that names the file, the transfer made
 * where the planted file is no lock. */
TEST_P(SharedDirectoryNative, PlantedFileMetOnACall)
{
	const NativeRow &row = GetParam();
	if (row.as_also && !root())
		GTEST_SKIP() << "a door run as another user needs root; not root here";
	Node node;
	row.plant(node);
	std::string line = with_owner(row.line, node.at(row.owned));
	for (size_t at; (at = line.find("PATH")) != std::string::npos;)
		line.replace(at, 4, node.dir.path());
	Native door(node, false, [&] {
		if (row.as_also && (setgid(ALSO) != 0 || setuid(ALSO) != 0))
			_exit(126);
	});
	if (row.ends != NativeRow::AT_START) {
		ASSERT_TRUE(door.answer_probe()) << door.got() << door.console();
	}
	if (row.ends == NativeRow::TRANSFERS) {
		ASSERT_TRUE(door.wait_for("Name: ")) << door.got() << door.console();
		door.send("bob baker\r");
		ASSERT_TRUE(door.wait_for("Minutes: (0 to ")) << door.got() << door.console();
		door.send("50\r");
		ASSERT_TRUE(door.wait_for("Transfer Successful!")) << door.got() << door.console();
		door.send(" ");
	}
	uint64_t ran = 0;
	long peak = 0;
	int status = door.wait_exit(15000, &ran, &peak);
	std::printf("%s: exit %d after %llu ms, peak %ld KB\n", row.id, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
		    (unsigned long long)ran, peak);
	EXPECT_TRUE(exited_with(status, row.ends == NativeRow::TRANSFERS ? 0 : 1)) << status << "\n" << door.console();
	EXPECT_LT(ran, kClosingMs + (row.ends == NativeRow::FAILS ? kFailureMs : 0) + kSlackMs);
	EXPECT_LT(peak, kNativePeakKb);
	if (!line.empty()) {
		size_t at = door.console().find(line + "\n");
		EXPECT_NE(at, std::string::npos) << door.console();
		EXPECT_EQ(door.console().find(line + "\n", at + 1), std::string::npos) << door.console();
	}
	if (row.ends == NativeRow::TRANSFERS) {
		EXPECT_EQ(node.balance(0), 70);
		EXPECT_EQ(node.balance(2), 300);
	}
}

INSTANTIATE_TEST_SUITE_P(Planted, SharedDirectoryNative, ::testing::ValuesIn(native_rows),
			 [](const ::testing::TestParamInfo<NativeRow> &i) { return std::string(i.param.id); });

/* SIGTERM while the bank is busy, on a local logon: the retries (2 s,
 * 10 s on a network drive) are waits like any, and the call ends at
 * once, through the door's exit (its closing screen). */
TEST(SharedDirectoryNativeSignals, SigtermDuringTheBusyBanksRetries)
{
	Node node;
	banktest::Holder holder(node.at("HOURSTOR.DAT"));
	ASSERT_TRUE(holder.held());
	Native door(node, true);
	ASSERT_TRUE(door.wait_for("Please enter your name:")) << door.got();
	door.send("Sam Sysop\r");
	/* the door is in its retries from its first open of the bank on */
	struct timespec ts = { 0, 300 * 1000000L };
	nanosleep(&ts, nullptr);
	uint64_t t0 = ms_now();
	ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
	bool closing = door.wait_for("Returning to", 5000);
	uint64_t took = ms_now() - t0;
	std::printf("SIGTERM in the busy bank's retries: closing screen after %llu ms\n", (unsigned long long)took);
	EXPECT_TRUE(closing) << door.got();
	EXPECT_LT(took, 500u);
	EXPECT_TRUE(exited_with(door.wait_exit(8000), 0));
	EXPECT_EQ(node.balance(0), 120);
}

/* The same on a call: SIGTERM hangs the line up, and a door waiting
 * for the bank ends as at a lost carrier, status 0, without the
 * retries' seconds or the failure's pause for a caller who is gone. */
TEST(SharedDirectoryNativeSignals, SigtermOnACallDuringTheBusyBanksRetries)
{
	Node node;
	banktest::Holder holder(node.at("HOURSTOR.DAT"));
	ASSERT_TRUE(holder.held());
	Native door(node);
	ASSERT_TRUE(door.answer_probe()) << door.got() << door.console();
	struct timespec ts = { 0, 300 * 1000000L };
	nanosleep(&ts, nullptr);
	uint64_t t0 = ms_now();
	ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
	uint64_t ran = 0;
	int status = door.wait_exit(8000, &ran);
	uint64_t took = ms_now() - t0;
	std::printf("SIGTERM on a call in the busy bank's retries: ended after %llu ms\n", (unsigned long long)took);
	EXPECT_TRUE(exited_with(status, 0)) << status << "\n" << door.console();
	EXPECT_LT(took, 500u);
	EXPECT_EQ(node.balance(0), 120);
}

}  // namespace
