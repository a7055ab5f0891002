/*
 * The caller's keys as his terminal sends them, on the simulated PC:
 * a key sequence (an arrow, Home, a function key, a late cursor
 * report) is one key that a line prompt neither stores nor echoes;
 * CR LF, CR NUL and a lone LF are one Enter; DEL rubs out. Over the
 * FOSSIL driver and the door's own UART driver alike.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../sim/line.h"
#include "../sim/machine.h"
#include "../src/door/door.h"
#include "../src/door/input.h"
#include "../src/door/output.h"
#include "../src/pc/sys.h"
#include "bank_util.h"
#include "harness.h"
#include "vterm_compare.h"

namespace {

/* What clients send for their keys: xterm and PuTTY, VT100 (SS3), the
 * VT220 editing keys and a cursor report that came after the probe's
 * wait. */
const struct KeySeq {
	const char *key;
	const char *bytes;	/* in the script's escapes */
} sequences[] = {
	{ "Up", "\\e[A" },
	{ "Down", "\\e[B" },
	{ "Right", "\\e[C" },
	{ "Left", "\\e[D" },
	{ "Home (xterm)", "\\e[H" },
	{ "End (xterm)", "\\e[F" },
	{ "Home (PuTTY)", "\\e[1~" },
	{ "End (PuTTY)", "\\e[4~" },
	{ "Up (SS3)", "\\eOA" },
	{ "Down (SS3)", "\\eOB" },
	{ "Right (SS3)", "\\eOC" },
	{ "Left (SS3)", "\\eOD" },
	{ "Insert", "\\e[2~" },
	{ "Delete", "\\e[3~" },
	{ "Page Up", "\\e[5~" },
	{ "Page Down", "\\e[6~" },
	{ "F1 (SS3)", "\\eOP" },
	{ "F5", "\\e[15~" },
	{ "Ctrl-Right (xterm)", "\\e[1;5C" },
	{ "a late cursor report", "\\e[24;80R" },
};

const char PROBE[] = "\x1b[6n\b \b\b \b\b \b\b \b";

enum Way { WAY_FOSSIL, WAY_UART };

/* The whole door on a remote ANSI call: Sam Sysop, 120 minutes, and
 * Bob Baker, 250, in the bank; the caller's steps after the name
 * prompt. */
struct WholeCall {
	sim::Result r;
	std::string dat;
	std::vector<std::string> vterm;		/* at each screen step */
};

WholeCall
whole_call(Way way, const std::string &steps, const std::string &before = "")
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	dir.write("BBS/DOOR.SYS", test::doorsys20("COM1:", "38400", "Sam Sysop"));
	dir.write("HOURSTOR.DAT", banktest::rec("Sam Sysop", 120) + banktest::rec("Bob Baker", 250));
	dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.args = { "door.cfg" };
	sc.machine.fossil = way == WAY_FOSSIL;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.script = before + "expect-line \\e[6n\nsend \\e[1;1R\nexpect-screen Name:\n" + steps;
	static std::vector<std::string> *reports;
	WholeCall call;
	reports = &call.vterm;
	sc.at_screen = [] {
		/* what the caller's terminal shows, a VT terminal that does
		 * not home on ESC [2J, against the sysop's screen */
		std::string sent = sim::line.tx;
		ASSERT_EQ(sent.compare(0, sizeof PROBE - 1, PROBE), 0);
		test::VtermCompareOptions opt;
		opt.blank_fg = false;
		reports->push_back(test::vterm_compare(sent.substr(sizeof PROBE - 1), opt));
	};
	call.r = sim::run(sc);
	call.dat = dir.read("HOURSTOR.DAT");
	return call;
}

/* A key sequence in the name and in the amount: the name is found, the
 * transfer made, nothing of the sequence echoed or drawn. */
TEST(CallerKeys, KeySequencesAtTheNameAndAmountPrompts)
{
	for (Way way : { WAY_FOSSIL, WAY_UART })
		for (const KeySeq &k : sequences) {
			SCOPED_TRACE(std::string(way == WAY_FOSSIL ? "fossil: " : "uart: ") + k.key);
			std::string s = k.bytes;
			WholeCall c = whole_call(way,
						 "send bob" + s + " baker\\r\n"
						 "expect-screen Minutes: (0 to 50)\nwait 0.5\nscreen\n"
						 "send " + s + "5" + s + "0\\r\n"
						 "expect-screen Transfer Successful!\nwait 0.5\nscreen\nsend  \n");
			EXPECT_EQ(c.r.status, 0) << c.r.error;
			EXPECT_EQ(banktest::accounts(c.dat),
				  (std::vector<banktest::Account>{ { "Sam Sysop", 70 }, { "Bob Baker", 300 } }));
			/* each echoed whole, in one piece */
			EXPECT_NE(c.r.line_out.find("bob baker\n\r"), std::string::npos);
			EXPECT_NE(c.r.line_out.find("50\n\r"), std::string::npos);
			ASSERT_EQ(c.vterm.size(), 2u);
			EXPECT_EQ(c.vterm[0], "") << "amount screen";
			EXPECT_EQ(c.vterm[1], "") << "success screen";
		}
}

/* Enter and the rub-out as each client sends them, at both prompts;
 * the NUL of a CR NUL is no key for "Press Any Key" either. */
TEST(CallerKeys, EnterAndRubOutAsClientsSendThem)
{
	const struct {
		const char *name, *amount;
	} cases[] = {
		{ "bob bakerX\\x7f\\r\\x00", "50\\r\\x00" },
		{ "bob bakerXY\\x7f\\x7f\\r\\n", "5\\x7f50\\r\\n" },
		{ "bob baker\\n", "50\\n" },
	};
	for (Way way : { WAY_FOSSIL, WAY_UART })
		for (auto &k : cases) {
			SCOPED_TRACE(std::string(way == WAY_FOSSIL ? "fossil: " : "uart: ") + k.name);
			WholeCall c = whole_call(way,
						 "send nobody\\r\\x00\nexpect-screen Press Any Key\nwait 2\nscreen\n"
						 "send x\nexpect-screen Name:\n"
						 "send " + std::string(k.name) + "\nexpect-screen Minutes: (0 to 50)\n"
						 "send " + k.amount + "\nexpect-screen Transfer Successful!\nsend  \n");
			EXPECT_EQ(c.r.status, 0) << c.r.error;
			ASSERT_EQ(c.r.screens.size(), 1u);
			EXPECT_NE(c.r.screens[0].find("nobody does not have an account."), std::string::npos)
				<< c.r.screens[0];
			EXPECT_EQ(banktest::accounts(c.dat),
				  (std::vector<banktest::Account>{ { "Sam Sysop", 70 }, { "Bob Baker", 300 } }));
		}
}

/* Every clear of the caller's screen sends his cursor home too: the
 * title's first row is row 1 on a terminal that only clears. */
TEST(CallerKeys, ClearScreenHomesTheCursor)
{
	for (Way way : { WAY_FOSSIL, WAY_UART }) {
		WholeCall c = whole_call(way, "wait 0.5\nscreen\nsend \\r\n");
		const std::string &g = c.r.line_out;
		size_t clears = 0;
		for (size_t at = g.find("\x1b[2J"); at != std::string::npos; at = g.find("\x1b[2J", at + 1)) {
			clears++;
			EXPECT_EQ(g.substr(at + 4, 3), "\x1b[H");
		}
		EXPECT_GE(clears, 3u);	/* "Please wait", the title, the exit screen */
		ASSERT_EQ(c.vterm.size(), 1u);
		EXPECT_EQ(c.vterm[0], "") << "title screen";
	}
}

/* ---- door_getch on a remote call ---- */

std::vector<int> keys;

int
keys_entry(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	for (;;)
		keys.push_back(door_getch());
	return 0;
}

sim::Result
keys_call(Way way, const std::string &rate, const std::string &script)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	dir.write("BBS/DOOR.SYS", test::doorsys20("COM2:", rate, "Rick Greer"));
	sim::Scenario sc;
	sc.dir = dir.path();
	/* the door waits for a key by then */
	sc.script = "wait 1\n" + script;
	sc.args = { "door.cfg" };
	sc.machine.fossil = way == WAY_FOSSIL;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	keys.clear();
	return sim::run_entry(sc, keys_entry);
}

constexpr int ESC = 27, SEQ = KEY_SEQUENCE;

/* The keys door_getch returns for what the caller's terminal sent. */
TEST(CallerKeys, WhatEachByteStreamIs)
{
	const struct {
		const char *title;
		const char *rate;
		std::string script;
		std::vector<int> keys;
	} cases[] = {
		{ "an arrow", "38400", "send \\e[A", { SEQ } },
		{ "two in a row", "38400", "send \\e[A\\eOB", { SEQ, SEQ } },
		{ "a lone ESC", "38400", "send \\e\nwait 1\nsend x", { ESC, 'x' } },
		{ "ESC then a letter (Alt-x)", "38400", "send \\ex", { ESC, 'x' } },
		{ "ESC ESC [A", "38400", "send \\e\\e[A", { ESC, SEQ } },
		{ "a byte that breaks the form stays", "38400", "send \\e[1\\rz", { SEQ, 13, 'z' } },
		{ "ESC [ alone (Alt-[)", "38400", "send \\e[\nwait 1\nsend y", { SEQ, 'y' } },
		/* the wait is in the line's terms: twelve characters' time
		 * and two ticks, 10-11 ticks at 300 bit/s, 3-4 at 38400 */
		{ "300 bit/s: split 0.3 s after ESC", "300", "send \\e\nwait 0.3\nsend [A", { SEQ } },
		{ "300 bit/s: split 0.2 s inside", "300", "send \\e[2\nwait 0.2\nsend 4;80R", { SEQ } },
		{ "300 bit/s: 1 s after ESC is two keys", "300", "send \\e\nwait 1\nsend [A", { ESC, '[', 'A' } },
		{ "38400 bit/s: split 0.1 s after ESC", "38400", "send \\e\nwait 0.1\nsend [A", { SEQ } },
		{ "38400 bit/s: 0.3 s after ESC is two keys", "38400", "send \\e\nwait 0.3\nsend [A",
		  { ESC, '[', 'A' } },
		/* Enter and rub-out as each client sends them */
		{ "DEL", "38400", "send a\\x7f", { 'a', 8 } },
		{ "CR NUL", "38400", "send a\\r\\x00b", { 'a', 13, 'b' } },
		{ "CR LF", "38400", "send a\\r\\nb", { 'a', 13, 'b' } },
		{ "a lone LF", "38400", "send a\\nb", { 'a', 13, 'b' } },
		{ "CR and its NUL apart", "38400", "send \\r\nwait 2\nsend \\x00b", { 13, 'b' } },
		{ "CR CR LF", "38400", "send \\r\\r\\n", { 13, 13 } },
		{ "LF LF", "38400", "send \\n\\n", { 13, 13 } },
		{ "a NUL alone stays", "38400", "send \\x00", { 0 } },
	};
	for (Way way : { WAY_FOSSIL, WAY_UART })
		for (auto &c : cases) {
			SCOPED_TRACE(std::string(way == WAY_FOSSIL ? "fossil: " : "uart: ") + c.title);
			sim::Result r = keys_call(way, c.rate, c.script + "\nwait 2\ncarrier off\n");
			EXPECT_EQ(r.status, 0) << r.error;
			EXPECT_EQ(keys, c.keys);
		}
}

/* A key sequence too long for any key ends at its bound: the rest comes
 * as text, and the door is never held by it. */
TEST(CallerKeys, AnEndlessSequenceIsCut)
{
	sim::Result r = keys_call(WAY_UART, "38400", "send \\e[" + std::string(100, '1') + "x\nwait 2\ncarrier off\n");
	EXPECT_EQ(r.status, 0) << r.error;
	ASSERT_FALSE(keys.empty());
	EXPECT_EQ(keys.front(), SEQ);
	EXPECT_EQ(keys.back(), 'x');
	EXPECT_GT(keys.size(), 50u);
	EXPECT_LT(keys.size(), 100u);
}

/* The caller hangs up inside a sequence: the call ends at once, with 0. */
TEST(CallerKeys, CarrierLostMidSequence)
{
	for (Way way : { WAY_FOSSIL, WAY_UART }) {
		SCOPED_TRACE(way == WAY_FOSSIL ? "fossil" : "uart");
		sim::Result r = keys_call(way, "300", "send \\e[2\nwait 0.1\ncarrier off\n");
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_TRUE(keys.empty());
		EXPECT_LT(r.elapsed_us, 1500000u);
	}
}

/* What the caller typed ahead is read as the door's start does it,
 * while a key waits: the LF of a CR LF, or the NUL of a CR NUL, is no
 * key, and the reading ends without waiting for one. */
double loop_end_s;

int
type_ahead_entry(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	sys_sleep(2);
	while (door_key_waiting())
		keys.push_back(door_getch());
	loop_end_s = (double)sim::pc.now() / sim::US_PER_S;
	door_getch();	/* the carrier's end */
	return 0;
}

TEST(CallerKeys, TypeAheadIsReadWithoutWaiting)
{
	const struct {
		const char *sent;
		std::vector<int> keys;
	} cases[] = {
		{ "x\\r\\n", { 'x', 13 } },
		{ "\\r\\x00", { 13 } },
		{ "\\n", { 13 } },
		{ "\\e[A", { SEQ } },
		{ "\\e", { ESC } },
	};
	for (Way way : { WAY_FOSSIL, WAY_UART })
		for (auto &c : cases) {
			SCOPED_TRACE(std::string(way == WAY_FOSSIL ? "fossil: " : "uart: ") + c.sent);
			test::ScratchDir dir;
			dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
			dir.write("BBS/DOOR.SYS", test::doorsys20("COM2:", "38400", "Rick Greer"));
			sim::Scenario sc;
			sc.dir = dir.path();
			sc.script = std::string("wait 1\nsend ") + c.sent + "\nwait 3\ncarrier off\n";
			sc.args = { "door.cfg" };
			sc.machine.fossil = way == WAY_FOSSIL;
			sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
			keys.clear();
			loop_end_s = 0;
			sim::Result r = sim::run_entry(sc, type_ahead_entry);
			EXPECT_EQ(r.status, 0) << r.error;
			EXPECT_EQ(keys, c.keys);
			EXPECT_GE(loop_end_s, 2.0);
			EXPECT_LT(loop_end_s, 2.5);
		}
}

}  // namespace
