/*
 * The caller's screens against a real terminal: a remote caller with
 * an ANSI terminal runs a whole transfer through the FOSSIL driver,
 * and at each screen (title, amount, success, exit) what the door sent
 * him, fed to libvterm, must show rows 1-23 of the sysop's screen cell
 * for cell.
 */
#include <gtest/gtest.h>

#include "../sim/line.h"
#include "bank_util.h"
#include "harness.h"
#include "vterm_compare.h"

namespace {

const char DOORSYS[] =
	"COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\nDallas\r\n214\r\n214\r\nPW\r\n110\r\n12\r\n"
	"07-03-88\r\n7940\r\n45\r\nGR\r\n";
const char PROBE[] = "\x1b[6n\b \b\b \b\b \b\b \b";

TEST(DialogueVterm, RealScreensAgreeWithATerminal)
{
	if (!test::vterm_available())
		GTEST_SKIP() << "built without libvterm";
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	dir.write("BBS/DOOR.SYS", DOORSYS);
	dir.write("HOURSTOR.DAT", banktest::rec("Sam Sysop", 120) + banktest::rec("Bob Baker", 250));
	dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");

	sim::Scenario sc;
	sc.dir = dir.path();
	sc.args = { "door.cfg" };
	sc.machine.fossil = true;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	/* each screen is compared once the door waits for the caller */
	sc.script =
		"expect-line \\e[6n\n"
		"send \\e[1;1R\n"
		"expect-screen Name:\n"
		"wait 0.5\nscreen\n"
		"send bob baker\\r\n"
		"expect-screen Minutes: (0 to 50)\n"
		"wait 0.5\nscreen\n"
		"send 50\\r\n"
		"expect-screen Transfer Successful!\n"
		"wait 0.5\nscreen\n"
		"send  \n"
		"expect-screen Sysop : Sam Sysop\n"
		"wait 0.5\nscreen\n";
	static std::vector<std::string> reports;
	reports.clear();
	sc.at_screen = [] {
		std::string sent = sim::line.tx;
		ASSERT_EQ(sent.compare(0, sizeof PROBE - 1, PROBE), 0);
		/* the status line is the sysop's: blank cells there do not count */
		test::VtermCompareOptions opt;
		opt.blank_fg = false;
		opt.clear_homes = false;	/* the door homes after each clear itself */
		reports.push_back(test::vterm_compare(sent.substr(sizeof PROBE - 1), opt));
	};
	sim::Result r = sim::run(sc);
	EXPECT_EQ(r.status, 0) << r.error;
	ASSERT_EQ(reports.size(), 4u) << r.error;
	const char *names[] = { "title", "amount", "success", "exit" };
	for (size_t i = 0; i < reports.size(); i++)
		EXPECT_EQ(reports[i], "") << names[i] << " screen";
	EXPECT_EQ(banktest::accounts(dir.read("HOURSTOR.DAT")),
		  (std::vector<banktest::Account>{ { "Sam Sysop", 70 }, { "Bob Baker", 300 } }));
}

}  // namespace
