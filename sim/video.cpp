/*
 * The PC model's display: the video BIOS (int 10h), the CGA and MDA
 * status and mode ports with the retrace timing the door's snow-free
 * writes wait on, code page 437 and the screen dumps.
 */
#include "machine.h"

namespace sim {

/* ---- int 10h: video BIOS ---- */

void
Machine::set_mode(uint8_t mode)
{
	video_mode = mode;
	mem[0x449] = mode;
	count.mode_sets++;
	for (int i = 0; i < 2000; i++) {
		mem[video_base() + i * 2] = ' ';
		mem[video_base() + i * 2 + 1] = 7;
	}
	cursor_row = cursor_col = 0;
	video_dirty = true;
}

void
Machine::int10(PcRegs *r)
{
	switch (PC_HI(r->ax)) {
	case 0x00:	/* set mode */
		set_mode(PC_LO(r->ax) & 0x7F);
		break;
	case 0x01:	/* set cursor shape */
		cursor_start = PC_HI(r->cx);
		cursor_end = PC_LO(r->cx);
		break;
	case 0x02:	/* set cursor position */
		if (PC_HI(r->bx) == 0) {
			cursor_row = PC_HI(r->dx);
			cursor_col = PC_LO(r->dx);
		}
		break;
	case 0x03:	/* read cursor position and shape */
		r->dx = PC_WORD(cursor_row, cursor_col);
		r->cx = PC_WORD(cursor_start, cursor_end);
		break;
	case 0x05:	/* select display page */
		page = PC_LO(r->ax);
		break;
	case 0x0E:	/* teletype: only the bell is modelled */
		if (PC_LO(r->ax) == 7) {
			count.bells++;
			edge->bell();
		}
		break;
	case 0x0F:	/* get mode */
		r->ax = PC_WORD(video_mode <= 1 ? 40 : 80, video_mode);
		r->bx = PC_WORD(page, PC_LO(r->bx));
		break;
	case 0x12:	/* alternate select: BL=10h EGA information */
		if (PC_LO(r->bx) == 0x10 && opt.video == Video::VGA) {
			r->bx = 0x0003;		/* colour, 256K */
			r->cx = 0x0009;
		}
		break;
	}
}

/* A CGA frame: 262 lines of 64 us; lines 200-261 are vertical retrace.
 * Within a line the last 12 us are horizontal retrace. */
static constexpr uint64_t LINE_US = 64, LINE_RETRACE_US = 52;
static constexpr uint64_t FRAME_LINES = 262, VISIBLE_LINES = 200;

uint8_t
Machine::cga_status()
{
	uint64_t t = now();
	uint64_t line = (t / LINE_US) % FRAME_LINES;
	bool vret = line >= VISIBLE_LINES;
	bool hret = vret || t % LINE_US >= LINE_RETRACE_US;

	return (uint8_t)((hret ? 0x01 : 0) | (vret ? 0x08 : 0));
}

uint64_t
Machine::next_cga_edge()
{
	uint64_t t = now();
	uint64_t line = (t / LINE_US) % FRAME_LINES;

	if (line >= VISIBLE_LINES)
		return (t / (LINE_US * FRAME_LINES) + 1) * LINE_US * FRAME_LINES;
	if (t % LINE_US < LINE_RETRACE_US)
		return t - t % LINE_US + LINE_RETRACE_US;
	return t - t % LINE_US + LINE_US;
}

/* ---- code page 437 and screen dumps ---- */

const char32_t cp437[256] = {
	U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
	U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
	U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
	U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
	U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
	U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
	U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
	U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
	U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
	U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
	U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
	U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
	U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
	U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
	U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
	U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

void
utf8_put(std::string &out, char32_t c)
{
	if (c < 0x80) {
		out += (char)c;
	} else if (c < 0x800) {
		out += (char)(0xC0 | (c >> 6));
		out += (char)(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += (char)(0xE0 | (c >> 12));
		out += (char)(0x80 | ((c >> 6) & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	} else {
		out += (char)(0xF0 | (c >> 18));
		out += (char)(0x80 | ((c >> 12) & 0x3F));
		out += (char)(0x80 | ((c >> 6) & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	}
}

std::string
cp437_to_utf8(uint8_t c)
{
	std::string s;

	utf8_put(s, cp437[c]);
	return s;
}

std::string
screen_row(int row)
{
	std::string s;

	for (int c = 0; c < 80; c++)
		utf8_put(s, cp437[pc.cell_char(row, c)]);
	return s;
}

std::string
screen_dump(bool attrs)
{
	static const char hex[] = "0123456789abcdef";
	std::string s = "--- screen ---\n";

	for (int r = 0; r < 25; r++) {
		s += screen_row(r);
		s += '\n';
		if (attrs) {
			for (int c = 0; c < 80; c++) {
				uint8_t a = pc.cell_attr(r, c);

				s += hex[a >> 4];
				s += hex[a & 15];
			}
			s += '\n';
		}
	}
	return s;
}

}  // namespace sim
