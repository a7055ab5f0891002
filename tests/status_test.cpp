/*
 * The sysop's status line: rows 24 and 25, column by column.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "../src/door/status.h"
#include "input_scenario.h"

namespace {

using door_test::Call;
using door_test::layout;
using door_test::seen;

/* A call started five minutes before the clock's 12:00:00. */
void
five_minutes_in()
{
	door_ctx.start_hour = 11;
	door_ctx.start_minute = 55;
	door_ctx.start_second = 0;
}

// Must be called from a Call's body, while the status line is still on the screen; the exit
// handlers clear it. Row 24 goes in first, so seen.rows[0] is row 24 and seen.rows[1] row 25.
void
note_status_rows()
{
	seen.rows.push_back(door_test::row(24));
	seen.rows.push_back(door_test::row(25));
}

bool
status_rows_grey()
{
	// cell_attr counts from 0, so 23 and 24 are screen rows 24 and 25. 112 is 0x70, black on light
	// grey.
	for (int r = 23; r < 25; r++)
		for (int c = 0; c < 80; c++)
			if (sim::pc.cell_attr(r, c) != 112)
				return false;
	return true;
}

// Draws the line for several connection rates and compares both rows whole, so a stray character
// anywhere in them fails. With the start set to 11:55 and a limit of 60, five minutes are used and
// 55 are left.
TEST(StatusLine, NormalPageLayout)
{
	const struct {
		int32_t baud;
		int16_t fossil;
		// The rate is centred on column 55, so it starts at 55 less half its length, rounded down:
		// "(300)" at 55 - 2 = 53, "(19200)" at 55 - 3 = 52, "(115200F)" at 55 - 4 = 51. The F
		// marks a FOSSIL driver; a rate of 0 reads LOCAL with or without one.
		int col;
		const char *rate;
	} cases[] = {
		{ 0, 0, 52, "(LOCAL)" },
		{ 0, 1, 52, "(LOCAL)" },
		{ 2400, 1, 52, "(2400F)" },
		{ 2400, 0, 52, "(2400)" },
		{ 300, 0, 53, "(300)" },
		{ 19200, 0, 52, "(19200)" },
		{ 115200, 1, 51, "(115200F)" },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.rate);
		test::ScratchDir dir;
		Call c;
		bool grey = false;
		c.body = [&] {
			door_ctx.security_level = 10;
			door_ctx.time_limit = 60;
			door_ctx.baud_rate = k.baud;
			door_ctx.fossil_present = k.fossil;
			five_minutes_in();
			status_line_draw();
			note_status_rows();
			// Sampled inside the body for the same reason as the rows; after the run the
			// attributes are gone.
			grey = status_rows_grey();
		};
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		ASSERT_EQ(seen.rows.size(), 2u);
		/* the 17-character title is centred on column 40: from column 32 */
		EXPECT_EQ(seen.rows[0], layout({ { 2, "Bob Smith" }, { 32, door_test::TITLE }, { 66, "Time On  :   5" } }));
		EXPECT_EQ(seen.rows[1], layout({ { 2, "Security Level: 10" },
						 { 33, "[HOME] For Help" },
						 { k.col, k.rate },
						 { 66, "Time Left:  55" } }));
		EXPECT_TRUE(grey);
	}
}

/* A later text overwrites an earlier one where they meet; each is cut
 * at the end of its row, and nothing reaches the caller's window. */
TEST(StatusLine, LongTextsOverlap)
{
	test::ScratchDir dir;
	Call c;
	std::string name;
	for (int i = 0; i < 8; i++)
		name += "ABCDEFGHIJ";
	// As wide as the row: 40 - 80 / 2 would give column 0, yet the text must start in column 1.
	std::string title(80, 'T');
	std::string row23;
	c.body = [&] {
		str_copy(door_ctx.user_name, name.c_str(), sizeof door_ctx.user_name);
		str_copy(door_ctx.program_name, title.c_str(), sizeof door_ctx.program_name);
		// A limit below zero must be shown with its sign, not as a huge number or as 0.
		door_ctx.time_limit = -2;
		status_line_draw();
		note_status_rows();
		row23 = door_test::row(23);
	};
	sim::Result r = door_test::run(dir, c);
	ASSERT_EQ(seen.rows.size(), 2u);
	// The order of the entries matters, since layout lets a later text cover an earlier one. The
	// title hides the whole name, then the time covers the title from column 66.
	EXPECT_EQ(seen.rows[0], layout({ { 2, name }, { 1, title }, { 66, "Time On  :   0" } }));
	/* the name's 80th character is not on row 25 */
	EXPECT_EQ(seen.rows[1], layout({ { 2, "Security Level: 0" },
					 { 33, "[HOME] For Help" },
					 { 52, "(LOCAL)" },
					 { 66, "Time Left:  -2" } }));
	EXPECT_EQ(row23, std::string(80, ' '));
}

/* An 80-character name from column 2 ends at column 80: row 25 starts
 * blank, not "jSecurity Level". */
TEST(StatusLine, AnEightyCharacterNameIsCutAtTheEndOfItsRow)
{
	test::ScratchDir dir;
	Call c;
	std::string name;
	for (int i = 0; i < 8; i++)
		name += "abcdefghij";
	c.body = [&] {
		str_copy(door_ctx.user_name, name.c_str(), sizeof door_ctx.user_name);
		// Without a title, nothing is drawn over the middle of the name, and it stays readable up
		// to the time in column 66.
		door_ctx.program_name[0] = '\0';
		status_line_draw();
		note_status_rows();
	};
	door_test::run(dir, c);
	ASSERT_EQ(seen.rows.size(), 2u);
	EXPECT_EQ(seen.rows[0], layout({ { 2, name }, { 66, "Time On  :   0" } }));
	// Row 24 cannot show the cut, since the time covers the end of the name. An uncut name would
	// put its 80th character, j, in column 1 of row 25, so that row's start is checked on its own.
	EXPECT_EQ(seen.rows[1].substr(0, 18), " Security Level: 0");
	EXPECT_EQ(seen.rows[1], layout({ { 2, "Security Level: 0" },
					 { 33, "[HOME] For Help" },
					 { 52, "(LOCAL)" },
					 { 66, "Time Left:  60" } }));
}

TEST(StatusLine, CursorStaysAndIsShown)
{
	test::ScratchDir dir;
	Call c;
	// The values noted after the draw start at -1, which no cursor position or shape takes, so a
	// body that never ran fails the checks.
	int before_row = 0, before_col = 0, after_row = -1, after_col = -1;
	int shape_before = 0, shape_after = -1;
	c.body = [&] {
		// door_goto_xy takes column, then row, counted from 1; the simulated cursor counts from 0.
		// Column 20, row 5 is therefore noted as row 4, column 19.
		door_goto_xy(20, 5);
		before_row = sim::pc.cursor_row, before_col = sim::pc.cursor_col;
		// Packs the start and end scan lines as the BIOS does. Bit 5 of the start line hides the
		// cursor, which is 0x2000 in the packed value.
		shape_before = sim::pc.cursor_start << 8 | sim::pc.cursor_end;
		status_line_draw();
		after_row = sim::pc.cursor_row, after_col = sim::pc.cursor_col;
		shape_after = sim::pc.cursor_start << 8 | sim::pc.cursor_end;
	};
	door_test::run(dir, c);
	EXPECT_EQ(before_row, 4);
	EXPECT_EQ(before_col, 19);
	EXPECT_EQ(after_row, before_row);
	EXPECT_EQ(after_col, before_col);
	EXPECT_EQ(shape_after, shape_before);
	EXPECT_EQ(shape_after & 0x2000, 0);	/* not hidden */
}

TEST(StatusLine, HomeTogglesTheHelpPage)
{
	test::ScratchDir dir;
	Call c;
	c.body = door_test::read_keys;
	// Each half-second wait lets the door act on the key before the dump. The first dump holds the
	// help page, the second the normal page, and F9 then ends the call.
	c.script = "wait 1.05\nkey {Home}\nwait 0.5\nscreen\nkey {Home}\nwait 0.5\nscreen\nkey {F9}\n";
	sim::Result r = door_test::run(dir, c);
	ASSERT_GE(r.screens.size(), 2u);
	EXPECT_EQ(door_test::dump_text(r.screens[0], 24),
		  layout({ { 2, "[F6] Take 5 Minutes" }, { 30, "[ALT]+[D] Drop To DOS" }, { 65, "[F9] Quit Door" } }));
	EXPECT_EQ(door_test::dump_text(r.screens[0], 25),
		  layout({ { 2, "[F7] Give 5 Minutes" }, { 30, "[F10] Chat Mode" } }));
	EXPECT_EQ(door_test::dump_text(r.screens[1], 24),
		  layout({ { 2, "Bob Smith" }, { 32, door_test::TITLE }, { 66, "Time On  :   0" } }));
	// Home and F9 are handled inside the door's input, so neither may reach the caller of
	// door_getch.
	EXPECT_TRUE(seen.keys.empty());
}

/* What minutecourier-sim --screen shows after door_startup: the dump
 * is taken before the exit handlers clear the screen. */
TEST(StatusLine, StartupDrawsItInTheSimTool)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("logon.txt", "key Bob Smith\\r\nwait 1\nkey q\n");
	// Runs the real program rather than the library, naming the file in lower case although it was
	// written as DOOR.CFG.
	std::string cmd = std::string(SIM_BINARY) + " --screen --dir " + dir.path() + " --script " + dir.path() +
			  "/logon.txt -- door.cfg local";
	int status;
	std::string out = test::run_command(cmd, &status);
	EXPECT_EQ(status, 0);
	// Takes the last dump in the output, the one --screen prints at the end.
	size_t at = out.rfind("--- screen ---\n");
	ASSERT_NE(at, std::string::npos);
	std::string dump = out.substr(at);
	std::string r24 = door_test::dump_text(dump, 24), r25 = door_test::dump_text(dump, 25);
	EXPECT_EQ(r24.substr(0, 11), " Bob Smith ");
	// Offsets here count from 0, so 65 is column 66. The minutes used are left out of the
	// comparison.
	EXPECT_EQ(r24.substr(65, 11), "Time On  : ");
	EXPECT_EQ(r25.substr(0, 16), " Security Level:");
	EXPECT_EQ(r25.substr(32, 15), "[HOME] For Help");
	EXPECT_EQ(r25.substr(51, 7), "(LOCAL)");
	EXPECT_EQ(r25.substr(65, 14), "Time Left:  60");
}

}  // namespace
