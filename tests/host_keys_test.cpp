/*
 * The host's key decoder and painter, on their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../host/keys.h"
#include "../host/paint.h"

namespace {

using Keys = std::vector<uint16_t>;

// Each expected key is one 16-bit word with the character in the low byte: 0x1E61 is 61h, the
// letter a, under 1Eh. Keys without a character have zero there, as F1's 0x3B00 does.
struct KeyCase {
	const char *name;
	std::string bytes;
	Keys keys;
};

// No case may end inside a sequence or character, because decode() expects nothing held at the
// end. "\x1b" "d" is written as two literals since d is a hex digit and would be read into the
// escape.
const KeyCase key_cases[] = {
	{ "letters", "aA1 ", { 0x1E61, 0x1E41, 0x0231, 0x3920 } },
	{ "Enter", "\r", { 0x1C0D } },
	{ "Backspace DEL", "\x7f", { 0x0E08 } },
	{ "Backspace BS", "\b", { 0x0E08 } },
	{ "Tab", "\t", { 0x0F09 } },
	{ "Ctrl-C", "\x03", { 0x2E03 } },
	{ "F1 SS3", "\x1bOP", { 0x3B00 } },
	{ "F4 SS3", "\x1bOS", { 0x3E00 } },
	{ "F1 CSI", "\x1b[11~", { 0x3B00 } },
	{ "F5 CSI", "\x1b[15~", { 0x3F00 } },
	{ "F1 Linux", "\x1b[[A", { 0x3B00 } },
	{ "F5 Linux", "\x1b[[E", { 0x3F00 } },
	{ "F6", "\x1b[17~", { 0x4000 } },
	{ "F7", "\x1b[18~", { 0x4100 } },
	{ "F9", "\x1b[20~", { 0x4300 } },
	{ "F10", "\x1b[21~", { 0x4400 } },
	{ "F11", "\x1b[23~", { 0x8500 } },
	{ "F12", "\x1b[24~", { 0x8600 } },
	{ "Home forms", "\x1b[1~\x1b[H\x1bOH\x1b[7~", { 0x4700, 0x4700, 0x4700, 0x4700 } },
	{ "End forms", "\x1b[4~\x1b[F\x1bOF\x1b[8~", { 0x4F00, 0x4F00, 0x4F00, 0x4F00 } },
	{ "arrows", "\x1b[A\x1bOB\x1b[D\x1b[C", { 0x4800, 0x5000, 0x4B00, 0x4D00 } },
	{ "PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", { 0x4900, 0x5100, 0x5200, 0x5300 } },
	{ "Alt-D", "\x1b" "d", { 0x2000 } },
	{ "Alt-D shifted", "\x1b" "D", { 0x2000 } },
	{ "Alt-1", "\x1b" "1", { 0x7800 } },
	{ "Ctrl-Alt-A and Z, as Alt", "\x1b\x01\x1b\x1a", { 0x1E00, 0x2C00 } },
	{ "Ctrl-F1", "\x1b[1;5P", { 0x5E00 } },
	{ "Shift-F9", "\x1b[20;2~", { 0x5C00 } },
	{ "Alt-Left", "\x1b[1;3D", { 0x9B00 } },
	{ "Ctrl-Right", "\x1b[1;5C", { 0x7400 } },
	{ "Shift-Tab", "\x1b[Z", { 0x0F00 } },
	{ "Esc Esc then F9", "\x1b\x1b[20~", { 0x011B, 0x4300 } },
	{ "PgUp then F1 SS3: nothing carried over", "\x1b[5~\x1bOP", { 0x4900, 0x3B00 } },
	{ "Ctrl-F1 then F1 SS3", "\x1b[1;5P\x1bOP", { 0x5E00, 0x3B00 } },
	{ "Ctrl-F1 SS3 forms", "\x1bO5P\x1bO1;5P", { 0x5E00, 0x5E00 } },
	{ "Esc then a UTF-8 letter", "\x1b\xc3\xa9", { 0x011B, 0x0082 } },
	{ "UTF-8 to CP437", "\xc3\xa9\xe2\x96\x91", { 0x0082, 0x00B0 } },
	{ "no CP437 form", "\xe2\x82\xac", { 0x353F } },
	{ "broken UTF-8", "\xc3x", { 0x353F, 0x2D78 } },
	{ "no UTF-8 lead bytes", "\x80\xa9\xff\x80", { 0x353F, 0x353F, 0x353F, 0x353F } },
	{ "unknown sequences", "\x1b[99~\x1b[?1;2cx", { 0x2D78 } },
	{ "text around a key", "ab\x1b[20~c", { 0x1E61, 0x3062, 0x4300, 0x2E63 } },
};

// One decoder takes all the parts, so whatever one read leaves unfinished must carry over into the
// next.
Keys
decode(const std::vector<std::string> &parts)
{
	host::KeyDecoder d;
	Keys out;

	for (const std::string &p : parts)
		d.feed(p.data(), p.size(), &out);
	EXPECT_FALSE(d.partial());
	return out;
}

TEST(HostKeys, DecodesWholeAndSplitInput)
{
	for (const KeyCase &k : key_cases) {
		SCOPED_TRACE(k.name);
		EXPECT_EQ(decode({ k.bytes }), k.keys);
		// Both parts are non-empty, so "aA1 " is split three ways and a one-byte case not at all.
		// No timeout() comes between the reads, so an ESC ending the first part must be held, not
		// given out as a key.
		for (size_t at = 1; at < k.bytes.size(); at++)
			EXPECT_EQ(decode({ k.bytes.substr(0, at), k.bytes.substr(at) }), k.keys) << "split at " << at;
		std::vector<std::string> bytes;
		for (char c : k.bytes)
			bytes.push_back(std::string(1, c));
		EXPECT_EQ(decode(bytes), k.keys) << "a byte at a time";
	}
}

// Input that could still go on gives no key until timeout() settles it. The x fed afterwards must
// decode as plain 0x2D78, which shows that no held state outlives the timeout.
TEST(HostKeys, WhatIsHeldWhenNothingFollows)
{
	// After a timeout, ESC with [ or O counts as an Alt key, a cut-off sequence is dropped whole,
	// and a cut-off character becomes the question mark's key.
	const KeyCase cases[] = {
		{ "lone ESC", "\x1b", { 0x011B } },
		{ "ESC [", "\x1b[", { 0x1A00 } },
		{ "ESC O", "\x1bO", { 0x1800 } },
		{ "cut-off sequence", "\x1b[2", {} },
		{ "cut-off character", "\xc3", { 0x353F } },
	};
	for (const KeyCase &k : cases) {
		SCOPED_TRACE(k.name);
		host::KeyDecoder d;
		Keys out;
		d.feed(k.bytes.data(), k.bytes.size(), &out);
		EXPECT_TRUE(out.empty());
		EXPECT_TRUE(d.partial());
		d.timeout(&out);
		EXPECT_FALSE(d.partial());
		d.feed('x', &out);
		Keys want = k.keys;
		want.push_back(0x2D78);
		EXPECT_EQ(out, want);
	}
}

TEST(HostKeys, ConsoleTextConversions)
{
	// The euro sign's three bytes give a single question mark, not one each.
	EXPECT_EQ(host::utf8_to_cp437("Jos\xc3\xa9 \xe2\x82\xac"), "Jos\x82 ?");
	EXPECT_EQ(host::cp437_text_to_utf8("\xFE Hi\n\a", 6), "\xe2\x96\xa0 Hi\n\a");
	/* 7Fh is code page 437's house, not DEL */
	EXPECT_EQ(host::cp437_text_to_utf8("~\x7F", 2), "~\xe2\x8c\x82");
}

// The low four bits choose the foreground, the next three the background, and bit 7 blinking. The
// PC's colour numbers swap red and blue against SGR's: 1Eh has background 1, blue, which is 44. In
// mono, 01h means underline instead of a colour.
TEST(HostPaint, AttributesAsSgr)
{
	const struct {
		uint8_t attr;
		bool mono;
		const char *sgr;
	} cases[] = {
		{ 0x07, false, "\x1b[0;37;40m" },
		{ 0x0F, false, "\x1b[0;97;40m" },
		{ 0x1E, false, "\x1b[0;93;44m" },
		{ 0x4F, false, "\x1b[0;97;41m" },
		{ 0x8C, false, "\x1b[0;91;40;5m" },
		{ 0x36, false, "\x1b[0;33;46m" },
		{ 0x07, true, "\x1b[0;37;40m" },
		{ 0x01, true, "\x1b[0;37;40;4m" },
		{ 0x70, true, "\x1b[0;30;47m" },
		{ 0x00, true, "\x1b[0;30;40m" },
		{ 0x0F, true, "\x1b[0;97;40m" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::sgr(c.attr, c.mono), c.sgr) << std::hex << (int)c.attr << " mono " << c.mono;
}

// The painter remembers what it last drew. SetUp spends the full first frame on a blank screen, so
// each test sees only what differs from it.
class HostPainter : public ::testing::Test {
protected:
	uint8_t cells[host::ROWS * host::COLS * 2];
	host::Painter p;

	void SetUp() override
	{
		for (int i = 0; i < host::ROWS * host::COLS; i++) {
			cells[i * 2] = ' ';
			cells[i * 2 + 1] = 0x07;
		}
		std::string first = p.frame(cells, false, { 0, 0, true });
		ASSERT_EQ(first.compare(0, 8, "\x1b[0m\x1b[2J"), 0);
	}
	// Changes the cell buffer only; nothing is drawn until the next frame().
	void set(int row, int col, uint8_t ch, uint8_t attr)
	{
		cells[(row * host::COLS + col) * 2] = ch;
		cells[(row * host::COLS + col) * 2 + 1] = attr;
	}
};

TEST_F(HostPainter, OnlyChangedCellsAreDrawn)
{
	EXPECT_EQ(p.frame(cells, false, { 0, 0, true }), "");
	set(5, 10, 'X', 0x1E);
	// Cells count from 0 and the terminal from 1, so row 5, column 10 becomes 6;11. The cursor is
	// hidden while drawing, then put back and shown.
	EXPECT_EQ(p.frame(cells, false, { 0, 0, true }), "\x1b[?25l\x1b[6;11H\x1b[0;93;44mX\x1b[1H\x1b[?25h");
	EXPECT_EQ(p.frame(cells, false, { 0, 0, true }), "");
}

TEST_F(HostPainter, RunsAndShortGapsNeedNoCursorMoves)
{
	set(2, 0, 0xC9, 0x07);	/* ╔ */
	set(2, 1, 0xCD, 0x07);	/* ═ */
	set(2, 4, 0xB0, 0x07);	/* ░, two unchanged blanks between */
	// The two blanks are written again instead of jumped over. No SGR appears as 07h is still in
	// force, and no final move as the text ends at column 5, where the cursor belongs.
	EXPECT_EQ(p.frame(cells, false, { 2, 5, true }),
		  "\x1b[?25l\x1b[3H\xe2\x95\x94\xe2\x95\x90  \xe2\x96\x91\x1b[?25h");
}

// Each expectation starts from the cursor state the one before left, so their order matters.
TEST_F(HostPainter, CursorFollowsTheBiosAndHides)
{
	EXPECT_EQ(p.frame(cells, false, { 23, 9, true }), "\x1b[24;10H");
	EXPECT_EQ(p.frame(cells, false, { 23, 9, false }), "\x1b[?25l");
	EXPECT_EQ(p.frame(cells, false, { 23, 9, false }), "");
	EXPECT_EQ(p.frame(cells, false, { 0, 0, true }), "\x1b[1H\x1b[?25h");
	/* along a row, along a column, both */
	EXPECT_EQ(p.frame(cells, false, { 0, 40, true }), "\x1b[1;41H");
	EXPECT_EQ(p.frame(cells, false, { 12, 40, true }), "\x1b[13;41H");
	EXPECT_EQ(p.frame(cells, false, { 24, 79, true }), "\x1b[25;80H");
	p.invalidate();
	std::string full = p.frame(cells, false, { 0, 0, true });
	EXPECT_EQ(full.compare(0, 8, "\x1b[0m\x1b[2J"), 0);
	// The bottom row is blank and the cursor is at the top, so this move shows that a full frame
	// draws unchanged rows too.
	EXPECT_NE(full.find("\x1b[25H"), std::string::npos);
}

}  // namespace
