/*
 * soak --check on planted ledgers and banks: a writer's change it is
 * not sure of may be in the bank or not, and the check accepts exactly
 * the banks that the sure changes and some of the unsure ones explain.
 */
#include <gtest/gtest.h>

#include <string>

#include "bank_util.h"
#include "harness.h"

namespace {

/* Three accounts of 500 each, as soak --init writes them. */
std::string
bank_of(int a, int b, int c)
{
	return banktest::rec("Node Soak 0", (int16_t)a) + banktest::rec("Node Soak 1", (int16_t)b) +
	       banktest::rec("Node Soak 2", (int16_t)c);
}

const char kJoin[] = "join m1 7\n";
const char kDone[] = "done transferred 0 failed 0 changed 0\n";

TEST(SoakCheck, AcceptsTheSureChangesAndSomeOfTheUnsure)
{
	const struct {
		const char *what;
		std::string ledger, bank;
		int status;
		std::string out;	/* the directory shown as DIR */
	} cases[] = {
		{ "sure changes only", std::string(kJoin) + "try 1 0 3\nmade 1 0 3\ntry 2 2 5\nmade 2 2 5\n" + kDone,
		  bank_of(503, 500, 505), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 8\n"
		  "  sum 1508, expected 1508: exact; 3 names of 3, none doubled\n"
		  "check: exact\n" },
		{ "one unsure, made",
		  std::string(kJoin) + "try 1 0 3\nmade 1 0 3\ntry 2 1 4\nunsure 2 1 4 sync: Input/output error\n" +
			  kDone,
		  bank_of(503, 504, 500), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 3 and left 1 changes unsure (4 minutes)\n"
		  "  sum 1507, expected 1503: exact with 1 of the 1 unsure changes made (4 minutes); "
		  "3 names of 3, none doubled\n"
		  "  unsure, made: 4 minutes to \"Node Soak 1\" (soak-m1-7.ledger, change 2; sync: Input/output error)\n"
		  "check: exact\n" },
		{ "one unsure, not made (and a try cut off with the join, nothing said after it)",
		  std::string(kJoin) + "try 1 0 3\nmade 1 0 3\ntry 2 1 4\n", bank_of(503, 500, 500), 0,
		  "check DIR: 1 joins (1 unfinished), 0 kills, the writers added 3 and left 1 changes unsure (4 minutes)\n"
		  "  sum 1503, expected 1503: exact, none of the 1 unsure changes made; "
		  "3 names of 3, none doubled\n"
		  "  unsure, not made: 4 minutes to \"Node Soak 1\" (soak-m1-7.ledger, change 2; nothing said after it)\n"
		  "check: exact\n" },
		{ "two unsure on one account, one made",
		  std::string(kJoin) + "try 1 2 2\nunsure 1 2 2 write: Transport endpoint is not connected\n" +
			  "try 2 2 5\nunsure 2 2 5 close: Input/output error\n" + kDone,
		  bank_of(500, 500, 505), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 0 and left 2 changes unsure (7 minutes)\n"
		  "  sum 1505, expected 1500: exact with 1 of the 2 unsure changes made (5 minutes); "
		  "3 names of 3, none doubled\n"
		  "  unsure, not made: 2 minutes to \"Node Soak 2\" (soak-m1-7.ledger, change 1; "
		  "write: Transport endpoint is not connected)\n"
		  "  unsure, made: 5 minutes to \"Node Soak 2\" (soak-m1-7.ledger, change 2; close: Input/output error)\n"
		  "check: exact\n" },
		{ "two alike unsure, one made: which, the total cannot tell",
		  std::string(kJoin) + "try 1 0 2\nunsure 1 0 2 sync: Input/output error\ntry 2 1 2\n" + kDone,
		  bank_of(502, 500, 500), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 0 and left 2 changes unsure (4 minutes)\n"
		  "  sum 1502, expected 1500: exact with 1 of the 2 unsure changes made (2 minutes); "
		  "3 names of 3, none doubled\n"
		  "  unsure, made or not (1 of the 2 unsure changes of 2 minutes were made): 2 minutes to "
		  "\"Node Soak 0\" (soak-m1-7.ledger, change 1; sync: Input/output error)\n"
		  "  unsure, made or not (1 of the 2 unsure changes of 2 minutes were made): 2 minutes to "
		  "\"Node Soak 1\" (soak-m1-7.ledger, change 2; nothing said after it)\n"
		  "check: exact\n" },
		{ "a change that failed before its write is not counted",
		  std::string(kJoin) + "try 1 0 3\nnot 1 0 3 open: Transport endpoint is not connected\n" + kDone,
		  bank_of(500, 500, 500), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 0\n"
		  "  sum 1500, expected 1500: exact; 3 names of 3, none doubled\n"
		  "check: exact\n" },
		{ "a mark cut short by a failed write counts for nothing",
		  std::string(kJoin) + "try 1 0 3\nmade 1 0\ntry 2 0 4\nmade 2 0 4\n" + kDone, bank_of(504, 500, 500), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 4 and left 1 changes unsure (3 minutes)\n"
		  "  sum 1504, expected 1504: exact, none of the 1 unsure changes made; "
		  "3 names of 3, none doubled\n"
		  "  unsure, not made: 3 minutes to \"Node Soak 0\" (soak-m1-7.ledger, change 1; nothing said after it)\n"
		  "check: exact\n" },
		{ "off by a minute that no unsure change explains",
		  std::string(kJoin) + "try 1 0 3\nunsure 1 0 3 sync: Input/output error\n" + kDone,
		  bank_of(501, 500, 500), 1,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 0 and left 1 changes unsure (3 minutes)\n"
		  "  sum 1501, expected 1500: WRONG by +1; no subset of the 1 unsure changes (3 minutes) makes that up; "
		  "3 names of 3, none doubled\n"
		  "  unsure: 3 minutes to \"Node Soak 0\" (soak-m1-7.ledger, change 1; sync: Input/output error)\n"
		  "check: FAILED\n" },
		{ "a control character in a ledger is shown, not sent",
		  std::string(kJoin) + "try 1 0 3\nunsure 1 0 3 sync: \x1b[2J\n" + kDone, bank_of(500, 500, 500), 0,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 0 and left 1 changes unsure (3 minutes)\n"
		  "  sum 1500, expected 1500: exact, none of the 1 unsure changes made; 3 names of 3, none doubled\n"
		  "  unsure, not made: 3 minutes to \"Node Soak 0\" (soak-m1-7.ledger, change 1; sync: \\x1B[2J)\n"
		  "check: exact\n" },
		{ "a minute short with only sure changes", std::string(kJoin) + "try 1 0 3\nmade 1 0 3\n" + kDone,
		  bank_of(502, 500, 500), 1,
		  "check DIR: 1 joins (0 unfinished), 0 kills, the writers added 3\n"
		  "  sum 1502, expected 1503: WRONG by -1; 3 names of 3, none doubled\n"
		  "check: FAILED\n" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("soak.start", "accounts 3 total 1500\n");
		dir.write("HOURSTOR.DAT", c.bank);
		dir.write("soak-m1-7.ledger", c.ledger);
		int status = -1;
		std::string out = test::run_command(std::string(SOAK_BINARY) + " --check " + dir.path(), &status);
		for (size_t at; (at = out.find(dir.path())) != std::string::npos;)
			out.replace(at, dir.path().size(), "DIR");
		EXPECT_EQ(out, c.out) << c.what;
		EXPECT_EQ(status, c.status) << c.what;
	}
}

/* A thousand unsure changes are searched as five amounts: a total that
 * some of them make up is found, one past them all is not. */
TEST(SoakCheck, ManyUnsureChangesSearchedByAmount)
{
	std::string ledger = kJoin;
	for (int i = 1; i <= 1000; i++)
		ledger += "try " + std::to_string(i) + " " + std::to_string(i % 3) + " " + std::to_string(1 + i % 5) + "\n";
	const struct {
		int over;
		int status;
		const char *said;
	} cases[] = {
		{ 1234, 0, "exact with 1234 minutes of the 1000 unsure changes made, which the total cannot tell" },
		{ 3000, 0, "exact with 1000 of the 1000 unsure changes made (3000 minutes)" },
		{ 3001, 1, "WRONG by +3001; no subset of the 1000 unsure changes (3000 minutes) makes that up" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("soak.start", "accounts 3 total 1500\n");
		dir.write("HOURSTOR.DAT", bank_of(500 + c.over, 500, 500));
		dir.write("soak-m1-7.ledger", ledger);
		int status = -1;
		std::string out = test::run_command(std::string(SOAK_BINARY) + " --check " + dir.path(), &status);
		EXPECT_NE(out.find("expected 1500: " + std::string(c.said) + "; "), std::string::npos) << out;
		EXPECT_NE(out.find("  and 980 more unsure changes\n"), std::string::npos) << out;
		EXPECT_EQ(status, c.status) << c.said;
	}
}

/* A writer's ledger that claims a change no writer makes (an account the
 * bank does not have) is refused, not searched. */
TEST(SoakCheck, RefusesAChangeNoWriterMakes)
{
	test::ScratchDir dir;
	dir.write("soak.start", "accounts 3 total 1500\n");
	dir.write("HOURSTOR.DAT", bank_of(500, 500, 500));
	dir.write("soak-m1-7.ledger", std::string(kJoin) + "try 1 3 2\n");
	int status = -1;
	std::string out = test::run_command(std::string(SOAK_BINARY) + " --check " + dir.path(), &status);
	EXPECT_EQ(out, "check: " + dir.path() + "/soak-m1-7.ledger: not a change the writer makes: try 1 3 2\n");
	EXPECT_EQ(status, 1);
}

}  // namespace

namespace {

/* The writer beside one door run, its first open, write or close of
 * HOURSTOR.DAT failing (as on a network file system losing a server):
 * the change is told not made, or unsure, and the check finds the
 * unsure one made when its write got there (a close fails after it is
 * made). */
TEST(SoakCheck, TheWriterTellsAFailedCallsChange)
{
	const struct {
		const char *call;
		const char *joined;	/* in the join's lines */
		const char *checked;	/* in the check's */
	} cases[] = {
		{ "open", "  the writer: 1 changes not made, a call failing before the write; the first: open: "
			  "Input/output error\n",
		  "exact; 20 names of 20" },
		{ "pwrite", "  the writer: 1 changes unsure, the write or a call after it failing; the first: write: "
			    "Input/output error\n",
		  "exact, none of the 1 unsure changes made; 20 names of 20" },
		{ "close", "  the writer: 1 changes unsure, the write or a call after it failing; the first: close: "
			   "Input/output error\n",
		  "exact with 1 of the 1 unsure changes made (" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		int status = -1;
		test::run_command(std::string(SOAK_BINARY) + " --init " + dir.path(), &status);
		ASSERT_EQ(status, 0);
		std::string joined =
			test::run_command(std::string("ASAN_OPTIONS=verify_asan_link_order=0 FAILCALL=") + c.call +
						  " LD_PRELOAD=" + FAILCALL_LIBRARY + " " + SOAK_BINARY + " --join " +
						  dir.path() + " --doors 1 --transfers 1 --writer 2>&1",
					  &status);
		EXPECT_NE(joined.find(c.joined), std::string::npos) << c.call << "\n" << joined;
		std::string checked = test::run_command(std::string(SOAK_BINARY) + " --check " + dir.path(), &status);
		EXPECT_NE(checked.find(c.checked), std::string::npos) << c.call << "\n" << checked;
		EXPECT_EQ(status, 0) << c.call << "\n" << checked;
	}
}

}  // namespace
