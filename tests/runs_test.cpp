/*
 * The fast paths: word runs in far memory, text handed to the screen
 * in runs, and the status line painted only when it changes. Each must
 * leave the machine exactly as the slow path would.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sim/scenario.h"
#include "../src/door/door.h"
#include "../src/door/render.h"
#include "../src/door/status.h"
#include "../src/screen/screen.h"

namespace {

using sim::pc;

TEST(FarMemory, RunsStopAtTheEndOfTheirSegment)
{
	sim::reset_bare();
	const uint32_t base = 0x20000;	/* segment 2000h */
	std::vector<uint8_t> before(pc.mem.begin() + base, pc.mem.begin() + base + 0x10000);

	pc_fillw(0x2000, 0xFFF0, 0xABCD, 100);	/* 8 words fit */
	EXPECT_EQ(pc.mem[base + 0xFFF0], 0xCD);
	EXPECT_EQ(pc.mem[base + 0xFFFF], 0xAB);
	EXPECT_EQ(pc.mem[base + 0x10000], 0);	/* the next segment's first byte */
	EXPECT_EQ(pc.mem[base], before[0]);	/* and no wrap onto 2000:0000 */

	uint8_t buf[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
	pc_putw(0x2000, 0xFFFC, buf, 8);	/* 2 words fit */
	EXPECT_EQ(pc.mem[base + 0xFFFC], 1);
	EXPECT_EQ(pc.mem[base + 0xFFFF], 4);
	EXPECT_EQ(pc.mem[base + 0x10000], 0);

	uint8_t out[16];
	std::memset(out, 0xEE, sizeof out);
	pc_getw(0x2000, 0xFFFC, out, 8);
	EXPECT_EQ(out[3], 4);
	EXPECT_EQ(out[4], 0xEE);	/* nothing read past the segment */

	pc_movew(0x2000, 0xFFF8, 0xFFFC, 0x7FFF);	/* far too many: 2 words move */
	EXPECT_EQ(pc.mem[base + 0xFFF8], 1);
	EXPECT_EQ(pc.mem[base + 0xFFFB], 4);

	/* the highest address real mode reaches, FFFF:FFFF, and no further */
	pc_fillw(0xFFFF, 0xFFF0, 0x1111, 0xFFFF);
	EXPECT_EQ(pc.mem[0x10FFEF], 0x11);
	EXPECT_EQ(pc.mem[0x10FFF0], 0);
}

TEST(FarMemory, OverlappingMovesBothWays)
{
	sim::reset_bare();
	uint8_t cells[8] = { 'a', 1, 'b', 2, 'c', 3, 'd', 4 };
	uint8_t out[8];

	pc_putw(0xB800, 0, cells, 4);
	pc_movew(0xB800, 2, 0, 3);	/* up by one cell */
	pc_getw(0xB800, 0, out, 4);
	EXPECT_EQ(std::string((char *)out, 8), std::string("a\1a\1b\2c\3", 8));
	pc_movew(0xB800, 0, 2, 3);	/* and back */
	pc_getw(0xB800, 0, out, 4);
	EXPECT_EQ(std::string((char *)out, 8), std::string("a\1b\2c\3c\3", 8));
}

/* Everything the renderer leaves behind. */
std::string
machine_state()
{
	std::string s((const char *)&pc.mem[pc.video_base()], 4000);
	s += "cursor " + std::to_string(pc.cursor_row) + "," + std::to_string(pc.cursor_col);
	s += " colour " + std::to_string(scr_state.text_fg) + "/" + std::to_string(scr_state.text_bg);
	s += " state " + std::to_string(render_state.ansi_state) + " saved " + std::to_string(render_state.saved_row) +
	     "," + std::to_string(render_state.saved_col);
	return s;
}

/* Bytes a BBS stream is made of, in proportions that reach every
 * state: text, CP437, every control, sequences whole and broken. */
std::string
mixed_stream(uint32_t seed, size_t n)
{
	static const char *pieces[] = {
		"\x1b[", "\x1b[1;33;44m", "\x1b[0m", "\x1b[K", "\x1b[2J", "\x1b[23;80H", "\x1b[s", "\x1b[u",
		"\x1b[5A", "\x1b[3C", "\x1b[10;H", "\x1b\x1b", "\x1bx", "\x1b[?7h", ";", "\t", "\b", "\x7f",
		"\n", "\r", "\x0c", "\x07", "\xdb\xb1\xb0", "Hello, world ", "\x1b[6n", "\x1b[99B",
		"\xff\x80", "\x1b\xff",
	};
	std::string s;
	while (s.size() < n) {
		seed = seed * 1103515245u + 12345u;
		uint32_t k = (seed >> 16) % 40;
		if (k < sizeof pieces / sizeof pieces[0])
			s += pieces[k];
		else if (k == 39)
			s += std::string("\0\x1b[\0", 4);	/* NUL as text, and inside a sequence */
		else
			s.append(1 + k % 30, (char)('A' + k % 26));
	}
	return s;
}

TEST(RenderRuns, SameScreenAsOneCharacterACall)
{
	for (sim::Video video : { sim::Video::VGA, sim::Video::CGA }) {
		for (uint32_t seed = 1; seed <= 20; seed++) {
			SCOPED_TRACE("seed " + std::to_string(seed));
			std::string bytes = mixed_stream(seed, 3000);
			sim::Options opt;
			opt.video = video;

			sim::reset_bare(opt);
			scr_init();
			for (unsigned char c : bytes)
				render_putc(c);
			std::string one = machine_state();

			sim::reset_bare(opt);
			scr_init();
			/* chunks of every size, so sequences split across calls */
			for (size_t at = 0, len = 1; at < bytes.size(); at += len, len = len % 97 + seed)
				render_write(bytes.data() + at, (uint16_t)std::min(len, bytes.size() - at));
			ASSERT_EQ(machine_state(), one);
		}
	}
}

TEST(RenderRuns, WindowCheckedOncePerCall)
{
	sim::reset_bare();
	scr_cursor_move(25, 10);	/* left on the status line by other output */
	render_write("ab\ncd", 5);
	EXPECT_EQ(pc.cell_char(21, 0), 'a');
	EXPECT_EQ(pc.cell_char(22, 0), 'c');
	EXPECT_EQ(pc.cursor_row + 1, 23);
	EXPECT_EQ(pc.cursor_col + 1, 3);
}

std::string
status_cells()
{
	return std::string((const char *)&pc.mem[pc.video_base() + 23 * 160], 320);
}

TEST(StatusLine, PaintedOnlyWhenItChanges)
{
	sim::reset_bare();
	door_ctx.time_limit = 60;
	status_line_draw();
	pc.sync();
	std::string drawn = status_cells();
	EXPECT_NE(sim::screen_row(24).find("Time Left:  60"), std::string::npos);

	/* a paint ends by showing the cursor in its recorded shape: a
	 * shape left as we set it means nothing was painted */
	pc.cursor_start = 0x20;
	status_line_draw();	/* nothing changed */
	EXPECT_EQ(pc.cursor_start, 0x20);

	pc.mem[pc.video_base() + 23 * 160 + 2] = 'X';	/* someone wrote over it */
	status_line_draw();
	EXPECT_EQ(pc.cursor_start, 6);
	EXPECT_EQ(status_cells(), drawn);

	door_ctx.time_limit = 55;	/* F6 */
	status_line_draw();
	EXPECT_NE(sim::screen_row(24).find("Time Left:  55"), std::string::npos);
}

}  // namespace
