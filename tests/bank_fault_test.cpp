/*
 * The bank updater under faults: the Nth call of one kind of file
 * operation in sys.h fails (only that one, or that one and every later
 * one of the kind), for every kind and N = 1, 2, ... until a run meets
 * no fault. Each run must end as a run should (a transfer, a cancel,
 * or the bank's error and status 1; never a crash or a hang). Then a
 * run without faults opens the bank, and the bank must hold exactly
 * the starting balances or exactly the transferred ones: its records
 * whole, no account doubled, no journal entry pending. And the caller
 * was told the truth: "File Access Error" only when the transfer is
 * not made, and once it is sure to be made, that it will be.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../sim/systable.h"
#include "../src/app/bank.h"
#include "../src/app/journal.h"
#include "bank_util.h"

using banktest::Account;
using banktest::accounts;
using banktest::journal_pending;
using banktest::rec;
using banktest::run_bank;

namespace {

/* ---- the faulty table ---- */

enum Kind { OPEN, CLOSE, GETS, READ, WRITE, SEEK, TELL, SYNC, REMOVE, KINDS };
const char *const kind_names[KINDS] = { "open", "close", "gets", "read", "write", "seek", "tell", "sync", "remove" };

Kind g_kind;
long g_calls, g_fail_at;
bool g_persistent, g_faulted;

bool
fault_now(Kind k)
{
	if (k != g_kind)
		return false;
	g_calls++;
	if (g_calls == g_fail_at || (g_persistent && g_calls > g_fail_at)) {
		g_faulted = true;
		return true;
	}
	return false;
}

const sim::SysTable &real = sim::sys_table_default;

int
f_open(const char *path, const char *mode, int share, int *err)
{
	if (fault_now(OPEN)) {
		if (err)
			*err = SYS_EIO;
		return -1;
	}
	return real.open(path, mode, share, err);
}

/* The handle goes all the same, as a failed close(2) releases it. */
int
f_close(int f)
{
	int r = real.close(f);
	return fault_now(CLOSE) ? -1 : r;
}

int
f_gets(char *buf, int size, int f)
{
	return fault_now(GETS) ? 0 : real.gets(buf, size, f);
}

int32_t
f_read(int f, void *buf, int32_t n)
{
	return fault_now(READ) ? -1 : real.read(f, buf, n);
}

int32_t
f_write(int f, const void *buf, int32_t n)
{
	return fault_now(WRITE) ? -1 : real.write(f, buf, n);
}

int
f_seek(int f, int32_t offset, int whence)
{
	return fault_now(SEEK) ? -1 : real.seek(f, offset, whence);
}

int32_t
f_tell(int f)
{
	return fault_now(TELL) ? -1 : real.tell(f);
}

int
f_sync(int f)
{
	return fault_now(SYNC) ? -1 : real.sync(f);
}

int
f_remove(const char *path)
{
	return fault_now(REMOVE) ? -1 : real.remove(path);
}

void
install_faults()
{
	sim::sys_table.open = f_open;
	sim::sys_table.close = f_close;
	sim::sys_table.gets = f_gets;
	sim::sys_table.read = f_read;
	sim::sys_table.write = f_write;
	sim::sys_table.seek = f_seek;
	sim::sys_table.tell = f_tell;
	sim::sys_table.sync = f_sync;
	sim::sys_table.remove = f_remove;
}

/* ---- the runs ---- */

/* The journal a transfer of `amount` from Bob (second record) to Ann
 * (first) writes, as a run that died after writing it leaves it. */
std::string
journal_of(const std::string &bank, int16_t amount)
{
	auto a = accounts(bank);
	return banktest::journal({ { 83, bank.substr(83, 83), rec(a[1].name, (int16_t)(a[1].balance - amount)) },
				   { 0, bank.substr(0, 83), rec(a[0].name, (int16_t)(a[0].balance + amount)) } });
}

struct Case {
	const char *what;
	std::string user;
	std::string bank;
	std::string journal;	/* left by an earlier run, or none */
	int16_t amount;		/* what this run moves from the caller to Ann */
	std::string transferred;	/* the bank once the transfer is made */
	bool must_transfer;	/* the journal's transfer is always finished */
};

void
start_files(const test::ScratchDir &dir, const Case &c)
{
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
	dir.write("HOURSTOR.DAT", c.bank);
	if (!c.journal.empty())
		dir.write("HOURSTOR.JNL", c.journal);
}

TEST(BankFaults, EveryNthCallOfEachKindFails)
{
	const std::string bank = rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7);
	const std::string moved = rec("Ann", 280) + rec("Bob", 70) + rec("Cy", 7);
	const Case cases[] = {
		{ "transfer", "Bob", bank, "", 30, moved, false },
		{ "new caller over a torn tail", "Dee", rec("Ann", 250) + rec("Bob", 100) + "torn", "", 0, "", false },
		{ "a journal left by a run that died", "Cy", bank, journal_of(bank, 30), 0, moved, true },
		{ "a journal cut short", "Cy", bank, journal_of(bank, 30).substr(0, 200), 0, "", false },
	};
	long runs = 0;
	std::set<int> kinds_met;
	for (const Case &c : cases) {
		for (int k = 0; k < KINDS; k++) {
			for (bool persistent : { false, true }) {
				long n;
				for (n = 1;; n++) {
					std::string what = std::string(c.what) + ", " + kind_names[k] +
							   (persistent ? " persistent" : " transient") + " at " + std::to_string(n);
					test::ScratchDir dir;
					start_files(dir, c);
					g_kind = (Kind)k;
					g_calls = 0;
					g_fail_at = n;
					g_persistent = persistent;
					g_faulted = false;
					int16_t result = -1;
					sim::Result r = run_bank(
						dir, c.user,
						[&] {
							bank_read_directory();
							bank_open_own_account();
							if (bank_find_destination("ann") == 0) {
								bank_read_max_balance();
								result = bank_transfer("ann", c.amount);
							}
						},
						install_faults);
					runs++;
					bool faulted = g_faulted;
					ASSERT_TRUE(r.error.empty()) << what << ": " << r.error;
					/* the busy bound (2 s) and the error's pause (3 s) at most */
					EXPECT_LT(r.elapsed_us, 6 * sim::US_PER_S) << what;
					bool failed = r.out.find("File Access Error: HOURSTOR.DAT") != std::string::npos;
					bool saved = r.out.find("Your transfer is saved and will be completed.") != std::string::npos;
					if (r.status == 1) {
						/* the error names the file that failed: a line
						 * read is DOOR.CFG's seven, then HOURSTOR.CFG's */
						if (k == GETS) {
							const char *error = n <= 7 ? "Error reading file: DOOR.CFG"
										   : "File Access Error: HOURSTOR.CFG";
							EXPECT_NE(r.out.find(error), std::string::npos) << what << "\n" << r.out;
						} else {
							EXPECT_NE(failed, saved) << what << ": " << r.out;
						}
						EXPECT_NE(result, BANK_TRANSFERRED) << what;
					} else {
						EXPECT_EQ(r.status, 0) << what;
						EXPECT_FALSE(failed || saved) << what;
					}
					/* the fault gone, the next opener puts things right */
					sim::Result after = run_bank(dir, c.user, [] {
						bank_read_directory();
						bank_open_own_account();
					});
					EXPECT_EQ(after.status, 0) << what;
					EXPECT_FALSE(journal_pending(dir)) << what;
					std::string file = dir.read("HOURSTOR.DAT");
					if (c.user == "Dee") {
						/* the new caller's record lands on the boundary, once */
						EXPECT_EQ(file, c.bank.substr(0, 166) + rec("Dee", 0)) << what;
					} else if (c.must_transfer || result == BANK_TRANSFERRED || saved) {
						EXPECT_EQ(file, c.transferred) << what;
					} else {
						/* cancelled, or told it failed: never made later */
						EXPECT_EQ(file, c.bank) << what;
					}
					if (!faulted)
						break;
					kinds_met.insert(k);
				}
			}
		}
	}
	EXPECT_GT(runs, 100);
	/* the journal stays in place: nothing is removed */
	for (int k : { OPEN, CLOSE, READ, WRITE, SEEK, SYNC })
		EXPECT_TRUE(kinds_met.count(k)) << "no " << kind_names[k] << " was ever failed";
	EXPECT_FALSE(kinds_met.count(REMOVE)) << "a file was removed";
}

}  // namespace
