/*
 * The painter: shadow against video memory, runs of changed cells.
 */
#include "paint.h"

#include <cstring>

#include "../sim/machine.h"

namespace host {

namespace {

/* IBM colour order (blue green cyan red ...) to ANSI (red green yellow blue ...). */
const char ansi_of_ibm[8] = { '0', '4', '2', '6', '1', '5', '3', '7' };

/* A gap of unchanged cells this short costs less rewritten than skipped. */
constexpr int GAP_REWRITE = 3;

void
move_to(std::string &out, int row, int col)
{
	out += "\x1b[";
	out += std::to_string(row + 1);
	if (col > 0) {
		out += ';';
		out += std::to_string(col + 1);
	}
	out += 'H';
}

}  // namespace

std::string
sgr(uint8_t attr, bool mono)
{
	std::string s = "\x1b[0";

	if (mono) {
		/* MDA: 00h and 08h invisible, 70h reverse, low bits 1 underline */
		uint8_t fg = attr & 7, bg = (attr >> 4) & 7;
		if (fg == 0 && bg == 0) {
			s += ";30;40";
		} else if (bg == 7 && fg == 0) {
			s += ";30;47";
		} else {
			s += attr & 8 ? ";97" : ";37";
			s += ";40";
			if (fg == 1)
				s += ";4";
		}
	} else {
		uint8_t fg = attr & 15, bg = (attr >> 4) & 7;
		s += fg & 8 ? ";9" : ";3";
		s += ansi_of_ibm[fg & 7];
		s += ";4";
		s += ansi_of_ibm[bg];
	}
	if (attr & 0x80)
		s += ";5";
	s += 'm';
	return s;
}

void
Painter::invalidate()
{
	std::memset(shadow_, 0, sizeof shadow_);
	valid_ = false;
	mono_ = false;
	attr_ = -1;
	row_ = col_ = -1;
	cursor_shown_ = -1;
}

std::string
Painter::frame(const uint8_t *cells, bool mono, Cursor cursor)
{
	std::string out;
	bool full = !valid_ || mono != mono_;

	if (full) {
		out += "\x1b[0m\x1b[2J";
		attr_ = -1;
		row_ = col_ = -1;
	}
	for (int r = 0; r < ROWS; r++) {
		const uint8_t *want = cells + r * COLS * 2;
		uint8_t *have = shadow_ + r * COLS * 2;

		for (int c = 0; c < COLS; c++) {
			if (!full && want[c * 2] == have[c * 2] && want[c * 2 + 1] == have[c * 2 + 1])
				continue;
			if (cursor_shown_ != 0) {	/* no cursor flying over the frame */
				out += "\x1b[?25l";
				cursor_shown_ = 0;
			}
			if (row_ != r || col_ != c) {
				/* bridge a short gap of unchanged cells in the current colour */
				bool bridge = row_ == r && col_ < c && c - col_ <= GAP_REWRITE;
				for (int g = col_; bridge && g < c; g++)
					bridge = want[g * 2 + 1] == attr_;
				if (bridge) {
					for (int g = col_; g < c; g++)
						sim::utf8_put(out, sim::cp437[want[g * 2]]);
				} else {
					move_to(out, r, c);
				}
			}
			if (want[c * 2 + 1] != attr_) {
				out += sgr(want[c * 2 + 1], mono);
				attr_ = want[c * 2 + 1];
			}
			sim::utf8_put(out, sim::cp437[want[c * 2]]);
			have[c * 2] = want[c * 2];
			have[c * 2 + 1] = want[c * 2 + 1];
			row_ = r;
			col_ = c + 1;
			if (col_ == COLS)	/* wrap pending: where the terminal is, is its own affair */
				row_ = col_ = -1;
		}
	}
	valid_ = true;
	mono_ = mono;

	bool visible = cursor.visible && cursor.row >= 0 && cursor.row < ROWS && cursor.col >= 0 &&
		       cursor.col < COLS;
	if (visible) {
		if (row_ != cursor.row || col_ != cursor.col) {
			move_to(out, cursor.row, cursor.col);
			row_ = cursor.row;
			col_ = cursor.col;
		}
		if (cursor_shown_ != 1) {
			out += "\x1b[?25h";
			cursor_shown_ = 1;
		}
	} else if (cursor_shown_ != 0) {
		out += "\x1b[?25l";
		cursor_shown_ = 0;
	}
	return out;
}

}  // namespace host
