/*
 * Screen and keyboard primitives against the simulated adapter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../sim/machine.h"
#include "../src/screen/screen.h"
#include "harness.h"

namespace {

std::function<void()> body;

int
body_entry(int, char **)
{
	scr_init();
	body();
	return 0;
}

/* Runs `f` on a fresh machine after scr_init. */
sim::Result
on_machine(std::function<void()> f, sim::Options opt = sim::Options())
{
	static test::ScratchDir dir;
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.machine = opt;
	body = std::move(f);
	return sim::run_entry(sc, body_entry);
}

char ch(int row, int col) { return (char)sim::pc.cell_char(row - 1, col - 1); }
int attr(int row, int col) { return sim::pc.cell_attr(row - 1, col - 1); }

/* Row `row` from column 1, as many cells as `text` has. */
std::string
cells(int row, int col, size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += ch(row, col + (int)i);
	return s;
}

struct Cursor {
	int row, col;
};
Cursor cursor() { return { scr_cursor_row(), scr_cursor_col() }; }

TEST(Screen, FillPutCellAndString)
{
	on_machine([] {
		scr_fill(2, 3, 4, 6, 'x', 0x1E);
		scr_put_cell(10, 80, 'Z', 0x4F);
		scr_fill(24, 1, 25, 80, ' ', 112);
		scr_put_string(24, 78, "abcde");	/* runs on into row 25 */
		EXPECT_EQ(cells(2, 2, 6), " xxxx ");
		EXPECT_EQ(cells(4, 3, 4), "xxxx");
		EXPECT_EQ(ch(5, 3), ' ');
		EXPECT_EQ(attr(3, 6), 0x1E);
		EXPECT_EQ(attr(3, 7), 7);
		EXPECT_EQ(ch(10, 80), 'Z');
		EXPECT_EQ(attr(10, 80), 0x4F);
		EXPECT_EQ(cells(24, 78, 3), "abc");
		EXPECT_EQ(cells(25, 1, 2), "de");
		EXPECT_EQ(attr(25, 1), 112);	/* attributes kept */
		EXPECT_EQ(cursor().row, 1);	/* the cursor did not move */
	});
}

TEST(Screen, SaveRestoreIsExact)
{
	on_machine([] {
		static uint8_t buf[4000];
		static uint8_t part[3 * 4 * 2];
		for (int r = 1; r <= 25; r++)
			for (int c = 1; c <= 80; c++)
				scr_put_cell(r, c, 'A' + (r + c) % 26, (r * 7 + c) & 0xFF);
		scr_save(1, 1, 25, 80, buf);
		scr_save(5, 10, 7, 13, part);
		scr_fill(1, 1, 25, 80, ' ', 7);
		scr_restore(1, 1, 25, 80, buf);
		for (int r = 1; r <= 25; r++)
			for (int c = 1; c <= 80; c++) {
				ASSERT_EQ(ch(r, c), 'A' + (r + c) % 26);
				ASSERT_EQ(attr(r, c), (r * 7 + c) & 0xFF);
			}
		/* a rectangle packs its rows with nothing between them */
		EXPECT_EQ(part[0], 'A' + 15 % 26);
		EXPECT_EQ(part[8], 'A' + 16 % 26);
		scr_restore(20, 1, 22, 4, part);
		EXPECT_EQ(ch(21, 1), 'A' + 16 % 26);
	});
}

TEST(Screen, MoveHandlesOverlapBothWays)
{
	on_machine([] {
		for (int r = 1; r <= 23; r++)
			scr_put_cell(r, 1, 'a' + r, 7);
		scr_move(1, 1, 22, 80, 2, 1);	/* down: copies backwards */
		for (int r = 2; r <= 23; r++)
			ASSERT_EQ(ch(r, 1), 'a' + r - 1) << r;
		scr_move(2, 1, 23, 80, 1, 1);	/* up */
		for (int r = 1; r <= 22; r++)
			ASSERT_EQ(ch(r, 1), 'a' + r) << r;
		scr_fill(1, 1, 1, 80, ' ', 7);
		scr_put_string(1, 1, "0123456789");
		scr_move(1, 1, 1, 8, 1, 3);	/* overlapping columns, to the right */
		EXPECT_EQ(cells(1, 1, 10), "0101234567");
		scr_move(1, 3, 1, 10, 1, 1);	/* and back to the left */
		EXPECT_EQ(cells(1, 1, 10), "0123456767");
	});
}

TEST(Screen, TeletypeOutput)
{
	on_machine([] {
		struct {
			int row, col;
			int16_t c;
			int want_row, want_col;
		} cases[] = {
			{ 5, 80, 'x', 6, 1 },	/* column 80: the next row */
			{ 1, 1, 8, 1, 1 },	/* backspace at the corner: nothing */
			{ 7, 1, 8, 6, 80 },	/* backspace at column 1: up a row */
			{ 7, 9, 8, 7, 8 },
			{ 7, 9, 13, 7, 1 },
			{ 7, 9, 10, 8, 9 },	/* line feed keeps the column */
		};
		for (auto &t : cases) {
			scr_cursor_move(t.row, t.col);
			scr_putc(t.c);
			EXPECT_EQ(cursor().row, t.want_row) << t.c << " at " << t.row << "," << t.col;
			EXPECT_EQ(cursor().col, t.want_col) << t.c << " at " << t.row << "," << t.col;
		}
		EXPECT_EQ(ch(7, 8), ' ');	/* backspace erases nothing it did not draw */
		EXPECT_EQ(ch(5, 80), 'x');
	});
}

TEST(Screen, LineFeedOnRow23ScrollsTheCallerWindowOnly)
{
	on_machine([] {
		scr_state.text_fg = 14;
		scr_state.text_bg = 1;
		scr_put_cell(1, 1, 'F', 7);
		scr_put_cell(2, 1, 'S', 7);
		scr_put_cell(24, 1, 'T', 112);
		scr_cursor_move(23, 5);
		scr_putc('L');
		scr_putc(10);
		EXPECT_EQ(ch(1, 1), 'S');
		EXPECT_EQ(ch(22, 5), 'L');
		EXPECT_EQ(ch(23, 5), ' ');
		EXPECT_EQ(attr(23, 5), 7);	/* the new line is always attribute 7 */
		EXPECT_EQ(attr(22, 5), 0x1E);
		EXPECT_EQ(ch(24, 1), 'T');
		EXPECT_EQ(cursor().row, 23);
		EXPECT_EQ(cursor().col, 6);
		scr_cursor_move(23, 80);
		scr_putc('E');
		EXPECT_EQ(ch(22, 80), 'E');
		EXPECT_EQ(cursor().row, 23);
		EXPECT_EQ(cursor().col, 1);
	});
}

TEST(Screen, CursorShapeIsRecordedOnceAndRestored)
{
	on_machine([] {
		scr_cursor_off();
		EXPECT_EQ(sim::pc.cursor_start, 0x20);
		scr_cursor_on();
		scr_cursor_off();
		scr_cursor_off();
		scr_cursor_on();
		EXPECT_EQ(sim::pc.cursor_start, 6);
		EXPECT_EQ(sim::pc.cursor_end, 7);
	});
}

TEST(Screen, KeyCodes)
{
	test::ScratchDir dir;
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.script = "key \\r\\ey{Alt-D}{Home}{F6}{F10}{F1}\n";
	static std::vector<int> got;
	got.clear();
	sim::run_entry(sc, [](int, char **) {
		scr_init();
		for (int i = 0; i < 7; i++)
			got.push_back(scr_get_key());
		return 0;
	});
	EXPECT_EQ(got, (std::vector<int>{ 13, 27, 'y', 288, 327, 320, 324 }));
}

/* The three adapters and a start outside the 80-column text modes. */
TEST(Screen, AdapterSetUp)
{
	struct {
		const char *name;
		sim::Video video;
		uint8_t start_mode;
		uint16_t segment;
		int direct;
		unsigned mode_sets;
	} cases[] = {
		{ "vga", sim::Video::VGA, 0xFF, 0xB800, 1, 0 },
		{ "mono", sim::Video::MONO, 0xFF, 0xB000, 1, 0 },
		{ "cga", sim::Video::CGA, 0xFF, 0xB800, 0, 0 },
		{ "vga graphics", sim::Video::VGA, 0x12, 0xB800, 1, 1 },
		{ "cga 40 columns", sim::Video::CGA, 0x01, 0xB800, 0, 1 },
	};
	for (auto &c : cases) {
		sim::Options opt;
		opt.video = c.video;
		opt.start_mode = c.start_mode;
		sim::Result r = on_machine([] { scr_fill(3, 1, 3, 80, '#', 7); }, opt);
		EXPECT_EQ(scr_state.screen_segment, c.segment) << c.name;
		EXPECT_EQ(scr_state.direct_write, c.direct) << c.name;
		EXPECT_EQ(r.count.mode_sets, c.mode_sets) << c.name;
		EXPECT_EQ(ch(3, 40), '#') << c.name;	/* drawn where the adapter shows it */
		if (c.direct) {
			EXPECT_TRUE(r.count.cga_mode_writes.empty()) << c.name;
		} else {
			/* a block write blanks the display and restores the BIOS's mode */
			EXPECT_EQ(r.count.cga_mode_writes, (std::vector<uint8_t>{ 0x25, 0x29 })) << c.name;
		}
	}
}

TEST(Screen, CgaSingleWritesWaitForRetrace)
{
	sim::Options opt;
	opt.video = sim::Video::CGA;
	sim::Result r = on_machine([] {
		scr_put_string(1, 1, "snow free");
		scr_put_cell(2, 1, 'x', 7);
		EXPECT_EQ(cells(1, 1, 9), "snow free");
		EXPECT_TRUE(sim::pc.interrupts);	/* enabled again after each write */
	}, opt);
	EXPECT_GT(r.elapsed_us, 0u);	/* the waits took virtual time, not a hang */
}

}  // namespace
