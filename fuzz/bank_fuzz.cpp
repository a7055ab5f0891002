/*
 * HOURSTOR.DAT and HOURSTOR.JNL as found, and a transfer over them.
 * Input: 2 bytes the amount, 2 bytes the bank's length, the bank, and
 * the rest the journal (none when empty). The caller is the first
 * record's name, the destination the second's. Afterwards: every
 * record keeps its offset and its name, no journal entry is left to
 * do, and the sum of balances is what the journal's recovery (done
 * here by hand: all or nothing, by the records' write order, and none
 * of a journal that is no transfer) makes it; the transfer itself
 * changes it by nothing.
 */
#include <cstring>

#include "../src/app/bank.h"
#include "../src/app/journal.h"
#include "../src/door/door.h"
#include "../src/door/str.h"
#include "../tests/bank_util.h"
#include "fuzz.h"

namespace {

using banktest::total;

/* The name a record holds, "" when it has no NUL. */
std::string
name_at(const std::string &b, size_t at)
{
	const char *p = b.data() + at;
	size_t n = ::strnlen(p, 81);
	return n < 81 ? std::string(p, n) : std::string();
}

std::string g_user, g_dest;
int16_t g_amount;

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	g_amount = (int16_t)(data[0] | data[1] << 8);
	size_t len = (size_t)(data[2] | data[3] << 8) % (size - 3);
	std::string bank((const char *)data + 4, len), jnl((const char *)data + 4 + len, size - 4 - len);
	g_user = bank.size() >= 83 ? name_at(bank, 0) : "Nobody";
	g_dest = bank.size() >= 166 ? name_at(bank, 83) : "Somebody";
	if (g_user.empty())
		g_user = "Nobody";

	/* what recovery should make of it */
	std::string recovered = bank;
	const uint8_t *jb = (const uint8_t *)jnl.data();
	uint16_t count = jnl.empty() ? 0 : bank_journal_check(jb, (int32_t)jnl.size());
	/* all or nothing, and only a transfer the door could have made: the
	 * records, in entry order, "after" then "before" */
	bool apply = count > 0 && bank_journal_fault(jb, count) == 0, before_seen = false;
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(jb, i);
		uint32_t at = bank_journal_offset(e);
		const char *now = at > recovered.size() || recovered.size() - at < 83 ? nullptr : recovered.data() + at;
		int16_t s = now && std::memcmp(now, e->after, 83) == 0	   ? BANK_JOURNAL_DONE
			    : now && std::memcmp(now, e->before, 83) == 0 ? BANK_JOURNAL_APPLY
									  : BANK_JOURNAL_CHANGED;
		if (s == BANK_JOURNAL_CHANGED || (s == BANK_JOURNAL_DONE && before_seen))
			apply = false;
		before_seen = before_seen || s == BANK_JOURNAL_APPLY;
	}
	for (uint16_t i = 0; apply && i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(jb, i);
		std::memcpy(&recovered[bank_journal_offset(e)], e->after, 83);
	}

	fuzz::clear();
	fuzz::put("DOOR.CFG", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n0\r\n\r\n\r\n");
	fuzz::put("HOURSTOR.DAT", bank);
	if (!jnl.empty())
		fuzz::put("HOURSTOR.JNL", jnl);
	sim::Result r = sim::run_entry(fuzz::scenario({ "DOOR.CFG" }), [](int argc, char **argv) {
		door_ctx.arg_count = (int16_t)argc;
		door_ctx.arg_vector = argv;
		str_copy(door_ctx.user_name, g_user.c_str(), sizeof door_ctx.user_name);
		bank_read_directory();
		bank_open_own_account();
		if (bank_find_destination(g_dest.c_str()) == 0) {
			bank_read_max_balance();
			bank_transfer(g_dest.c_str(), g_amount);
		}
		return 0;
	});
	if (r.status != 0 && r.status != 1)
		fuzz::fail("an exit status other than 0 or 1");
	if (fuzz::journal_pending())
		fuzz::fail("a journal entry left to do");
	std::string after = fuzz::get("HOURSTOR.DAT");
	size_t whole = recovered.size() / 83 * 83;
	if (after.size() < whole)
		fuzz::fail("the bank got shorter");
	for (size_t at = 0; at < whole; at += 83)
		if (std::memcmp(after.data() + at, recovered.data() + at, 81) != 0)
			fuzz::fail("a record's name bytes changed or moved");
	/* only the caller's new record, with 0 minutes, may follow */
	if (after.size() > recovered.size() &&
	    (after.size() != whole + 83 || total(after.substr(whole)) != 0 || name_at(after, whole) != g_user))
		fuzz::fail("more than the caller's new record appended");
	if (total(after.substr(0, whole)) + total(after.substr(whole)) != total(recovered))
		fuzz::fail("minutes made or lost");
	return 0;
}
