/*
 * The bank's files kept open for the run: between two holds the bank
 * is unlocked and anything may happen under its names. A file put in
 * the bank's place, or the journal's, is the one used, and the one kept
 * is never written again; a journal another node left meanwhile is
 * finished before a record is read; an unlock that fails lets the
 * descriptor go, and with it the lock; a lock cut short by a signal is
 * asked again; a descriptor on which a call failed is not kept; a run
 * leaves no descriptor behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "../sim/oscalls.h"
#include "../src/app/bank.h"
#include "../src/pc/sys.h"
#include "bank_util.h"

using banktest::journal;
using banktest::journal_done;
using banktest::rec;
using banktest::run_bank;

namespace {

const sim::OsCalls &real = sim::os_calls_real;

/* The file no longer under its name: no write may reach it. */
ino_t g_old = 0;
int g_old_writes;

bool
to_old(int fd)
{
	struct stat st;
	return g_old != 0 && real.fstat(fd, &st) == 0 && st.st_ino == g_old;
}

ssize_t
w_write(int fd, const void *buf, size_t n)
{
	g_old_writes += to_old(fd);
	return real.write(fd, buf, n);
}

ssize_t
w_pwrite(int fd, const void *buf, size_t n, off_t at)
{
	g_old_writes += to_old(fd);
	return real.pwrite(fd, buf, n, at);
}

ino_t
inode(const std::string &path)
{
	struct stat st;
	return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/* Bytes over a file in place, through a descriptor of its own: the
 * file (its inode) stays the same, as another node's write leaves it. */
void
write_in_place(const std::string &path, const std::string &bytes, off_t at = 0)
{
	int fd = ::open(path.c_str(), O_WRONLY);
	ASSERT_GE(fd, 0) << path;
	ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), (ssize_t)bytes.size());
	::close(fd);
}

/* A new file put in the old one's place by rename, as a sysop puts a
 * backup back or a node makes a journal anew. */
void
put_in_place(const test::ScratchDir &dir, const std::string &name, const std::string &bytes)
{
	dir.write("NEW.TMP", bytes);
	ASSERT_EQ(std::rename((dir.path() + "/NEW.TMP").c_str(), (dir.path() + "/" + name).c_str()), 0);
}

void
bank_files(const test::ScratchDir &dir)
{
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n");
	dir.write("HOURSTOR.DAT", rec("Ann", 100) + rec("Bob", 50));
	dir.write("HOURSTOR.JNL", journal_done(journal({ { 0, rec("Ann", 100), rec("Ann", 100) },
							  { 83, rec("Bob", 50), rec("Bob", 50) } })));
}

/* A logon, then `meanwhile`, then Bob's search and a transfer of 30. */
struct Call {
	sim::Result r;
	int16_t destination = -1;	/* Bob's balance as the search found it */
	int16_t result = -1;
};

Call
logon_then_transfer(const test::ScratchDir &dir, const std::function<void()> &meanwhile,
		    const std::function<void()> &before = nullptr)
{
	Call run;
	run.r = run_bank(
		dir, "Ann",
		[&] {
			bank_read_directory();
			bank_open_own_account();
			meanwhile();
			if (bank_find_destination("bob") != 0)
				return;
			run.destination = bank_state.destination.balance;
			bank_read_max_balance();
			run.result = bank_transfer("bob", 30);
		},
		before);
	return run;
}

TEST(BankKept, AFileInTheBanksPlaceBetweenHoldsIsTheOneUsed)
{
	const struct {
		const char *what;
		std::function<void(const test::ScratchDir &)> change;
		std::string done;	/* HOURSTOR.DAT at the end */
	} cases[] = {
		{ "a backup put back over the bank",
		  [](const test::ScratchDir &d) { put_in_place(d, "HOURSTOR.DAT", rec("Ann", 200) + rec("Bob", 10)); },
		  rec("Ann", 170) + rec("Bob", 40) },
		{ "the bank removed and made again",
		  [](const test::ScratchDir &d) {
			  ASSERT_EQ(::unlink((d.path() + "/HOURSTOR.DAT").c_str()), 0);
			  d.write("HOURSTOR.DAT", rec("Bob", 5) + rec("Ann", 80));
		  },
		  rec("Bob", 35) + rec("Ann", 50) },
		/* a node that could not use it set it aside and made another */
		{ "the journal set aside and another made",
		  [](const test::ScratchDir &d) {
			  ASSERT_EQ(std::rename((d.path() + "/HOURSTOR.JNL").c_str(), (d.path() + "/HOURSTOR.BAD").c_str()),
				    0);
			  d.write("HOURSTOR.JNL", journal_done(journal({ { 0, rec("Ann", 100), rec("Ann", 100) },
									{ 83, rec("Bob", 50), rec("Bob", 50) } })));
		  },
		  rec("Ann", 70) + rec("Bob", 80) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		test::ScratchDir dir;
		bank_files(dir);
		std::string file = c.what == std::string("the journal set aside and another made") ? "/HOURSTOR.BAD"
												  : "/HOURSTOR.DAT";
		g_old = 0;
		g_old_writes = 0;
		int held = -1;	/* the old file kept: its inode number is not given to a new one */
		Call run = logon_then_transfer(
			dir,
			[&] {
				std::string old = dir.path() + (file == "/HOURSTOR.BAD" ? "/HOURSTOR.JNL" : file);
				held = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
				g_old = inode(old);
				c.change(dir);
			},
			[] {
				sim::os_calls.write = w_write;
				sim::os_calls.pwrite = w_pwrite;
			});
		g_old = 0;
		if (held >= 0)
			::close(held);
		EXPECT_EQ(run.r.status, 0) << run.r.error << run.r.console;
		EXPECT_EQ(run.result, BANK_TRANSFERRED);
		EXPECT_EQ(g_old_writes, 0) << "written through the descriptor of a file no longer the bank's";
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.done);
	}
}

/* Another node's transfer, made durable, and cut short after its first
 * record: left for the next opener, while we held nothing. */
TEST(BankKept, AJournalLeftBetweenHoldsIsFinishedBeforeTheSearchReads)
{
	const std::string pending =
		journal({ { 0, rec("Ann", 100), rec("Ann", 90) }, { 83, rec("Bob", 50), rec("Bob", 60) } });
	for (bool in_place : { true, false }) {
		SCOPED_TRACE(in_place ? "written over the journal kept open" : "a journal made anew");
		test::ScratchDir dir;
		bank_files(dir);
		Call run = logon_then_transfer(dir, [&] {
			if (in_place)
				write_in_place(dir.path() + "/HOURSTOR.JNL", pending);
			else
				put_in_place(dir, "HOURSTOR.JNL", pending);
			write_in_place(dir.path() + "/HOURSTOR.DAT", rec("Ann", 90));
		});
		EXPECT_EQ(run.r.status, 0) << run.r.error << run.r.console;
		EXPECT_EQ(run.destination, 60) << "the search read Bob before the journal was finished";
		EXPECT_EQ(run.result, BANK_TRANSFERRED);
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 60) + rec("Bob", 90));
	}
}

/* ---- the lock's calls failing ---- */

short g_type;		/* which lock call fails */
int g_err;
bool g_every;		/* else the first only */
int g_failed, g_calls;

int
f_fcntl(int fd, int cmd, struct flock *lk)
{
	if (cmd == F_OFD_SETLK && lk->l_type == g_type && (g_every || g_failed == 0)) {
		g_failed++;
		errno = g_err;
		return -1;
	}
	if (cmd == F_OFD_SETLK && lk->l_type == F_WRLCK)
		g_calls++;
	return real.fcntl(fd, cmd, lk);
}

TEST(BankKept, TheLocksCallsFailing)
{
	const struct {
		const char *what;
		short type;
		int err;
		bool every;
		int opens;	/* of HOURSTOR.DAT in the run */
	} cases[] = {
		/* retried: nothing is opened again */
		{ "a lock cut short by a signal", F_WRLCK, EINTR, false, 1 },
		{ "an unlock cut short by a signal", F_UNLCK, EINTR, false, 1 },
		/* the descriptor goes, its lock with it; the next hold opens anew */
		{ "an unlock that fails once", F_UNLCK, EIO, false, 2 },
		{ "every unlock failing", F_UNLCK, EIO, true, 3 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		test::ScratchDir dir;
		bank_files(dir);
		std::vector<std::string> fds_before = test::open_descriptors();
		static int opens;
		opens = 0;
		g_type = c.type;
		g_err = c.err;
		g_every = c.every;
		g_failed = g_calls = 0;
		bool free_between = false;
		Call run = logon_then_transfer(
			dir,
			[&] {
				/* whatever became of the unlock, the bank is free */
				banktest::Holder other(dir.path() + "/HOURSTOR.DAT");
				free_between = other.held();
			},
			[] {
				sim::os_calls.fcntl = f_fcntl;
				sim::os_calls.open = [](const char *path, int flags, mode_t mode) {
					std::string p = path;
					opens += p.size() > 13 && p.compare(p.size() - 13, 13, "/HOURSTOR.DAT") == 0;
					return real.open(path, flags, mode);
				};
			});
		EXPECT_EQ(run.r.status, 0) << run.r.error << run.r.console;
		EXPECT_GT(g_failed, 0);
		EXPECT_TRUE(free_between);
		EXPECT_EQ(run.result, BANK_TRANSFERRED);
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 70) + rec("Bob", 80));
		EXPECT_EQ(opens, c.opens);
		EXPECT_EQ(test::open_descriptors(), fds_before);
	}
}

/* Transfer after transfer, the door holds the same few descriptors:
 * the bank, its journal, HOURSTOR.CFG (and DOOR.CFG, which the door's
 * start-up would close), none more for each operation; none after. */
TEST(BankKept, TheDescriptorsOfAWholeRun)
{
	test::ScratchDir dir;
	bank_files(dir);
	std::vector<std::string> fds_before = test::open_descriptors();
	std::vector<size_t> held;
	sim::Result r = run_bank(dir, "Ann", [&] {
		bank_read_directory();
		bank_open_own_account();
		for (int i = 0; i < 4; i++) {
			ASSERT_EQ(bank_find_destination("bob"), 0);
			bank_read_max_balance();
			ASSERT_EQ(bank_transfer("bob", 5), BANK_TRANSFERRED);
			held.push_back(test::open_descriptors().size() - fds_before.size());
		}
	});
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 80) + rec("Bob", 70));
	EXPECT_EQ(held, (std::vector<size_t>{ 4, 4, 4, 4 }));
	EXPECT_EQ(test::open_descriptors(), fds_before);
}

/* A descriptor on which a call failed may be one a lost link left bad
 * (EBADFD after a reconnect): it is never kept for the next open. */
TEST(BankKept, ADescriptorWhoseCallFailedIsNotKept)
{
	static bool fail;
	static int opens;
	for (bool f : { false, true }) {
		SCOPED_TRACE(f ? "a read failed" : "no call failed");
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", rec("Ann", 100));
		fail = f;
		opens = 0;
		char buf[83];
		int32_t second = -1;
		sim::Result r = run_bank(
			dir, "Ann",
			[&] {
				int b = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW | SYS_KEEP, nullptr);
				ASSERT_GE(b, 0);
				EXPECT_EQ(sys_read(b, buf, sizeof buf), f ? -1 : 83);
				sys_close(b);
				b = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW | SYS_KEEP, nullptr);
				ASSERT_GE(b, 0);
				second = sys_read(b, buf, sizeof buf);
				sys_close(b);
			},
			[] {
				sim::os_calls.open = [](const char *path, int flags, mode_t mode) {
					opens += std::string(path).find("HOURSTOR.DAT") != std::string::npos;
					return real.open(path, flags, mode);
				};
				sim::os_calls.read = [](int fd, void *b, size_t n) -> ssize_t {
					if (fail) {
						fail = false;
						errno = EBADFD;
						return -1;
					}
					return real.read(fd, b, n);
				};
			});
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(second, 83);
		EXPECT_EQ(opens, f ? 2 : 1);
	}
}

}  // namespace
