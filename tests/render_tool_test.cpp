/*
 * The ANSI preview of minutecourier-sim: a file's bytes through the
 * renderer alone, the screen and the cursor out.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"

namespace {

std::string
run_tool(const std::string &args, int *status)
{
	// The 2>&1 folds stderr into the returned text, so a refusal can be searched for in the same
	// way as a preview.
	return test::run_command(std::string(SIM_BINARY) + " " + args + " 2>&1", status);
}

TEST(RenderTool, PreviewsAFile)
{
	test::ScratchDir dir;
	dir.write("screen.ans", "Hello\r\n\x1b[1;33;44mWorld\x1b[0m\x1b[5;10H");
	int status;
	std::string out = run_tool("--render " + dir.path() + "/screen.ans --screen --attrs", &status);

	EXPECT_EQ(status, 0) << out;
	std::string row1 = "Hello" + std::string(75, ' ');
	std::string row2 = "World" + std::string(75, ' ');
	// Attributes print as two hex digits a cell: bold yellow on blue is 1e for the five letters,
	// and the loop turns the 150 zeros into 07 for the other 75 cells.
	std::string attrs2 = "1e1e1e1e1e" + std::string(150, '0');
	for (size_t i = 10; i < attrs2.size(); i += 2)
		attrs2[i + 1] = '7';
	EXPECT_EQ(out.rfind("--- screen ---\n" + row1 + "\n", 0), 0u) << out;
	EXPECT_NE(out.find("\n" + row2 + "\n" + attrs2 + "\n"), std::string::npos) << out;
	// These 12 characters, newline included, must end the output, so nothing may follow the cursor
	// line.
	EXPECT_EQ(out.substr(out.size() - 12), "cursor 5 10\n");
}

TEST(RenderTool, RefusesWhatItCannotDo)
{
	int status;

	EXPECT_NE(run_tool("--render /nonexistent/file.ans --screen", &status).find("cannot read"), std::string::npos);
	EXPECT_NE(status, 0);
	EXPECT_NE(run_tool("--render x.ans", &status).find("--render wants --screen"), std::string::npos);
	EXPECT_NE(status, 0);
}

}  // namespace
