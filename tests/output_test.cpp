/*
 * Door output on the simulated PC: the SGR strings, formatted output
 * within its buffer, and what colour, clear and positioning do to the
 * local screen with and without ANSI.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../sim/machine.h"
#include "../sim/scenario.h"
#include "../sim/systable.h"
#include "../src/door/door.h"
#include "../src/door/output.h"
#include "../src/door/render.h"
#include "../src/screen/screen.h"

namespace {

// Takes a row counted from 1, as the door does, while the simulated screen counts from 0. Trailing
// blanks are dropped. On a blank row find_last_not_of gives npos, and adding 1 wraps that to 0, so
// the result is an empty string.
std::string
row_text(int row)
{
	std::string s;

	for (int c = 0; c < 80; c++)
		s += (char)sim::pc.cell_char(row - 1, c);
	return s.substr(0, s.find_last_not_of(' ') + 1);
}

int
cursor_row()
{
	return sim::pc.cursor_row + 1;
}

int
cursor_col()
{
	return sim::pc.cursor_col + 1;
}

// Bit 7 of an attribute becomes 5 (blink) and bit 3 becomes 1 (bold). The two colours swap their
// red and blue bits on the way to SGR numbers: 0x94 is blink, background 1 and foreground 4,
// giving 5, 31 and 44.
TEST(Output, AttrToAnsi)
{
	static const struct {
		int attr;
		const char *sgr;
	} cases[] = {
		{ 14, "\x1b[0;1;33;40m" },	{ 0x94, "\x1b[0;5;31;44m" }, { 7, "\x1b[0;37;40m" },
		{ 0x00, "\x1b[0;30;40m" },	{ 0x70, "\x1b[0;30;47m" },   { 0x1E, "\x1b[0;1;33;44m" },
		{ 0x25, "\x1b[0;35;42m" },	{ 0x63, "\x1b[0;36;43m" },   { 0xFF, "\x1b[0;5;1;37;47m" },
	};
	for (const auto &c : cases) {
		char buf[32];
		// A filler that no SGR string contains, so a byte written past the end shows up in the
		// loop below.
		std::memset(buf, 0x55, sizeof buf);
		EXPECT_EQ(attr_to_ansi((int16_t)c.attr, buf), buf);
		EXPECT_STREQ(buf, c.sgr) << "attribute " << c.attr;
		/* the longest string and its NUL fit in 15 bytes */
		for (size_t i = 15; i < sizeof buf; i++)
			EXPECT_EQ(buf[i], 0x55) << "attribute " << c.attr << " wrote byte " << i;
	}
}

TEST(Output, SetColorOnlyWithAnsi)
{
	static const struct {
		int ansi, fg, bg;
		unsigned want_fg, want_bg;
	} cases[] = {
		{ 1, 14, 0, 14, 0 }, { 1, 7, 0, 7, 0 }, { 1, 4, 9, 4, 9 }, { 1, 15, 7, 15, 7 },
		{ 0, 14, 0, 2, 5 },  { 0, 4, 9, 2, 5 },
	};
	for (const auto &c : cases) {
		sim::reset_bare();
		// Neither 2 nor 5 is a colour asked for in the table, so a call that changes nothing can
		// be told from one that works.
		render_puts("\x1b[32;45m");	/* 2 / 5 before the call */
		door_ctx.ansi_enabled = (int16_t)c.ansi;
		door_set_color((int16_t)c.fg, (int16_t)c.bg);
		EXPECT_EQ(scr_state.text_fg, c.want_fg) << c.ansi << " " << c.fg << " " << c.bg;
		EXPECT_EQ(scr_state.text_bg, c.want_bg) << c.ansi << " " << c.fg << " " << c.bg;
		EXPECT_EQ(door_get_foreground(), (int16_t)c.want_fg);
		EXPECT_EQ(door_get_background(), (int16_t)c.want_bg);
		EXPECT_EQ(row_text(1), "") << "nothing of the sequence is drawn";
	}
}

TEST(Output, GotoAndClearWithAndWithoutAnsi)
{
	for (int ansi = 0; ansi <= 1; ansi++) {
		SCOPED_TRACE(ansi ? "ansi" : "plain");
		sim::reset_bare();
		door_ctx.ansi_enabled = (int16_t)ansi;
		// Leaves the cursor at row 2, column 7, just after the six letters of "second"; the plain
		// pass expects door_goto_xy to leave it there. Its arguments are column first, then row.
		door_puts("first\nsecond");
		door_goto_xy(20, 5);
		EXPECT_EQ(cursor_row(), ansi ? 5 : 2);
		EXPECT_EQ(cursor_col(), ansi ? 20 : 7);

		scr_fill(24, 1, 25, 80, '#', 0x1F);	/* a spoilt status line */
		door_clear_screen();
		for (int r = 1; r <= 23; r++)
			EXPECT_EQ(row_text(r), "") << "row " << r;
		EXPECT_EQ(cursor_row(), 1);
		EXPECT_EQ(cursor_col(), 1);
		EXPECT_EQ(sim::pc.cell_attr(0, 0), 7);
		/* the status line was redrawn */
		for (int c = 0; c < 80; c++) {
			EXPECT_EQ(sim::pc.cell_attr(23, c), 0x70);
			EXPECT_NE(sim::pc.cell_char(23, c), '#');
		}
	}
}

TEST(Output, LineFeedIsANewLineLocally)
{
	sim::reset_bare();
	// A bare line feed would put B in column 2 and leave the cursor in column 3.
	door_puts("A\nB");
	EXPECT_EQ(row_text(1), "A");
	EXPECT_EQ(row_text(2), "B");
	EXPECT_EQ(cursor_col(), 2);
}

/* A heap whose blocks carry a guard after them, to catch an overrun. */
struct GuardHeap {
	static constexpr size_t GUARD = 256;
	static constexpr unsigned char FILL = 0xA5;
	// Static because the system table takes plain function pointers, which carry no object. Only
	// the latest block is remembered.
	static size_t size;
	static unsigned char *block;
	static int frees;

	static void *alloc(uint16_t n)
	{
		size = n;
		block = (unsigned char *)std::malloc(n + GUARD);
		std::memset(block, FILL, n + GUARD);
		return block;
	}
	// Counts the release but keeps the memory, since the guard is read after door_printf has
	// returned. The test itself frees the block.
	static void release(void *p)
	{
		EXPECT_EQ(p, block);
		frees++;
	}
	static bool guard_whole()
	{
		for (size_t i = 0; i < GUARD; i++)
			if (block[size + i] != FILL)
				return false;
		return true;
	}
};
size_t GuardHeap::size;
unsigned char *GuardHeap::block;
int GuardHeap::frees;

void *
no_heap(uint16_t)
{
	return nullptr;
}

TEST(Output, PrintfStaysWithinItsBuffer)
{
	// The buffer holds 1024 bytes with the NUL, so 1023 characters fit whole and anything longer
	// is cut to 1023, which is also the count returned.
	static const struct {
		size_t len;
		int want;
	} cases[] = { { 10, 10 }, { 1023, 1023 }, { 1024, 1023 }, { 2000, 1023 } };
	for (const auto &c : cases) {
		for (int heap = 1; heap >= 0; heap--) {
			SCOPED_TRACE(std::to_string(c.len) + (heap ? " heap" : " no heap"));
			sim::reset_bare();
			GuardHeap::frees = 0;
			sim::sys_table.malloc = heap ? GuardHeap::alloc : no_heap;
			sim::sys_table.free = GuardHeap::release;
			std::string arg(c.len, 'x');

			EXPECT_EQ(door_printf("%s", arg.c_str()), c.want);
			if (heap) {
				EXPECT_EQ(GuardHeap::size, 1024u);
				EXPECT_TRUE(GuardHeap::guard_whole());
				EXPECT_EQ(GuardHeap::frees, 1);
				std::free(GuardHeap::block);
			} else {
				EXPECT_EQ(GuardHeap::frees, 0);
			}
			/* every formatted character reached the screen, wrapping */
			int xs = 0;
			// Only the 23 rows above the status line are counted. 1023 characters fill 12 rows and
			// 63 columns, leaving the cursor at row 13, column 64.
			for (int r = 0; r < 23; r++)
				for (int col = 0; col < 80; col++)
					xs += sim::pc.cell_char(r, col) == 'x';
			EXPECT_EQ(xs, c.want);
			EXPECT_EQ(cursor_row(), 1 + c.want / 80);
			EXPECT_EQ(cursor_col(), 1 + c.want % 80);
		}
	}
	sim::sys_table = sim::sys_table_default;
}

TEST(Output, PrintfFormatsAndCounts)
{
	sim::reset_bare();
	door_ctx.ansi_enabled = 1;
	// 6 + 1 + 5 + 1 + 1 = 14 characters.
	EXPECT_EQ(door_printf("%-6s|%5d|%c", "Bob", 42, 'z'), 14);
	EXPECT_EQ(row_text(1), "Bob   |   42|z");
}

TEST(Output, DetectAnsiAnswersAtOnceForALocalLogon)
{
	sim::reset_bare();
	// A rate of 0 marks a local logon, where there is no far end to question.
	door_ctx.baud_rate = 0;
	EXPECT_EQ(door_detect_ansi(), 1);
	EXPECT_EQ(sim::pc.now(), 0u) << "no wait";
	EXPECT_EQ(row_text(1), "") << "nothing of the probe shows locally";
	EXPECT_EQ(cursor_row(), 1);
	EXPECT_EQ(cursor_col(), 1);
}

}  // namespace
