/*
 * The transfer dialogue, run whole on the simulated PC: a local logon
 * (the probe answers, so the coloured screens) or a remote caller
 * whose terminal does not answer it (the plain screens), against a
 * bank in the scenario's directory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "../sim/systable.h"
#include "../src/app/app.h"
#include "bank_util.h"

using banktest::Account;
using banktest::accounts;
using banktest::rec;

namespace {

// Three accounts whose balances the expected numbers rest on: the caller Bob Smith has 100, the
// usual destination Ann Lee 250 and Cy Young 5. Changing one shifts the prompts and results in
// nearly all the tests below.
const std::string kBank = rec("Bob Smith", 100) + rec("Ann Lee", 250) + rec("Cy Young", 5);

std::string
hcfg(const std::string &line6)
{
	// The five lines before it are filler that keeps the limit in sixth place; adding or dropping
	// one would make another line the limit.
	return "Hourstore\r\n2\r\n3\r\n4\r\n5\r\n" + line6 + "\r\n";
}

/* DOOR.SYS of a remote caller on COM2 at 19200 bit/s. */
std::string
doorsys(const std::string &name)
{
	// The caller's name is the tenth line. The array holds name.c_str() without copying it, which
	// is fine because name outlives the loop. The last line, GR, does not bring the coloured
	// screens: PlainScreensScroll runs with it and still expects plain ones.
	const char *lines[20] = { "COM2:", "19200", "8", "1", "N", "Y", "Y", "Y", "Y", name.c_str(),
				  "Here", "555", "555", "PW", "10", "1", "01-01-26", "6000", "100", "GR" };
	std::string s;
	for (const char *l : lines)
		s += std::string(l) + "\r\n";
	return s;
}

/* The screen at every 3-second pause: the exit screen, the error. */
std::vector<std::string> g_pauses;

// Stands in for the simulator's sleep. The dump is taken before the sleep, while the text is still
// up, and without attribute lines, so code reading g_pauses must call row_of with attrs_too false.
void
capture_pause(uint16_t seconds)
{
	if (seconds == 3)
		g_pauses.push_back(sim::screen_dump(false));
	// The call goes to the default table, not to sys_table, whose sleep now points at this very
	// function and would recurse without end.
	sim::sys_table_default.sleep(seconds);
}

// The entry handed to run_entry: it puts the sleep hook in place just before the program starts,
// so pauses are recorded from the door's first action on.
int
door_entry(int argc, char **argv)
{
	sim::sys_table.sleep = capture_pause;
	return app_main(argc, argv);
}

// What a test examines after a run: the simulator's result with its screens, the bank's bytes read
// back at the end, and the dumps taken at the 3-second pauses.
struct DoorRun {
	sim::Result r;
	std::string dat;
	std::vector<std::string> pauses;
};

// One scenario. The defaults are a local Bob Smith with 100 minutes and a limit of 300, with
// nobody else holding the bank; a test changes just the fields it is about.
struct Bank {
	std::string bank = kBank;	/* "" with no_bank: no file */
	bool no_bank = false;
	std::string hourstor_cfg = hcfg("300");	/* "" = none */
	bool plain = false;		/* a remote caller without ANSI */
	// A plain caller gets this name through DOOR.SYS; a local one has it typed by the script's
	// first step.
	std::string user = "Bob Smith";
	bool held = false;		/* another node keeps HOURSTOR.DAT the whole time */
	bool fossil = false;		/* the plain caller's line through a FOSSIL driver */
	bool held_from_screen = false;	/* another node takes HOURSTOR.DAT at the first screen step */
};

// Builds the scenario's files, runs the whole door on the given steps and collects the outcome.
// The steps start after logon, since the local name entry is put in front of them here.
DoorRun
dialogue(const Bank &s, const std::string &steps)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config("GAP", "C:\\BBS", "0", ""));
	if (!s.no_bank)
		dir.write("HOURSTOR.DAT", s.bank);
	if (!s.hourstor_cfg.empty())
		dir.write("HOURSTOR.CFG", s.hourstor_cfg);
	std::vector<std::string> args = { "DOOR.CFG" };
	std::string script;
	if (s.plain) {
		dir.write("BBS/DOOR.SYS", doorsys(s.user));
	} else {
		args.push_back("LOCAL");
		// The doubled backslash leaves \r for the script to read as Enter, while the real newline
		// ends the step. The steps in the tests are written the same way.
		script = "key " + s.user + "\\r\n";
	}
	script += steps;
	sim::Scenario sc;
	// A fixed start time keeps runs alike whatever the host's clock says.
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.script = script;
	sc.args = args;
	// With attributes on, a dump has a second line of colours under each text row, the layout
	// row_of expects by default.
	sc.attrs = true;
	sc.machine.fossil = s.fossil;
	// The pauses gather in a global, so a test that calls this in a loop would otherwise count
	// those of earlier runs too.
	g_pauses.clear();
	DoorRun run;
	std::unique_ptr<banktest::Holder> hold;
	if (s.held)
		hold = std::make_unique<banktest::Holder>(dir.path() + "/HOURSTOR.DAT");
	// The bank is free at start-up here and taken at the first screen step, so the caller's own
	// account is found and the later search for the destination meets the lock. The lambda refers
	// to hold and dir, which both live until after run_entry returns.
	if (s.held_from_screen)
		sc.at_screen = [&] {
			// The hook may run again at a later screen step; the first holder is then kept.
			if (!hold)
				hold = std::make_unique<banktest::Holder>(dir.path() + "/HOURSTOR.DAT");
		};
	run.r = sim::run_entry(sc, door_entry);
	// The other node lets go before the bank is read back; left alone, the holder would last until
	// this function returns.
	hold.reset();
	run.dat = dir.read("HOURSTOR.DAT");
	run.pauses = g_pauses;
	return run;
}

/* Row `row` (1-25) of a dump, UTF-8, and its attribute line. */
std::string
row_of(const std::string &dump, int row, bool attrs_too = true, std::string *attrs = nullptr)
{
	// Skips the heading, then reads line by line up to the wanted row. With attributes, row 3 is
	// the sixth line after the heading's end less one: text lines come 1st, 3rd and 5th, and the
	// colours of row 3 come 6th.
	std::istringstream in(dump);
	std::string line, a;
	std::getline(in, line);	/* --- screen --- */
	for (int i = 1; i <= row; i++) {
		std::getline(in, line);
		// attrs_too must match how the dump was made. Left true for a dump without colours, it
		// would swallow every second text row and return the wrong one.
		if (attrs_too)
			std::getline(in, a);
	}
	if (attrs)
		*attrs = a;
	return line;
}

/* Column (1-based) of text in a UTF-8 row, 0 when absent. */
int
col_of(const std::string &row, const std::string &text)
{
	// find gives a byte offset, but a block character takes three bytes in UTF-8. Counting just
	// the bytes that are not continuation bytes (10xxxxxx) gives columns: 21 blanks and 29 blocks
	// are 108 bytes, yet the text after them is at column 51.
	size_t at = row.find(text);
	if (at == std::string::npos)
		return 0;
	int col = 1;
	for (size_t i = 0; i < at; i++)
		col += ((unsigned char)row[i] & 0xC0) != 0x80;
	return col;
}

// The attribute line has two hex digits per cell, so column 53 is read from offset 104. Columns
// count from 1.
int
attr_at(const std::string &dump, int row, int col)
{
	std::string a;
	row_of(dump, row, true, &a);
	return std::stoi(a.substr((col - 1) * 2, 2), nullptr, 16);
}

/* Text at (col, row) with attribute attr in a dump taken with attrs. */
void
expect_at(const std::string &dump, int col, int row, const std::string &text, int attr, const std::string &what)
{
	// The search takes the first match, so a text that also occurs further left in its row fails
	// here. The colour is that of the first character alone, which is why a row of mixed colours
	// needs extra attr_at checks.
	std::string r = row_of(dump, row);
	EXPECT_EQ(col_of(r, text), col) << what << ": '" << text << "' in row " << row << ": " << r;
	// A negative attr leaves the colour out. A text found elsewhere or not at all has already
	// failed, and its colour would tell nothing more.
	if (attr >= 0 && col_of(r, text) == col) {
		EXPECT_EQ(attr_at(dump, row, col), attr) << what << ": colour of '" << text << "'";
	}
}

// Brings a run to the name prompt; what a test appends begins with the caller choosing a
// destination.
const std::string kToTitle = "expect-screen Name:\nwait 1\n";

TEST(Dialogue, AnsiScreensTextsPositionsAndColours)
{
	// Three snapshots, in the order of the checks below: the title with its name prompt, the
	// amount prompt once Ann Lee is found, and the finished transfer of 30 minutes.
	DoorRun run = dialogue(Bank(), kToTitle + "screen\nkey Ann Lee\\r\nexpect-screen Minutes:\nwait 1\nscreen\n"
					      "key 30\\r\nexpect-screen Press [SPACE]\nwait 1\nscreen\nkey  \n");
	ASSERT_EQ(run.r.error, "");
	// A fatal check, since indexing a missing screen would be undefined. The same guard precedes
	// the other uses of screens and pauses.
	ASSERT_EQ(run.r.screens.size(), 3u);
	const std::string &title = run.r.screens[0];
	std::string box = "\u2588";
	std::string shade = "\u2593";
	std::string full, dark;
	for (int i = 0; i < 28; i++)
		full += box, dark += shade;
	// The top edge is 28 full blocks from column 22 and one shade at 50; two blanks follow, so the
	// right-hand text begins at 53. The call checks the block's colour, the next line that of the
	// text.
	expect_at(title, 22, 2, full + shade + "  Minutecourier has been", 0x0B, "box top");
	EXPECT_EQ(attr_at(title, 2, 53), 0x03) << "right-hand text in cyan";
	expect_at(title, 22, 3, box + box, 0x0B, "row 3");
	expect_at(title, 49, 3, shade + shade + "  designed to allow", 0x0B, "row 3 edge");
	expect_at(title, 22, 4, box + box + "  Minutecourier ver 1.0  " + shade + shade + "  ZEK Hourstore users", 0x0B,
		  "title row");
	EXPECT_EQ(attr_at(title, 4, 26), 0x0B) << "the title in light cyan";
	EXPECT_EQ(attr_at(title, 5, 26), 0x03) << "row 5 text in cyan";
	EXPECT_EQ(attr_at(title, 5, 49), 0x0B) << "row 5 edge";
	expect_at(title, 53, 5, "to transfer time from", 0x03, "row 5");
	expect_at(title, 53, 6, "their OWN Hourstore", 0x03, "row 6");
	expect_at(title, 53, 7, "account to another user's", 0x03, "row 7");
	expect_at(title, 22, 8, box + dark + "  Hourstore account!", 0x0B, "box bottom");
	expect_at(title, 53, 10, "Hourstore Balance", 0x03, "balance label");
	expect_at(title, 53, 11, "100 mins", 0x0B, "balance");
	expect_at(title, 17, 22, "Enter the name of the user to transfer time to", 0x0B, "prompt 22");
	expect_at(title, 27, 23, "or press [ENTER] to cancel.", 0x0B, "prompt 23");
	expect_at(title, 10, 14, "Name: ", 0x03, "name prompt");

	const std::string &amount = run.r.screens[1];
	expect_at(amount, 10, 14, "Name: Ann Lee", 0x03, "typed name echoed in cyan");
	expect_at(amount, 17, 22, " Enter the amount of minutes that you wish to ", 0x0B, "amount 22");
	expect_at(amount, 26, 23, "transfer from your Hourstore", 0x0B, "amount 23");
	expect_at(amount, 53, 13, "Maximum Balance", 0x03, "max label");
	expect_at(amount, 53, 14, "300 mins", 0x0B, "max");
	expect_at(amount, 53, 16, "Destination Balance", 0x03, "dest label");
	expect_at(amount, 53, 17, "250 mins", 0x0B, "dest");
	// The upper bound is the smaller of Bob's 100 and the room left at the destination, 300 - 250
	// = 50.
	expect_at(amount, 7, 15, "Minutes: (0 to 50) ", 0x03, "amount prompt");

	const std::string &done = run.r.screens[2];
	expect_at(done, 7, 15, "Minutes: (0 to 50) 30", 0x03, "amount typed at row 15");
	// The blanks after "mins" are part of the check: remains of the earlier, longer balance text
	// would make it fail.
	expect_at(done, 53, 11, "70  mins     ", 0x0B, "new own balance");
	expect_at(done, 53, 17, "280  mins", 0x0B, "new destination balance");
	// Padded to 46 characters, as wide as the prompt it replaces at the same column, so nothing of
	// that prompt may remain. The next row does the same with 28.
	expect_at(done, 17, 22, "             Transfer Successful!             ", 0x0B, "success 22");
	expect_at(done, 26, 23, "       Press [SPACE]        ", 0x0B, "success 23");

	EXPECT_EQ(run.r.status, 0);
	EXPECT_EQ(accounts(run.dat), (std::vector<Account>{ { "Bob Smith", 70 }, { "Ann Lee", 280 }, { "Cy Young", 5 } }));
	// An unchanged size shows that the two records were rewritten in place and none was appended.
	EXPECT_EQ(run.dat.size(), kBank.size());
}

TEST(Dialogue, ExitScreenNamesTheBbsAndSysop)
{
	// Cancelling with an empty name is the shortest way to the exit screen, which must account for
	// the run's one 3-second pause.
	DoorRun run = dialogue(Bank(), kToTitle + "key \\r\nexpect-screen Press [SPACE]\nkey  \n");
	ASSERT_EQ(run.pauses.size(), 1u);
	const std::string &exit = run.pauses[0];
	EXPECT_EQ(row_of(exit, 3, false).substr(0, 45), "Minutecourier version 1.0 for Hourstore users");
	EXPECT_EQ(row_of(exit, 5, false).substr(0, 27), "Returning to : The Test BBS");
	EXPECT_EQ(row_of(exit, 6, false).substr(0, 24), "       Sysop : Sam Sysop");
	EXPECT_EQ(run.r.status, 0);
}

/* What the caller types at the name prompt and after: each ends with
 * the cancel message and leaves the bank as it was. */
TEST(Dialogue, CancelledChangesNothing)
{
	// Rows with two values take the default limit of 300 and so a maximum of 50; an empty one
	// means no HOURSTOR.CFG and the whole 100. Some amounts probe 16-bit wrapping: 65586 is 65536
	// + 50 and would pass as 50. With limits of 250 and 200 the room is 0, never negative. The
	// caller's own name still gets the amount prompt, and the transfer is refused after it.
	struct {
		const char *what;
		std::string steps;
		std::string hourstor_cfg = hcfg("300");
	} cases[] = {
		{ "empty name", "key \\r\n" },
		{ "blank first", "key  Ann Lee\\r\n" },
		{ "bang first", "key !Ann Lee\\r\n" },
		{ "amount 0", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey 0\\r\n" },
		{ "negative", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey -5\\r\n" },
		{ "one above", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey 51\\r\n" },
		{ "letters", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey abc\\r\n" },
		{ "32768", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey 32768\\r\n" },
		{ "65586 is not 50", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey 65586\\r\n" },
		{ "empty amount", "key Ann Lee\\r\nexpect-screen (0 to 50)\nkey \\r\n" },
		{ "destination at the maximum", "key Ann Lee\\r\nexpect-screen (0 to 0)\nkey 1\\r\n", hcfg("250") },
		{ "above the maximum", "key Ann Lee\\r\nexpect-screen (0 to 0)\nkey 1\\r\n", hcfg("200") },
		{ "no limit, one above the balance", "key Ann Lee\\r\nexpect-screen (0 to 100)\nkey 101\\r\n", "" },
		{ "oneself", "key BOB smith\\r\nexpect-screen (0 to \nkey 10\\r\n", "" },
	};
	for (auto &c : cases) {
		Bank s;
		s.hourstor_cfg = c.hourstor_cfg;
		DoorRun run = dialogue(s, kToTitle + c.steps + "expect-screen Transaction Cancelled!\nwait 1\nscreen\nkey  \n");
		EXPECT_EQ(run.r.error, "") << c.what;
		EXPECT_EQ(run.r.status, 0) << c.what;
		// The whole file is compared byte for byte, so even a rewrite that left the balances alone
		// but touched other bytes would show.
		EXPECT_EQ(run.dat, kBank) << c.what;
		ASSERT_GE(run.r.screens.size(), 1u) << c.what;
		const std::string &d = run.r.screens[0];
		expect_at(d, 17, 22, "            Transaction Cancelled!            ", 0x0B, c.what);
		expect_at(d, 26, 23, "       Press [SPACE]        ", 0x0B, c.what);
		EXPECT_EQ(run.pauses.size(), 1u) << c.what << ": the exit screen after the space bar";
	}
}

TEST(Dialogue, LimitRuleAndSuccess)
{
	// The maximum is the smaller of the caller's balance and the destination's room. A missing,
	// zero or negative limit leaves the 16-bit ceiling: 32767 - 32000 = 767, although the caller
	// has 1000. Most rows move the maximum itself, to show that the bound is included; " +7" shows
	// that a leading blank and a plus sign are accepted.
	struct {
		const char *what;
		std::string bank;
		std::string hourstor_cfg;
		const char *prompt;
		const char *amount;
		std::vector<Account> after;
	} cases[] = {
		{ "300/250/100", kBank, hcfg("300"), "(0 to 50)", "50",
		  { { "Bob Smith", 50 }, { "Ann Lee", 300 }, { "Cy Young", 5 } } },
		{ "own balance 20", rec("Bob Smith", 20) + rec("Ann Lee", 250), hcfg("300"), "(0 to 20)", "20",
		  { { "Bob Smith", 0 }, { "Ann Lee", 270 } } },
		{ "no limit: the whole balance", kBank, "", "(0 to 100)", "100",
		  { { "Bob Smith", 0 }, { "Ann Lee", 350 }, { "Cy Young", 5 } } },
		{ "limit 0", kBank, hcfg("0"), "(0 to 100)", " +7",
		  { { "Bob Smith", 93 }, { "Ann Lee", 257 }, { "Cy Young", 5 } } },
		{ "negative limit", kBank, hcfg("-1"), "(0 to 100)", "1",
		  { { "Bob Smith", 99 }, { "Ann Lee", 251 }, { "Cy Young", 5 } } },
		{ "no limit stops at 16 bits", rec("Bob Smith", 1000) + rec("Ann Lee", 32000), "", "(0 to 767)", "767",
		  { { "Bob Smith", 233 }, { "Ann Lee", 32767 } } },
	};
	for (auto &c : cases) {
		Bank s;
		s.bank = c.bank;
		s.hourstor_cfg = c.hourstor_cfg;
		// The destination is typed in another case than its record has. The accounts compared
		// below keep the stored spelling, so matching ignores case and does not rewrite the name.
		DoorRun run = dialogue(s, kToTitle + "key ann LEE\\r\nexpect-screen " + c.prompt + "\nkey " + c.amount +
					      "\\r\nexpect-screen Transfer Successful!\nkey  \n");
		EXPECT_EQ(run.r.error, "") << c.what;
		EXPECT_EQ(accounts(run.dat), c.after) << c.what;
		EXPECT_EQ(run.dat.size(), c.bank.size()) << c.what;
	}
}

TEST(Dialogue, NoAccountThenAFoundOne)
{
	// An unknown name does not end the dialogue: after any key the door asks again, and the second
	// try moves 5 minutes from Bob Smith to Cy Young.
	DoorRun run = dialogue(Bank(), kToTitle +
					    "key Nobody Here\\r\nexpect-screen Nobody Here does not have an account.\n"
					    "wait 1\nscreen\nkey x\nexpect-screen Name:\nwait 1\nscreen\n"
					    "key Cy Young\\r\nexpect-screen (0 to 100)\nkey 5\\r\n"
					    "expect-screen Transfer Successful!\nkey  \n");
	ASSERT_EQ(run.r.error, "");
	ASSERT_GE(run.r.screens.size(), 2u);
	const std::string &none = run.r.screens[0];
	/* 37 characters, centred on column 40 */
	expect_at(none, 22, 22, "Nobody Here does not have an account.", 0x0C, "no account");
	expect_at(none, 34, 23, "Press Any Key", 0x0B, "any key");
	// The prompt began at column 17 and the message begins at 22, so without a wipe the prompt's
	// first five characters would still stand here.
	EXPECT_EQ(row_of(none, 22).substr(0, 20), std::string(20, ' ')) << "the prompt wiped";
	const std::string &again = run.r.screens[1];
	expect_at(again, 53, 11, "100 mins", 0x0B, "balance unchanged");
	expect_at(again, 10, 14, "Name: ", 0x03, "asked again");
	EXPECT_EQ(accounts(run.dat), (std::vector<Account>{ { "Bob Smith", 95 }, { "Ann Lee", 250 }, { "Cy Young", 10 } }));
}

TEST(Dialogue, TypedNameIsDataNotAFormat)
{
	// Passed to a printf-style function as the format, these characters would print stray values,
	// and %n would write to memory. The screen must show them as typed; with 34 characters the
	// centred message starts at column 23.
	DoorRun run = dialogue(Bank(), kToTitle + "key %s%d%n%x\\r\nexpect-screen does not have an account.\n"
					    "wait 1\nscreen\nkey x\nexpect-screen Name:\nkey \\r\n"
					    "expect-screen Transaction Cancelled!\nkey  \n");
	ASSERT_EQ(run.r.error, "");
	ASSERT_GE(run.r.screens.size(), 1u);
	expect_at(run.r.screens[0], 23, 22, "%s%d%n%x does not have an account.", 0x0C, "as typed");
	EXPECT_EQ(run.dat, kBank);
}

TEST(Dialogue, NewCallerRecordAtTheLastWholeRecord)
{
	// The bank is k whole records followed by ten stray bytes. The caller's new record must begin
	// where the whole ones end, overwriting the stray bytes; appended at the end of the file, it
	// would be out of step with the record size.
	for (int k : { 0, 1, 3 }) {
		Bank s;
		s.user = "Dee New";
		s.bank.clear();
		for (int i = 0; i < k; i++)
			s.bank += rec("User " + std::to_string(i), 10);
		std::string head = s.bank;
		s.bank += std::string(10, '\x7F');
		DoorRun run = dialogue(s, kToTitle + "screen\nkey \\r\nexpect-screen Press [SPACE]\nkey  \n");
		EXPECT_EQ(run.r.error, "") << k;
		EXPECT_EQ(run.dat, head + rec("Dee New", 0)) << k;
		ASSERT_GE(run.r.screens.size(), 1u);
		expect_at(run.r.screens[0], 53, 11, "0 mins", 0x0B, "a new account shows 0");
	}
	// Without a bank the file is created with the caller's record at 0 minutes. The search for Ann
	// Lee must not add one for her.
	Bank s;
	s.no_bank = true;
	DoorRun run = dialogue(s, kToTitle + "key Ann Lee\\r\nexpect-screen does not have an account.\nkey x\n"
					 "expect-screen Name:\nkey \\r\nexpect-screen Press [SPACE]\nkey  \n");
	EXPECT_EQ(run.r.error, "");
	EXPECT_EQ(run.dat, rec("Bob Smith", 0));
}

TEST(Dialogue, PlainScreensScroll)
{
	Bank s;
	s.plain = true;
	// The snapshots are the title, the failed search and the finished transfer. No step clears the
	// scrolled text on purpose, so the later checks look for text rather than fixed rows.
	DoorRun run = dialogue(s, kToTitle + "screen\nkey Nobody\\r\nexpect-screen Press Any Key\nwait 1\nscreen\n"
					 "key x\nexpect-screen Name:\nwait 1\nkey Ann Lee\\r\nexpect-screen Minutes:\nwait 1\n"
					 "key 25\\r\nexpect-screen Press [SPACE]\nwait 1\nscreen\nkey  \n");
	ASSERT_EQ(run.r.error, "");
	ASSERT_EQ(run.r.screens.size(), 3u);
	const std::string &title = run.r.screens[0];
	std::string full, dark;
	for (int i = 0; i < 28; i++)
		full += "\u2588", dark += "\u2593";
	/* a form feed clears; a line break; the box starts with one more */
	EXPECT_EQ(row_of(title, 1).find_first_not_of(' '), std::string::npos);
	EXPECT_EQ(row_of(title, 2).find_first_not_of(' '), std::string::npos);
	// The whole row is compared: 21 blanks, 29 block characters, 24 of text and 6 blanks make 80
	// columns.
	EXPECT_EQ(row_of(title, 3), std::string(21, ' ') + full + "\u2593  Minutecourier has been" + std::string(6, ' '));
	// substr counts bytes: the two pairs of block characters take 6 each, so 21 + 6 + 25 + 6 + 2
	// covers 56 bytes past the margin's first four and ends just before the text.
	EXPECT_EQ(row_of(title, 4).substr(0, 21 + 6 + 25 + 6 + 2),
		  std::string(21, ' ') + "\u2588\u2588" + std::string(25, ' ') + "\u2593\u2593  ");
	EXPECT_EQ(col_of(row_of(title, 5), "  Minutecourier ver 1.0  "), 24);
	EXPECT_EQ(row_of(title, 9).substr(0, 21), std::string(21, ' '));
	EXPECT_EQ(col_of(row_of(title, 9), "Hourstore account!"), 53);
	EXPECT_EQ(row_of(title, 13).substr(0, 51), "Send some of your banked minutes to another caller.");
	EXPECT_EQ(row_of(title, 15).substr(0, 40), "Your Hourstore Balance is : 100 minutes.");
	EXPECT_EQ(row_of(title, 17).substr(0, 46), "Enter the name of the user to transfer time to");
	EXPECT_EQ(row_of(title, 18).substr(0, 27), "or press [ENTER] to cancel.");
	EXPECT_EQ(row_of(title, 20).substr(0, 6), "Name: ");
	EXPECT_EQ(attr_at(title, 20, 1), 0x07) << "no colour without ANSI";

	/* the positioned texts run together after the name */
	const std::string &none = run.r.screens[1];
	// Rows are joined without a break because the message wraps from one to the next.
	std::string all;
	for (int r = 1; r <= 23; r++)
		all += row_of(none, r);
	// The name fills 12 of 80 columns, and 68 blanks finish the row. Then come the 46 and 28
	// blanks that wipe the two prompt rows on the ANSI screen; with no positioning they are simply
	// printed ahead of the message.
	std::string want = "Name: Nobody" + std::string(68, ' ') + std::string(46 + 28, ' ') +
			   "Nobody does not have an account.Press Any Key";
	EXPECT_NE(all.find(want), std::string::npos) << all;

	const std::string &done = run.r.screens[2];
	// Here a newline follows each row, so the search for "\nPress [SPACE]" also proves that this
	// text starts a row.
	std::string text;
	for (int r = 1; r <= 23; r++)
		text += row_of(done, r) + "\n";
	std::string amount_part = "User Found!  Enter the amount of minutes that you";
	EXPECT_NE(text.find(amount_part), std::string::npos) << text;
	EXPECT_NE(text.find("wish to tranfer from your Hourstore."), std::string::npos) << text;
	EXPECT_NE(text.find("Minutes: (0 to 50) 25"), std::string::npos) << text;
	EXPECT_NE(text.find("The transfer was successful!"), std::string::npos) << text;
	EXPECT_NE(text.find("\nPress [SPACE]"), std::string::npos) << text;
	EXPECT_EQ(accounts(run.dat), (std::vector<Account>{ { "Bob Smith", 75 }, { "Ann Lee", 275 }, { "Cy Young", 5 } }));
	ASSERT_EQ(run.pauses.size(), 1u);
	EXPECT_EQ(row_of(run.pauses[0], 5, false).substr(0, 27), "Returning to : The Test BBS");
}

/* The bank cannot be had, from the start (the caller's account) or
 * only from the destination's search on: the error, then the exit
 * screen, exit status 1, the file as it was; never "no account". */
TEST(Dialogue, BankHeldPastTheBound)
{
	for (bool from_search : { false, true }) {
		Bank s;
		s.held = !from_search;
		s.held_from_screen = from_search;
		// The screen step is what makes the other node take the bank, so it has to come before the
		// name is entered. The long wait gives the door simulated time to give up by itself.
		DoorRun run = dialogue(s, from_search ? kToTitle + "screen\nkey Ann Lee\\r\nwait 3600\n" : "wait 3600\n");
		EXPECT_EQ(run.r.error, "") << from_search;
		EXPECT_EQ(run.r.status, 1) << from_search;
		EXPECT_EQ(run.dat, kBank) << from_search;
		// Two pauses in a fixed order: the file error first, then the exit screen.
		ASSERT_EQ(run.pauses.size(), 2u) << from_search;
		EXPECT_EQ(row_of(run.pauses[0], 1, false).substr(0, 31), "File Access Error: HOURSTOR.DAT") << from_search;
		EXPECT_EQ(row_of(run.pauses[1], 5, false).substr(0, 27), "Returning to : The Test BBS") << from_search;
		for (auto &p : run.pauses)
			EXPECT_EQ(p.find("does not have an account"), std::string::npos) << p;
	}
}

TEST(Dialogue, SpaceBarOnly)
{
	// Letters, Enter and a function key must all leave the door waiting. The snapshot after 5
	// seconds still has the prompt, and the space bar then leads to the one exit pause.
	DoorRun run = dialogue(Bank(), kToTitle + "key \\r\nexpect-screen Press [SPACE]\nkey xq\\r{F1}\nwait 5\nscreen\nkey  \n");
	ASSERT_EQ(run.r.error, "");
	ASSERT_GE(run.r.screens.size(), 1u);
	EXPECT_EQ(run.pauses.size(), 1u);
	expect_at(run.r.screens[0], 26, 23, "       Press [SPACE]        ", 0x0B, "still waiting");
}

/* What a terminal shows of `bytes` echoed on one line: BS steps back,
 * everything else is written at the cursor; trailing blanks dropped. */
std::string
echo_shown(const std::string &bytes)
{
	// For example "12", BS, blank, BS: the blank overwrites the 2, the cursor ends at column 1,
	// and the trimmed result is "1".
	std::string s;
	size_t at = 0;
	for (char c : bytes) {
		if (c == '\0')
			continue;	/* a terminal shows nothing for it */
		if (c == '\b') {
			if (at > 0)
				at--;
			continue;
		}
		if (at == s.size())
			s += c;
		else
			s[at] = c;
		at++;
	}
	// For a line of blanks find_last_not_of returns npos, and adding 1 wraps it to 0, which gives
	// an empty string.
	return s.substr(0, s.find_last_not_of(' ') + 1);
}

/* A telnet caller's Enter is CR NUL: the NUL is the first key at the
 * next prompt. A NUL adds nothing to the line, so backspace takes off
 * what both screens show, and the amount moved is the amount shown. */
TEST(Dialogue, ReceivedNulAddsNothingToTheLine)
{
	// An escape takes two hex digits, so \x001 is a NUL and then the digit 1. In the last row the
	// digits sent are 0000, 0002, 5 and 7: nine fill the line as 000000025, the 7 finds no room,
	// and 25 minutes move.
	const struct {
		const char *what;
		const char *amount;	/* as sent, after "Ann Lee\r\0" */
		const char *shown;
		int16_t moved;
	} cases[] = {
		{ "NUL from the Enter before", "12\\b\\r", "1", 1 },
		{ "NULs before, between, after", "\\x001\\x002\\x00\\b\\x00\\r", "1", 1 },
		{ "two NULs then backspace", "3\\x00\\x00\\b4\\r", "4", 4 },
		/* 9 characters fill the line; the NULs take no place in it */
		{ "full line", "\\x000000\\x000002\\x005\\x007\\r", "000000025", 25 },
	};
	for (auto &c : cases) {
		Bank s;
		s.plain = true;
		s.fossil = true;
		// send puts raw bytes on the caller's line, which key would not show. The NUL after the
		// name's Enter is thus still waiting when the amount prompt opens.
		DoorRun run = dialogue(s, kToTitle + "send Ann Lee\\r\\x00\nexpect-screen Minutes:\nwait 1\nsend " +
						  c.amount + "\nexpect-screen Press [SPACE]\nwait 1\nscreen\nsend  \n");
		EXPECT_EQ(run.r.error, "") << c.what;
		ASSERT_EQ(run.r.screens.size(), 1u) << c.what;
		std::string local;
		for (int r = 1; r <= 23; r++)
			local += row_of(run.r.screens[0], r) + "\n";
		std::string prompt = "Minutes: (0 to 50) ";
		size_t at = local.find(prompt);
		ASSERT_NE(at, std::string::npos) << c.what << "\n" << local;
		std::string typed = local.substr(at + prompt.size());
		typed = typed.substr(0, typed.find('\n'));
		EXPECT_EQ(typed.substr(0, typed.find_last_not_of(' ') + 1), c.shown) << c.what << ": local screen";
		const std::string &line = run.r.line_out;
		// The last occurrence is taken, so what follows is the echo of the amount.
		size_t from = line.rfind(prompt);
		ASSERT_NE(from, std::string::npos) << c.what;
		from += prompt.size();
		// With no newline after the prompt, find returns npos and the huge length is cut by substr
		// to the end of the string.
		std::string echo = line.substr(from, line.find('\n', from) - from);
		EXPECT_EQ(echo_shown(echo), c.shown) << c.what << ": caller's screen";
		// The casts are required: the sums are int, and a braced initialiser does not allow
		// narrowing to int16_t.
		EXPECT_EQ(accounts(run.dat), (std::vector<Account>{ { "Bob Smith", (int16_t)(100 - c.moved) },
								     { "Ann Lee", (int16_t)(250 + c.moved) },
								     { "Cy Young", 5 } }))
			<< c.what;
	}
}

/* Line 7 is the bank's directory: a whole line of 255 characters is
 * used as it stands, with the backslash added when it lacks one; a
 * longer one, which the reader would cut, stops the door at start-up
 * before anything is shown or opened. */
TEST(Dialogue, BankDirectoryAtItsLongest)
{
	// The lengths include "C:\\", three characters: 3 + 251 + 1 and 3 + 252 both make 255, while 3
	// + 252 + 1 is one too many. disk_dir is the same directory as seen in the scratch directory,
	// without the drive.
	const struct {
		const char *what;
		std::string line7;
		std::string disk_dir;	/* "" = refused */
	} cases[] = {
		{ "255 with the backslash", "C:\\" + std::string(251, 'D') + "\\", std::string(251, 'D') },
		{ "255, backslash added", "C:\\" + std::string(252, 'D'), std::string(252, 'D') },
		{ "256", "C:\\" + std::string(252, 'D') + "\\", "" },
		{ "300 then a comment", "C:\\" + std::string(297, 'D') + " ; bank", "" },
	};
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config("GAP", "C:\\BBS", "0", c.line7));
		// For a refused line the bank is placed where the first 255 characters would point, "C:\\"
		// and 252 letters. A door that went on with the cut line would find it there, and the
		// checks would notice.
		std::string bank_dir = c.disk_dir.empty() ? std::string(252, 'D') : c.disk_dir;
		dir.write(bank_dir + "/HOURSTOR.DAT", kBank);
		dir.write(bank_dir + "/HOURSTOR.CFG", hcfg("300"));
		std::string script = "key Bob Smith\\r\nexpect-screen Name:\nkey ann lee\\r\nexpect-screen (0 to 50)\n"
				     "key 20\\r\nexpect-screen Transfer Successful!\nkey  \n";
		sim::Result r = test::run(dir, c.disk_dir.empty() ? "" : script, { "DOOR.CFG", "LOCAL" });
		if (c.disk_dir.empty()) {
			EXPECT_EQ(r.status, 1) << c.what;
			EXPECT_EQ(r.console, "\xFE ERROR: Line 7 of DOOR.CFG is too long for a directory!\a\a\n") << c.what;
			EXPECT_EQ(r.count.mode_sets, 0u) << c.what << ": the screen never taken";
			EXPECT_EQ(dir.read(bank_dir + "/HOURSTOR.DAT"), kBank) << c.what;
		} else {
			EXPECT_EQ(r.error, "") << c.what;
			EXPECT_EQ(r.status, 0) << c.what;
			EXPECT_EQ(accounts(dir.read(bank_dir + "/HOURSTOR.DAT")),
				  (std::vector<Account>{ { "Bob Smith", 80 }, { "Ann Lee", 270 }, { "Cy Young", 5 } }))
				<< c.what;
		}
	}
}

/* A caller below 0 is offered his own balance as the most he may move,
 * as the rule has it, and every amount is refused. */
TEST(Dialogue, NegativeBalanceIsTheMaximumShown)
{
	// The caller's -5 is below the room of 50, or below the 16-bit room when there is no limit,
	// and so becomes the maximum. A destination already at its limit gives 0 instead, although -5
	// is smaller: the lack of room is decided first.
	const struct {
		const char *what;
		std::string hourstor_cfg;
		const char *prompt;
	} cases[] = {
		{ "limit 300", hcfg("300"), "Minutes: (0 to -5) " },
		{ "no limit", "", "Minutes: (0 to -5) " },
		{ "destination at the limit", hcfg("250"), "Minutes: (0 to 0) " },
	};
	for (auto &c : cases) {
		Bank s;
		s.bank = rec("Bob Smith", -5) + rec("Ann Lee", 250);
		s.hourstor_cfg = c.hourstor_cfg;
		// The amount typed is -5, the very maximum shown in the first two rows, and it is still
		// refused because it is negative.
		DoorRun run = dialogue(s, kToTitle + "key Ann Lee\\r\nexpect-screen Minutes:\nwait 1\nscreen\nkey -5\\r\n"
						  "expect-screen Transaction Cancelled!\nkey  \n");
		EXPECT_EQ(run.r.error, "") << c.what;
		ASSERT_EQ(run.r.screens.size(), 1u) << c.what;
		expect_at(run.r.screens[0], 7, 15, c.prompt, 0x03, c.what);
		EXPECT_EQ(run.dat, s.bank) << c.what;
	}
}

}  // namespace
