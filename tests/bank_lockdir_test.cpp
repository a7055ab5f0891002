/*
 * The lock directory of DOS nodes without SHARE (DOSBox), honoured by
 * the native door beside its OFD lock: a DOS node's HOURSTOR.LCK makes
 * HOURSTOR.DAT busy, the door holds its own for each open only, and a
 * lock older than a minute, or left by a native door that died, is
 * broken. With --no-dos-nodes the door makes none, and one it finds is
 * honoured all the same, with a line that says the option is wrong.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../sim/dosfs.h"
#include "../src/app/bank.h"
#include "../src/pc/sys.h"
#include "bank_util.h"

using banktest::accounts;
using banktest::rec;
using banktest::run_bank;

namespace {

std::string
bank()
{
	return rec("Sam Sysop", 120) + rec("Bob Baker", 250);
}

/* A node's lock as it leaves it, written age_s seconds ago; without
 * OWNER when owner is null. */
void
dos_lock(const test::ScratchDir &dir, const char *owner, long age_s)
{
	std::string lck = dir.path() + "/HOURSTOR.LCK";
	ASSERT_EQ(::mkdir(lck.c_str(), 0755), 0);
	if (owner)
		dir.write("HOURSTOR.LCK/OWNER", owner);
	struct timeval tv[2];
	::gettimeofday(&tv[0], nullptr);
	tv[0].tv_sec -= age_s;
	tv[1] = tv[0];
	::utimes((lck + "/OWNER").c_str(), tv);
	::utimes(lck.c_str(), tv);
}

}  // namespace

TEST(BankLockDirectory, HeldByTheDoorForEachOpenOnly)
{
	for (bool dos_nodes : { true, false }) {
		SCOPED_TRACE(dos_nodes ? "DOS nodes" : "--no-dos-nodes");
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", bank());
		bool during = false;
		sim::Result r = run_bank(
			dir, "Sam Sysop",
			[&] {
				int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, 0);
				during = dir.exists("HOURSTOR.LCK/OWNER");
				sys_close(f);
				bank_read_directory();
				bank_transfer("Bob Baker", 5);
			},
			[dos_nodes] { sim::fs.dos_nodes = dos_nodes; });
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(during, dos_nodes);
		EXPECT_FALSE(dir.exists("HOURSTOR.LCK"));
		EXPECT_EQ(accounts(dir.read("HOURSTOR.DAT")), accounts(rec("Sam Sysop", 115) + rec("Bob Baker", 255)));
	}
}

TEST(BankLockDirectory, ADosNodesLockIsWaitedForOrBrokenWhenStale)
{
	struct Case {
		const char *what;
		const char *owner;
		long age_s;
		bool waited;	/* the door takes the failure path, nothing changed */
		bool said;	/* a console line names the broken lock */
	} cases[] = {
		{ "a DOS node's lock of 50 s", "node 00001234\r\n", 50, true, false },
		{ "a DOS node's lock of 70 s", "node 00001234\r\n", 70, false, true },
		{ "a dead native door's lock", "node native 999999\r\n", 0, false, false },
		/* a node that lost its link between the directory and OWNER */
		{ "a lock without OWNER, being made", nullptr, 0, true, false },
		{ "a lock without OWNER for 10 s", nullptr, 10, false, false },
		{ "a lock whose OWNER is empty for 10 s", "", 10, false, false },
	};
	for (bool dos_nodes : { true, false })
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(c.what) + (dos_nodes ? "" : ", --no-dos-nodes"));
			test::ScratchDir dir;
			dir.write("DOOR.CFG", test::config());
			dir.write("HOURSTOR.DAT", bank());
			dos_lock(dir, c.owner, c.age_s);
			sim::Result r = run_bank(
				dir, "Sam Sysop",
				[&] {
					bank_read_directory();
					bank_transfer("Bob Baker", 5);
				},
				[dos_nodes] { sim::fs.dos_nodes = dos_nodes; });
			EXPECT_EQ(r.status, c.waited ? 1 : 0);
			EXPECT_EQ(dir.read("HOURSTOR.DAT"),
				  c.waited ? bank() : rec("Sam Sysop", 115) + rec("Bob Baker", 255));
			EXPECT_EQ(dir.exists("HOURSTOR.LCK"), c.waited);
			EXPECT_EQ(r.console.find("HOURSTOR.LCK: lock older than 60 s broken: node 00001234") !=
					  std::string::npos,
				  c.said)
				<< r.console;
			/* a live (or stale) DOS node's lock met by a door told there
			 * are none; a dead native door's or an abandoned one is not */
			bool dos_lock_met = c.waited || c.said;
			EXPECT_EQ(r.console.find("HOURSTOR.LCK: a DOS node uses this bank; run the door without "
						 "--no-dos-nodes") != std::string::npos,
				  !dos_nodes && dos_lock_met)
				<< r.console;
		}
}
