/*
 * Terminal input to BIOS key words. States: GROUND, ESC, CSI (ESC [
 * with parameters), CSI_LINUX (ESC [ [), SS3 (ESC O), UTF8.
 */
#include "keys.h"

#include <cstring>

#include "../sim/machine.h"

namespace host {

namespace {

/* Scan codes of the US keyboard for the printable characters, 20h-7Eh. */
const uint8_t printable_scan[95] = {
	0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,	/*  !"#$%&' */
	0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,	/* ()*+,-./ */
	0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,	/* 01234567 */
	0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,	/* 89:;<=>? */
	0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,	/* @ABCDEFG */
	0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,	/* HIJKLMNO */
	0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,	/* PQRSTUVW */
	0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,	/* XYZ[\]^_ */
	0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,	/* `abcdefg */
	0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,	/* hijklmno */
	0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,	/* pqrstuvw */
	0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,	/* xyz{|}~ */
};

/* Keys without a character: scan codes plain, with Shift, Ctrl, Alt. */
struct Named {
	uint8_t plain, shift, ctrl, alt;
};
enum NamedKey {
	K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
	K_HOME, K_UP, K_PGUP, K_LEFT, K_RIGHT, K_END, K_DOWN, K_PGDN, K_INS, K_DEL,
	K_NONE
};
const Named named[K_NONE] = {
	{ 0x3B, 0x54, 0x5E, 0x68 }, { 0x3C, 0x55, 0x5F, 0x69 }, { 0x3D, 0x56, 0x60, 0x6A },
	{ 0x3E, 0x57, 0x61, 0x6B }, { 0x3F, 0x58, 0x62, 0x6C }, { 0x40, 0x59, 0x63, 0x6D },
	{ 0x41, 0x5A, 0x64, 0x6E }, { 0x42, 0x5B, 0x65, 0x6F }, { 0x43, 0x5C, 0x66, 0x70 },
	{ 0x44, 0x5D, 0x67, 0x71 }, { 0x85, 0x87, 0x89, 0x8B }, { 0x86, 0x88, 0x8A, 0x8C },
	{ 0x47, 0x47, 0x77, 0x97 },	/* Home */
	{ 0x48, 0x48, 0x8D, 0x98 },	/* Up */
	{ 0x49, 0x49, 0x84, 0x99 },	/* PgUp */
	{ 0x4B, 0x4B, 0x73, 0x9B },	/* Left */
	{ 0x4D, 0x4D, 0x74, 0x9D },	/* Right */
	{ 0x4F, 0x4F, 0x75, 0x9F },	/* End */
	{ 0x50, 0x50, 0x91, 0xA0 },	/* Down */
	{ 0x51, 0x51, 0x76, 0xA1 },	/* PgDn */
	{ 0x52, 0x52, 0x92, 0xA2 },	/* Ins */
	{ 0x53, 0x53, 0x93, 0xA3 },	/* Del */
};

/* The xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4). Alt
 * wins over Ctrl over Shift, as on the BIOS. */
uint16_t
named_key(NamedKey k, unsigned mod)
{
	if (k == K_NONE)
		return 0;
	unsigned bits = mod > 1 ? mod - 1 : 0;
	const Named &n = named[k];
	uint8_t scan = bits & 2 ? n.alt : bits & 4 ? n.ctrl : bits & 1 ? n.shift : n.plain;
	return (uint16_t)(scan << 8);
}

void
put(std::vector<uint16_t> *out, uint16_t key)
{
	if (key)
		out->push_back(key);
}

/* The CP437 byte of a Unicode character, '?' when there is none. */
uint8_t
cp437_of(uint32_t cp)
{
	if (cp >= 0x20 && cp < 0x7F)
		return (uint8_t)cp;
	for (int c = 0x80; c < 0x100; c++)
		if (sim::cp437[c] == cp)
			return (uint8_t)c;
	if (cp == 0x2302)	/* ⌂ */
		return 0x7F;
	return '?';
}

}  // namespace

uint16_t
key_of_char(uint8_t c)
{
	switch (c) {
	case 0x00: return 0x0300;	/* Ctrl-@ */
	case 0x08: return 0x0E08;	/* Backspace */
	case 0x09: return 0x0F09;	/* Tab */
	case 0x0A: return 0x1C0A;	/* Ctrl-Enter */
	case 0x0D: return 0x1C0D;	/* Enter */
	case 0x1B: return 0x011B;	/* Esc */
	case 0x1C: return 0x2B1C;	/* Ctrl-\ */
	case 0x1D: return 0x1B1D;	/* Ctrl-] */
	case 0x1E: return 0x071E;	/* Ctrl-^ */
	case 0x1F: return 0x0C1F;	/* Ctrl-_ */
	case 0x7F: return 0x0E08;	/* the Backspace key of most terminals */
	}
	if (c < 0x20)		/* Ctrl-letter */
		return (uint16_t)(printable_scan['a' + c - 1 - 0x20] << 8 | c);
	if (c < 0x7F)
		return (uint16_t)(printable_scan[c - 0x20] << 8 | c);
	return c;		/* CP437 beyond ASCII: no key of its own */
}

uint16_t
alt_key_of_char(uint8_t c)
{
	if (c >= '1' && c <= '9')
		return (uint16_t)((0x78 + c - '1') << 8);
	switch (c) {
	case '0': return 0x8100;
	case '-': return 0x8200;
	case '=': return 0x8300;
	case 0x09: return 0xA500;	/* Alt-Tab */
	case 0x0D: return 0x1C00;	/* Alt-Enter */
	case 0x08:
	case 0x7F: return 0x0E00;	/* Alt-Backspace */
	}
	if (c > 0x20 && c < 0x7F)
		return (uint16_t)(printable_scan[c - 0x20] << 8);
	if (c >= 0x01 && c <= 0x1A)	/* Ctrl-Alt-letter */
		return (uint16_t)(printable_scan['a' + c - 1 - 0x20] << 8);
	return key_of_char(c);
}

std::string
utf8_to_cp437(const std::string &s)
{
	KeyDecoder d;
	std::vector<uint16_t> keys;
	std::string out;

	for (unsigned char c : s) {
		if (c < 0x80 && !d.partial()) {
			out += (char)c;	/* control characters as they are */
			continue;
		}
		d.feed(c, &keys);
		for (uint16_t k : keys)
			out += (char)(k & 0xFF);
		keys.clear();
	}
	d.timeout(&keys);
	for (uint16_t k : keys)
		out += (char)(k & 0xFF);
	return out;
}

std::string
cp437_text_to_utf8(const char *s, size_t n)
{
	std::string out;

	for (size_t i = 0; i < n; i++) {
		uint8_t c = (uint8_t)s[i];
		if (c < 0x7F)
			out += (char)c;	/* ASCII, and the controls do their work */
		else
			sim::utf8_put(out, sim::cp437[c]);
	}
	return out;
}

void
KeyDecoder::reset()
{
	state_ = GROUND;
	std::memset(params_, 0, sizeof params_);
	nparams_ = 0;
	overflow_ = false;
	cp_ = 0;
	need_ = 0;
}

void
KeyDecoder::feed(const void *p, size_t n, std::vector<uint16_t> *out)
{
	const uint8_t *b = (const uint8_t *)p;

	for (size_t i = 0; i < n; i++)
		feed(b[i], out);
}

void
KeyDecoder::ground(uint8_t b, std::vector<uint16_t> *out)
{
	if (b == 0x1B) {
		state_ = ESC;
	} else if (b < 0x80) {
		put(out, key_of_char(b));
	} else if (b >= 0xC2 && b <= 0xF4) {
		need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
		cp_ = b & (0x3F >> need_);
		state_ = UTF8;
	} else {
		put(out, key_of_char('?'));	/* not UTF-8 */
	}
}

void
KeyDecoder::feed(uint8_t b, std::vector<uint16_t> *out)
{
	switch (state_) {
	case GROUND:
		ground(b, out);
		return;
	case ESC:
		if (b == '[') {
			state_ = CSI;
			std::memset(params_, 0, sizeof params_);
			nparams_ = 0;
			overflow_ = false;
		} else if (b == 'O') {
			state_ = SS3;
			params_[0] = 0;
		} else if (b == 0x1B) {
			put(out, key_of_char(0x1B));	/* Esc, and another ESC begins */
		} else if (b < 0x80) {
			state_ = GROUND;
			put(out, alt_key_of_char(b));
		} else {
			put(out, key_of_char(0x1B));
			state_ = GROUND;
			ground(b, out);
		}
		return;
	case CSI:
		if (b == '[' && nparams_ == 0) {
			state_ = CSI_LINUX;
		} else if (b >= '0' && b <= '9') {
			if (nparams_ == 0)
				nparams_ = 1;
			uint16_t &p = params_[nparams_ - 1];
			if (p > 999)
				overflow_ = true;
			else
				p = (uint16_t)(p * 10 + (b - '0'));
		} else if (b == ';') {
			if (nparams_ == 0)
				nparams_ = 1;
			if (nparams_ < MAX_PARAMS)
				nparams_++;
			else
				overflow_ = true;
		} else if (b >= 0x20 && b <= 0x3F) {
			/* private markers and intermediates: nothing we decode */
			overflow_ = true;
		} else if (b >= 0x40 && b <= 0x7E) {
			state_ = GROUND;
			if (!overflow_)
				csi_final(b, out);
		} else {
			/* a control byte breaks the sequence off */
			state_ = GROUND;
			ground(b, out);
		}
		return;
	case CSI_LINUX:
		state_ = GROUND;
		if (b >= 'A' && b <= 'E')
			put(out, named_key((NamedKey)(K_F1 + b - 'A'), 1));
		else if (b < 0x20 || b >= 0x80)
			ground(b, out);
		return;
	case SS3:
		if (b >= '0' && b <= '9' && params_[0] < 100) {
			params_[0] = (uint16_t)(params_[0] * 10 + (b - '0'));
		} else if (b == ';') {
			/* ESC O 1;5P: the modifier follows */
			params_[0] = 0;
		} else if (b >= 0x40 && b <= 0x7E) {
			state_ = GROUND;
			ss3_final(b, out);
		} else {
			state_ = GROUND;
			ground(b, out);
		}
		return;
	case UTF8:
		if ((b & 0xC0) != 0x80) {
			state_ = GROUND;
			put(out, key_of_char('?'));
			ground(b, out);
			return;
		}
		cp_ = cp_ << 6 | (b & 0x3F);
		if (--need_ == 0) {
			state_ = GROUND;
			put(out, key_of_char(cp437_of(cp_)));
		}
		return;
	}
}

void
KeyDecoder::csi_final(uint8_t f, std::vector<uint16_t> *out)
{
	unsigned p0 = nparams_ ? params_[0] : 0;
	unsigned mod = nparams_ > 1 ? params_[1] : 1;
	NamedKey k = K_NONE;

	switch (f) {
	case 'A': k = K_UP; break;		/* CUU */
	case 'B': k = K_DOWN; break;		/* CUD */
	case 'C': k = K_RIGHT; break;		/* CUF */
	case 'D': k = K_LEFT; break;		/* CUB */
	case 'H': k = K_HOME; break;
	case 'F': k = K_END; break;
	case 'P': k = K_F1; break;
	case 'Q': k = K_F2; break;
	case 'R': k = K_F3; break;
	case 'S': k = K_F4; break;
	case 'Z': put(out, 0x0F00); return;	/* Shift-Tab */
	case '~':
		switch (p0) {
		case 1: case 7: k = K_HOME; break;
		case 2: k = K_INS; break;
		case 3: k = K_DEL; break;
		case 4: case 8: k = K_END; break;
		case 5: k = K_PGUP; break;
		case 6: k = K_PGDN; break;
		case 11: case 12: case 13: case 14: case 15:
			k = (NamedKey)(K_F1 + p0 - 11);
			break;
		case 17: case 18: case 19: case 20: case 21:
			k = (NamedKey)(K_F6 + p0 - 17);
			break;
		case 23: k = K_F11; break;
		case 24: k = K_F12; break;
		}
		break;
	}
	put(out, named_key(k, mod));
}

void
KeyDecoder::ss3_final(uint8_t f, std::vector<uint16_t> *out)
{
	unsigned mod = params_[0] ? params_[0] : 1;
	NamedKey k = K_NONE;

	switch (f) {
	case 'P': k = K_F1; break;
	case 'Q': k = K_F2; break;
	case 'R': k = K_F3; break;
	case 'S': k = K_F4; break;
	case 'A': k = K_UP; break;
	case 'B': k = K_DOWN; break;
	case 'C': k = K_RIGHT; break;
	case 'D': k = K_LEFT; break;
	case 'H': k = K_HOME; break;
	case 'F': k = K_END; break;
	case 'M': put(out, key_of_char(0x0D)); return;	/* keypad Enter */
	}
	put(out, named_key(k, mod));
}

void
KeyDecoder::timeout(std::vector<uint16_t> *out)
{
	switch (state_) {
	case GROUND:
		break;
	case ESC:
		put(out, key_of_char(0x1B));
		break;
	case CSI:
		/* ESC [ alone was Alt-[; a sequence cut off is nobody's key */
		if (nparams_ == 0 && !overflow_)
			put(out, alt_key_of_char('['));
		break;
	case CSI_LINUX:
		break;
	case SS3:
		if (params_[0] == 0)
			put(out, alt_key_of_char('O'));
		break;
	case UTF8:
		put(out, key_of_char('?'));
		break;
	}
	reset();
}

}  // namespace host
