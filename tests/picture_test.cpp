/*
 * Pictures of the text screen: the VGA's cell, palette and cursor,
 * checked at chosen pixels; the PNG's size; a missing font.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <fstream>
#include <string>

#include "../sim/scenario.h"
#include "../tools/preview.h"
#include "../tools/vga_picture.h"
#include "harness.h"

namespace {

using picture::CELL_H;
using picture::CELL_W;

const picture::Font &
font()
{
	static picture::Font f;
	static bool loaded = [] {
		std::string why;
		bool ok = picture::load_font(picture::DEFAULT_FONT, &f, &why);
		EXPECT_TRUE(ok) << why;
		return ok;
	}();
	(void)loaded;
	return f;
}

struct Picture {
	std::vector<uint8_t> rgb;

	/* Dot x (0-8), scan line y (0-15) of the cell at row, col (1-based). */
	uint32_t at(int row, int col, int x, int y) const
	{
		size_t px = ((size_t)((row - 1) * CELL_H + y) * picture::WIDTH + (size_t)(col - 1) * CELL_W + x) * 3;
		return (uint32_t)rgb[px] << 16 | (uint32_t)rgb[px + 1] << 8 | rgb[px + 2];
	}
	/* A scan line of a cell as a string of '#' (the colour given) and '.'. */
	std::string line(int row, int col, int y, uint32_t ink) const
	{
		std::string s;
		for (int x = 0; x < CELL_W; x++)
			s += at(row, col, x, y) == ink ? '#' : '.';
		return s;
	}
};

Picture
rendered(const std::string &bytes)
{
	preview::render_bytes(bytes, true);
	return Picture{ picture::draw(picture::snapshot(), font()) };
}

const uint32_t GREY = 0xAAAAAA, BLACK = 0, YELLOW = 0xFFFF55, BLUE = 0x0000AA, RED = 0xAA0000;

TEST(Picture, GlyphRowsAndTheNinthColumn)
{
	Picture p = rendered("A\xc4\xb1\xdb\xb3");

	/* unifont's A: 18 24 24 42 42 7E 42 ... from scan line 4 */
	EXPECT_EQ(p.line(1, 1, 4, GREY), "...##....");
	EXPECT_EQ(p.line(1, 1, 9, GREY), ".######..");
	EXPECT_EQ(p.line(1, 1, 0, GREY), ".........");
	/* the line characters C0h-DFh carry column 8 into column 9 */
	EXPECT_EQ(p.line(1, 2, 7, GREY), "#########");	/* C4h, a horizontal line */
	EXPECT_EQ(p.line(1, 2, 6, GREY), ".........");
	EXPECT_EQ(p.line(1, 4, 0, GREY), "#########");	/* DBh, the full block */
	/* ... and the others leave it blank */
	EXPECT_EQ(p.line(1, 3, 0, GREY), "#.#.#.#..");	/* B1h, medium shade */
	EXPECT_EQ(p.line(1, 5, 3, GREY), "....#....");	/* B3h, a vertical line */
}

TEST(Picture, ColoursBlinkAndCursor)
{
	Picture p = rendered("\x1b[1;33;44m\xdb \x1b[0;5;31;47m\xdb \x1b[0m\x1b[3;10H");

	EXPECT_EQ(p.at(1, 1, 3, 3), YELLOW);	/* bright foreground */
	EXPECT_EQ(p.at(1, 2, 3, 3), BLUE);	/* the background */
	/* blinking: the foreground shown, the background without the blink bit */
	EXPECT_EQ(p.at(1, 3, 3, 3), RED);
	EXPECT_EQ(p.at(1, 4, 3, 3), GREY);
	/* the cursor at (3, 10): an underline on scan lines 13 and 14 */
	EXPECT_EQ(p.line(3, 10, 13, GREY), "#########");
	EXPECT_EQ(p.line(3, 10, 14, GREY), "#########");
	EXPECT_EQ(p.line(3, 10, 12, GREY), ".........");
	EXPECT_EQ(p.line(3, 10, 15, GREY), ".........");
	EXPECT_EQ(p.line(3, 11, 13, GREY), ".........");
	EXPECT_EQ(p.at(25, 80, 8, 15), BLACK);

	picture::TextScreen hidden = picture::snapshot();
	hidden.cursor_shown = false;
	Picture q{ picture::draw(hidden, font()) };
	EXPECT_EQ(q.line(3, 10, 13, GREY), ".........");
}

/* Width and height from a PNG's header. */
bool
png_size(const std::string &file, uint32_t *w, uint32_t *h)
{
	std::ifstream in(file, std::ios::binary);
	unsigned char b[24];
	if (!in.read((char *)b, sizeof b) || std::string((char *)b + 1, 3) != "PNG" ||
	    std::string((char *)b + 12, 4) != "IHDR")
		return false;
	*w = (uint32_t)b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19];
	*h = (uint32_t)b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23];
	return true;
}

TEST(Picture, TheToolWritesOneVgaScreen)
{
	test::ScratchDir dir;
	dir.write("art.ans", "\x1b[1;31mRed\x1b[0m\n\xc9\xcd\xbb");
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --render " + dir.path() + "/art.ans --png " +
					    dir.path() + "/art.png 2>&1",
					    &status);
	EXPECT_EQ(status, 0) << out;
	uint32_t w = 0, h = 0;
	ASSERT_TRUE(png_size(dir.path() + "/art.png", &w, &h));
	EXPECT_EQ(w, 720u);
	EXPECT_EQ(h, 400u);
}

TEST(Picture, MissingFontIsAClearError)
{
	test::ScratchDir dir;
	dir.write("art.ans", "x");
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --render " + dir.path() +
						    "/art.ans --png " + dir.path() + "/art.png --font " +
						    dir.path() + "/none.hex 2>&1",
					    &status);
	EXPECT_EQ(status, 2);
	EXPECT_NE(out.find("cannot read the font " + dir.path() + "/none.hex: No such file or directory"),
		  std::string::npos)
		<< out;
	EXPECT_NE(out.find("unifont"), std::string::npos);
	EXPECT_FALSE(std::ifstream(dir.path() + "/art.png").good());

	/* a font short of a glyph says which */
	dir.write("short.hex", "0041:0000000018242442427E424242420000\n");
	picture::Font f;
	std::string why;
	EXPECT_FALSE(picture::load_font(dir.path() + "/short.hex", &f, &why));
	EXPECT_NE(why.find("no 8-dot glyph for character 00h (U+0020)"), std::string::npos) << why;
}

}  // namespace

namespace {

/* A PNG's pixels as RGB; empty when it cannot be read. */
std::vector<uint8_t>
png_pixels(const std::string &file)
{
	png_image img;
	std::memset(&img, 0, sizeof img);
	img.version = PNG_IMAGE_VERSION;
	std::vector<uint8_t> rgb;
	if (!png_image_begin_read_from_file(&img, file.c_str()))
		return rgb;
	img.format = PNG_FORMAT_RGB;
	rgb.resize(PNG_IMAGE_SIZE(img));
	if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
		rgb.clear();
	return rgb;
}

/* The caller's side: his bytes drawn as the door would draw them. */
TEST(Picture, TheCallersScreenFromHisBytes)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
	dir.write("BBS/DOOR.SYS",
		  "COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\nDallas\r\n214\r\n"
		  "214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n");
	dir.write("HOURSTOR.DAT", std::string("Sam Sysop") + std::string(72, '\0') + "\x78" + '\0');
	dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");
	dir.write("s.txt", "expect-line \\e[6n\nsend \\e[1;1R\nexpect-screen Name:\nwait 0.5\ncarrier off\n");
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --fossil --dir " + dir.path() + " --script " +
						    dir.path() + "/s.txt --line-out " + dir.path() + "/line.bin --line-png " +
						    dir.path() + "/caller.png -- door.cfg 2>&1",
					    &status);
	EXPECT_EQ(status, 0) << out;
	std::string line = dir.read("line.bin");
	ASSERT_NE(line.find("Hourstore Balance"), std::string::npos) << out;
	Picture want = rendered(line);
	EXPECT_EQ(png_pixels(dir.path() + "/caller.png"), want.rgb);
}

/* The README's pictures come from this script: it must go on working. */
TEST(Picture, ScreenshotsScriptRuns)
{
	test::ScratchDir dir;
	int status;
	std::string out = test::run_command("MINUTECOURIER_SIM=" + std::string(SIM_BINARY) + " sh " +
						    std::string(SOURCE_DIR) + "/scripts/screenshots.sh " + dir.path() +
						    " 2>&1",
					    &status);
	ASSERT_EQ(status, 0) << out;
	for (const char *name : { "title.png", "chat.png", "transfer.png", "dos-shell.png" }) {
		uint32_t w = 0, h = 0;
		EXPECT_TRUE(png_size(dir.path() + "/" + name, &w, &h)) << name;
		EXPECT_EQ(w * h, 720u * 400u) << name;
	}
}

}  // namespace
