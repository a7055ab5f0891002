/*
 * The door's configuration file: any bytes give a filled context with
 * every text terminated inside its field, or the start-up error.
 */
#include "../src/app/bank.h"
#include "../src/door/door.h"
#include "fuzz.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::clear();
	fuzz::put("DOOR.CFG", std::string((const char *)data, size));
	fuzz::put("BBS/DOOR.SYS", "COM0:\r\n0\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nRick Greer\r\nDallas\r\n"
				  "214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n");
	sim::Result r = sim::run_entry(fuzz::scenario({ "DOOR.CFG" }), [](int, char **argv) {
		door_ctx.arg_count = 2;
		door_ctx.arg_vector = argv;
		config_read();
		bank_read_directory();
		return 0;
	});
	if (r.status != 0 && r.status != 1)
		fuzz::fail("an exit status other than 0 or 1");
	if (r.status == 1 && r.console.compare(0, 2, "\xFE ") != 0)
		fuzz::fail("status 1 without the start-up message");
	fuzz::check_context();
	return 0;
}
