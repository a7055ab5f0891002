/*
 * Character sets on the line.
 */
#include "charset.h"

#include "../sim/machine.h"

namespace host {

namespace {

/* 80h-FFh: letters lose their accents, lines become + - | =, blocks #. */
const char fold[129] =
	"CueaaaaceeeiiiAA" "EaAooouuyOUcLYPf" "aiounNao?--++!<>" "###|++++++|+++++"
	"++++-++++++++=++" "+++++++++++#####" "aBGpSsutFTOd8fen" "=+><()/~o..Vn2# ";

// ASCII maps to itself; above it the upper half of the table is searched, and a code point not
// found there gives '?'.
uint8_t
cp437_of(uint32_t cp)
{
	if (cp < 0x80)
		return (uint8_t)cp;
	for (int c = 0x80; c < 0x100; c++)
		if (sim::cp437[c] == cp)
			return (uint8_t)c;
	return '?';
}

}  // namespace

char
cp437_fold(uint8_t b)
{
	return b < 0x80 ? (char)b : fold[b - 0x80];
}

void
CharsetCodec::encode(uint8_t b, std::string *out) const
{
	if (b < 0x80 || set_ == Charset::CP437)
		*out += (char)b;
	else if (set_ == Charset::ASCII)
		*out += cp437_fold(b);
	else
		sim::utf8_put(*out, sim::cp437[b]);
}

void
CharsetCodec::decode(const uint8_t *p, size_t n, std::string *out)
{
	if (set_ != Charset::UTF8) {
		out->append((const char *)p, n);
		return;
	}
	for (size_t i = 0; i < n; i++) {
		uint8_t b = p[i];
		if (need_ && (b & 0xC0) == 0x80) {
			// Each continuation byte adds six bits: C3h leaves 3 with one byte due, then A9h makes
			// 3 << 6 | 29h = E9h, and only then does a character go out.
			cp_ = cp_ << 6 | (b & 0x3F);
			if (--need_ == 0)
				*out += (char)cp437_of(cp_);
			continue;
		}
		if (need_) {
			*out += '?';	/* a character cut short */
			// The byte that cut it short is not dropped: it is read below as a new start, so C3h
			// 41h gives ?A.
			need_ = 0;
		}
		if (b < 0x80) {
			*out += (char)b;
		} else if ((b & 0xE0) == 0xC0) {
			cp_ = b & 0x1F;
			need_ = 1;
		} else if ((b & 0xF0) == 0xE0) {
			cp_ = b & 0x0F;
			need_ = 2;
		} else if ((b & 0xF8) == 0xF0) {
			cp_ = b & 0x07;
			need_ = 3;
		} else {
			*out += '?';
		}
	}
}

}  // namespace host
