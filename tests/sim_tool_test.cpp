/*
 * minutecourier-sim as a tester runs it: a script's steps, its help
 * and its console output.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

std::string
run_tool(const std::string &args, int *status)
{
	return test::run_command(std::string(SIM_BINARY) + " " + args + " 2>&1", status);
}

/* A check the door's exit leaves unrun fails the script; wait steps
 * left at the end do not. */
TEST(SimTool, StepsLeftUnrunFailTheScript)
{
	const struct {
		const char *what;
		const char *tail;
		int status;
		const char *says;	/* in the output; null: nothing to say */
	} cases[] = {
		{ "expect after the exit", "expect-screen Never shown\nwait 5\n", 99,
		  "script.txt:4: expect-screen Never shown: not run, the door exited with status 0" },
		{ "key after the exit", "wait 30\nkey x\n", 99, "script.txt:4: wait 30: not run" },
		{ "trailing waits", "wait 30\nwait 1\n", 0, nullptr },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("script.txt", std::string("key Bob Smith\\r\nexpect-screen Name:\nkey {F9}\n") + c.tail);
		int status;
		std::string out = run_tool("--dir " + dir.path() + " --script " + dir.path() + "/script.txt -- DOOR.CFG LOCAL",
					   &status);
		EXPECT_EQ(status, c.status) << c.what << "\n" << out;
		if (c.says)
			EXPECT_NE(out.find(c.says), std::string::npos) << c.what << "\n" << out;
		else
			EXPECT_EQ(out.find("not run"), std::string::npos) << c.what << "\n" << out;
	}
}

TEST(SimTool, HelpNamesEveryStep)
{
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --help", &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(out.rfind("usage: minutecourier-sim", 0), 0u) << out;
	for (const char *step : { "key", "send", "expect-screen", "expect-line", "expect-console", "wait", "carrier off",
				  "cts off|on", "dsr off|on", "dcd off|on", "screen" })
		EXPECT_NE(out.find(std::string("\n  ") + step + " "), std::string::npos) << step;
	EXPECT_NE(out.find("local logon's name"), std::string::npos) << out;
}

/* The start-up lines come out as UTF-8 text, as the screen dumps do. */
TEST(SimTool, ConsoleIsUtf8)
{
	test::ScratchDir dir;
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --dir " + dir.path() + " -- NONE.CFG", &status);
	EXPECT_EQ(status, 1);
	EXPECT_EQ(out, "\u25A0 ERROR: Unable to open file: NONE.CFG!\u2022\u2022\n");
}

/* A remote call over the UART: on a non-standard IRQ the ports must be
 * jumpered to it, as on the real board. */
TEST(SimTool, UartOnANonstandardIrq)
{
	const struct {
		const char *options;
		int status;
	} cases[] = {
		{ "--uart --irq 5", 0 },
		{ "--uart", 99 },	/* still on IRQ 4: the caller's bytes never reach the door */
		{ "--irq 16", 2 },
		{ "--irq x", 2 },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config("GAP", "C:\\BBS"));
		dir.write("BBS/DOOR.SYS", "COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\n"
					   "Dallas\r\n214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n");
		dir.write("script.txt", "expect-line \\e[6n\nsend \\e[1;1R\nexpect-screen Name:\nsend \\r\n"
					"expect-screen Transaction Cancelled!\n");
		int status;
		std::string out = run_tool(std::string(c.options) + " --dir " + dir.path() + " --script " + dir.path() +
						   "/script.txt -- DOOR.CFG 5",
					   &status);
		EXPECT_EQ(status, c.status) << c.options << "\n" << out;
	}
}

}  // namespace
