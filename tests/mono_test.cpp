/*
 * The door on a monochrome adapter: int 10h 0Fh says mode 7, text
 * memory is at B000h, and the renderer and the status line draw there.
 */
#include <gtest/gtest.h>

#include "../sim/machine.h"
#include "harness.h"

namespace {

TEST(Mono, TheDoorDrawsAtB000)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	sim::Options opt;
	opt.video = sim::Video::MONO;
	sim::Result r = test::run(dir, "key Bob Smith\\r\nexpect-screen Bob Smith\nscreen\nkey q\n",
				  { "door.cfg", "local" }, opt);
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(sim::pc.video_mode, 7);
	/* the status line in rows 24-25 of B000h, the caller's window above */
	EXPECT_NE(test::dump_row(r, 24).find(" Bob Smith"), std::string::npos);
	/* B800h as the machine started it: blanks in attribute 7 */
	bool colour_touched = false;
	for (uint32_t a = 0xB8000; a < 0xB8000 + 4000; a += 2)
		colour_touched |= sim::pc.mem[a] != ' ' || sim::pc.mem[a + 1] != 7;
	EXPECT_FALSE(colour_touched) << "something drew where a colour adapter's memory would be";
}

}  // namespace
