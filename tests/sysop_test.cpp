/*
 * The sysop's hot keys and the DOS shell.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../sim/dosfs.h"
#include "../sim/systable.h"
#include "../src/screen/screen.h"
#include "input_scenario.h"

namespace {

using door_test::Call;
using door_test::exit_row;
using door_test::exit_screen_has;
using door_test::seen;

/* Hot keys are acted on and swallowed; every other key is input. */
TEST(SysopKeys, WhatReachesTheDoor)
{
	const struct {
		const char *keys;
		std::vector<int> got;
		int16_t in_chat;
	} cases[] = {
		{ "y", { 'y' }, 0 },
		{ "\\e\\r", { 27, 13 }, 0 },
		{ "{F1}", { 315 }, 0 },
		{ "{Up}{F8}", { 328, 322 }, 0 },
		{ "{Home}{Home}z", { 'z' }, 0 },
		{ "{F6}{F7}q", { 'q' }, 0 },
		{ "{F10}a\\eb", { 'b' }, 0 },	/* chat takes keys up to ESC */
		{ "{F10}a", { 'a' }, 1 },	/* chat already running: nothing */
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.keys);
		test::ScratchDir dir;
		Call c;
		int16_t in_chat = k.in_chat;
		c.body = [in_chat] {
			door_ctx.in_chat = in_chat;
			door_test::read_keys();
		};
		c.script = std::string("wait 1.05\nkey ") + k.keys + "{F9}\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.error, "");
		/* F9 ends the call through the exit handlers, status 0 */
		EXPECT_EQ(r.status, 0);
		EXPECT_GE(seen.exit_s, 1.5);
		EXPECT_FALSE(exit_screen_has("expired"));
		EXPECT_EQ(seen.keys, k.got);
	}
}

TEST(SysopKeys, F6AndF7ChangeTheMinutesShown)
{
	const struct {
		const char *keys;
		const char *left;
	} cases[] = {
		{ "{F6}", "Time Left:  55" },
		{ "{F7}{F7}", "Time Left:  70" },
		{ "{F6}{F7}{F6}", "Time Left:  55" },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.keys);
		test::ScratchDir dir;
		Call c;
		c.body = door_test::read_keys;
		c.script = std::string("wait 1.05\nkey ") + k.keys + "\nwait 0.5\nscreen\nkey {F9}\n";
		sim::Result r = door_test::run(dir, c);
		ASSERT_FALSE(r.screens.empty());
		EXPECT_EQ(door_test::dump_text(r.screens[0], 25).substr(65, 14), k.left);
	}
}

/* F6 below the minutes used: the status line shows it at once and
 * the next idle pass ends the call. */
TEST(SysopKeys, F6PastTheLimitEndsTheCall)
{
	test::ScratchDir dir;
	Call c;
	c.body = [] {
		door_ctx.time_limit = 3;
		door_test::read_keys();
	};
	c.script = "wait 1.05\nkey {F6}\n";
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(exit_row(25).substr(65, 14), "Time Left:  -2");
	EXPECT_TRUE(exit_screen_has("Sorry, your time has expired!"));
	EXPECT_LT(seen.exit_s, 3.0);
}

struct ScreenNote {
	std::string cells;	/* characters and attributes */
	int row = -1, col = -1;
	int fg = -1, bg = -1;
};

ScreenNote
note_screen()
{
	ScreenNote n;

	n.cells = sim::screen_dump(true);
	n.row = sim::pc.cursor_row;
	n.col = sim::pc.cursor_col;
	n.fg = scr_state.text_fg;
	n.bg = scr_state.text_bg;
	return n;
}

/* What the shell found when it started. */
struct ShellNote {
	int runs = 0;
	std::string name;
	bool blank = false;
	int row = -1, col = -1;
	bool caller_told = false;
};
ShellNote shell;

int
shell_run(const char *name)
{
	shell.runs++;
	shell.name = name;
	shell.blank = true;
	for (int r = 0; r < 25; r++)
		for (int c = 0; c < 80; c++)
			if (sim::pc.cell_char(r, c) != ' ' || sim::pc.cell_attr(r, c) != 7)
				shell.blank = false;
	shell.row = sim::pc.cursor_row;
	shell.col = sim::pc.cursor_col;
	return sim::sys_table_default.run(name);
}

/* The drive is read just after the caller was told. */
int
get_drive_noting_screen()
{
	for (int r = 0; r < 23; r++)
		if (sim::screen_row(r).find("Your sysop has dropped to DOS.....") != std::string::npos)
			shell.caller_told = true;
	return sim::sys_table_default.get_drive();
}

TEST(DosShell, BothScreensComeBack)
{
	test::ScratchDir dir;
	Call c;
	ScreenNote before, after;
	shell = ShellNote();
	c.setup = [] {
		sim::sys_table.run = shell_run;
		sim::sys_table.get_drive = get_drive_noting_screen;
	};
	c.body = [&] {
		door_test::paint_caller_screen();
		status_line_draw();
		before = note_screen();
		seen.keys.push_back(door_getch());
		after = note_screen();
	};
	c.script = "wait 1.05\nkey {Alt-D}\nwait 1\nkey x\n";
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(seen.keys, std::vector<int>{ 'x' });
	EXPECT_EQ(r.programs, std::vector<std::string>{ "COMMAND.COM in \\" });
	EXPECT_EQ(shell.name, "COMMAND.COM");
	EXPECT_TRUE(shell.caller_told);
	EXPECT_TRUE(shell.blank);
	EXPECT_EQ(shell.row, 0);
	EXPECT_EQ(shell.col, 0);
	EXPECT_NE(r.console.find("Type EXIT to return to the door.....\n"), std::string::npos);
	/* The repaint stops at row 23, column 78; the " \b" that sets the
	 * caller's colour again leaves a blank of that colour at column 79. */
	std::string expected = before.cells;
	size_t at = 0;
	for (int line = 0; line < 1 + 2 * 22 + 1; line++)
		at = expected.find('\n', at) + 1;
	ASSERT_EQ(expected.substr(at + 156, 2), "07");
	expected.replace(at + 156, 2, "2b");
	EXPECT_EQ(after.cells, expected);
	EXPECT_EQ(after.row, 2);
	EXPECT_EQ(after.col, 4);
	EXPECT_EQ(after.row, before.row);
	EXPECT_EQ(after.col, before.col);
	EXPECT_EQ(after.fg, 11);
	EXPECT_EQ(after.bg, 2);
}

/* The sysop changes drive and directory in the shell; the door comes
 * back on its own. */
int
shell_moving_away(const char *name)
{
	int status = sim::sys_table_default.run(name);

	sim::sys_table_default.chdir("C:\\OTHER");
	sim::sys_table_default.set_drive(3);
	sim::sys_table_default.chdir("\\TEMP");
	return status;
}

TEST(DosShell, DriveAndDirectoryRestored)
{
	test::ScratchDir dir;
	std::filesystem::create_directories(dir.path() + "/BBS/NODE1");
	std::filesystem::create_directories(dir.path() + "/OTHER");
	std::filesystem::create_directories(dir.path() + "/D/TEMP");
	Call c;
	int drive = -1;
	std::string cwd;
	c.setup = [&dir] {
		sim::fs.drives[3] = dir.path() + "/D";
		sim::sys_table.run = shell_moving_away;
	};
	c.body = [&] {
		sys_chdir("C:\\BBS\\NODE1");
		seen.keys.push_back(door_getch());
		drive = sys_get_drive();
		char buf[80];
		if (sys_getcwd(buf, sizeof buf) == 0)
			cwd = buf;
	};
	c.script = "wait 1.05\nkey {Alt-D}x\n";
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(seen.keys, std::vector<int>{ 'x' });
	EXPECT_EQ(r.programs, std::vector<std::string>{ "COMMAND.COM in \\BBS\\NODE1" });
	EXPECT_EQ(drive, 2);
	EXPECT_EQ(cwd, "\\BBS\\NODE1");
}

/* The caller's time runs on in the shell; the idle count starts again
 * after it. */
uint16_t shell_seconds;

int
shell_taking_time(const char *name)
{
	sim::sys_table_default.sleep(shell_seconds);
	return sim::sys_table_default.run(name);
}

TEST(DosShell, TimeInTheShellCounts)
{
	const struct {
		uint16_t seconds;
		int16_t limit;
		const char *ending;
		double exit_s;	/* the exit handlers start by then (and 0.2 s less) */
	} cases[] = {
		/* ten minutes of a 5-minute limit: the first idle pass after */
		{ 600, 5, "Sorry, your time has expired!", 601.5 + 1.0 },
		/* four minutes, then three idle minutes from the shell's end */
		{ 240, 60, "Keyboard input time has expired!", 241.5 + 182.5 + 1.0 },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.ending);
		test::ScratchDir dir;
		Call c;
		int16_t limit = k.limit;
		shell_seconds = k.seconds;
		c.setup = [] { sim::sys_table.run = shell_taking_time; };
		c.body = [limit] {
			door_ctx.time_limit = limit;
			door_test::read_keys();
		};
		c.script = "wait 1.05\nkey {Alt-D}\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(exit_screen_has(k.ending));
		EXPECT_GE(seen.exit_s, k.exit_s);
		EXPECT_LT(seen.exit_s, k.exit_s + 0.2);
	}
}

}  // namespace
