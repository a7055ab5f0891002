/*
 * The text screen drawn as a VGA draws it, into a PNG.
 */
#include "vga_picture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "../sim/machine.h"

namespace picture {

// Makes a PNG of the simulated PC's text screen in three steps: the cells and cursor are copied
// out of the global machine, expanded into RGB dots through glyphs and palette, and written row by
// row. The glyphs have to be loaded first, by matching unifont's code points to the code page 437
// codes. Once the copy is taken the machine is not read again. Loading and writing report failure
// as false, with the reason in *why.
const char DEFAULT_FONT[] = "/usr/share/unifont/unifont.hex";

namespace {

/* The text-mode palette as the VGA's DAC is loaded for it. */
const uint8_t palette[16][3] = {
	{ 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0xAA }, { 0x00, 0xAA, 0x00 }, { 0x00, 0xAA, 0xAA },
	{ 0xAA, 0x00, 0x00 }, { 0xAA, 0x00, 0xAA }, { 0xAA, 0x55, 0x00 }, { 0xAA, 0xAA, 0xAA },
	{ 0x55, 0x55, 0x55 }, { 0x55, 0x55, 0xFF }, { 0x55, 0xFF, 0x55 }, { 0x55, 0xFF, 0xFF },
	{ 0xFF, 0x55, 0x55 }, { 0xFF, 0x55, 0xFF }, { 0xFF, 0xFF, 0x55 }, { 0xFF, 0xFF, 0xFF },
};

/* The scan lines of the cursor in a 16-line cell, as the BIOS sets
 * them for mode 3 on a VGA. */
constexpr int CURSOR_TOP = 13, CURSOR_BOTTOM = 14;

// Takes either case, so 'c' and 'C' both give 12; -1 marks anything else.
int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

}  // namespace

// On failure *font may be partly filled, so it is usable only after true.
bool
load_font(const std::string &path, Font *font, std::string *why)
{
	std::ifstream in(path);
	if (!in) {
		*why = "cannot read the font " + path + ": " + std::strerror(errno) +
		       " (it comes with Debian's unifont package, or give one with --font)";
		return false;
	}
	std::map<char32_t, int> wanted;	/* code point -> the first CP437 code that shows it */
	// Counting down lets a lower code overwrite a higher one with the same code point.
	for (int c = 255; c >= 0; c--)
		wanted[sim::cp437[c]] = c;
	bool have[256] = {};
	std::string line;
	while (std::getline(in, line)) {
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		// The part before the colon is the code point in hex: "0041" gives 41h, the letter A.
		char32_t cp = (char32_t)std::strtoul(line.substr(0, colon).c_str(), nullptr, 16);
		if (!wanted.count(cp))
			continue;
		std::string bits = line.substr(colon + 1);
		// Trailing CRs and blanks would spoil the length test below.
		while (!bits.empty() && (bits.back() == '\r' || bits.back() == ' '))
			bits.pop_back();
		if (bits.size() != 32)
			continue;	/* a 16-dot glyph: no use in an 8-dot cell */
		uint8_t rows[CELL_H];
		bool ok = true;
		for (int r = 0; r < CELL_H && ok; r++) {
			// Two digits make one row: "18" gives 18h, the two middle dots. One bad digit drops
			// the whole glyph, since rows is copied only when every row was good.
			int hi = hex_digit(bits[r * 2]), lo = hex_digit(bits[r * 2 + 1]);
			ok = hi >= 0 && lo >= 0;
			rows[r] = (uint8_t)(hi << 4 | lo);
		}
		if (!ok)
			continue;
		// Goes through all 256 codes, so each code that shares this code point gets the glyph.
		for (int c = 0; c < 256; c++)
			if (sim::cp437[c] == cp) {
				std::memcpy(font->glyph[c], rows, CELL_H);
				have[c] = true;
			}
	}
	// Stops at the first code left without a glyph and names it.
	for (int c = 0; c < 256; c++) {
		if (!have[c]) {
			char code[64];
			std::snprintf(code, sizeof code, "%02Xh (U+%04X)", c, (unsigned)sim::cp437[c]);
			*why = "the font " + path + " has no 8-dot glyph for character " + code;
			return false;
		}
	}
	return true;
}

TextScreen
snapshot()
{
	TextScreen s;

	std::memcpy(s.cells, &sim::pc.mem[sim::pc.video_base()], sizeof s.cells);
	s.cursor_row = sim::pc.cursor_row;
	s.cursor_col = sim::pc.cursor_col;
	/* start line bit 5 hides it, as does a start past the end */
	s.cursor_shown = !(sim::pc.cursor_start & 0x20) && sim::pc.cursor_start <= sim::pc.cursor_end;
	return s;
}

std::vector<uint8_t>
draw(const TextScreen &screen, const Font &font)
{
	// 720 x 400 dots of three bytes, 864000 in all.
	std::vector<uint8_t> rgb((size_t)WIDTH * HEIGHT * 3);

	for (int row = 0; row < 25; row++) {
		for (int col = 0; col < 80; col++) {
			uint8_t ch = screen.cells[(row * 80 + col) * 2];
			uint8_t attr = screen.cells[(row * 80 + col) * 2 + 1];
			// Attribute 1Fh gives colour 15, white, on colour 1, blue. 9Fh gives the same, as the
			// blink bit is masked out of the background.
			const uint8_t *fg = palette[attr & 0x0F];
			const uint8_t *bg = palette[(attr >> 4) & 0x07];	/* bit 7 blinks */
			bool line_char = ch >= 0xC0 && ch <= 0xDF;
			bool cursor = screen.cursor_shown && row == screen.cursor_row && col == screen.cursor_col;

			for (int y = 0; y < CELL_H; y++) {
				// The shift makes nine dots of eight: bit 8 is the leftmost and bit 0 the empty
				// ninth column.
				uint16_t dots = (uint16_t)(font.glyph[ch][y] << 1);
				// Bit 1 is now the glyph's eighth dot. A full row FFh becomes 1FEh and then 1FFh,
				// so horizontal lines join up across cells.
				if (line_char && (dots & 2))
					dots |= 1;	/* the ninth column repeats the eighth */
				// The cursor fills all nine dots in the cell's foreground colour. Its lines are
				// fixed here; the machine decides only whether it shows.
				if (cursor && y >= CURSOR_TOP && y <= CURSOR_BOTTOM)
					dots = 0x1FF;
				uint8_t *p = &rgb[(((size_t)row * CELL_H + y) * WIDTH + (size_t)col * CELL_W) * 3];
				for (int x = 0; x < CELL_W; x++, p += 3)
					std::memcpy(p, (dots >> (8 - x)) & 1 ? fg : bg, 3);
			}
		}
	}
	return rgb;
}

bool
write_png(const std::string &path, const std::vector<uint8_t> &rgb, std::string *why)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	if (!f) {
		*why = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	// libpng reports errors by jumping back to this setjmp, so a failure in any png call below
	// ends in this one cleanup, which also removes the unfinished file.
	if (!png || !info || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		std::fclose(f);
		std::remove(path.c_str());
		*why = "cannot write " + path + ": the PNG library failed";
		return false;
	}
	png_init_io(png, f);
	png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (int y = 0; y < HEIGHT; y++)
		png_write_row(png, &rgb[(size_t)y * WIDTH * 3]);
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	// Buffered data may reach the disk only at the close, so a full disk can first show here.
	if (std::fclose(f) != 0) {
		*why = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

bool
screen_png(const std::string &path, const Font &font, std::string *why)
{
	return write_png(path, draw(snapshot(), font), why);
}

}  // namespace picture
