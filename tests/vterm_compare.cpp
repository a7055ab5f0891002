/*
 * The differential check against libvterm. Built only when CMake found
 * libvterm (HAVE_VTERM); without it vterm_available() says so.
 */
#include "vterm_compare.h"

#include <cstdio>

#include "../sim/machine.h"

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace test {

// Runs one byte at a time through three states, holding a CSI sequence back in seq until its final
// byte shows whether it must be swapped. A sequence cut off by the end of the input is left out of
// the result.
std::string
vterm_stream(const std::string &door_bytes, bool clear_homes)
{
	enum { TEXT, ESC, CSI } st = TEXT;
	std::string out, seq;

	for (unsigned char c : door_bytes) {
		if (st == ESC) {
			if (c == '[') {
				seq = "\x1b[";
				st = CSI;
				continue;
			}
			out += '\x1b';
			// Any other byte after ESC goes through with it. A second ESC does not end the state:
			// the first is sent on and the second may still open a sequence.
			if (c != 27) {
				out += (char)c;
				st = TEXT;
			}
			continue;
		}
		if (st == CSI) {
			// Parameters lie below 0x40 and a final byte in 0x40-0x7E ends the sequence: in ESC
			// [2J the '2' is gathered and the 'J' closes it.
			seq += (char)c;
			if (c < 0x40 || c > 0x7E)
				continue;
			/* libvterm has no SCOSC / SCORC; its DECSC / DECRC save the
			 * colour too, so streams keep it unchanged between the two */
			if (seq == "\x1b[s")
				seq = "\x1b" "7";
			else if (seq == "\x1b[u")
				seq = "\x1b" "8";
			else if (clear_homes && seq == "\x1b[2J")
				seq += "\x1b[H";
			out += seq;
			st = TEXT;
			continue;
		}
		switch (c) {
		case 27:
			st = ESC;
			break;
		case '\n':
			out += "\r\n";
			break;
		case '\f':
			out += "\x1b[2J\x1b[H";
			break;
		case 127:
			out += '\b';
			break;
		case '\r':
		case '\b':
		case '\t':
		case '\a':
			out += (char)c;
			break;
		default:
			if (c >= 0x20 && c < 0x7F)
				out += (char)c;
			else
				out += sim::cp437_to_utf8(c);
			break;
		}
	}
	return out;
}

#ifdef HAVE_VTERM

namespace {

/* ANSI colour to IBM colour. */
const int ibm_of_ansi[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };

int
ibm_colour(const VTermColor &c, int deflt)
{
	if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
		return deflt;
	// The low three bits go through the table and bit 3, brightness, is kept: index 9, bright red,
	// becomes 4 | 8 = 12.
	if (VTERM_COLOR_IS_INDEXED(&c))
		return ibm_of_ansi[c.indexed.idx & 7] | (c.indexed.idx & 8);
	return -1;	/* an RGB colour: nothing the door sends */
}

int
cell_attr(const VTermScreenCell &cell)
{
	int fg = ibm_colour(cell.fg, 7);
	int bg = ibm_colour(cell.bg, 0);

	if (fg < 0 || bg < 0 || cell.attrs.underline)
		return -1;	/* nothing an IBM colour attribute can show */
	// Swapped before packing, so that bold brightens the colour shown as foreground. Bold ANSI red
	// (1) on blue (4) packs to 0x1C; reversed, it is 0x49.
	if (cell.attrs.reverse) {
		int t = fg;
		fg = bg;
		bg = t;
	}
	return (cell.attrs.blink ? 0x80 : 0) | (bg & 7) << 4 | (fg | (cell.attrs.bold ? 8 : 0));
}

std::string
glyph(char32_t c)
{
	std::string s;

	sim::utf8_put(s, c);
	return s;
}

}  // namespace

bool
vterm_available()
{
	return true;
}

// Reads sim::pc as it stands and feeds nothing to it: the caller must already have run the same
// bytes through the simulated PC.
std::string
vterm_compare(const std::string &door_bytes, const VtermCompareOptions &opt)
{
	VTerm *vt = vterm_new(23, 80);
	std::string report;
	int differences = 0;

	vterm_set_utf8(vt, 1);
	VTermScreen *screen = vterm_obtain_screen(vt);
	vterm_screen_reset(screen, 1);
	std::string in = vterm_stream(door_bytes, opt.clear_homes);
	vterm_input_write(vt, in.data(), in.size());

	for (int r = 0; r < 23 && differences < 8; r++) {
		for (int c = 0; c < 80 && differences < 8; c++) {
			VTermScreenCell cell;
			VTermPos pos = { r, c };
			vterm_screen_get_cell(screen, pos, &cell);
			// A cell never written has 0 as its first character and counts as a space.
			char32_t want_ch = cell.chars[0] ? (char32_t)cell.chars[0] : U' ';
			int want_attr = cell_attr(cell);
			char32_t got_ch = sim::cp437[sim::pc.cell_char(r, c)];
			int got_attr = sim::pc.cell_attr(r, c);
			int mask = 0xFF;
			if (!opt.blank_fg && want_ch == U' ' && got_ch == U' ')
				mask = 0xF0;
			// A want_attr of -1 has all bits set and could match 0xFF under the mask, so it is
			// ruled out first and reported as a difference.
			if (want_ch == got_ch && want_attr >= 0 && (want_attr & mask) == (got_attr & mask))
				continue;
			char line[160];
			std::snprintf(line, sizeof line, "(%d, %d): vterm '%s' %02x, local '%s' %02x\n", r + 1, c + 1,
				      glyph(want_ch).c_str(), want_attr & 0xFF, glyph(got_ch).c_str(), got_attr);
			report += line;
			differences++;
		}
	}
	if (opt.cursor) {
		VTermPos cur;
		vterm_state_get_cursorpos(vterm_obtain_state(vt), &cur);
		// Both positions count from 0; the report adds 1 to match the screen's numbering.
		if (cur.row + 1 != sim::pc.cursor_row + 1 || cur.col != sim::pc.cursor_col)
			report += "cursor: vterm " + std::to_string(cur.row + 1) + " " + std::to_string(cur.col + 1) +
				  ", local " + std::to_string(sim::pc.cursor_row + 1) + " " +
				  std::to_string(sim::pc.cursor_col + 1) + "\n";
	}
	vterm_free(vt);
	return report;
}

#else

bool
vterm_available()
{
	return false;
}

// The text is not empty, so a caller that skips vterm_available() sees a difference rather than
// agreement.
std::string
vterm_compare(const std::string &, const VtermCompareOptions &)
{
	return "built without libvterm";
}

#endif

}  // namespace test
