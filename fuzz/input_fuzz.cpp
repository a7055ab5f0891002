/*
 * The caller's bytes through the line layers: a remote call over the
 * FOSSIL driver, the whole dialogue reading them with door_gets and its
 * editing keys. Whatever arrives, the run ends as a call ends (status 0
 * or 1, never a hang), and the bank holds the same minutes in whole
 * records with no journal left.
 */
#include "../tests/bank_util.h"
#include "fuzz.h"

using banktest::rec;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 2048)
		return 0;
	const std::string bank = rec("Rick Greer", 100) + rec("Ann Lee", 50) + rec("Bob", 300);
	fuzz::clear();
	fuzz::put("DOOR.CFG", "GAP\r\nC:\\BBS\r\nThe Test BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n");
	fuzz::put("BBS/DOOR.SYS", "COM2:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nRick Greer\r\nDallas\r\n"
				  "214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n");
	fuzz::put("HOURSTOR.DAT", bank);
	fuzz::put("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
	sim::Scenario sc = fuzz::scenario({ "DOOR.CFG" }, "send " + fuzz::escaped(std::string((const char *)data, size)) +
							       "\nwait 5\ncarrier off\n");
	sc.machine.fossil = true;
	sim::Result r = sim::run(sc);
	/* the door may end the call before the bytes are all sent */
	bool ended_first = r.status == 99 && r.error.find(": not run, the door exited with status ") != std::string::npos;
	if (!ended_first && (!r.error.empty() || (r.status != 0 && r.status != 1)))
		fuzz::fail("the call did not end as a call ends");
	std::string after = fuzz::get("HOURSTOR.DAT");
	if (after.size() != bank.size() || banktest::total(after) != banktest::total(bank))
		fuzz::fail("minutes made or lost, or a record added");
	if (fuzz::exists("HOURSTOR.JNL"))
		fuzz::fail("a journal left behind");
	fuzz::check_context();
	return 0;
}
