/*
 * Sysop chat on the simulated PC: split-screen for ANSI callers, line
 * mode for the others, each case on a local logon and over both line
 * branches (a FOSSIL driver, the door's own UART driver). The program paints a known caller screen, then
 * waits for keys; F10 opens chat. The screens are taken at each
 * `screen` step; for a caller with ANSI what the door sent him is fed
 * to libvterm and must show the same rows 1-23.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "../sim/line.h"
#include "../src/app/app.h"
#include "../src/screen/screen.h"
#include "bank_util.h"
#include "input_scenario.h"
#include "vterm_compare.h"

namespace {

enum Way { WAY_LOCAL, WAY_FOSSIL, WAY_UART };
enum Where { ANY, REMOTE, LOCAL_ONLY };	/* the ways a case runs on */
const char *const way_name[] = { "local", "fossil", "uart" };

const std::string DOORSYS =
	"COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nRick Greer\r\nDallas\r\n214\r\n214\r\nPW\r\n110\r\n12\r\n"
	"07-03-88\r\n7940\r\n45\r\nGR\r\n";

/* The screen at one moment: rows 1-25 of characters (CP437) and
 * attributes, the cursor 1-based. */
struct Snap {
	std::string chars[25], attrs[25];
	int row = 0, col = 0;
	int fg = 0, bg = 0;	/* the colour the local screen writes in */
	double at_s = 0;
	unsigned idles = 0;	/* waits the machine handed to its edge so far */
	std::string vterm;	/* "" when libvterm agrees (ANSI callers) */
};

Snap
snap()
{
	Snap s;

	for (int r = 0; r < 25; r++)
		for (int c = 0; c < 80; c++) {
			s.chars[r] += (char)sim::pc.cell_char(r, c);
			s.attrs[r] += (char)sim::pc.cell_attr(r, c);
		}
	s.row = sim::pc.cursor_row + 1;
	s.col = sim::pc.cursor_col + 1;
	s.fg = scr_state.text_fg;
	s.bg = scr_state.text_bg;
	s.at_s = (double)sim::pc.now() / sim::US_PER_S;
	s.idles = sim::pc.count.idles;
	return s;
}

/* Row r (1-25) without its trailing blanks. */
std::string
text(const Snap &s, int r)
{
	std::string t = s.chars[r - 1];
	return t.erase(t.find_last_not_of(' ') + 1);
}

int
attr(const Snap &s, int r, int c)
{
	return (uint8_t)s.attrs[r - 1][c - 1];
}

struct Seen {
	Snap before;		/* the caller screen as painted */
	std::vector<Snap> shots;	/* at each screen step */
	double exit_s = -1;	/* when the exit handlers began */
};
Seen seen;
bool g_ansi;
bool g_rest;			/* the next chat_run's machine sleeps to the door's deadlines */
std::string g_burst;		/* the caller's bytes from the first screen step on */
uint64_t g_burst_gap_us;

void
note_exit()
{
	seen.exit_s = (double)sim::pc.now() / sim::US_PER_S;
}

/* The shared caller screen and, for ANSI, row 23 to column 79; the
 * cursor back in row 3, column 5. */
void
paint_caller_screen()
{
	door_test::paint_caller_screen();
	if (!door_ctx.ansi_enabled)
		return;
	door_goto_xy(1, 23);
	door_set_color(13, 0);
	for (int i = 0; i < 79; i++)
		door_putc('Z');
	door_goto_xy(5, 3);
	door_set_color(11, 2);
}

int
chat_entry(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	str_copy(door_ctx.program_name, door_test::TITLE, sizeof door_ctx.program_name);
	door_ctx.ansi_enabled = g_ansi;
	sys_atexit(note_exit);
	paint_caller_screen();
	status_line_draw();
	seen.before = snap();
	for (;;)
		door_getch();
}

struct ChatRun {
	sim::Result r;
	Seen seen;
};

/* The script after the program has painted its screen; unless it ends
 * the call itself, a last screen 2 s on (a whole screen sent again
 * takes some 0.7 s at 38400 bit/s through the UART), then F9. */
ChatRun
chat_run(Way way, bool ansi, const std::string &script, const std::string &burst = "", uint64_t gap_us = 30000,
	 bool ends_call = false)
{
	test::ScratchDir dir;
	sim::Scenario sc;

	sc.machine.rest = g_rest;
	g_rest = false;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	if (way == WAY_LOCAL) {
		sc.args = { "door.cfg", "LOCAL" };
		sc.script = std::string("key ") + door_test::NAME + "\\r\n";
	} else {
		dir.write("BBS/DOOR.SYS", DOORSYS);
		sc.args = { "door.cfg" };
		sc.machine.fossil = way == WAY_FOSSIL;
	}
	sc.script += "wait 1\n" + script + (ends_call ? "\n" : "\nwait 2\nscreen\nkey {F9}\n");
	seen = Seen();
	g_ansi = ansi;
	g_burst = burst;
	g_burst_gap_us = gap_us;
	sc.at_screen = [ansi] {
		seen.shots.push_back(snap());
		if (ansi && sim::line.tx.size() && test::vterm_available()) {
			test::VtermCompareOptions opt;
			opt.blank_fg = false;	/* the status line is the sysop's */
			opt.clear_homes = false;	/* the door homes after each clear itself */
			seen.shots.back().vterm = test::vterm_compare(sim::line.tx, opt);
		}
		/* the caller types from here on, while the script goes on */
		uint64_t at = sim::pc.now();
		for (unsigned char b : g_burst)
			sim::line.rx.push_back({ at += g_burst_gap_us, b });
		g_burst.clear();
	};
	ChatRun out;
	out.r = sim::run_entry(sc, chat_entry);
	out.seen = seen;
	return out;
}

const std::string BAR = std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD');
const std::string HELLO_WORLD = std::string(67, 'a') + " HELLO WORLD";	/* ends in column 79 */

/* Both forms, on every way: the rows the last screen shows. */
TEST(Chat, ScenarioTable)
{
	const struct Case {
		const char *title;
		bool ansi;
		Where where;
		std::string script;
		std::vector<std::pair<int, std::string>> rows;	/* row, text without trailing blanks */
		std::string line_has = "";	/* bytes the caller got (remote) */
		std::vector<std::array<int, 3>> attrs = {};	/* row, column, attribute */
		std::string burst = "";
	} cases[] = {
		/* ---- split-screen ---- */
		{ "opens with the title bar", true, ANY, "key {F10}",
		  { { 1, "" }, { 10, "" }, { 11, BAR }, { 12, "" }, { 23, "" } },
		  "\x1b[2J\x1b[H\x1b[11;1H",
		  { { 11, 1, 0x0e }, { 11, 33, 0x0e }, { 11, 34, 0x0a }, { 11, 44, 0x0a }, { 11, 45, 0x0e } } },
		{ "HELLO WORLD and one letter: WORLD moves down", true, ANY,
		  "key {F10}\nkey " + HELLO_WORLD + "X!",
		  { { 1, std::string(67, 'a') + " HELLO" }, { 2, "WORLDX!" } },
		  "WORLD\b \b\b \b\b \b\b \b\b \b\b \b\x1b[2;1HWORLDX!", { { 2, 1, 0x0f } } },
		{ "a word longer than the window", true, ANY, "key {F10}\nkey " + std::string(79, 'x') + "yz",
		  { { 1, std::string(79, 'x') }, { 2, "yz" } }, "x\n\r\x1b[2;1Hyz" },
		{ "a blank in column 79 is Enter", true, ANY, "key {F10}\nkey " + std::string(78, 'x') + " y",
		  { { 1, std::string(78, 'x') }, { 2, "y" } }, "x\x1b[2;1Hy" },
		{ "a blank in column 80 starts the next row", true, ANY,
		  "key {F10}\nkey " + std::string(79, 'x') + " y", { { 1, std::string(79, 'x') }, { 2, "y" } },
		  "x\x1b[2;1Hy" },
		{ "the sysop window scrolls", true, ANY,
		  "key {F10}\nkey L1\\rL2\\rL3\\rL4\\rL5\\rL6\\rL7\\rL8\\rL9\\rL10\\rM",
		  { { 1, "L7" }, { 2, "L8" }, { 3, "L9" }, { 4, "L10" }, { 5, "M" }, { 6, "" }, { 11, BAR } },
		  "", { { 1, 1, 0x0f }, { 5, 1, 0x0f } } },
		{ "BS at a row's start does nothing", true, ANY, "key {F10}\nkey ab\\rc\\b\\b\\bd",
		  { { 1, "ab" }, { 2, "d" } } },
		{ "F10 during chat does nothing", true, ANY, "key {F10}\nkey a{F10}b", { { 1, "ab" }, { 11, BAR } } },
		{ "a DOS shell in chat gives the chat screen back", true, ANY, "key {F10}\nkey ab\\rcd{Alt-D}e",
		  { { 1, "ab" }, { 2, "cde" }, { 11, BAR } }, "", { { 2, 3, 0x0f } } },
		{ "the caller never shows on a local logon", true, LOCAL_ONLY, "key {F10}\nsend hello\nkey a",
		  { { 1, "a" }, { 12, "" } } },
		{ "the caller types in his window", true, REMOTE, "key {F10}\nsend hi\\b\\bHi there",
		  { { 1, "" }, { 12, "Hi there" } }, "", { { 12, 1, 0x0b } } },
		{ "the caller window scrolls", true, REMOTE,
		  "key {F10}\nsend C1\\rC2\\rC3\\rC4\\rC5\\rC6\\rC7\\rC8\\rC9\\rC10\\rD",
		  { { 12, "C7" }, { 13, "C8" }, { 14, "C9" }, { 15, "C10" }, { 16, "D" }, { 17, "" }, { 11, BAR } },
		  "", { { 12, 1, 0x0b } } },
		{ "the caller's word wraps in his window", true, REMOTE, "key {F10}\nsend " + HELLO_WORLD + "X",
		  { { 12, std::string(67, 'a') + " HELLO" }, { 13, "WORLDX" } } },
		{ "both sides typing at once", true, REMOTE, "key {F10}\nscreen\nkey sysop types here",
		  { { 1, "sysop types here" }, { 12, "caller types too" } }, "",
		  { { 1, 1, 0x0f }, { 12, 1, 0x0b } }, "caller types too" },
		{ "after F7 the caller's next key is the sysop's", true, REMOTE, "key {F10}\nkey a{F7}\nsend ZY",
		  { { 1, "aZ" }, { 12, "Y" } },
		  "", { { 1, 2, 0x0f }, { 12, 1, 0x0b } } },
		{ "after F7 the caller's ESC ends chat", true, REMOTE, "key {F10}\nkey a{F7}\nsend \\e",
		  { { 2, "second line" }, { 11, "" } } },
		{ "the caller's ESC is no command", true, REMOTE, "key {F10}\nsend a\\eb",
		  { { 11, BAR }, { 12, "ab" } } },
		{ "the caller's control bytes are dropped", true, REMOTE,
		  "key {F10}\nsend a\\x01b\\tc\\x1ad\\x00e\\x0cf\\xffg\\x07i\\x80\\xfe",
		  { { 1, "" }, { 11, BAR }, { 12, "abcdefgi\x80\xfe" } } },
		/* his terminal's keys: one key each, never shown; DEL rubs
		 * out, a lone LF is Enter */
		{ "the caller's key sequences are not shown", true, REMOTE,
		  "key {F10}\nsend a\\e[Ab\\eOPc\\e[1;1Hd\\e[15~e\\e[24;80Rf\\x7fg\\nh",
		  { { 1, "" }, { 11, BAR }, { 12, "abcdeg" }, { 13, "h" } } },
		/* ---- line mode ---- */
		{ "line mode opens", false, ANY, "key {F10}",
		  { { 3, "third" }, { 4, "Chat mode entered.........." }, { 5, "" } } },
		{ "line mode: Enter gives an empty line", false, ANY, "key {F10}\nkey ab\\rcd",
		  { { 5, "ab" }, { 6, "" }, { 7, "cd" } }, "ab\n\r\n\rcd" },
		{ "line mode: the word in progress moves down", false, ANY,
		  "key {F10}\nkey " + HELLO_WORLD + "X!",
		  { { 5, std::string(67, 'a') + " HELLO" }, { 6, "WORLDX!" } },
		  "WORLD\b \b\b \b\b \b\b \b\b \b \n\rWORLDX!" },
		{ "line mode: no blank, the screens wrap by themselves", false, ANY,
		  "key {F10}\nkey " + std::string(79, 'x') + "yz", { { 5, std::string(79, 'x') + "y" }, { 6, "z" } },
		  std::string(79, 'x') + "yz" },
		{ "line mode: BS even in column 1", false, ANY, "key {F10}\nkey ab\\b\\b\\b", {},
		  "ab\b \b\b \b\b \b" },
		{ "line mode: F10 does nothing", false, ANY, "key {F10}\nkey a{F10}b", { { 5, "ab" }, { 6, "" } } },
		{ "line mode: both sides", false, REMOTE, "key {F10}\nkey ab\nsend cd\\rE",
		  { { 5, "abcd" }, { 6, "" }, { 7, "E" } } },
		{ "line mode: the caller's ESC is no command", false, REMOTE, "key {F10}\nsend a\\eb",
		  { { 4, "Chat mode entered.........." }, { 5, "ab" } } },
		{ "line mode: the caller's control bytes are dropped", false, REMOTE,
		  "key {F10}\nsend a\\x01b\\tc\\x1ad\\x00e\\x0cf\\xffg",
		  { { 4, "Chat mode entered.........." }, { 5, "abcdefg" }, { 6, "" } } },
		{ "line mode: the caller's key sequences are not shown", false, REMOTE,
		  "key {F10}\nsend a\\e[Ab\\eOPc\\e[1;1Hd\\x7fe",
		  { { 4, "Chat mode entered.........." }, { 5, "abce" }, { 6, "" } } },
	};
	for (Way way : { WAY_LOCAL, WAY_FOSSIL, WAY_UART }) {
		for (const Case &k : cases) {
			if ((k.where == REMOTE && way == WAY_LOCAL) || (k.where == LOCAL_ONLY && way != WAY_LOCAL))
				continue;
			SCOPED_TRACE(std::string(way_name[way]) + ": " + k.title);
			ChatRun run_ = chat_run(way, k.ansi, k.script, k.burst);
			EXPECT_EQ(run_.r.error, "");
			EXPECT_EQ(run_.r.status, 0);
			ASSERT_FALSE(run_.seen.shots.empty());
			const Snap &s = run_.seen.shots.back();
			for (auto &row : k.rows)
				EXPECT_EQ(text(s, row.first), row.second) << "row " << row.first;
			for (auto &a : k.attrs)
				EXPECT_EQ(attr(s, a[0], a[1]), a[2]) << "row " << a[0] << " column " << a[1];
			if (way == WAY_LOCAL) {
				EXPECT_EQ(run_.r.line_out, "");
				continue;
			}
			if (!k.line_has.empty()) {
				EXPECT_NE(run_.r.line_out.find(k.line_has), std::string::npos);
			}
			for (const Snap &shot : run_.seen.shots)
				EXPECT_EQ(shot.vterm, "");
		}
	}
}

}  // namespace

/* The screen after ESC, as chat gives it back: rows 1-22 as they were,
 * row 23 up to column 78 only, then the blank that sets the caller's
 * colour again in column 79; the cursor and colour as they were. Not
 * a perfect copy, and meant so: the caller's terminal must not write
 * its bottom-right corner and scroll. */
TEST(Chat, SplitScreenRestoreStopsAtRow23Column78)
{
	for (Way way : { WAY_LOCAL, WAY_FOSSIL, WAY_UART }) {
		SCOPED_TRACE(way_name[way]);
		ChatRun run_ = chat_run(way, true, "key {F10}\nkey hello\\rworld\nsend caller\nwait 0.2\nkey \\e");
		EXPECT_EQ(run_.r.status, 0);
		ASSERT_EQ(run_.seen.shots.size(), 1u);
		const Snap &b = run_.seen.before, &a = run_.seen.shots[0];
		for (int r = 1; r <= 22; r++) {
			EXPECT_EQ(a.chars[r - 1], b.chars[r - 1]) << "row " << r;
			EXPECT_EQ(a.attrs[r - 1], b.attrs[r - 1]) << "row " << r;
		}
		EXPECT_EQ(a.chars[22], std::string(78, 'Z') + "  ");
		EXPECT_EQ(b.chars[22], std::string(79, 'Z') + " ");
		EXPECT_EQ(a.attrs[22], std::string(78, '\x0d') + "\x2b\x07");
		EXPECT_EQ(text(a, 24), text(b, 24));
		EXPECT_EQ(text(a, 25), text(b, 25));
		EXPECT_EQ(a.row, 3);
		EXPECT_EQ(a.col, 5);
		EXPECT_EQ(a.fg, 11);
		EXPECT_EQ(a.bg, 2);
		/* the caller's side, libvterm fed what he got */
		EXPECT_EQ(a.vterm, "");
		if (way != WAY_LOCAL) {
			/* one colour for each run of cells: rows 1-2 hold four runs */
			size_t clear = run_.r.line_out.rfind("\x1b[2J");
			ASSERT_NE(clear, std::string::npos);
			std::string runs = "\x1b[2J\x1b[H\x1b[0;1;31;44mHello\x1b[0;1;32;40m World";
			EXPECT_EQ(run_.r.line_out.substr(clear, runs.size()), runs);
		}
	}
}

/* Line mode gives the old screen back, characters only, up to the cell
 * the cursor stood on, and leaves the cursor there. */
TEST(Chat, LineModeRestoreStopsAtTheCursor)
{
	for (Way way : { WAY_LOCAL, WAY_FOSSIL, WAY_UART }) {
		SCOPED_TRACE(way_name[way]);
		ChatRun run_ = chat_run(way, false, "key {F10}\nkey hello\\rworld\nsend caller\nwait 0.2\nkey \\e\nwait 1.5");
		EXPECT_EQ(run_.r.status, 0);
		ASSERT_EQ(run_.seen.shots.size(), 1u);
		const Snap &a = run_.seen.shots[0];
		EXPECT_EQ(run_.seen.before.row, 3);
		EXPECT_EQ(run_.seen.before.col, 6);
		EXPECT_EQ(text(a, 1), "Hello World");
		EXPECT_EQ(text(a, 2), "second line");
		EXPECT_EQ(text(a, 3), "third");
		for (int r = 4; r <= 23; r++)
			EXPECT_EQ(text(a, r), "") << "row " << r;
		EXPECT_EQ(a.row, 3);
		EXPECT_EQ(a.col, 6);
		if (way != WAY_LOCAL) {
			std::string tail = "Chat mode ended..........\n\r\fHello World" + std::string(69, ' ') +
					   "second line" + std::string(69, ' ') + "third \b \b";
			EXPECT_NE(run_.r.line_out.find(tail), std::string::npos);
			EXPECT_NE(run_.r.line_out.find("hello\n\r\n\rworldcaller"), std::string::npos) << run_.r.line_out;
		}
	}
}

/* A caller who hangs up ends the program at once, through the exit
 * handlers with status 0, in either form: not at the sysop's next key. */
TEST(Chat, CarrierLossEndsTheCall)
{
	for (int i = 0; i < 4; i++) {
		Way way = i < 2 ? WAY_FOSSIL : WAY_UART;
		bool ansi = i % 2 == 0;
		SCOPED_TRACE(std::string(way_name[way]) + (ansi ? ": split-screen" : ": line mode"));
		/* with nothing more to come, a chat that missed the hang-up
		 * would run on for 24 virtual hours */
		ChatRun run_ = chat_run(way, ansi, "key {F10}\nkey ab\nsend cd\nwait 0.2\ncarrier off\nscreen", "", 0, true);
		EXPECT_EQ(run_.r.status, 0) << run_.r.error;
		EXPECT_EQ(run_.seen.shots.size(), 1u);
		if (run_.seen.shots.empty())
			continue;
		EXPECT_GE(run_.seen.exit_s, run_.seen.shots[0].at_s);
		EXPECT_LT(run_.seen.exit_s, run_.seen.shots[0].at_s + 0.1);
	}
}

/* A minute of chat with nobody typing, on a machine that sleeps to the
 * door's next deadline (the native one): it wakes a few times, not at
 * each tick, and still shows a key from either side the moment it
 * came: after the byte at 38400 bit/s, and the colour and cursor
 * sequences sent at line rate before the echo. */
TEST(Chat, AMinuteAtRest)
{
	for (Way way : { WAY_LOCAL, WAY_FOSSIL, WAY_UART })
		for (bool ansi : { true, false }) {
			SCOPED_TRACE(std::string(way_name[way]) + (ansi ? ": split-screen" : ": line mode"));
			std::string script = "key {F10}\nwait 0.5\nscreen\nwait 60\nscreen\nkey s\nwait 0.01\nscreen\n";
			if (way != WAY_LOCAL)
				script += "send c\nwait 0.01\nscreen\n";
			g_rest = true;
			ChatRun run_ = chat_run(way, ansi, script);
			EXPECT_EQ(run_.r.status, 0) << run_.r.error;
			const std::vector<Snap> &at = run_.seen.shots;
			ASSERT_GE(at.size(), way == WAY_LOCAL ? 3u : 4u);
			EXPECT_LE(at[1].idles - at[0].idles, 3u);
			/* line mode types on from row 5 */
			EXPECT_EQ(text(at[2], ansi ? 1 : 5), "s");
			if (way != WAY_LOCAL) {
				EXPECT_EQ(text(at[3], ansi ? 12 : 5), ansi ? "c" : "sc");
			}
		}
}

/* F7 in chat gives five minutes; the next key from either side is then
 * the sysop's (here the caller's Z, in the sysop's window). */
TEST(Chat, HotKeyInChat)
{
	ChatRun run_ = chat_run(WAY_FOSSIL, true, "key {F10}\nkey a{F7}\nsend ZY");
	ASSERT_FALSE(run_.seen.shots.empty());
	const Snap &b = run_.seen.before, &a = run_.seen.shots.back();
	int before = std::atoi(b.chars[24].substr(76, 3).c_str());
	EXPECT_EQ(b.chars[24].substr(65, 11), "Time Left: ");
	EXPECT_EQ(a.chars[24].substr(65, 11), "Time Left: ");
	EXPECT_EQ(std::atoi(a.chars[24].substr(76, 3).c_str()), before + 5);
	EXPECT_EQ(text(a, 1), "aZ");
	EXPECT_EQ(attr(a, 1, 2), 0x0f);
	EXPECT_EQ(text(a, 12), "Y");
}

/* Whatever the two sides type - words longer than the window, blanks,
 * BS at a row's start, Enter, extended keys, the caller's control
 * bytes, both at once - chat writes only inside its windows, columns
 * 1-79, each side in its colour, and both screens agree. */
TEST(Chat, NoKeysWriteOutsideTheWindows)
{
	for (uint32_t seed : { 1u, 7u, 42u }) {
		Way way = seed == 7 ? WAY_UART : WAY_FOSSIL;
		SCOPED_TRACE(std::string(way_name[way]) + ", seed " + std::to_string(seed));
		uint32_t x = seed;
		auto next = [&x](uint32_t n) {
			x = x * 1103515245u + 12345u;
			return (x >> 16) % n;
		};
		std::string keys, burst;
		for (int i = 0; i < 300; i++) {
			uint32_t pick = next(20);
			if (pick < 12)
				keys += (char)('a' + next(26));
			else if (pick < 15)
				keys += ' ';
			else if (pick == 15)
				keys += "\\b\\b";
			else if (pick == 16)
				keys += "\\r";
			else if (pick == 17)
				keys += std::string(next(90), 'w');	/* a word too long for a row */
			else if (pick == 18)
				keys += next(2) ? "{F1}" : "{Up}";
			else
				keys += "\\t";
		}
		static const char controls[] = "\n\t\x1b[2J\x1b[1;1H\f\x00\xff\x7f\a\x1b";
		for (int i = 0; i < 300; i++) {
			uint32_t pick = next(10);
			if (pick < 6)
				burst += (char)('A' + next(26));
			else if (pick < 8)
				burst += next(2) ? ' ' : '\r';
			else if (pick == 8)
				burst += "\b\b\b";
			else
				burst += controls[next(sizeof controls - 1)];
		}
		ChatRun run_ = chat_run(way, true, "key {F10}\nscreen\nkey " + keys, burst, 20000);
		EXPECT_EQ(run_.r.status, 0);
		ASSERT_EQ(run_.seen.shots.size(), 2u);
		const Snap &a = run_.seen.shots[1];
		EXPECT_EQ(a.chars[10], BAR);
		for (int r = 1; r <= 21; r++) {
			if (r == 11)
				continue;
			int color = r < 11 ? 0x0f : 0x0b;
			EXPECT_EQ(a.chars[r - 1][79], ' ') << "row " << r;
			for (int c = 1; c <= 79; c++) {
				if (a.chars[r - 1][c - 1] != ' ') {
					EXPECT_EQ(attr(a, r, c), color) << "row " << r << " column " << c;
				}
			}
		}
		EXPECT_EQ(text(a, 22), "");
		EXPECT_EQ(text(a, 23), "");
		EXPECT_EQ(a.chars[23].substr(0, 60), run_.seen.before.chars[23].substr(0, 60));
		EXPECT_EQ(a.vterm, "");
		/* both sides wrote, and scrolled */
		EXPECT_NE(text(a, 5), "");
		/* the caller's window went on below the rows a scroll keeps
		 * (his LF is an Enter too, so the row there may be empty) */
		bool below = false;
		for (int r = 16; r <= 21; r++)
			below = below || text(a, r) != "";
		EXPECT_TRUE(below);
	}
}

/* The whole door on a remote call over `way`: Rick Greer, 120 minutes,
 * and Bob Baker, 250, in the bank. */
sim::Scenario
whole_door(const test::ScratchDir &dir, Way way)
{
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	dir.write("BBS/DOOR.SYS", DOORSYS);
	dir.write("HOURSTOR.DAT", banktest::rec("Rick Greer", 120) + banktest::rec("Bob Baker", 250));
	dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.args = { "door.cfg" };
	sc.machine.fossil = way == WAY_FOSSIL;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	return sc;
}

/* The whole door, an ANSI caller over either branch: chat from the
 * name prompt and back, the caller's screen checked against libvterm
 * in chat and after it, and the transfer then goes on as before. */
TEST(Chat, WholeDoorChatAtTheNamePrompt)
{
	for (Way way : { WAY_FOSSIL, WAY_UART }) {
		SCOPED_TRACE(way_name[way]);
		test::ScratchDir dir;
		sim::Scenario sc = whole_door(dir, way);
		sc.script =
			"expect-line \\e[6n\n"
			"send \\e[1;1R\n"
			"expect-screen Name:\n"
			"send bob\n"
			"wait 0.5\n"
			"key {F10}\n"
			"key Hello Rick, the sysop here.\n"
			"send Hi!\n"
			"wait 0.5\nscreen\n"
			"key \\e\n"
			"wait 2\nscreen\n"
			"send  baker\\r\n"
			"expect-screen Minutes: (0 to 50)\n"
			"send 50\\r\n"
			"expect-screen Transfer Successful!\n"
			"send  \n";
		static std::vector<Snap> shots;
		shots.clear();
		sc.at_screen = [] {
			shots.push_back(snap());
			test::VtermCompareOptions opt;
			opt.blank_fg = false;
			opt.clear_homes = false;	/* the door homes after each clear itself */
			/* the probe's own bytes go by before the screens */
			std::string sent = sim::line.tx;
			shots.back().vterm = test::vterm_compare(sent.substr(sent.find("\b \b\b \b\b \b\b \b") + 12), opt);
		};
		sim::Result r = sim::run(sc);
		EXPECT_EQ(r.status, 0) << r.error;
		ASSERT_EQ(shots.size(), 2u) << r.error;
		EXPECT_EQ(text(shots[0], 1), "Hello Rick, the sysop here.");
		EXPECT_EQ(text(shots[0], 11), BAR);
		EXPECT_EQ(text(shots[0], 12), "Hi!");
		EXPECT_NE(text(shots[1], 14).find("Name: bob"), std::string::npos);
		if (test::vterm_available()) {
			EXPECT_EQ(shots[0].vterm, "");
			EXPECT_EQ(shots[1].vterm, "");
		}
		EXPECT_EQ(banktest::accounts(dir.read("HOURSTOR.DAT")),
			  (std::vector<banktest::Account>{ { "Rick Greer", 70 }, { "Bob Baker", 300 } }));
	}
}

namespace {

/* The sysop ends chat while the caller's last line and its Enter are
 * still on their way: they were typed for chat, and the name prompt
 * that chat returns to gets none of them. */
TEST(Chat, AnEnterInFlightWhenChatEndsAnswersNothing)
{
	for (bool ansi : { true, false })
		for (Way way : { WAY_FOSSIL, WAY_UART }) {
			SCOPED_TRACE(std::string(way_name[way]) + (ansi ? " split-screen" : " line mode"));
			test::ScratchDir dir;
			sim::Scenario sc = whole_door(dir, way);
			sc.script = std::string("expect-line \\e[6n\n") + (ansi ? "send \\e[1;1R\n" : "") +
				    "expect-screen Name:\n"
				    "send bob\n"
				    "wait 0.5\n"
				    "key {F10}\n"
				    "wait 0.5\n"
				    "send hi there\\r\n"
				    "key \\e\n"
				    "wait 3\n"
				    "send  baker\\r\n"
				    "expect-screen Minutes: (0 to 50)\n"
				    "send 50\\r\n"
				    "expect-screen uccessful!\n"
				    "send  \n";
			sim::Result r = sim::run(sc);
			EXPECT_EQ(r.status, 0) << r.error;
			EXPECT_EQ(banktest::accounts(dir.read("HOURSTOR.DAT")),
				  (std::vector<banktest::Account>{ { "Rick Greer", 70 }, { "Bob Baker", 300 } }));
		}
}

}  // namespace
