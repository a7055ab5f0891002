/*
 * Start-up and shutdown, run whole on the simulated PC.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Startup, LocalLogonReachesTheStatusLine)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	sim::Result r = test::run(dir, "key Bob Smith\\r\nexpect-screen Bob Smith\nscreen\nkey q\n", { "door.cfg", "local" });
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.console, "\xFE Local Logon\n\xFE Please enter your name: Bob Smith\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(test::dump_row(r, 24).find(" Bob Smith"), std::string::npos);
}

}  // namespace
