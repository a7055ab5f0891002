/*
 * The sim tool's script language: any text is either refused with a
 * reason (status 2) or played against the door to its end (the door's
 * status, 98 or 99 with a reason), and the bank keeps its minutes.
 */
#include "../tests/bank_util.h"
#include "fuzz.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	const std::string bank = banktest::rec("Ann", 100) + banktest::rec("Bob", 20);
	fuzz::clear();
	fuzz::put("DOOR.CFG", "GAP\r\nC:\\BBS\r\nThe Test BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n");
	fuzz::put("HOURSTOR.DAT", bank);
	sim::Scenario sc = fuzz::scenario({ "DOOR.CFG", "LOCAL" }, std::string((const char *)data, size));
	sc.screen_at_end = true;
	sim::Result r = sim::run(sc);
	switch (r.status) {
	case 2:
	case 98:
	case 99:
		if (r.error.empty())
			fuzz::fail("a failed script without a reason");
		break;
	case 0:
	case 1:
		break;
	default:
		fuzz::fail("an exit status the tool does not give");
	}
	std::string after = fuzz::get("HOURSTOR.DAT");
	if (banktest::total(after) != banktest::total(bank) || after.size() % 83 != 0)
		fuzz::fail("minutes made or lost, or a record torn");
	if (fuzz::journal_pending())
		fuzz::fail("a journal entry left to do");
	return 0;
}
