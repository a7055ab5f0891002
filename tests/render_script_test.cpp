/*
 * The renderer's transcripts: every .test file in tests/data/render, case
 * by case, bytes in and the caller window out.
 *
 *   !TITLE              a new case: blank screen in attribute 7, cursor
 *                       at (1, 1), every module as at load
 *   push TEXT           each byte to render_putc
 *   puts TEXT           the whole text to render_puts in one call
 *   putc N              one character code (decimal, may be 256 or more)
 *   move ROW COL        put the hardware cursor there (other output)
 *   poke ROW TEXT       write TEXT on the row in attribute 70 (other output)
 *   row N TEXT          row N reads TEXT, trailing blanks ignored
 *   attr ROW COL[-COL] HH   those cells have attribute HH (hex)
 *   cursor ROW COL      the hardware cursor is there
 *   color FG BG         text_fg and text_bg
 *   state N             ansi_state
 *   bells N             bells rung since the case began
 *
 * TEXT escapes: \e \r \n \b \t \a \f \\ \xNN. Blank lines and lines
 * starting with # are passed over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/machine.h"
#include "../sim/scenario.h"
#include "../src/door/render.h"
#include "../src/screen/screen.h"

namespace {

bool
unescape(const std::string &in, std::string *out, std::string *why)
{
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] != '\\') {
			*out += in[i];
			continue;
		}
		if (++i >= in.size()) {
			*why = "a lone \\ at the end";
			return false;
		}
		switch (in[i]) {
		case 'e': *out += '\x1b'; break;
		case 'r': *out += '\r'; break;
		case 'n': *out += '\n'; break;
		case 'b': *out += '\b'; break;
		case 't': *out += '\t'; break;
		case 'a': *out += '\a'; break;
		case 'f': *out += '\f'; break;
		case '\\': *out += '\\'; break;
		case 'x':
			if (i + 2 < in.size() && std::isxdigit((unsigned char)in[i + 1]) &&
			    std::isxdigit((unsigned char)in[i + 2])) {
				*out += (char)std::strtol(in.substr(i + 1, 2).c_str(), nullptr, 16);
				i += 2;
				break;
			}
			*why = "\\x wants two hex digits";
			return false;
		default:
			*why = std::string("unknown escape \\") + in[i];
			return false;
		}
	}
	return true;
}

std::string
row_text(int row)
{
	std::string s;

	for (int c = 0; c < 80; c++)
		s += (char)sim::pc.cell_char(row - 1, c);
	while (!s.empty() && s.back() == ' ')
		s.pop_back();
	return s;
}

/* Bytes as a script would write them, for the failure message. */
std::string
shown(const std::string &s)
{
	static const char hex[] = "0123456789abcdef";
	std::string out;

	for (unsigned char c : s) {
		if (c >= 32 && c < 127 && c != '\\')
			out += (char)c;
		else
			out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
	}
	return "\"" + out + "\"";
}

/* Whatever came, the renderer leaves the cursor in the caller window. */
template <class Fail>
void
check_window(Fail fail)
{
	if (sim::pc.cursor_row > 22 || sim::pc.cursor_col > 79)
		fail("cursor left the caller window: " + std::to_string(sim::pc.cursor_row + 1) + " " +
		     std::to_string(sim::pc.cursor_col + 1));
}

void
run_file(const std::string &path)
{
	std::ifstream in(path);
	std::string l, title = "(no case)";
	int lineno = 0;
	unsigned bells0 = 0;
	const std::string file = std::filesystem::path(path).filename().string();

	ASSERT_TRUE(in) << "cannot read " << path;
	auto fail = [&](const std::string &what) {
		ADD_FAILURE_AT(path.c_str(), lineno) << file << ":" << lineno << ": " << title << ": " << what;
	};
	while (std::getline(in, l)) {
		lineno++;
		if (!l.empty() && l.back() == '\r')
			l.pop_back();
		if (l.empty() || l[0] == '#')
			continue;
		if (l[0] == '!') {
			title = l.substr(1);
			sim::reset_bare();
			bells0 = sim::pc.count.bells;
			continue;
		}
		size_t sp = l.find(' ');
		std::string word = l.substr(0, sp);
		std::string arg = sp == std::string::npos ? "" : l.substr(sp + 1);
		std::istringstream args(arg);
		std::string text, why;

		if (word == "push" || word == "puts") {
			if (!unescape(arg, &text, &why)) {
				fail(why);
				continue;
			}
			if (word == "puts")
				render_puts(text.c_str());
			else
				for (unsigned char c : text)
					render_putc(c);
			check_window(fail);
		} else if (word == "putc") {
			int n;
			if (!(args >> n))
				fail("putc wants a number");
			else
				render_putc((int16_t)n);
			check_window(fail);
		} else if (word == "move") {
			int r, c;
			if (!(args >> r >> c))
				fail("move wants ROW COL");
			else
				scr_cursor_move((int16_t)r, (int16_t)c);
		} else if (word == "poke") {
			int r;
			size_t sp2 = arg.find(' ');
			if (!(args >> r) || r < 1 || r > 25 || sp2 == std::string::npos ||
			    !unescape(arg.substr(sp2 + 1), &text, &why)) {
				fail("poke wants ROW TEXT " + why);
				continue;
			}
			scr_fill((int16_t)r, 1, (int16_t)r, 80, ' ', 0x70);
			scr_put_string((int16_t)r, 1, text.c_str());
		} else if (word == "row") {
			int r;
			size_t sp2 = arg.find(' ');
			std::string want_src = sp2 == std::string::npos ? "" : arg.substr(sp2 + 1);
			if (!(args >> r) || r < 1 || r > 25 || !unescape(want_src, &text, &why)) {
				fail("row wants N TEXT " + why);
				continue;
			}
			while (!text.empty() && text.back() == ' ')
				text.pop_back();
			std::string got = row_text(r);
			if (got != text)
				fail("row " + std::to_string(r) + ": expected " + shown(text) + ", actual " + shown(got));
		} else if (word == "attr") {
			int r, c1, c2;
			std::string cols, hex;
			if (!(args >> r >> cols >> hex) || r < 1 || r > 25) {
				fail("attr wants ROW COL[-COL] HH");
				continue;
			}
			size_t dash = cols.find('-');
			c1 = std::atoi(cols.c_str());
			c2 = dash == std::string::npos ? c1 : std::atoi(cols.c_str() + dash + 1);
			int want = (int)std::strtol(hex.c_str(), nullptr, 16);
			for (int c = std::max(c1, 1); c <= std::min(c2, 80); c++) {
				int got = sim::pc.cell_attr(r - 1, c - 1);
				if (got != want) {
					char msg[96];
					std::snprintf(msg, sizeof msg, "attr at (%d, %d): expected %02x, actual %02x", r, c,
						      want, got);
					fail(msg);
					break;
				}
			}
		} else if (word == "cursor") {
			int r, c;
			if (!(args >> r >> c)) {
				fail("cursor wants ROW COL");
				continue;
			}
			int gr = sim::pc.cursor_row + 1, gc = sim::pc.cursor_col + 1;
			if (gr != r || gc != c)
				fail("cursor: expected " + std::to_string(r) + " " + std::to_string(c) + ", actual " +
				     std::to_string(gr) + " " + std::to_string(gc));
		} else if (word == "color") {
			unsigned fg, bg;
			if (!(args >> fg >> bg)) {
				fail("color wants FG BG");
				continue;
			}
			if (scr_state.text_fg != fg || scr_state.text_bg != bg)
				fail("color: expected " + std::to_string(fg) + " " + std::to_string(bg) + ", actual " +
				     std::to_string(scr_state.text_fg) + " " + std::to_string(scr_state.text_bg));
		} else if (word == "state") {
			unsigned n;
			if (!(args >> n)) {
				fail("state wants N");
				continue;
			}
			if (render_state.ansi_state != n)
				fail("state: expected " + std::to_string(n) + ", actual " +
				     std::to_string(render_state.ansi_state));
		} else if (word == "bells") {
			unsigned n;
			if (!(args >> n)) {
				fail("bells wants N");
				continue;
			}
			if (sim::pc.count.bells - bells0 != n)
				fail("bells: expected " + std::to_string(n) + ", actual " +
				     std::to_string(sim::pc.count.bells - bells0));
		} else {
			fail("unknown step '" + word + "'");
		}
	}
}

TEST(RenderScripts, AllCases)
{
	std::vector<std::string> files;

	for (const auto &e : std::filesystem::directory_iterator(SOURCE_DIR "/tests/data/render"))
		if (e.path().extension() == ".test")
			files.push_back(e.path().string());
	std::sort(files.begin(), files.end());
	ASSERT_FALSE(files.empty());
	for (const std::string &f : files) {
		SCOPED_TRACE(f);
		run_file(f);
	}
}

/* Bytes from the far end can never make the renderer leave its window
 * or its buffer: random streams rich in sequence characters. */
TEST(RenderScripts, RandomBytesStayInBounds)
{
	static const char alphabet[] = "\x1b\x1b\x1b[[[0123456789;;;;ABCDHFJKmnsuf?\a\b\t\n\r\f\x7f xyz\xb0\xdb";
	std::mt19937 rng(1234);
	std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2), any(0, 255), odds(0, 999);

	sim::reset_bare();
	for (int i = 0; i < 200000; i++) {
		int n = odds(rng);
		if (n == 0)
			scr_cursor_move((int16_t)(24 + i % 2), (int16_t)(1 + i % 80));	/* other output */
		if (n < 10) {
			for (int k = 0; k < 300; k++)
				render_putc('5');	/* a long run to abandon */
		}
		render_putc((int16_t)(n < 900 ? (unsigned char)alphabet[pick(rng)] : any(rng)));
		ASSERT_LE(sim::pc.cursor_row, 22) << "byte " << i;
		ASSERT_LE(sim::pc.cursor_col, 79) << "byte " << i;
		ASSERT_LT(render_state.ansi_state, RENDER_SEQ_SIZE) << "byte " << i;
		ASSERT_LE(scr_state.text_fg, 15u);
		ASSERT_LE(scr_state.text_bg, 15u);
	}
}

}  // namespace
