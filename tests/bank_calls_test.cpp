/*
 * What a logon and a transfer cost in calls of the operating system,
 * counted at the table of OS calls: on a network file system each is a
 * round trip, and the bank's lock is held through most of them. A file
 * is opened by its name as given, with no lookup beside the open (one
 * not there is looked for without regard to case); the bank, its journal and HOURSTOR.CFG
 * are opened once and kept, each later use locking (the bank) and
 * looking at the name once, to tell a file put in its place; the lock
 * directory is made beside the bank without reading the directory,
 * and two syncs make a transfer durable on a local disk.
 * A wait for the lock tries the lock again on the descriptor it has,
 * without opening the bank again, unless the file was replaced
 * meanwhile; no descriptor is left behind either way.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "../sim/oscalls.h"
#include "../src/app/bank.h"
#include "bank_util.h"

using banktest::rec;
using banktest::run_bank;

namespace {

const sim::OsCalls &real = sim::os_calls_real;

/* "CALL FILE" -> how many, FILE the last part of the path ("" for a
 * descriptor's calls, which are counted as "CALL"). */
std::map<std::string, int> g_count;

std::string
base(const char *path)
{
	std::string p = path;
	return p.substr(p.rfind('/') + 1);
}

int
c_open(const char *path, int flags, mode_t mode)
{
	g_count[flags & O_DIRECTORY ? std::string("open the directory") : "open " + base(path)]++;
	return real.open(path, flags, mode);
}

int
c_stat(const char *path, struct stat *st)
{
	g_count["stat " + base(path)]++;
	return real.stat(path, st);
}

DIR *
c_opendir(const char *path)
{
	g_count["opendir"]++;
	return real.opendir(path);
}

int
c_mkdir(const char *path, mode_t mode)
{
	g_count["mkdir " + base(path)]++;
	return real.mkdir(path, mode);
}

int
c_fsync(int fd)
{
	g_count["fsync"]++;
	return real.fsync(fd);
}

int
c_fcntl(int fd, int cmd, struct flock *lk)
{
	g_count[lk->l_type == F_UNLCK ? "unlock" : "lock"]++;
	return real.fcntl(fd, cmd, lk);
}

int
c_statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *out)
{
	if (*path)
		g_count["look at " + base(path)]++;
	return real.statx(dirfd, path, flags, mask, out);
}

void
install_counts()
{
	g_count.clear();
	sim::os_calls.open = c_open;
	sim::os_calls.stat = c_stat;
	sim::os_calls.opendir = c_opendir;
	sim::os_calls.mkdir = c_mkdir;
	sim::os_calls.fsync = c_fsync;
	sim::os_calls.fcntl = c_fcntl;
	sim::os_calls.statx = c_statx;
}

TEST(BankCalls, ALogonAndATransferLookEachNameUpOnce)
{
	const struct {
		const char *what;
		bool journal;	/* the last transfer's, done */
		std::map<std::string, int> want;
	} cases[] = {
		/* each file opened once and kept: each of the three holds
		 * locks the bank and lets go of it; the journal's sync and the
		 * bank's (a local disk needs no sync of the mark); HOURSTOR.CFG
		 * read at start-up too, for a NUL byte in it */
		{ "the last transfer's journal there", true,
		  { { "open DOOR.CFG", 1 }, { "open HOURSTOR.DAT", 1 }, { "lock", 3 }, { "unlock", 3 },
		    { "look at HOURSTOR.DAT", 2 }, { "mkdir HOURSTOR.LCK", 3 }, { "open OWNER", 3 },
		    { "open HOURSTOR.JNL", 1 }, { "look at HOURSTOR.JNL", 2 }, { "open HOURSTOR.CFG", 1 },
		    { "look at HOURSTOR.CFG", 1 }, { "fsync", 2 } } },
		/* each hold looks for it (a name not there is not remembered:
		 * another node may make it), the transfer makes it and syncs
		 * its directory */
		{ "no journal yet", false,
		  { { "open DOOR.CFG", 1 }, { "open HOURSTOR.DAT", 1 }, { "lock", 3 }, { "unlock", 3 },
		    { "look at HOURSTOR.DAT", 2 }, { "mkdir HOURSTOR.LCK", 3 }, { "open OWNER", 3 },
		    { "stat HOURSTOR.JNL", 4 }, { "opendir", 4 }, { "open HOURSTOR.JNL", 4 }, { "open the directory", 1 },
		    { "open HOURSTOR.CFG", 1 }, { "look at HOURSTOR.CFG", 1 }, { "fsync", 3 } } },
	};
	const std::string bank = rec("Ann", 100) + rec("Bob", 50);
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n");
		dir.write("HOURSTOR.DAT", bank);
		if (c.journal)
			dir.write("HOURSTOR.JNL",
				  banktest::journal_done(banktest::journal(
					  { { 0, rec("Ann", 100), rec("Ann", 100) }, { 83, rec("Bob", 50), rec("Bob", 50) } })));
		int16_t result = -1;
		sim::Result r = run_bank(
			dir, "Ann",
			[&] {
				bank_read_directory();
				bank_open_own_account();
				if (bank_find_destination("bob") != 0)
					return;
				bank_read_max_balance();
				result = bank_transfer("bob", 30);
			},
			install_counts);
		EXPECT_EQ(r.status, 0) << c.what;
		EXPECT_EQ(result, BANK_TRANSFERRED) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 70) + rec("Bob", 80)) << c.what;
		EXPECT_EQ(g_count, c.want) << c.what;
	}
}

/* Another node holds the bank for 300 ms while the caller logs on; it
 * may put a new file in its place before it lets go. */
TEST(BankCalls, AWaitForTheLockOpensTheBankOnce)
{
	for (bool replaced : { false, true }) {
		SCOPED_TRACE(replaced ? "the file replaced meanwhile" : "the same file");
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", rec("Ann", 100));
		std::vector<std::string> fds_before = test::open_descriptors();
		banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
		ASSERT_TRUE(hold.held());
		std::thread let_go([&] {
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			if (replaced) {
				dir.write("NEW.DAT", rec("Ann", 77));
				std::rename((dir.path() + "/NEW.DAT").c_str(), (dir.path() + "/HOURSTOR.DAT").c_str());
			}
			hold.release();
		});
		int16_t balance = -1;
		sim::Result r = run_bank(
			dir, "Ann",
			[&] {
				bank_read_directory();
				bank_open_own_account();
				balance = bank_state.own.balance;
			},
			install_counts);
		let_go.join();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(balance, replaced ? 77 : 100);
		EXPECT_EQ(g_count["open HOURSTOR.DAT"], replaced ? 2 : 1);
		EXPECT_GE(g_count["lock"], 3);
		/* each try's descriptor, and the replaced file's, let go */
		hold.release();
		EXPECT_EQ(test::open_descriptors(), fds_before);
	}
}

}  // namespace
