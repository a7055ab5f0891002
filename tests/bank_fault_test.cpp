/*
 * The bank updater under faults: the Nth file operation of sys.h
 * fails (only that one, or that one and every later one), for
 * N = 1, 2, ... until a run meets no fault. After each run the bank
 * must be whole: its size a multiple of 83, every record one of the
 * accounts with its name bytes intact, no account doubled, the
 * minutes conserved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../sim/systable.h"
#include "../src/app/bank.h"
#include "bank_util.h"

using banktest::Account;
using banktest::accounts;
using banktest::rec;
using banktest::run_bank;

namespace {

/* ---- the faulty table ---- */

long g_calls, g_fail_at;
bool g_persistent, g_faulted;

bool
fault_now()
{
	g_calls++;
	if (g_calls == g_fail_at || (g_persistent && g_calls > g_fail_at)) {
		g_faulted = true;
		return true;
	}
	return false;
}

int
f_open(const char *path, const char *mode, int share, int *err)
{
	if (fault_now()) {
		if (err)
			*err = SYS_EIO;
		return -1;
	}
	return sim::sys_table_default.open(path, mode, share, err);
}

char *
f_gets(char *buf, int size, int f)
{
	return fault_now() ? nullptr : sim::sys_table_default.gets(buf, size, f);
}

int32_t
f_read(int f, void *buf, int32_t n)
{
	return fault_now() ? -1 : sim::sys_table_default.read(f, buf, n);
}

int32_t
f_write(int f, const void *buf, int32_t n)
{
	return fault_now() ? -1 : sim::sys_table_default.write(f, buf, n);
}

int
f_seek(int f, int32_t offset, int whence)
{
	return fault_now() ? -1 : sim::sys_table_default.seek(f, offset, whence);
}

int32_t
f_tell(int f)
{
	return fault_now() ? -1 : sim::sys_table_default.tell(f);
}

void
install_faults()
{
	sim::sys_table.open = f_open;
	sim::sys_table.gets = f_gets;
	sim::sys_table.read = f_read;
	sim::sys_table.write = f_write;
	sim::sys_table.seek = f_seek;
	sim::sys_table.tell = f_tell;
}

/* ---- the runs ---- */

struct Case {
	const char *what;
	std::string user;
	std::string bank;
	int16_t amount;
};

/* Every record is one of the known names, NUL-padded as written. */
void
expect_whole(const std::string &file, const std::string &start, const std::vector<std::string> &names,
	     const std::string &what)
{
	/* a torn tail we started with may stay while nothing was appended */
	if (file != start) {
		EXPECT_EQ(file.size() % 83, 0u) << what;
	}
	std::map<std::string, int> seen;
	for (size_t at = 0; at + 83 <= file.size(); at += 83) {
		std::string r = file.substr(at, 83);
		auto a = accounts(r)[0];
		EXPECT_EQ(r, rec(a.name, a.balance)) << what << ": record at " << at;
		EXPECT_NE(std::find(names.begin(), names.end(), a.name), names.end()) << what << ": " << a.name;
		EXPECT_EQ(++seen[a.name], 1) << what << ": " << a.name << " doubled";
		EXPECT_GE(a.balance, 0) << what;
		EXPECT_LE(a.balance, 300) << what;
	}
}

TEST(BankFaults, EveryNthOperationFails)
{
	const Case cases[] = {
		{ "transfer", "Bob", rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7), 30 },
		{ "new caller over a torn tail", "Dee", rec("Ann", 250) + rec("Bob", 100) + "torn", 0 },
	};
	const std::vector<std::string> names = { "Ann", "Bob", "Cy", "Dee" };
	for (const Case &c : cases) {
		for (bool persistent : { false, true }) {
			int half_done = 0;
			long n;
			for (n = 1;; n++) {
				test::ScratchDir dir;
				dir.write("DOOR.CFG", test::config());
				dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
				dir.write("HOURSTOR.DAT", c.bank);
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
				std::string what = std::string(c.what) + (persistent ? ", persistent" : ", transient") +
						   ", fault at " + std::to_string(n);
				EXPECT_TRUE(r.error.empty()) << what << ": " << r.error;
				std::string file = dir.read("HOURSTOR.DAT");
				expect_whole(file, c.bank, names, what);
				/* only the caller's own record can have been added */
				auto before = accounts(c.bank), after = accounts(file);
				ASSERT_GE(after.size(), before.size()) << what;
				long sum_before = banktest::total(c.bank), sum_after = banktest::total(file);
				if (persistent && sum_after == sum_before - c.amount && c.amount > 0) {
					/* the one window without a journal: the caller's record
					 * written, then every later call failing, the put-back too */
					half_done++;
					EXPECT_EQ(r.status, 1) << what << ": reported";
				} else {
					EXPECT_EQ(sum_after, sum_before) << what;
				}
				if (result == BANK_TRANSFERRED) {
					EXPECT_EQ(r.status, 0) << what;
					EXPECT_EQ(after[0], (Account{ "Ann", (int16_t)(250 + c.amount) })) << what;
				} else if (r.status == 0 && result != BANK_TRANSFERRED) {
					/* cancelled or never got as far: nothing moved */
					for (size_t i = 0; i < before.size(); i++)
						EXPECT_EQ(after[i], before[i]) << what;
				}
				if (!g_faulted)
					break;
			}
			EXPECT_GT(n, 5) << c.what;
			EXPECT_LE(half_done, 2) << c.what;
			if (!persistent) {
				EXPECT_EQ(half_done, 0) << c.what;
			}
		}
	}
}

}  // namespace
