/*
 * The caller's character sets: code page 437 as UTF-8 and folded to
 * ASCII, and UTF-8 from the caller back to code page 437. The chart
 * rows are code page 437's published glyphs for 80h-FFh, sixteen to a
 * row; beside each, the ASCII a glyph folds to (its letter without the
 * accent, a line or corner as - | + =, a block as #).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../host/charset.h"

namespace {

const struct {
	uint8_t first;
	const char *glyphs;	/* UTF-8, sixteen of them */
	const char *folds;	/* sixteen ASCII characters */
} chart[] = {
	{ 0x80, "ÇüéâäàåçêëèïîìÄÅ", "CueaaaaceeeiiiAA" },
	{ 0x90, "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ", "EaAooouuyOUcLYPf" },
	{ 0xA0, "áíóúñÑªº¿⌐¬½¼¡«»", "aiounNao?--++!<>" },
	{ 0xB0, "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐", "###|++++++|+++++" },
	{ 0xC0, "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "++++-++++++++=++" },
	{ 0xD0, "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", "+++++++++++#####" },
	{ 0xE0, "αßΓπΣσµτΦΘΩδ∞φε∩", "aBGpSsutFTOd8fen" },
	{ 0xF0, "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\xc2\xa0", "=+><()/~o..Vn2# " },	/* FFh: no-break space */
};

/* The glyphs of a row, one UTF-8 character each. */
std::vector<std::string>
split_utf8(const std::string &s)
{
	std::vector<std::string> out;
	for (size_t i = 0; i < s.size(); i++) {
		if (((uint8_t)s[i] & 0xC0) != 0x80)
			out.emplace_back();
		out.back() += s[i];
	}
	return out;
}

std::string
encode(host::Charset set, uint8_t b)
{
	std::string out;
	host::CharsetCodec(set).encode(b, &out);
	return out;
}

TEST(HostCharset, TheChartAsUtf8AndFolded)
{
	for (const auto &row : chart) {
		std::vector<std::string> glyphs = split_utf8(row.glyphs);
		ASSERT_EQ(glyphs.size(), 16u);
		ASSERT_EQ(std::string(row.folds).size(), 16u);
		for (int i = 0; i < 16; i++) {
			uint8_t b = (uint8_t)(row.first + i);
			SCOPED_TRACE(testing::Message() << std::hex << (int)b << " " << glyphs[i]);
			EXPECT_EQ(host::cp437_fold(b), row.folds[i]);
			EXPECT_EQ(encode(host::Charset::ASCII, b), std::string(1, row.folds[i]));
			EXPECT_EQ(encode(host::Charset::UTF8, b), glyphs[i]);
			EXPECT_EQ(encode(host::Charset::CP437, b), std::string(1, (char)b));
			/* and what a UTF-8 caller types comes back as the byte */
			host::CharsetCodec in(host::Charset::UTF8);
			std::string back;
			in.decode((const uint8_t *)glyphs[i].data(), glyphs[i].size(), &back);
			EXPECT_EQ(back, std::string(1, (char)b));
		}
	}
	for (int b = 0; b < 0x80; b++) {
		EXPECT_EQ(host::cp437_fold((uint8_t)b), (char)b);
		EXPECT_EQ(encode(host::Charset::ASCII, (uint8_t)b), std::string(1, (char)b));
	}
}

/* A character cut short (a new lead byte, ASCII, or a stray
 * continuation) is "?", and what cut it is the next character, whole
 * or split across reads. */
TEST(HostCharset, Utf8CutShort)
{
	const struct {
		std::vector<std::string> reads;
		std::string want;
	} cases[] = {
		{ { "\xc3" "A" }, "?A" },
		{ { "\xc3", "A" }, "?A" },
		{ { "\xe2\x96" "\xc3\xa9" }, "?\x82" },		/* then é */
		{ { "\xe2\x96", "\xc3", "\xa9" }, "?\x82" },
		{ { "\xf0\x9f\x98" "\xe2\x96\x88" }, "?\xdb" },	/* then █ */
		{ { "\xc3\xa9\xc3" "\xc3\xa9" }, "\x82?\x82" },
		{ { "\x80" "a" }, "?a" },
		{ { "\xc3" "A" "\xa9" }, "?A?" },	/* the cut one is over: a lone continuation */
		{ { "\xe2\x96\x88" }, "\xdb" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.reads));
		host::CharsetCodec in(host::Charset::UTF8);
		std::string got;
		for (const std::string &r : c.reads)
			in.decode((const uint8_t *)r.data(), r.size(), &got);
		EXPECT_EQ(got, c.want);
	}
}

}  // namespace
