/*
 * Start-up and shutdown, run whole on the simulated PC.
 */
#include <gtest/gtest.h>

#include "../src/door/door.h"
#include "../src/pc/sys.h"
#include "harness.h"

namespace {

// Types a name at the local prompt, waits for it to show, takes a screen dump and quits with q.
// The checks after the run read door_ctx directly: it is a global that still holds the values
// start-up and the logon left in it.
TEST(Startup, LocalLogonReachesTheStatusLine)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	sim::Result r = test::run(dir, "key Bob Smith\\r\nexpect-screen Bob Smith\nscreen\nkey q\n", { "door.cfg", "local" });
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.console, "\xFE Local Logon\n\xFE Please enter your name: Bob Smith\n");
	// The blank before the name is part of the match: the name starts in column 2 of row 24, so
	// column 1 must stay empty.
	EXPECT_NE(test::dump_row(r, 24).find(" Bob Smith"), std::string::npos);
	EXPECT_EQ(door_ctx.baud_rate, 0);
	EXPECT_EQ(door_ctx.com_port, 0);
	EXPECT_EQ(door_ctx.security_level, 0);
	EXPECT_EQ(door_ctx.node_number, 1);
	EXPECT_EQ(door_ctx.time_limit, 60);
	EXPECT_STREQ(door_ctx.user_alias, "Bob Smith");
	EXPECT_STREQ(door_ctx.bbs_name, "The Test BBS");
	EXPECT_STREQ(door_ctx.sysop_name, "Sam Sysop");
	EXPECT_EQ(door_ctx.start_hour, 12);
}

/* The console's line editing, as DOS's: backspace rubs out the last
 * character typed (and nothing on an empty line). */
TEST(Startup, BackspaceAtTheLocalNamePrompt)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	sim::Result r = test::run(dir, "key \\bBob Smx\\bith\\r\nwait 1\nkey q\n", { "door.cfg", "LOCAL" });
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_STREQ(door_ctx.user_alias, "Bob Smith");
	EXPECT_EQ(r.console, "\xFE Local Logon\n\xFE Please enter your name: Bob Smx\b \bith\n");
}

// The first Enter comes with nothing typed, so the prompt is printed a second time. The three
// blanks before the second Enter count as a name and are stored untrimmed, which is why the
// console ends with them.
TEST(Startup, EmptyNameAsksAgainAndBlanksAreAName)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	sim::Result r = test::run(dir, "key \\r   \\r\nwait 1\nkey q\n", { "DOOR.CFG", "Local" });
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(r.console, "\xFE Local Logon\n\xFE Please enter your name: \n\xFE Please enter your name:    \n");
	EXPECT_STREQ(door_ctx.user_name, "   ");
}

// 120 characters are typed and the first 80 are kept. The rest must be dropped without spilling
// into the fields next to user_name or stopping the logon.
TEST(Startup, LongLocalNameIsCutToItsField)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	std::string name(120, 'N');
	sim::Result r = test::run(dir, "key " + name + "\\r\nwait 1\nkey q\n", { "door.cfg", "LOCAL" });
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(std::string(door_ctx.user_name), std::string(80, 'N'));
}

struct StartupError {
	// Becomes the suffix of the test's name, so it must be unique in the table and made of letters
	// and digits.
	const char *title;
	const char *config;	/* null: no configuration file */
	std::vector<std::string> args;
	const char *script;
	const char *console;	/* what the console ends with */
};

// Adds nothing to the base class; TEST_P needs a fixture type of its own to carry the parameter.
class StartupErrors : public testing::TestWithParam<StartupError> {};

TEST_P(StartupErrors, MessageAndStatus)
{
	const StartupError &c = GetParam();
	test::ScratchDir dir;
	if (c.config)
		dir.write("door.cfg", c.config);
	sim::Result r = test::run(dir, c.script, c.args);
	EXPECT_EQ(r.status, 1) << r.error;
	// Only the tail of the console is compared, because a local logon prints its own line before
	// the prompt that the expected text starts with.
	std::string want = c.console;
	// Must be an ASSERT: with a console shorter than the expected text the unsigned subtraction
	// below would wrap and substr would throw, hiding the real output.
	ASSERT_GE(r.console.size(), want.size()) << r.console;
	EXPECT_EQ(r.console.substr(r.console.size() - want.size()), want);
	/* nothing after start-up ran: the shutdown handler never cleared the screen */
	EXPECT_EQ(r.count.mode_sets, 0u);
}

// Four lines are too few whether or not the last one ends in CR LF. The type is upper-cased but
// not trimmed, so "GAP " is refused and shown with its blank. The empty script of the last case is
// end of input, which stops the door, unlike an empty line, which makes it ask again. The lambda
// turns each title into the test's name.
INSTANTIATE_TEST_SUITE_P(
	All, StartupErrors,
	testing::Values(
		StartupError{ "NoArgument", "GAP\n", {}, "",
			      "\xFE ERROR: Config file name not specified on command line!\a\a\n" },
		StartupError{ "MissingConfig", nullptr, { "c:\\bbs\\none.cfg" }, "",
			      "\xFE ERROR: Unable to open file: C:\\BBS\\NONE.CFG!\a\a\n" },
		StartupError{ "FourLines", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n", { "door.cfg" }, "",
			      "\xFE Error reading file: DOOR.CFG!\n\a\a" },
		StartupError{ "FourLinesLocal", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop", { "door.cfg", "LOCAL" }, "",
			      "\xFE Error reading file: DOOR.CFG!\n\a\a" },
		StartupError{ "TrailingBlank", "GAP \r\nC:\\BBS\r\nBBS\r\nSysop\r\n0\r\n", { "door.cfg" }, "",
			      "\xFE Invalid BBS type GAP !\a\a\n" },
		StartupError{ "UnknownType", "maximus\r\nC:\\BBS\r\nBBS\r\nSysop\r\n0\r\n", { "door.cfg" }, "",
			      "\xFE Invalid BBS type MAXIMUS!\a\a\n" },
		StartupError{ "NoNameAtEndOfInput", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n0\r\n", { "door.cfg", "local" }, "",
			      "\xFE Please enter your name: \xFE ERROR: No name given!\a\a\n" }),
	[](const testing::TestParamInfo<StartupError> &i) { return std::string(i.param.title); });

// The fifth line, " 2400x", must give 2400: a leading blank is skipped and the number ends at the
// first character that is not a digit. The lower-case "gap" is accepted as a type too.
TEST(Startup, FiveLineConfigIsEnoughAndPathsAreNotCut)
{
	test::ScratchDir dir;
	// 203 characters, well past the 80 kept of the BBS name, so a directory cut to the same length
	// would show up in the last check.
	std::string longdir = "C:\\" + std::string(200, 'D');
	dir.write("door.cfg", "gap\r\n" + longdir + "\r\n" + std::string(100, 'B') + "\r\nSysop\r\n 2400x\r\n");
	sim::Result r = test::run(dir, "key Al\\r\nwait 1\nkey q\n", { "door.cfg", "LOCAL" });
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(door_ctx.locked_baud, 2400);
	EXPECT_EQ(std::string(door_ctx.bbs_name), std::string(80, 'B'));
	/* a local logon does not examine line 2 */
	EXPECT_EQ(std::string(door_ctx.drop_path), longdir);
}

/* A DOOR.SYS as BBS software writes it: a caller on COM2 at 19200. */
static const char doorsys[] =
	"COM2:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nRick Greer\r\nLewisville, Tx.\r\n"
	"214 221-7814\r\n214 221-7814\r\nPASSWORD\r\n110\r\n1021\r\n07-03-88\r\n7940\r\n133\r\nGR\r\n";

// Text that is no number counts as 0 and is accepted; 0 to 15 is the range. 65541 is 65536 + 5:
// narrowed to 16 bits before the range check it would pass as IRQ 5, so the check has to see the
// full value.
TEST(Startup, IrqArgument)
{
	struct {
		const char *arg;
		int16_t irq;	/* -1: refused */
	} cases[] = { { "5", 5 }, { "15", 15 }, { "0", 0 }, { "abc", 0 }, { "16", -1 }, { "-1", -1 }, { "65541", -1 } };
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("door.cfg", test::config());
		dir.write("BBS/DOOR.SYS", doorsys);
		sim::Result r = test::run(dir, "wait 5\n", { "door.cfg", c.arg });
		if (c.irq < 0) {
			EXPECT_EQ(r.status, 1) << c.arg;
			EXPECT_EQ(r.console, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n") << c.arg;
		} else {
			// An empty console shows that the argument was not refused. The exit status is not
			// checked for the accepted values.
			EXPECT_EQ(r.console, "") << c.arg;
			EXPECT_EQ(door_ctx.irq, c.irq) << c.arg;
			EXPECT_STREQ(door_ctx.user_name, "Rick Greer");
		}
	}
}

/* Drop directory as config_read leaves it for the drop-file readers. */
static std::string
drop_path_for(const std::string &line2)
{
	// No drop file is written, so how the run ends does not matter here; the path is read from
	// door_ctx afterwards. It is returned as a std::string, a copy, so the next call may overwrite
	// the field.
	test::ScratchDir dir;
	dir.write("door.cfg", "GAP\r\n" + line2 + "\r\nB\r\nS\r\n0\r\n");
	test::run(dir, "", { "door.cfg" });
	return door_ctx.drop_path;
}

// A missing backslash is added, one already there is not doubled, and an empty line becomes a lone
// backslash.
TEST(Startup, DropPathEndsInABackslash)
{
	EXPECT_EQ(drop_path_for("c:\\bbs"), "C:\\BBS\\");
	EXPECT_EQ(drop_path_for("C:\\BBS\\"), "C:\\BBS\\");
	EXPECT_EQ(drop_path_for(""), "\\");
	std::string whole(255, 'x');
	// 255 characters plus the added backslash make 256, so the field needs 257 bytes with its
	// terminator.
	EXPECT_EQ(drop_path_for(whole), std::string(255, 'X') + "\\");
}

/* Exit handlers run in reverse order of registration, each once, and
 * one that exits again lets the rest run. */
static std::string order;
static void h1(void) { order += "1"; }
// Exits from inside a handler: h1 must still run, and the 7 replaces the 3 that exit_entry passed.
static void h2(void) { order += "2"; sys_exit(7); }
static void h3(void) { order += "3"; }

// Registers 1, 2, 3 and exits, so the handlers must append "321". There is no return statement
// because sys_exit does not come back.
static int
exit_entry(int, char **)
{
	sys_atexit(h1);
	sys_atexit(h2);
	sys_atexit(h3);
	sys_exit(3);
}

TEST(Startup, ExitHandlersRunInReverseOrder)
{
	test::ScratchDir dir;
	sim::Scenario sc;
	sc.dir = dir.path();
	// The string is static, so a repeated run in the same process would otherwise start with the
	// digits of the last one.
	order.clear();
	sim::Result r = sim::run_entry(sc, exit_entry);
	EXPECT_EQ(order, "321");
	EXPECT_EQ(r.status, 7);
}

/* Line 2 is the drop file's directory: a whole line of 255 characters
 * is used, the backslash added; one longer would be cut, so the door
 * stops with one console line instead of looking elsewhere. */
TEST(Startup, DropDirectoryAtItsLongest)
{
	// The drive prefix takes 3 characters: 3 + 252 and 3 + 251 + 1 are both 255 and fit, while 3 +
	// 253 is the first length refused.
	const struct {
		const char *what;
		std::string line2;
		bool fits;
	} cases[] = {
		{ "255", "C:\\" + std::string(252, 'd'), true },
		{ "255 with the backslash", "C:\\" + std::string(251, 'd') + "\\", true },
		{ "256", "C:\\" + std::string(253, 'd'), false },
		{ "600", "C:\\" + std::string(597, 'd'), false },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("door.cfg", test::config("GAP", c.line2));
		/* refused: the drop file lies where the cut line would lead */
		std::string on_disk = c.line2.substr(3, c.fits ? c.line2.find_last_not_of('\\') - 2 : 252);
		dir.write(on_disk + "/DOOR.SYS", doorsys);
		sim::Scenario sc;
		sc.dir = dir.path();
		sc.args = { "door.cfg" };
		// Runs start-up alone, without the door's main loop, so status 0 means that door_startup
		// returned instead of exiting.
		sim::Result r = sim::run_entry(sc, [](int argc, char **argv) {
			door_startup((int16_t)argc, argv);
			return 0;
		});
		if (c.fits) {
			EXPECT_EQ(r.console, "") << c.what;
			EXPECT_EQ(r.status, 0) << c.what;
			EXPECT_STREQ(door_ctx.user_name, "Rick Greer") << c.what;
			EXPECT_STREQ(door_ctx.bbs_name, "The Test BBS") << c.what;
		} else {
			EXPECT_EQ(r.status, 1) << c.what;
			EXPECT_EQ(r.console, "\xFE ERROR: Line 2 of DOOR.CFG is too long for a directory!\a\a\n") << c.what;
		}
	}
}

}  // namespace
