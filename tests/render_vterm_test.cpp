/*
 * The renderer against libvterm: the same bytes into both, every cell
 * of rows 1-23 and the cursor compared. Left out when the build has no
 * libvterm.
 */
#include <gtest/gtest.h>

#ifdef HAVE_VTERM

#include <string>
#include <vector>

#include "../sim/scenario.h"
#include "../src/door/render.h"
#include "vterm_compare.h"

namespace {

// Resets the machine first, so that a result does not depend on the stream run before it, then
// returns what vterm_compare reports for the same bytes. The tests take an empty string as
// agreement.
std::string
render(const std::string &bytes)
{
	sim::reset_bare();
	// Unsigned, so that codes from 80h up reach the call as 128 to 255 and not as negative values.
	for (unsigned char b : bytes)
		render_putc(b);
	return test::vterm_compare(bytes);
}

std::string
every_colour()
{
	std::string s;

	for (int attr = 0; attr < 256; attr++) {
		// The leading 0 clears the bold and blink of the cell before, which a colour change alone
		// would keep. Attribute 9Eh gives ESC [0;5;1;36;41m and the letter C, as 158 % 26 is 2.
		s += "\x1b[0";
		if (attr & 0x80)
			s += ";5";
		if (attr & 0x08)
			s += ";1";
		s += ";3" + std::to_string(attr & 7) + ";4" + std::to_string((attr >> 4) & 7) + "m";
		s += (char)('A' + attr % 26);
		// Rows of 64 stay short of column 80, where the two sides wrap differently.
		if (attr % 64 == 63)
			s += "\x1b[0m\r\n";
	}
	return s;
}

std::string
numbered_lines(int n)
{
	std::string s;

	for (int i = 1; i <= n; i++)
		s += "line " + std::to_string(i) + " \x1b[1;32mgreen\x1b[0m tail\n";
	return s;
}

std::string
cp437_glyphs()
{
	std::string s;

	for (int c = 0x80; c < 0x100; c++) {
		s += (char)c;
		if (c % 64 == 63)
			s += "\r\n";
	}
	// The low codes leave out 07h to 0Dh and 1Bh, among them bell, backspace, tab, the line ends
	// and ESC, which act instead of drawing; a NUL would end the literal.
	return s + "\x01\x02\x03\x04\x05\x06\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f";
}

/* A screen as a door draws one: colour, positioning, text, a box. */
std::string
typical_screen()
{
	std::string s = "\x1b[2J\x1b[H\x1b[0;1;33;44m  Minutecourier  \x1b[0m\r\n\n";
	s += "\x1b[0;36;40m\xc9";
	s += std::string(40, '\xcd') + "\xbb\r\n";
	// The top edge fills columns 1 to 42 of row 3, so the right side of account i goes to row i +
	// 4, column 42: rows 4 to 8 for the five.
	for (int i = 0; i < 5; i++)
		s += "\xba\x1b[0;1;37;40m Account " + std::to_string(i) + "\x1b[0;36;40m\x1b[" + std::to_string(i + 4) +
		     ";42H\xba\r\n";
	s += "\xc8" + std::string(40, '\xcd') + "\xbc\x1b[0m\n";
	s += "\x1b[12;5H\x1b[0;5;31;40mBlinking red\x1b[0m \x1b[0;32;41mgreen on red\x1b[0m";
	s += "\x1b[20;1HYour balance: \x1b[1;37m123\x1b[0m minutes.\x1b[21;1H\x1b[K";
	return s;
}

struct Stream {
	const char *name;
	std::string bytes;
};

TEST(RenderVterm, AgreesCellForCell)
{
	const std::vector<Stream> streams = {
		{ "text and new lines", "Hello\r\nWorld\nA\r\n\r\nB\rC" },
		{ "CP437 glyphs", cp437_glyphs() },
		{ "every colour, bold and blink", every_colour() },
		{ "SGR 0, 1, 5 and colours in one sequence", "\x1b[1;5;33;44mX\x1b[0mY\x1b[31mZ\x1b[1mW\x1b[44mV" },
		{ "a colour change keeps bold and blink",
		  "\x1b[1;5;32;41mA\x1b[34mB\x1b[47mC\x1b[0;1mD\x1b[0;5mE\x1b[0m" },
		{ "CUP", "\x1b[10;20Ha\x1b[5Hb\x1b[1;1Hc\x1b[23;79Hd\x1b[12;40H" },
		{ "CUP clamped", "\x1b[99;99H\x1b[Dz\x1b[0;0Hy\x1b[30;5Hx\x1b[5;200Hw\x1b[H" },
		{ "parameterless moves", "\x1b[10;10H\x1b[Aa\x1b[Bb\x1b[Cc\x1b[D\x1b[Dd\x1b[H\x1b[A\x1b[De" },
		{ "counted moves", "\x1b[12;40H\x1b[3Aa\x1b[4Db\x1b[10Bc\x1b[20Cd" },
		{ "moves clamped at the edges",
		  "\x1b[3;10H\x1b[5Aa\x1b[5;2H\x1b[5Db\x1b[20;5H\x1b[9Bc\x1b[7;70H\x1b[99Cd\x1b[1;1H\x1b[A\x1b[De"
		  "\x1b[23;80H\x1b[B\x1b[C" },
		{ "erase to end of line", "0123456789\x1b[1;5H\x1b[K\r\n\x1b[42mgreen\x1b[0m tail\x1b[2;3H\x1b[K" },
		{ "clear window, then home", "junk\x1b[23;1Hmore junk\x1b[2J\x1b[Hclean\x1b[5;5H\x1b[2J\x1b[H" },
		{ "form feed", "junk\x1b[23;1Hmore\fclean" },
		{ "scroll at row 23", numbered_lines(40) },
		{ "scroll at row 23 in columns", "\x1b[23;10Hlast\n\nx\x1b[22;30Hy\n\nz" },
		{ "wrap", std::string(200, 'w') + "!" },
		{ "wrap and scroll at (23, 80)", "top\x1b[23;1H" + std::string(250, 's') + "end" },
		{ "save and restore", "\x1b[5;7H\x1b[sA\x1b[20;60HB\x1b[uC\x1b[1;1H\x1b[uD" },
		{ "tabs", "\tA\tB\r\n\t\t\tC\r\nabc\tD\x1b[5;60H\tE" },
		{ "bell and backspace", "abc\bX\a\x1b[3;10Hxy\b\b\x7fZ" },
		{ "a door's screen", typical_screen() },
	};
	for (const Stream &s : streams)
		EXPECT_EQ(render(s.bytes), "") << s.name;
}

/* Where the renderer departs from a real terminal on purpose, each kept
 * out of the streams above. Each must still differ, or it would belong
 * there. */
TEST(RenderVterm, DeliberateDifferencesStillDiffer)
{
	// The comparison sees only the final state, so each stream must end with its difference still
	// visible: the SGR entries draw an X, as a colour alone changes no cell. In the first entry f
	// lands in column 80; an immediate wrap plus the LF gives row 7, a deferred one row 6. For ESC
	// [2F, CUP puts x on row 2, while two lines up from row 5 is row 3.
	const std::vector<Stream> deliberate = {
		{ "wrap at column 80 is immediate, not deferred", "\x1b[5;75Habcdef\n" },
		{ "ESC [2J homes the cursor", "\x1b[5;5H\x1b[2J" },
		{ "BS at column 1 goes to the row above", "\x1b[5;1H\bX" },
		{ "TAB from column 73 wraps", "\x1b[5;73H\tX" },
		{ "TAB writes blanks over what was there", "0123456789\r\t" },
		{ "a count of 0 moves nothing", "\x1b[5;5H\x1b[0A\x1b[0C" },
		{ "F is taken as CUP", "\x1b[5;5H\x1b[2Fx" },
		{ "n moves to the saved cell", "\x1b[5;5H\x1b[6nX" },
		{ "ESC [m is dropped", "\x1b[31m\x1b[mX" },
		{ "ESC [J is dropped", "abc\x1b[1;1H\x1b[J" },
		{ "ESC [0K is dropped", "abc\x1b[1;1H\x1b[0K" },
		{ "SGR 4 changes nothing (an underline shows there)", "\x1b[4;31mX\x1b[0m" },
		{ "SGR 7 changes nothing", "\x1b[7mX\x1b[0m" },
		{ "SGR 22 changes nothing", "\x1b[1;31m\x1b[22mX\x1b[0m" },
		{ "SGR 39 changes nothing", "\x1b[32m\x1b[39mX\x1b[0m" },
		{ "SGR 49 changes nothing", "\x1b[42m\x1b[49mX\x1b[0m" },
		{ "ESC [K erases in light grey", "\x1b[44m\x1b[K" },
		{ "a scroll brings in light grey", "\x1b[44m\x1b[23;1H\n" },
		{ "ESC and a character other than [ are drawn as glyphs", "\x1bx" },
		{ "a sequence dropped at ? leaves the rest as text", "\x1b[?7h" },
	};
	for (const Stream &s : deliberate)
		EXPECT_NE(render(s.bytes), "") << s.name;
}

}  // namespace

#endif
