/*
 * The bank layer on the simulated PC: where the files lie, the
 * caller's account, the destination, the maximum balance, the rule
 * and the transfer, and a file held by another node.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <iostream>
#include "../src/door/door.h"
#include "../src/door/output.h"
#include "../src/screen/screen.h"

#include "../sim/systable.h"
#include "../src/app/bank.h"
#include "bank_util.h"

using banktest::Account;
using banktest::accounts;
using banktest::rec;
using banktest::run_bank;

namespace {

// The bank_dir given here becomes the seventh line of DOOR.CFG, the line bank_read_directory looks
// at. An empty bank_dir still gives a file with its other lines, which is a different case from no
// file at all.
std::string
cfg(const std::string &bank_dir)
{
	return test::config("GAP", "C:\\BBS", "0", bank_dir);
}

// The other numbered lines hold their own line number, so a reader that is off by one returns 5 or
// 7 instead of the value under test.
std::string
hcfg(const std::string &line6)
{
	return "Hourstore config\r\n2\r\n3\r\n4\r\n5\r\n" + line6 + "\r\n7\r\n";
}

TEST(BankRecord, IsStoredAsEightyThreeBytes)
{
	// The name takes 81 bytes and the balance the last 2. An odd offset for a 16-bit field needs a
	// packed struct; one byte of padding would put every record after the first in the wrong
	// place.
	EXPECT_EQ(sizeof(BankRecord), 83u);
	EXPECT_EQ(offsetof(BankRecord, balance), 81u);
}

TEST(BankDirectory, LineSevenCutAtTheFirstBlankOrOddCharacter)
{
	// A missing final backslash is added, so that a file name can be put straight after the
	// directory. "D:" stays as it is, since under DOS "D:\" would mean the root and not the
	// current directory of the drive. The long first line checks that 300 characters still count
	// as one line.
	struct {
		const char *what;
		std::string config;	/* "" = no configuration file */
		const char *want;
	} cases[] = {
		{ "plain", cfg("C:\\DOORS\\HS\\"), "C:\\DOORS\\HS\\" },
		{ "trailing comment", cfg("C:\\DOORS\\HS\\   ; the bank"), "C:\\DOORS\\HS\\" },
		{ "upper half", cfg("C:\\BANK\\\x82x"), "C:\\BANK\\" },
		{ "empty", cfg(""), "" },
		{ "missing file", "", "" },
		{ "fewer lines", "GAP\r\nC:\\BBS\r\n", "" },
		{ "no backslash", cfg("C:\\DOORS\\HS"), "C:\\DOORS\\HS\\" },
		{ "drive only", cfg("D:"), "D:" },
		{ "long first line", std::string(300, 'x') + "\r\n2\r\n3\r\n4\r\n5\r\n6\r\nC:\\B\\\r\n", "C:\\B\\" },
		{ "whole long path", cfg("C:\\" + std::string(200, 'D') + "\\"),
		  nullptr /* below */ },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		// The file is left out when the text is empty, and the directory then comes out as an
		// empty string.
		if (!c.config.empty())
			dir.write("DOOR.CFG", c.config);
		std::string got;
		run_bank(dir, "Bob", [&] {
			bank_read_directory();
			got = bank_state.bank_directory;
		});
		// The long path is 3 + 200 + 1 = 204 characters and has to come through whole. It is built
		// here because the want field is a plain pointer and can't hold a computed string.
		std::string want = c.want ? c.want : "C:\\" + std::string(200, 'D') + "\\";
		EXPECT_EQ(got, want) << c.what;
	}
}

TEST(BankOwnAccount, FoundExactlyOrAppended)
{
	// The name must match exactly, case included, and the first match wins. Without a match a
	// record with balance 0 goes after the last whole record, over any torn tail: with two records
	// and ten stray bytes it starts at 166, and the file ends at 249.
	struct {
		const char *what;
		std::string before;
		bool missing;
		std::vector<Account> after;
		int16_t balance;
	} cases[] = {
		{ "found", rec("Ann", 5) + rec("Bob Smith", 42), false, { { "Ann", 5 }, { "Bob Smith", 42 } }, 42 },
		{ "first of two", rec("Bob Smith", 7) + rec("Bob Smith", 9), false,
		  { { "Bob Smith", 7 }, { "Bob Smith", 9 } }, 7 },
		{ "other case is another caller", rec("BOB SMITH", 30), false,
		  { { "BOB SMITH", 30 }, { "Bob Smith", 0 } }, 0 },
		{ "empty file", "", false, { { "Bob Smith", 0 } }, 0 },
		{ "missing file", "", true, { { "Bob Smith", 0 } }, 0 },
		{ "torn tail replaced", rec("Ann", 5) + rec("Cy", 6) + std::string(10, 'Q'), false,
		  { { "Ann", 5 }, { "Cy", 6 }, { "Bob Smith", 0 } }, 0 },
		{ "torn tail with the name", rec("Ann", 5) + rec("Bob Smith", 3).substr(0, 40), false,
		  { { "Ann", 5 }, { "Bob Smith", 0 } }, 0 },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", cfg(""));
		if (!c.missing)
			dir.write("HOURSTOR.DAT", c.before);
		// No case expects -1, so the value shows up if the body stops before the balance is copied
		// out.
		int16_t bal = -1;
		sim::Result r = run_bank(dir, "Bob Smith", [&] {
			bank_read_directory();
			bank_open_own_account();
			bal = bank_state.own.balance;
		});
		EXPECT_EQ(r.status, 0) << c.what;
		std::string file = dir.read("HOURSTOR.DAT");
		// A new record written behind a torn tail instead of over it would leave a remainder here,
		// and later records would be read out of step.
		EXPECT_EQ(file.size() % 83, 0u) << c.what;
		EXPECT_EQ(accounts(file), c.after) << c.what;
		EXPECT_EQ(bal, c.balance) << c.what;
	}
}

TEST(BankOwnAccount, NewRecordIsTheNameThenZeros)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg("C:\\BANK\\"));
	dir.write("BANK/HOURSTOR.DAT", rec("Ann", 5));
	run_bank(dir, "Bob", [] {
		bank_read_directory();
		bank_open_own_account();
	});
	// The raw bytes are compared, not the parsed accounts, so the bytes between the end of the
	// name and the balance count too. The file is also found under BANK, which shows that the
	// configured directory was used.
	EXPECT_EQ(dir.read("BANK/HOURSTOR.DAT"), rec("Ann", 5) + rec("Bob", 0));
}

TEST(BankDestination, FoundWithoutRegardToCase)
{
	// The 81 letters Z fill the name field to its last byte, so no NUL ends it. The record for Cy
	// is cut to 50 of its 83 bytes.
	std::string bank = rec("Ann Lee", 5) + rec("BOB", 20) + rec("bob", 30) + rec(std::string(81, 'Z'), 9) +
			   rec("Cy", 1).substr(0, 50);
	struct {
		const char *typed;
		// 0 means found and 1 means no such account; the balance is compared just for the cases
		// that find one.
		int16_t found;
		int16_t balance;
	} cases[] = {
		{ "ann lee", 0, 5 },
		{ "Bob", 0, 20 },		/* the first of two */
		{ "ANN LEE ", 1, 0 },		/* blanks are not trimmed */
		{ "Ann", 1, 0 },
		{ "Cy", 1, 0 },			/* a torn tail is no record */
		{ "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", 1, 0 },	/* a name without its NUL */
		{ "\"Ann", 1, 0 },
	};
	// One directory serves all the cases, because a search may not change the file; the check
	// after the loop would show a write by any of them.
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	dir.write("HOURSTOR.DAT", bank);
	for (auto &c : cases) {
		int16_t got = -1, bal = 0;
		run_bank(dir, "Me", [&] {
			bank_read_directory();
			got = bank_find_destination(c.typed);
			bal = bank_state.destination.balance;
		});
		EXPECT_EQ(got, c.found) << c.typed;
		if (c.found == 0) {
			EXPECT_EQ(bal, c.balance) << c.typed;
		}
	}
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
}

TEST(BankDestination, MissingFileHasNoAccounts)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	int16_t got = -1;
	run_bank(dir, "Me", [&] {
		bank_read_directory();
		got = bank_find_destination("Ann");
	});
	EXPECT_EQ(got, 1);
	// Looking for a destination must not create the file, unlike opening the caller's own account,
	// which does.
	EXPECT_FALSE(dir.exists("HOURSTOR.DAT"));
}

TEST(BankMaxBalance, LineSixAsSixteenBits)
{
	// Values beyond 16 bits stop at the nearest end: 70000 becomes 32767, where plain truncation
	// would give 4464. Leading blanks and text after the digits are ignored. No file, too few
	// lines or no digits give 0, which bank_max_transfer takes as no limit.
	struct {
		std::string file;	/* "" = none */
		int16_t want;
	} cases[] = {
		{ hcfg("300"), 300 }, { hcfg("0"), 0 }, { "", 0 }, { hcfg("  120 minutes"), 120 },
		{ hcfg("-5"), -5 }, { hcfg("70000"), 32767 }, { hcfg("-70000"), -32768 },
		{ "1\r\n2\r\n3\r\n", 0 }, { hcfg("abc"), 0 },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", cfg(""));
		if (!c.file.empty())
			dir.write("HOURSTOR.CFG", c.file);
		int16_t got = 99;
		run_bank(dir, "Me", [&] {
			bank_read_directory();
			bank_read_max_balance();
			got = bank_state.max_balance;
		});
		EXPECT_EQ(got, c.want) << c.file;
	}
}

TEST(BankRule, LargestAmount)
{
	// The room is the maximum less the destination's balance, or 32767 less that balance when the
	// maximum is 0 or below. No room gives 0, even for a negative own balance; otherwise the
	// smaller of room and own balance is the answer. With 32767 and -32768 the room is 65535, so
	// it has to be worked out in more than 16 bits.
	struct {
		int16_t own, dest, max, want;
	} cases[] = {
		{ 100, 250, 300, 50 },
		{ 20, 250, 300, 20 },
		{ 100, 300, 300, 0 },		/* at the maximum */
		{ 100, 350, 300, 0 },		/* above it */
		{ 500, 0, 0, 500 },		/* no limit: the whole balance */
		{ 30000, 10000, 0, 22767 },	/* ... but no further than 16 bits hold */
		{ 100, 32767, 0, 0 },
		{ 100, 0, -5, 100 },		/* a negative maximum is no limit too */
		{ 32767, -32768, 0, 32767 },
		{ -5, 0, 0, -5 },		/* below 0: his balance, no amount fits */
		{ -5, 100, 300, -5 },
		{ -5, 300, 300, 0 },
		{ 100, -100, 300, 100 },
	};
	for (auto &c : cases)
		EXPECT_EQ(bank_max_transfer(c.own, c.dest, c.max), c.want)
			<< c.own << " " << c.dest << " " << c.max;
}

/* The caller Bob, the destination Ann, maximum 300. */
struct TransferCase {
	const char *what;
	std::string bank;
	int16_t amount;
	std::function<void(test::ScratchDir &)> between;	/* after the search, before the transfer */
	// What bank_transfer returns; a refusal is a normal result and the run still ends with status
	// 0.
	int16_t result;
	std::string after;	/* "" = unchanged */
};

TEST(BankTransfer, OneUpdateOfTheFileAsItStands)
{
	// The letters 'a' and 'b' come back in the expected records, so a transfer may change nothing
	// in a record but its balance. Ann has room for exactly 50 below the maximum of 300.
	std::string base = rec("Ann", 250, 'a') + rec("Bob", 100, 'b') + rec("Cy", 7);
	/* records are read 4 KB at a time: these two lie across the
	 * boundaries at 4096 and 8192 */
	std::string filler;
	// 48 fillers take 3984 bytes and Cy 83, so Ann starts at 4067 and her balance lies at 4148,
	// past the first boundary. After the second filler Bob starts at 8134 with his balance at
	// 8215, past the second one.
	for (int i = 0; i < 48; i++)
		filler += rec("Filler " + std::to_string(i), 1);
	std::string wide = filler + rec("Cy", 7) + rec("Ann", 250) + filler + rec("Bob", 100) + "xy";
	std::string wide_after = filler + rec("Cy", 7) + rec("Ann", 300) + filler + rec("Bob", 50) + "xy";
	// The cases with a change in between show that the amount is judged on the file's present
	// contents, not on what the search saw. With Ann at 260 the room is 40, so 50 is refused; with
	// 200 and 90, moving 40 gives 240 and 50.
	TransferCase cases[] = {
		{ "across read blocks", wide, 50, nullptr, BANK_TRANSFERRED, wide_after },
		{ "plain", base, 50, nullptr, BANK_TRANSFERRED, rec("Ann", 300, 'a') + rec("Bob", 50, 'b') + rec("Cy", 7) },
		{ "limit no longer holds", base, 50,
		  [](test::ScratchDir &d) { d.write("HOURSTOR.DAT", rec("Ann", 260) + rec("Bob", 100) + rec("Cy", 7)); },
		  BANK_CANCELLED, "" },
		{ "others' changes kept", base, 40,
		  [](test::ScratchDir &d) { d.write("HOURSTOR.DAT", rec("Ann", 200) + rec("Bob", 90) + rec("Cy", 7)); },
		  BANK_TRANSFERRED, rec("Ann", 240) + rec("Bob", 50) + rec("Cy", 7) },
		{ "records moved", base, 10,
		  [](test::ScratchDir &d) { d.write("HOURSTOR.DAT", rec("Cy", 7) + rec("Bob", 100) + rec("Ann", 250)); },
		  BANK_TRANSFERRED, rec("Cy", 7) + rec("Bob", 90) + rec("Ann", 260) },
		{ "own balance spent meanwhile", base, 50,
		  [](test::ScratchDir &d) { d.write("HOURSTOR.DAT", rec("Ann", 250) + rec("Bob", 10) + rec("Cy", 7)); },
		  BANK_CANCELLED, "" },
		{ "torn tail kept", base + "xyz", 50, nullptr, BANK_TRANSFERRED,
		  rec("Ann", 300, 'a') + rec("Bob", 50, 'b') + rec("Cy", 7) + "xyz" },
		/* the transfer refuses these itself, whatever its caller checked */
		{ "amount 0", base, 0, nullptr, BANK_CANCELLED, "" },
		{ "negative amount", base, -20, nullptr, BANK_CANCELLED, "" },
		{ "own balance below 0", rec("Ann", 250) + rec("Bob", -5), 1, nullptr, BANK_CANCELLED, "" },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", cfg(""));
		dir.write("HOURSTOR.CFG", hcfg("300"));
		dir.write("HOURSTOR.DAT", c.bank);
		int16_t got = -1;
		std::string before;
		sim::Result r = run_bank(dir, "Bob", [&] {
			bank_read_directory();
			bank_open_own_account();
			// A failed ASSERT leaves just this lambda, not the test, so the checks below still run
			// and got is then still -1.
			ASSERT_EQ(bank_find_destination("ANN"), 0);
			bank_read_max_balance();
			if (c.between)
				c.between(dir);
			// Read after the change in between, so "unchanged" means the file as the other node
			// left it, not as the case began.
			before = dir.read("HOURSTOR.DAT");
			got = bank_transfer("ANN", c.amount);
		});
		EXPECT_EQ(r.status, 0) << c.what;
		EXPECT_EQ(got, c.result) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.after.empty() ? before : c.after) << c.what;
	}
}

TEST(BankTransfer, NoUpperLimitStopsAtSixteenBits)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	// There is no HOURSTOR.CFG, so the 16-bit range is the limit: 32767 - 32000 leaves room for
	// 767. The refused 768 comes first and must leave both balances alone, or the second transfer
	// would not end at 32767 and 233.
	dir.write("HOURSTOR.DAT", rec("Ann", 32000) + rec("Bob", 1000));
	int16_t first = -1, second = -1;
	run_bank(dir, "Bob", [&] {
		bank_read_directory();
		bank_open_own_account();
		bank_find_destination("Ann");
		bank_read_max_balance();
		first = bank_transfer("Ann", 768);
		second = bank_transfer("Ann", 767);
	});
	EXPECT_EQ(first, BANK_CANCELLED);
	EXPECT_EQ(second, BANK_TRANSFERRED);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 32767) + rec("Bob", 233));
}

TEST(BankTransfer, ToOneselfIsCancelled)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	std::string bank = rec("Ann", 10) + rec("Bob", 100);
	dir.write("HOURSTOR.DAT", bank);
	int16_t got[2] = { -1, -1 };
	run_bank(dir, "Bob", [&] {
		bank_read_directory();
		bank_open_own_account();
		got[0] = bank_transfer("Bob", 10);
		// The destination is matched without regard to case, so this spelling also leads to the
		// caller's own record and has to be refused like the exact one.
		got[1] = bank_transfer("bOB", 10);
	});
	EXPECT_EQ(got[0], BANK_CANCELLED);
	EXPECT_EQ(got[1], BANK_CANCELLED);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
}

/* During the error's pause another node can have the file. */
std::string g_dat;
// The hook receives nothing but the seconds, so the path and the answer pass through these
// globals.
bool g_free_in_pause;

void
pause_probe(uint16_t seconds)
{
	// Taking the file succeeds just when the door has let go of it before pausing. It is released
	// again before the sleep, which goes to the default entry so that the pause still takes its
	// time.
	banktest::Holder h(g_dat);
	g_free_in_pause = h.held();
	h.release();
	sim::sys_table_default.sleep(seconds);
}

TEST(BankTransfer, VanishedRecordWritesNothing)
{
	// In the first two cases one of the two records is still there, and it must not be changed on
	// its own. "Anne" checks that a name which merely begins with the destination's is no match.
	struct {
		const char *what;
		std::string now;
	} cases[] = {
		{ "destination gone", rec("Bob", 100) + rec("Cy", 3) },
		{ "caller gone", rec("Ann", 10) + rec("Cy", 3) },
		{ "destination renamed", rec("Anne", 10) + rec("Bob", 100) },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", cfg(""));
		dir.write("HOURSTOR.DAT", rec("Ann", 10) + rec("Bob", 100));
		g_dat = dir.path() + "/HOURSTOR.DAT";
		// Cleared for each case, so a run that never reaches the pause fails the check as well.
		g_free_in_pause = false;
		sim::Result r = run_bank(
			dir, "Bob",
			[&] {
				bank_read_directory();
				bank_open_own_account();
				bank_find_destination("Ann");
				bank_read_max_balance();
				// The accounts change after both were found, so the transfer meets a record that
				// has gone. That is a file error which ends the run with status 1, not a cancelled
				// transfer.
				dir.write("HOURSTOR.DAT", c.now);
				bank_transfer("Ann", 5);
			},
			[] { sim::sys_table.sleep = pause_probe; });
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_TRUE(g_free_in_pause) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.now) << c.what;
		EXPECT_EQ(test::dump_row(r, 1).substr(0, 31), "File Access Error: HOURSTOR.DAT") << c.what;
	}
}

/* Another node holds the file a moment: the door waits for it, and
 * the caller's account is found, not doubled. */
TEST(BankBusy, BriefHolderIsWaitedFor)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	std::string bank = rec("Ann", 10) + rec("Bob", 100);
	dir.write("HOURSTOR.DAT", bank);
	banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
	// Checked before the thread starts: returning from the test with a thread still joinable would
	// end the whole program.
	ASSERT_TRUE(hold.held());
	std::thread let_go([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		hold.release();
	});
	int16_t bal = -1;
	sim::Result r = run_bank(dir, "Bob", [&] {
		bank_read_directory();
		bank_open_own_account();
		bal = bank_state.own.balance;
	});
	// The thread uses hold by reference, so it must be finished before hold goes out of scope.
	let_go.join();
	EXPECT_EQ(r.status, 0);
	// A 0 here would mean that the wait was given up and a new record made for Bob.
	EXPECT_EQ(bal, 100);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
	/* the virtual clock kept pace with the real wait */
	EXPECT_GE(r.elapsed_us, 250000u);
}

/* Where other machines share the drive each holder's operation is a
 * round trip per call: the door waits about 10 s there, 2 s on a disk
 * of its own; naps on the virtual clock. */
int g_naps, g_let_go_at, g_remote;
// Points at the holder of the current case and is valid just while that case runs.
banktest::Holder *g_holder;

void
counted_nap(uint16_t ms)
{
	// Counting starts at 1, so a g_let_go_at of 0 matches no nap. The release comes before the
	// delay, so the try after nap 300 gets the file and the count stays at 300.
	if (++g_naps == g_let_go_at)
		g_holder->release();
	// The delay passes on the virtual clock, so a wait of 10 s does not hold up the tests.
	sim::sys_table_default.delay_ms(ms);
}

TEST(BankBusy, BoundIsLongerOnADriveOtherMachinesShare)
{
	// 300 naps for 6 s come to 20 ms a nap. That is past the 2 s bound of a local disk but within
	// the 10 s of a shared one, so the last case succeeds just because the drive is reported as
	// remote.
	struct {
		const char *what;
		int remote;
		int let_go_at;	/* the holder lets go at this nap; 0 never */
		int status, naps;
	} cases[] = {
		{ "a disk of its own, held past 2 s", 0, 0, 1, BANK_BUSY_TRIES },
		{ "a shared drive, held past 10 s", 1, 0, 1, BANK_BUSY_TRIES_REMOTE },
		{ "a shared drive, held 6 s", 1, 300, 0, 300 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		test::ScratchDir dir;
		dir.write("DOOR.CFG", cfg(""));
		std::string bank = rec("Ann", 10) + rec("Bob", 100);
		dir.write("HOURSTOR.DAT", bank);
		banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
		ASSERT_TRUE(hold.held());
		g_holder = &hold;
		g_naps = 0;
		g_let_go_at = c.let_go_at;
		g_remote = c.remote;
		sim::Result r = run_bank(
			dir, "Bob",
			[&] {
				bank_read_directory();
				// The own account is not opened first, as that would wait for the held file
				// itself; the naps counted are those of the transfer.
				bank_transfer("Ann", 5);
			},
			[] {
				sim::sys_table.nap_ms = counted_nap;
				sim::sys_table.remote = [](const char *) { return g_remote; };
			});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(g_naps, c.naps);
		// A lower bound, since other work in the run may add to the virtual time.
		EXPECT_GE(r.elapsed_us, (uint64_t)c.naps * BANK_BUSY_NAP_MS * 1000);
		if (c.status) {
			EXPECT_EQ(test::dump_row(r, 1).substr(0, 31), "File Access Error: HOURSTOR.DAT");
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
		} else {
			// The transfer goes through after the wait: 10 + 5 and 100 - 5.
			EXPECT_EQ(accounts(dir.read("HOURSTOR.DAT")), accounts(rec("Ann", 15) + rec("Bob", 95)));
		}
	}
}

TEST(BankBusy, HolderBeyondTheBoundIsAnError)
{
	struct {
		const char *what;
		std::function<void()> op;
	} cases[] = {
		/* the caller's own account: Dialogue.BankHeldPastTheBound */
		{ "transfer", [] { bank_transfer("Ann", 5); } },
	};
	test::ScratchDir dir;
	dir.write("DOOR.CFG", cfg(""));
	std::string bank = rec("Ann", 10) + rec("Bob", 100);
	dir.write("HOURSTOR.DAT", bank);
	for (auto &c : cases) {
		banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
		ASSERT_TRUE(hold.held());
		// The nap entry is not replaced in this test, so the wait is measured in real time.
		auto t0 = std::chrono::steady_clock::now();
		sim::Result r = run_bank(dir, "Bob", [&] {
			bank_read_directory();
			// The own account is not opened here, as that would already run into the holder; the
			// record is emptied so that nothing from an earlier run remains in it.
			bank_state.own = BankRecord{};
			c.op();
		});
		double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(test::dump_row(r, 1).substr(0, 31), "File Access Error: HOURSTOR.DAT") << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank) << c.what;
		// The bound is about 2 s, with a little slack below. The upper limit of 6 s lies well
		// under the 10 s of a shared drive, so using the longer bound by mistake would fail.
		EXPECT_GE(real, 1.9) << c.what;
		EXPECT_LT(real, 6.0) << c.what;
	}
}

}  // namespace
