/*
 * The bank under faults at the operating system's calls: the Nth
 * open, read, write, fsync, lock, unlink or close on the bank's files
 * fails (EIO, ENOSPC, EINTR, EAGAIN on the lock, a cut link's ENOTCONN,
 * EBADFD and ESTALE) or moves half of what was asked, for every N the
 * run reaches. The file layer under sys.h must pass each error on; the
 * bank must take it for its failure, never for an answer. A loss that
 * passes (ENOTCONN, ETIMEDOUT, EBADFD, and EIO where other machines
 * share the drive) starts the operation over, for up to 10 s.
 *
 * After each run: the exit status and the caller's message agree (1
 * and "File Access Error: HOURSTOR.DAT", or 0 and the run's whole
 * work done), and the bank is exactly as before or exactly as after.
 * After one more run without faults: every account there with its
 * balance, the transfer's two accounts both before or both after, the
 * new caller's account there once, no journal left.
 *
 * Also: a bank file that is not a regular file is refused at once,
 * the configuration and drop files' read errors are their errors, and
 * an 80-character name finds its own account.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include "../sim/oscalls.h"
#include "../sim/trust.h"
#include "../src/app/bank.h"
#include "../src/pc/sys.h"
#include "bank_util.h"

using banktest::rec;
using banktest::run_bank;

namespace {

/* ---- the faulty calls ---- */

enum Kind { OPEN, READ, PREAD, WRITE, PWRITE, FSYNC, LOCK, RENAME, UNLINK, CLOSE, FSTAT, STAT, LSEEK, KINDS };
const char *const kind_names[KINDS] = { "open", "read",	  "pread", "write", "pwrite", "fsync", "lock",
					"rename", "unlink", "close", "fstat", "stat",	"lseek" };

/* How the chosen call goes wrong: an errno at the Nth call only, or
 * at the Nth and every later one (a link that stays cut); or the Nth
 * moves half of what was asked. */
enum Mode { ONCE, FROM_N, HALF };

struct Fault {
	Kind kind;
	int err;
	Mode mode;
	bool harmless;	/* retried or continued: the run must end as with no fault */
};

const Fault faults[] = {
	{ OPEN, EIO, ONCE, false },	   { OPEN, ENOTCONN, FROM_N, false }, { OPEN, ESTALE, ONCE, false },
	{ OPEN, EINTR, ONCE, true },	   { READ, EIO, ONCE, false },	      { READ, EIO, FROM_N, false },
	{ READ, EBADFD, FROM_N, false },   { READ, ENOTCONN, ONCE, true },    { READ, EINTR, ONCE, true },
	{ READ, 0, HALF, true },	   { PREAD, EIO, ONCE, false },	      { PREAD, 0, HALF, true },
	{ WRITE, EIO, ONCE, false },	   { WRITE, ENOSPC, ONCE, false },    { WRITE, EINTR, ONCE, true },
	{ WRITE, 0, HALF, true },	   { PWRITE, ENOSPC, ONCE, false },   { PWRITE, 0, HALF, true },
	{ FSYNC, EIO, ONCE, false },	   { FSYNC, ENOSPC, FROM_N, false },  { FSYNC, EINTR, ONCE, true },
	{ LOCK, EAGAIN, ONCE, true },	   { LOCK, ENOLCK, ONCE, false },     { LOCK, EINTR, ONCE, true },
	{ RENAME, EIO, ONCE, false },	   { UNLINK, EIO, ONCE, false },      { UNLINK, EINTR, ONCE, true },
	{ CLOSE, EIO, ONCE, false },	   { CLOSE, EINTR, ONCE, true },      { FSTAT, EIO, ONCE, false },
	{ STAT, EIO, ONCE, false },	   { STAT, ENOTCONN, FROM_N, false }, { LSEEK, EIO, ONCE, false },
};

Fault g_fault;
long g_fail_at, g_calls;
bool g_faulted;
bool g_armed = true;	/* calls counted, and failed, only while set */
std::string g_only;	/* and only on files whose names end so; "" all */
std::map<int, std::string> g_fd_path;

bool
ends_with(const std::string &s, const std::string &end)
{
	return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

/* The bank's files and their directory (its sync): not DOOR.CFG nor
 * HOURSTOR.CFG, whose errors are theirs. */
bool
on_bank(const std::string &path)
{
	return !ends_with(path, ".CFG") && ends_with(path, g_only);
}

bool
on_bank(int fd)
{
	auto it = g_fd_path.find(fd);
	return it != g_fd_path.end() && on_bank(it->second);
}

/* Whether this call of kind k fails, and how. */
bool
fault_now(Kind k, bool bank)
{
	if (k != g_fault.kind || !bank || !g_armed)
		return false;
	g_calls++;
	if (g_calls == g_fail_at || (g_fault.mode == FROM_N && g_calls > g_fail_at)) {
		g_faulted = true;
		errno = g_fault.err;
		return true;
	}
	return false;
}

const sim::OsCalls &real = sim::os_calls_real;

size_t
half(size_t n)
{
	return n > 1 ? n / 2 : n;
}

int
f_open(const char *path, int flags, mode_t mode)
{
	if (fault_now(OPEN, on_bank(path)))
		return -1;
	int fd = real.open(path, flags, mode);
	if (fd >= 0)
		g_fd_path[fd] = path;
	return fd;
}

ssize_t
f_read(int fd, void *buf, size_t n)
{
	if (fault_now(READ, on_bank(fd)))
		return g_fault.mode == HALF ? real.read(fd, buf, half(n)) : -1;
	return real.read(fd, buf, n);
}

ssize_t
f_pread(int fd, void *buf, size_t n, off_t at)
{
	if (fault_now(PREAD, on_bank(fd)))
		return g_fault.mode == HALF ? real.pread(fd, buf, half(n), at) : -1;
	return real.pread(fd, buf, n, at);
}

ssize_t
f_write(int fd, const void *buf, size_t n)
{
	if (fault_now(WRITE, on_bank(fd)))
		return g_fault.mode == HALF ? real.write(fd, buf, half(n)) : -1;
	return real.write(fd, buf, n);
}

ssize_t
f_pwrite(int fd, const void *buf, size_t n, off_t at)
{
	if (fault_now(PWRITE, on_bank(fd)))
		return g_fault.mode == HALF ? real.pwrite(fd, buf, half(n), at) : -1;
	return real.pwrite(fd, buf, n, at);
}

int
f_fsync(int fd)
{
	return fault_now(FSYNC, on_bank(fd)) ? -1 : real.fsync(fd);
}

int
f_fcntl(int fd, int cmd, struct flock *lk)
{
	return fault_now(LOCK, on_bank(fd)) ? -1 : real.fcntl(fd, cmd, lk);
}

int
f_rename(const char *from, const char *to)
{
	return fault_now(RENAME, on_bank(from)) ? -1 : real.rename(from, to);
}

int
f_unlink(const char *path)
{
	return fault_now(UNLINK, on_bank(path)) ? -1 : real.unlink(path);
}

/* The descriptor goes all the same, as close(2) releases it on Linux. */
int
f_close(int fd)
{
	bool fail = fault_now(CLOSE, on_bank(fd));
	int e = errno;
	g_fd_path.erase(fd);
	int r = real.close(fd);
	errno = e;
	return fail ? -1 : r;
}

int
f_fstat(int fd, struct stat *st)
{
	return fault_now(FSTAT, on_bank(fd)) ? -1 : real.fstat(fd, st);
}

/* The path's own lookups too: a name not found because its directory
 * could not be read is not a missing file. */
int
f_stat(const char *path, struct stat *st)
{
	return fault_now(STAT, on_bank(path)) ? -1 : real.stat(path, st);
}

off_t
f_lseek(int fd, off_t at, int whence)
{
	return fault_now(LSEEK, on_bank(fd)) ? -1 : real.lseek(fd, at, whence);
}

/* A nap's real sleep: the sim's clock passes all the same. */
int
no_sleep(const struct timespec *, struct timespec *)
{
	return 0;
}

void
install_faults()
{
	g_fd_path.clear();
	g_armed = true;
	g_only.clear();
	sim::os_calls.nanosleep = no_sleep;
	sim::os_calls.open = f_open;
	sim::os_calls.read = f_read;
	sim::os_calls.pread = f_pread;
	sim::os_calls.write = f_write;
	sim::os_calls.pwrite = f_pwrite;
	sim::os_calls.fsync = f_fsync;
	sim::os_calls.fcntl = f_fcntl;
	sim::os_calls.rename = f_rename;
	sim::os_calls.unlink = f_unlink;
	sim::os_calls.close = f_close;
	sim::os_calls.fstat = f_fstat;
	sim::os_calls.stat = f_stat;
	sim::os_calls.lseek = f_lseek;
}

std::string
fault_name(const Fault &f)
{
	std::string s = kind_names[f.kind];
	if (f.mode == HALF)
		return s + " moving half";
	return s + " " + strerrorname_np(f.err) + (f.mode == FROM_N ? " from then on" : "");
}

/* ---- the runs ---- */

/* Sixty accounts, more than one 4 KB block: a scan takes two reads. */
std::string
sixty()
{
	std::string bank;
	for (int i = 0; i < 60; i++) {
		char name[16];
		snprintf(name, sizeof name, "User %03d", i);
		bank += rec(name, (int16_t)(100 + i));
	}
	return bank;
}

const std::string kBank = sixty();

/* kBank with `amount` moved from User 007 to User 042; `own_only`: the
 * caller's record written, the destination's not yet. */
std::string
moved(int16_t amount, bool own_only = false)
{
	std::string b = kBank;
	b.replace(7 * 83, 83, rec("User 007", (int16_t)(107 - amount)));
	if (!own_only)
		b.replace(42 * 83, 83, rec("User 042", (int16_t)(142 + amount)));
	return b;
}

/* The journal of that transfer, as a run that died after making it
 * durable leaves it. */
std::string
journal_of(int16_t amount)
{
	return banktest::journal({ { 7 * 83, kBank.substr(7 * 83, 83), moved(amount).substr(7 * 83, 83) },
				   { 42 * 83, kBank.substr(42 * 83, 83), moved(amount).substr(42 * 83, 83) } });
}

enum Work { LOGON, TRANSFER };

struct Case {
	const char *what;
	Work work;
	std::string user;
	std::string bank, journal;	/* at the start; journal "" for none */
	std::string done;		/* the bank once the run's work is done */
};

const Case cases[] = {
	{ "a new caller's logon", LOGON, "New Caller", kBank, "", kBank + rec("New Caller", 0) },
	{ "a transfer", TRANSFER, "User 007", kBank, "", moved(30) },
	{ "a journal recovery", LOGON, "User 013", kBank, journal_of(30), moved(30) },
	{ "a journal recovery, half done", LOGON, "User 013", moved(30, true), journal_of(30), moved(30) },
};

/* The door's files: its configuration, Hourstore's, the bank, and the
 * drop file of User 007 calling on COM2. */
void
door_files(const test::ScratchDir &dir, const std::string &bank)
{
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n1000\r\n");
	dir.write("HOURSTOR.DAT", bank);
	dir.write("BBS/DOOR.SYS", test::doorsys20("COM2:", "19200", "User 007"));
}

void
start_files(const test::ScratchDir &dir, const Case &c)
{
	door_files(dir, c.bank);
	if (!c.journal.empty())
		dir.write("HOURSTOR.JNL", c.journal);
}

/* What the run came to: the transfer's result (-1 none), the status. */
struct Outcome {
	sim::Result r;
	int16_t result = -1;
};

Outcome
run_case(const test::ScratchDir &dir, const Case &c, std::function<void()> before)
{
	Outcome o;
	o.r = run_bank(
		dir, c.user,
		[&] {
			bank_read_directory();
			bank_open_own_account();
			if (c.work == TRANSFER) {
				/* "no such account" here would be a lie: the name is there */
				if (bank_find_destination("user 042") != 0)
					return;
				bank_read_max_balance();
				o.result = bank_transfer("user 042", 30);
			}
		},
		std::move(before));
	return o;
}

/* Two banks alike, or the accounts where they differ. */
::testing::AssertionResult
same_bank(const std::string &got, const std::string &want)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	auto g = banktest::accounts(got), w = banktest::accounts(want);
	auto r = ::testing::AssertionFailure();
	r << got.size() << " bytes, not " << want.size() << ";";
	for (size_t i = 0; i < std::max(g.size(), w.size()); i++) {
		if (i < g.size() && i < w.size() && g[i] == w[i])
			continue;
		r << " record " << i << ": ";
		if (i < g.size())
			r << "\"" << g[i].name << "\" " << g[i].balance;
		else
			r << "none";
		r << " for ";
		if (i < w.size())
			r << "\"" << w[i].name << "\" " << w[i].balance;
		else
			r << "none";
		r << ";";
	}
	return r;
}

bool
shows_error(const sim::Result &r)
{
	return r.out.find("File Access Error: HOURSTOR.DAT") != std::string::npos;
}

/* after the journal is durable a failure is "saved", not "failed" */
bool
shows_failure(const sim::Result &r)
{
	return shows_error(r) || r.out.find("Your transfer is saved and will be completed.") != std::string::npos;
}

TEST(BankOsFaults, EveryNthCallOfEachKindFailsOrMovesHalf)
{
	long runs = 0;
	std::set<int> kinds_met;
	for (const Case &c : cases) {
		for (const Fault &f : faults) {
			for (long n = 1;; n++) {
				std::string what = std::string(c.what) + ", " + fault_name(f) + " at " + std::to_string(n);
				test::ScratchDir dir;
				start_files(dir, c);
				g_fault = f;
				g_fail_at = n;
				g_calls = 0;
				g_faulted = false;
				Outcome o = run_case(dir, c, install_faults);
				bool faulted = g_faulted;
				runs++;
				ASSERT_TRUE(o.r.error.empty()) << what << ": " << o.r.error;
				/* the lock's busy nap or a loss's 10 s wait, and the
				 * error's 3 s pause, at most */
				EXPECT_LT(o.r.elapsed_us, 14 * sim::US_PER_S) << what;
				std::string file = dir.read("HOURSTOR.DAT");
				/* the status and the caller's message say the same */
				EXPECT_EQ(o.r.status == 1, shows_failure(o.r)) << what;
				if (f.harmless || o.r.status == 0) {
					EXPECT_EQ(o.r.status, 0) << what;
					if (c.work == TRANSFER) {
						EXPECT_EQ(o.result, BANK_TRANSFERRED) << what;
					}
					EXPECT_TRUE(same_bank(file, c.done)) << what;
				} else {
					EXPECT_EQ(o.r.status, 1) << what;
					EXPECT_NE(o.result, BANK_TRANSFERRED) << what;
					/* the caller's record is written first: half done
					 * only with the journal there to finish it */
					bool half_done = file == moved(30, true) && banktest::journal_pending(dir);
					EXPECT_TRUE(file == c.bank || file == c.done || half_done) << what;
				}
				/* the fault gone, the next run puts things right */
				g_fault.kind = KINDS;
				Outcome after = run_case(dir, { c.what, LOGON, c.user, "", "", "" }, install_faults);
				EXPECT_EQ(after.r.status, 0) << what;
				EXPECT_FALSE(banktest::journal_pending(dir)) << what;
				file = dir.read("HOURSTOR.DAT");
				if (c.work == TRANSFER && file != c.done) {
					/* not moved only when the run said it failed */
					EXPECT_TRUE(same_bank(file, c.bank)) << what;
					EXPECT_EQ(o.r.status, 1) << what;
				} else {
					EXPECT_TRUE(same_bank(file, c.done)) << what;
				}
				if (!faulted)
					break;
				kinds_met.insert(f.kind);
			}
		}
	}
	EXPECT_GT(runs, 300);
	/* the journal stays in place: no run removes a file */
	for (Kind k : { OPEN, READ, WRITE, FSYNC, LOCK, CLOSE, FSTAT, STAT, LSEEK })
		EXPECT_TRUE(kinds_met.count(k)) << "no " << kind_names[k] << " was ever failed";
}

/* A cut link in the middle of the dialogue, seen by the caller: the
 * destination's search meets ENOTCONN at its open, or EBADFD at its
 * read; the caller is told of the file error, never that the name he
 * typed has no account, and nothing is written. */
TEST(BankOsFaults, CutLinkAtTheDestinationSearchIsTheFileError)
{
	const Fault cut[] = { { OPEN, ENOTCONN, FROM_N, false }, { READ, EBADFD, FROM_N, false } };
	for (const Fault &f : cut) {
		test::ScratchDir dir;
		door_files(dir, kBank);
		sim::Scenario sc;
		sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
		sc.dir = dir.path();
		sc.args = { "DOOR.CFG" };
		/* the link goes once the caller's own account is found */
		sc.script = "expect-line Name:\nscreen\nsend User 042\\r\nwait 3600\n";
		g_fault = f;
		g_fail_at = LONG_MAX;
		g_calls = 0;
		sc.setup = install_faults;
		sc.at_screen = [] { g_fail_at = g_calls + 1; };
		sim::Result r = sim::run(sc);
		std::string what = fault_name(f);
		EXPECT_EQ(r.error, "") << what;
		EXPECT_EQ(r.status, 1) << what;
		EXPECT_NE(r.line_out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << what;
		EXPECT_EQ(r.line_out.find("does not have an account"), std::string::npos) << what;
		EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), kBank)) << what;
	}
}

/* ---- a file system whose cache may be stale ---- */

/* Under a FUSE or network client, pages this machine cached may be
 * older than what another machine wrote since, and the size it last
 * saw smaller: every read of a bank file must follow a drop of its
 * pages and a size asked of the file system, made after its open
 * and, for HOURSTOR.DAT, after its lock was granted. On a local disk
 * the cache is the file: nothing is dropped nor asked. */
unsigned long g_fs_type;
std::map<int, int> g_fresh;	/* per descriptor: 1 dropped, 2 dropped and sized */
long g_bank_reads, g_stale_reads, g_cache_calls;

int
c_open(const char *path, int flags, mode_t mode)
{
	int fd = f_open(path, flags, mode);
	g_fresh[fd] = 0;
	return fd;
}

int
c_fcntl(int fd, int cmd, struct flock *lk)
{
	int r = real.fcntl(fd, cmd, lk);
	if (r == 0 && cmd == F_OFD_SETLK && lk->l_type == F_WRLCK)
		g_fresh[fd] = 0;
	return r;
}

int
c_fstatfs(int fd, struct statfs *s)
{
	int r = real.fstatfs(fd, s);
	s->f_type = (__fsword_t)g_fs_type;
	return r;
}

int
c_fadvise(int fd, off_t at, off_t len, int advice)
{
	g_cache_calls++;
	if (advice == POSIX_FADV_DONTNEED && at == 0 && len == 0)
		g_fresh[fd] = 1;
	return real.fadvise(fd, at, len, advice);
}

int
c_statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *out)
{
	bool sized = (flags & AT_STATX_FORCE_SYNC) && (mask & STATX_SIZE);
	/* a plain look at the name asks no cache anything */
	g_cache_calls += (flags & AT_STATX_FORCE_SYNC) != 0;
	if (sized && *path == '\0' && (flags & AT_EMPTY_PATH) && g_fresh[dirfd] == 1)
		g_fresh[dirfd] = 2;
	/* asked by its name, for a descriptor kept open: the same file */
	for (const auto &[fd, name] : g_fd_path)
		if (sized && dirfd == AT_FDCWD && name == path && g_fresh[fd] == 1)
			g_fresh[fd] = 2;
	return real.statx(dirfd, path, flags, mask, out);
}

void
count_read(int fd)
{
	if (!on_bank(fd))
		return;
	g_bank_reads++;
	g_stale_reads += g_fresh[fd] != 2;
}

ssize_t
c_read(int fd, void *buf, size_t n)
{
	count_read(fd);
	return real.read(fd, buf, n);
}

ssize_t
c_pread(int fd, void *buf, size_t n, off_t at)
{
	count_read(fd);
	return real.pread(fd, buf, n, at);
}

TEST(BankFiles, AStaleCacheIsDroppedOnceTheLockIsGranted)
{
	const struct {
		const char *what;
		unsigned long type;
		bool stale;
	} systems[] = { { "FUSE", 0x65735546, true }, { "NFS", 0x6969, true }, { "ext4", 0xEF53, false } };
	for (const auto &fs : systems) {
		for (const Case &c : cases) {
			std::string what = std::string(fs.what) + ": " + c.what;
			test::ScratchDir dir;
			start_files(dir, c);
			g_fault = { KINDS, 0, ONCE, true };
			g_fs_type = fs.type;
			g_fresh.clear();
			g_bank_reads = g_stale_reads = g_cache_calls = 0;
			Outcome o = run_case(dir, c, [] {
				install_faults();
				sim::os_calls.open = c_open;
				sim::os_calls.fcntl = c_fcntl;
				sim::os_calls.fstatfs = c_fstatfs;
				sim::os_calls.fadvise = c_fadvise;
				sim::os_calls.statx = c_statx;
				sim::os_calls.read = c_read;
				sim::os_calls.pread = c_pread;
			});
			EXPECT_EQ(o.r.status, 0) << what;
			EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), c.done)) << what;
			EXPECT_GT(g_bank_reads, 0) << what;
			/* the GlusterFS mount option is said only on GlusterFS */
			EXPECT_EQ(o.r.console.find("GlusterFS"), std::string::npos) << what << o.r.console;
			if (fs.stale)
				EXPECT_EQ(g_stale_reads, 0) << what << ": reads from pages cached before";
			else
				EXPECT_EQ(g_cache_calls, 0) << what << ": a local disk's cache touched";
		}
	}
}

/* ---- the file layer itself ---- */

/* sys_read gives all it was asked for, fewer only at the end of the
 * file, -1 when a read failed; sys_gets's null is the end only when
 * sys_eof says so. */
TEST(SimFiles, AFailedReadIsNotTheEnd)
{
	std::string data;
	for (int i = 0; i < 10000; i++)
		data += (char)('a' + i % 26);
	struct ReadCase {
		const char *what;
		const char *mode;
		Fault fault;
		int32_t ask, got;	/* got -1: failed */
		bool eof;
	};
	const Fault none = { KINDS, 0, ONCE, true };
	const ReadCase cases[] = {
		{ "binary, EIO", "rb", { READ, EIO, ONCE, false }, 6000, -1, false },
		{ "binary small, EIO", "rb", { READ, EIO, ONCE, false }, 83, -1, false },
		{ "binary, half", "rb", { READ, 0, HALF, true }, 6000, 6000, false },
		{ "binary, EINTR", "rb", { READ, EINTR, ONCE, true }, 6000, 6000, false },
		{ "binary, past the end", "rb", none, 12000, 10000, true },
		{ "text, EIO", "r", { READ, EIO, ONCE, false }, 6000, -1, false },
		{ "text, past the end", "r", none, 12000, 10000, true },
	};
	for (const ReadCase &c : cases) {
		test::ScratchDir dir;
		dir.write("DATA.BIN", data);
		g_fault = c.fault;
		g_fail_at = 1;
		g_calls = 0;
		int32_t got = 0;
		int eof = -1;
		std::string bytes;
		run_bank(
			dir, "x",
			[&] {
				int f = sys_open("DATA.BIN", c.mode, SYS_DENY_NONE, 0);
				ASSERT_GE(f, 0);
				bytes.resize((size_t)c.ask);
				got = sys_read(f, &bytes[0], c.ask);
				eof = sys_eof(f);
				sys_close(f);
			},
			install_faults);
		EXPECT_EQ(got, c.got) << c.what;
		EXPECT_EQ(eof, c.eof) << c.what;
		if (got > 0) {
			EXPECT_EQ(bytes.substr(0, (size_t)got), data.substr(0, (size_t)got)) << c.what;
		}
	}
	/* a line read that fails is null with the end not met */
	test::ScratchDir dir;
	dir.write("DATA.TXT", "one\r\ntwo\r\n");
	g_fault = { READ, EIO, ONCE, false };
	g_fail_at = 2;
	g_calls = 0;
	std::vector<std::string> lines;
	int eof = -1;
	run_bank(
		dir, "x",
		[&] {
			char buf[64];
			int f = sys_open("DATA.TXT", "r", SYS_DENY_NONE, 0);
			ASSERT_GE(f, 0);
			while (sys_gets(buf, sizeof buf, f))
				lines.push_back(buf);
			eof = sys_eof(f);
			sys_close(f);
		},
		install_faults);
	EXPECT_EQ(lines, (std::vector<std::string>{ "one\n", "two\n" }));
	EXPECT_EQ(eof, 0) << "the second read failed: not the end";
}

/* A write that fails part-way is never whole: in binary the bytes
 * that reached the file, in text mode (where the file's bytes are not
 * the caller's: each '\n' goes out as CR LF) a failure. Here the
 * first write(2) takes part, the next fails with ENOSPC. */
TEST(SimFiles, AWriteThatFailsIsNeverWhole)
{
	const struct {
		const char *mode;
		size_t first;	/* what the first write(2) takes */
		int32_t got;
	} cases[] = { { "wb", 3, 3 }, { "w", 4, -1 } };
	for (const auto &c : cases) {
		test::ScratchDir dir;
		static int writes;
		static size_t first;
		writes = 0;
		first = c.first;
		int32_t got = 0;
		run_bank(
			dir, "x",
			[&] {
				int f = sys_open("OUT.TXT", c.mode, SYS_DENY_NONE, 0);
				ASSERT_GE(f, 0);
				/* 4 bytes, 6 in the file in text mode: 4 of those is not all */
				got = sys_write(f, "a\nb\n", 4);
				sys_close(f);
			},
			[] {
				sim::os_calls.write = [](int fd, const void *buf, size_t n) -> ssize_t {
					if (++writes > 1) {
						errno = ENOSPC;
						return -1;
					}
					return real.write(fd, buf, std::min(n, first));
				};
			});
		EXPECT_EQ(got, c.got) << c.mode;
		EXPECT_EQ(writes, 2) << c.mode;
	}
}

/* ---- only regular files ---- */

/* A FIFO, a directory or a device where a bank file should be would
 * hang the door under the bank's lock, or hand it nothing: refused at
 * once, the file named to the sysop. HOURSTOR.DAT so is the bank's
 * error to the caller; HOURSTOR.JNL so is set aside, and the bank used
 * as it stands. */
TEST(BankFiles, OnlyRegularFiles)
{
	struct NotAFile {
		const char *what;
		const char *name;
		std::function<int(const std::string &)> make;
	};
	const NotAFile cases[] = {
		{ "a FIFO for HOURSTOR.DAT", "HOURSTOR.DAT", [](const std::string &p) { return ::mkfifo(p.c_str(), 0644); } },
		{ "a FIFO for HOURSTOR.JNL", "HOURSTOR.JNL", [](const std::string &p) { return ::mkfifo(p.c_str(), 0644); } },
		{ "a directory for HOURSTOR.JNL", "HOURSTOR.JNL", [](const std::string &p) { return ::mkdir(p.c_str(), 0755); } },
		{ "a device for HOURSTOR.DAT", "HOURSTOR.DAT",
		  [](const std::string &p) { return ::symlink("/dev/zero", p.c_str()); } },
	};
	for (const NotAFile &c : cases) {
		test::ScratchDir dir;
		bool bank = std::string(c.name) == "HOURSTOR.DAT";
		dir.write("DOOR.CFG", test::config());
		if (!bank)
			dir.write("HOURSTOR.DAT", kBank);
		ASSERT_EQ(c.make(dir.path() + "/" + c.name), 0) << c.what;
		/* a hang is the fault under test: the alarm ends it */
		::alarm(20);
		sim::Result r = run_bank(dir, "User 007", [] {
			bank_read_directory();
			bank_open_own_account();
		});
		::alarm(0);
		EXPECT_EQ(r.error, "") << c.what;
		EXPECT_EQ(r.status, bank ? 1 : 0) << c.what;
		EXPECT_EQ(shows_error(r), bank) << c.what << "\n" << r.out;
		std::string said = bank ? "HOURSTOR.DAT: not a regular file; the bank is not used\n"
					: "HOURSTOR.JNL (owner " + sim::user_name(::geteuid()) +
						  "): not a regular file; set aside as HOURSTOR.BAD\n";
		EXPECT_EQ(r.console, said) << c.what;
		if (!bank) {
			EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), kBank)) << c.what;
			struct stat st;
			EXPECT_EQ(::lstat((dir.path() + "/HOURSTOR.BAD").c_str(), &st), 0) << c.what;
			EXPECT_FALSE(S_ISREG(st.st_mode)) << c.what;
		}
	}
}

/* ---- the configuration and drop files ---- */

/* A read of the door's configuration, HOURSTOR.CFG or the drop file
 * that fails is that file's error, not a short file: no bank looked
 * for in the current directory, no limit taken for "none", no caller
 * made of half a drop file. */
TEST(BankFiles, ConfigurationAndDropFileReadErrorsAreTheirErrors)
{
	struct ReadCase {
		const char *what;
		const char *file;	/* whose read fails */
		int which;		/* that file's Nth read */
		bool whole_door;	/* the door from its start, or the bank alone */
		const char *error;	/* in the output */
	};
	const ReadCase cases[] = {
		{ "DOOR.CFG, line 7", "DOOR.CFG", 1, false, "Error reading file: DOOR.CFG!" },
		/* its first read is the start-up's, for a NUL byte in it */
		{ "HOURSTOR.CFG", "HOURSTOR.CFG", 2, false, "File Access Error: HOURSTOR.CFG" },
		/* all 20 lines came with the first read: the lines a writer
		 * may leave out are looked for with a second */
		{ "DOOR.SYS after its required lines", "DOOR.SYS", 2, true, "Error reading file: C:\\BBS\\DOOR.SYS!" },
	};
	for (const ReadCase &c : cases) {
		test::ScratchDir dir;
		door_files(dir, kBank);
		static std::string target;
		static int reads, which;
		target = c.file;
		reads = 0;
		which = c.which;
		auto failing_read = [](int fd, void *buf, size_t n) -> ssize_t {
			char link[64], path[4096];
			snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
			ssize_t k = ::readlink(link, path, sizeof path - 1);
			path[k > 0 ? k : 0] = '\0';
			std::string p = path;
			if (p.size() >= target.size() && strcasecmp(p.c_str() + p.size() - target.size(), target.c_str()) == 0 &&
			    ++reads == which) {
				errno = EIO;
				return -1;
			}
			return sim::os_calls_real.read(fd, buf, n);
		};
		sim::Result r;
		if (c.whole_door) {
			sim::Scenario sc;
			sc.dir = dir.path();
			sc.args = { "DOOR.CFG" };
			sc.setup = [&] { sim::os_calls.read = failing_read; };
			r = sim::run(sc);
		} else {
			r = run_bank(
				dir, "User 007",
				[] {
					bank_read_directory();
					bank_open_own_account();
					bank_find_destination("User 042");
					bank_read_max_balance();
				},
				[&] { sim::os_calls.read = failing_read; });
		}
		EXPECT_EQ(r.error, "") << c.what;
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_NE(r.out.find(c.error), std::string::npos) << c.what << "\n" << r.out;
		EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), kBank)) << c.what;
	}
}

/* ---- a loss that passes ---- */

/* What the bank's drive is: a FUSE mount (others share it) or a local disk. */
unsigned long g_drive_type;

int
drive_fstatfs(int fd, struct statfs *s)
{
	int r = real.fstatfs(fd, s);
	s->f_type = (__fsword_t)g_drive_type;
	return r;
}

const unsigned long kFuse = 0x65735546, kExt4 = 0xEF53;

enum Op { OWN_ACCOUNT, SEARCH, TRANSFER_ONLY, OPS };
const char *const op_names[OPS] = { "a new caller's logon", "the search", "the transfer" };

struct LossRun {
	sim::Result r;
	int16_t result = -1;	/* the search's or the transfer's */
	BankRecord destination = {};
};

/* One operation with the faults armed for it alone, on the files
 * named `only` ("" all of the bank's); what comes before it in the
 * dialogue runs first without them. */
LossRun
run_op(const test::ScratchDir &dir, Op op, unsigned long drive, const std::string &only = "")
{
	LossRun o;
	g_drive_type = drive;
	o.r = run_bank(
		dir, op == OWN_ACCOUNT ? "New Caller" : "User 007",
		[&] {
			g_armed = false;
			bank_read_directory();
			if (op != OWN_ACCOUNT) {
				bank_open_own_account();
				bank_read_max_balance();
			}
			if (op == TRANSFER_ONLY && bank_find_destination("user 042") != 0)
				return;
			g_armed = true;
			if (op == OWN_ACCOUNT)
				bank_open_own_account();
			else if (op == SEARCH)
				o.result = bank_find_destination("user 042");
			else
				o.result = bank_transfer("user 042", 30);
			o.destination = bank_state.destination;
		},
		[&] {
			install_faults();
			g_only = only;
			sim::os_calls.fstatfs = drive_fstatfs;
		});
	g_only.clear();
	return o;
}

/* The bank once the operation is done. */
std::string
done_by(Op op)
{
	return op == OWN_ACCOUNT ? kBank + rec("New Caller", 0) : op == SEARCH ? kBank : moved(30);
}

/* Each loss once, at each call of each operation, on a shared drive:
 * the operation starts over and ends as with no fault, the caller told
 * nothing. Only a loss after the transfer's journal is durable ends the
 * call, with the transfer saved: the next opener completes it, once. */
TEST(BankLosses, EachLossAtEachCallIsRetried)
{
	const int losses[] = { ENOTCONN, ETIMEDOUT, EBADFD, EIO };
	const Kind kinds[] = { OPEN, READ, WRITE, FSYNC, LOCK, CLOSE, FSTAT, STAT, LSEEK };
	long retried = 0, saved = 0;
	for (int op = 0; op < OPS; op++) {
		for (int e : losses) {
			for (Kind k : kinds) {
				for (long n = 1;; n++) {
					std::string what = std::string(op_names[op]) + ", " + kind_names[k] + " " +
							   strerrorname_np(e) + " at " + std::to_string(n);
					test::ScratchDir dir;
					door_files(dir, kBank);
					g_fault = { k, e, ONCE, true };
					g_fail_at = n;
					g_calls = 0;
					g_faulted = false;
					LossRun o = run_op(dir, (Op)op, kFuse);
					bool faulted = g_faulted;
					ASSERT_EQ(o.r.error, "") << what;
					EXPECT_FALSE(shows_error(o.r)) << what;
					std::string file = dir.read("HOURSTOR.DAT");
					if (o.r.status == 1) {
						/* saved: the records written or the journal there to write them */
						EXPECT_EQ(op, TRANSFER_ONLY) << what;
						EXPECT_NE(o.r.out.find("Your transfer is saved and will be completed."),
							  std::string::npos) << what;
						EXPECT_TRUE(file == moved(30) || banktest::journal_pending(dir)) << what;
						saved++;
					} else {
						EXPECT_EQ(o.r.status, 0) << what;
						EXPECT_TRUE(same_bank(file, done_by((Op)op))) << what;
						if (op == SEARCH) {
							EXPECT_EQ(o.result, 0) << what;
							EXPECT_STREQ(o.destination.name, "User 042") << what;
							EXPECT_EQ((int)o.destination.balance, 142) << what;
						}
						if (op == TRANSFER_ONLY) {
							EXPECT_EQ(o.result, BANK_TRANSFERRED) << what;
						}
					}
					/* a mark of done lost with the records written is the
					 * next opener's to make; as is a saved transfer */
					g_fault.kind = KINDS;
					EXPECT_EQ(run_op(dir, SEARCH, kFuse).r.status, 0) << what;
					EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), done_by((Op)op))) << what;
					EXPECT_FALSE(banktest::journal_pending(dir)) << what;
					if (!faulted)
						break;
					retried++;
				}
			}
		}
	}
	EXPECT_GT(retried, 100);
	EXPECT_GT(saved, 0);
}

/* The caller is told of the file error at once, with no wait, when a
 * failure is no loss that passes: an EIO on a local disk, ESTALE,
 * ENOSPC, locks refused (ENOLCK). And a loss that lasts is told once
 * the 10 s a shared drive is waited for have gone. Nothing is written. */
TEST(BankLosses, OtherFailuresAtOnceALastingLossAfterTheWait)
{
	const struct {
		const char *what;
		Fault fault;
		unsigned long drive;
		bool waits;
	} cases[] = {
		{ "EIO on a local disk", { READ, EIO, ONCE, false }, kExt4, false },
		{ "ESTALE", { READ, ESTALE, ONCE, false }, kFuse, false },
		{ "ENOSPC", { WRITE, ENOSPC, ONCE, false }, kFuse, false },
		/* every lock: a held descriptor refused once is opened anew */
		{ "ENOLCK", { LOCK, ENOLCK, FROM_N, false }, kFuse, false },
		{ "ENOTCONN lasting", { OPEN, ENOTCONN, FROM_N, false }, kFuse, true },
		{ "EIO lasting on a shared drive", { READ, EIO, FROM_N, false }, kFuse, true },
		{ "EBADFD lasting", { READ, EBADFD, FROM_N, false }, kExt4, true },
	};
	for (const auto &c : cases) {
		for (int op = 0; op < OPS; op++) {
			std::string what = std::string(c.what) + ", " + op_names[op];
			if (c.fault.kind == WRITE && op == SEARCH)
				continue;	/* a search writes nothing */
			test::ScratchDir dir;
			door_files(dir, kBank);
			g_fault = c.fault;
			g_fail_at = 1;
			g_calls = 0;
			/* a write: the new record's, or the journal's before it is durable */
			const char *only = c.fault.kind != WRITE ? "" : op == TRANSFER_ONLY ? ".JNL" : ".DAT";
			LossRun o = run_op(dir, (Op)op, c.drive, only);
			EXPECT_EQ(o.r.status, 1) << what;
			EXPECT_TRUE(shows_error(o.r)) << what;
			EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), kBank)) << what;
			/* the error's own pause is 3 s */
			int64_t waited = (int64_t)o.r.elapsed_us - 3 * (int64_t)sim::US_PER_S;
			if (c.waits) {
				EXPECT_GE(waited, 10 * (int64_t)sim::US_PER_S) << what;
				EXPECT_LT(waited, 11 * (int64_t)sim::US_PER_S) << what;
			} else {
				EXPECT_LT(waited, sim::US_PER_S / 10) << what;
			}
		}
	}
}

/* A loss that lasts from the first write of HOURSTOR.DAT, or its sync,
 * once the journal is durable: the caller hears the transfer is saved,
 * the next opener completes it, and the minutes move once. */
TEST(BankLosses, ALossAfterTheJournalIsDurableIsCompletedOnce)
{
	for (Kind k : { WRITE, FSYNC }) {
		std::string what = kind_names[k];
		test::ScratchDir dir;
		door_files(dir, kBank);
		g_fault = { k, ENOTCONN, FROM_N, false };
		g_fail_at = 1;
		g_calls = 0;
		LossRun o = run_op(dir, TRANSFER_ONLY, kFuse, "HOURSTOR.DAT");
		EXPECT_EQ(o.r.status, 1) << what;
		EXPECT_NE(o.r.out.find("Your transfer is saved and will be completed."), std::string::npos) << what;
		EXPECT_FALSE(shows_error(o.r)) << what;
		EXPECT_TRUE(banktest::journal_pending(dir)) << what;
		g_fault.kind = KINDS;
		o = run_op(dir, SEARCH, kFuse);
		EXPECT_EQ(o.r.status, 0) << what;
		EXPECT_EQ((int)o.destination.balance, 172) << what;
		EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), moved(30))) << what;
		EXPECT_FALSE(banktest::journal_pending(dir)) << what;
	}
}

/* ---- the name compare ---- */

/* An 80-character name fills the record's 81 bytes but for the NUL:
 * the compare must reach that last byte, both ways. A record whose
 * 81st byte is not a NUL, and one differing only in the 80th
 * character, are some other name. */
TEST(BankNames, EightyCharactersFindTheirOwnAccount)
{
	const std::string name(79, 'Q');
	const std::string full = name + "R";
	std::string no_nul = rec(full, 7);
	no_nul[80] = 'S';
	const std::string bank = no_nul + rec(name + "X", 8) + rec(full, 50);
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", bank);
	int16_t own = -1, dest = -1, found = -1;
	sim::Result r = run_bank(dir, full, [&] {
		bank_read_directory();
		bank_open_own_account();
		own = bank_state.own.balance;
		found = bank_find_destination(std::string(79, 'q').append("r").c_str());
		dest = bank_state.destination.balance;
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(own, 50);
	EXPECT_EQ(found, 0);
	EXPECT_EQ(dest, 50);
	EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), bank)) << "no second account appended";
}

}  // namespace

/* A journal beside the bank that a lasting loss keeps from being read:
 * each try of the wait meets it, the sysop is told once, the caller
 * the file error, and the journal stays for the next run. */
TEST(BankLosses, AJournalThatCannotBeReadIsSaidOnce)
{
	test::ScratchDir dir;
	door_files(dir, kBank);
	dir.write("HOURSTOR.JNL", banktest::journal_done(journal_of(30)));
	g_fault = { READ, EIO, FROM_N, false };
	g_fail_at = 1;
	g_calls = 0;
	LossRun o = run_op(dir, SEARCH, kFuse, ".JNL");
	EXPECT_EQ(o.r.status, 1);
	EXPECT_TRUE(shows_error(o.r));
	size_t said = 0;
	for (size_t at = 0; (at = o.r.console.find("HOURSTOR.JNL: cannot be read", at)) != std::string::npos; at++)
		said++;
	EXPECT_EQ(said, 1u) << o.r.console;
	EXPECT_TRUE(dir.exists("HOURSTOR.JNL"));
	EXPECT_TRUE(same_bank(dir.read("HOURSTOR.DAT"), kBank));
}
