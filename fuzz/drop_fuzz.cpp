/*
 * Each drop-file reader, DOOR32.SYS's too: the first byte picks the
 * kind, the rest is the file (for PCBOARD.SYS, what follows a line
 * "#USERS#" is USERS).
 * Any bytes give a filled context with every text terminated inside
 * its field, or the reader's error.
 */
#include "../src/door/door.h"
#include "fuzz.h"

namespace {

struct Kind {
	const char *keyword, *file;
};

const Kind kinds[] = {
	{ "GAP", "DOOR.SYS" },     { "RBBS", "DORINFO1.DEF" }, { "WC", "CALLINFO.BBS" }, { "SF", "SFDOORS.DAT" },
	{ "PCB", "PCBOARD.SYS" }, { "WWIV", "CHAIN.TXT" },    { "TRIBBS", "TRIBBS.SYS" },
	{ "DOOR32", "DOOR32.SYS" },
};

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const Kind &k = kinds[data[0] % (sizeof kinds / sizeof kinds[0])];
	std::string body((const char *)data + 1, size - 1);
	fuzz::clear();
	fuzz::put("DOOR.CFG", std::string(k.keyword) + "\r\nC:\\BBS\r\nThe Test BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n");
	size_t cut = body.find("\n#USERS#\n");
	if (cut != std::string::npos) {
		fuzz::put("BBS/USERS", body.substr(cut + 9));
		body.resize(cut);
	}
	fuzz::put(std::string("BBS/") + k.file, body);
	sim::Result r = sim::run_entry(fuzz::scenario({ "DOOR.CFG" }), [](int, char **argv) {
		door_ctx.arg_count = 2;
		door_ctx.arg_vector = argv;
		config_read();
		return 0;
	});
	if (r.status != 0 && r.status != 1)
		fuzz::fail("an exit status other than 0 or 1");
	if (r.status == 1 && r.console.compare(0, 2, "\xFE ") != 0)
		fuzz::fail("status 1 without the reader's message");
	fuzz::check_context();
	return 0;
}
