/*
 * vga_picture.h - the 80x25 text screen as a VGA shows it, written as
 * a PNG: 9x16 character cells (8x16 glyphs, the ninth column a copy of
 * the eighth for the line characters C0h-DFh), the 16-colour text
 * palette, blinking text in its visible phase, the cursor as the
 * underline a VGA draws.
 */
#ifndef TOOLS_VGA_PICTURE_H
#define TOOLS_VGA_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

constexpr int CELL_W = 9, CELL_H = 16;
constexpr int WIDTH = 80 * CELL_W, HEIGHT = 25 * CELL_H;

/* Debian's unifont package puts it here. */
extern const char DEFAULT_FONT[];

/* The 256 code page 437 glyphs, 16 rows of 8 dots, bit 7 leftmost. */
struct Font {
	uint8_t glyph[256][CELL_H];
};

/* Reads the glyphs from a unifont .hex file through the sim's code
 * page 437 table; false with the reason when the file is missing or
 * lacks an 8-dot glyph for one of them. */
bool load_font(const std::string &path, Font *font, std::string *why);

/* What a picture is taken of. */
struct TextScreen {
	uint8_t cells[80 * 25 * 2];	/* character, attribute, as the text buffer */
	int cursor_row = 0, cursor_col = 0;	/* 0-based */
	bool cursor_shown = true;
};

/* The simulated PC's screen as it stands. */
TextScreen snapshot();

/* RGB, WIDTH x HEIGHT, row after row. */
std::vector<uint8_t> draw(const TextScreen &screen, const Font &font);

bool write_png(const std::string &path, const std::vector<uint8_t> &rgb, std::string *why);

/* snapshot, draw and write in one. */
bool screen_png(const std::string &path, const Font &font, std::string *why);

}  // namespace picture

#endif
