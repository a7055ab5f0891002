/*
 * Door output, interim: enough for input and the status line to run
 * while the renderer is being written. The local side understands only
 * the sequences the door itself sends (SGR colour, clear, position).
 */
#include "../comm/port.h"
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "door.h"
#include "output.h"
#include "status.h"
#include "str.h"

static struct {
	int16_t in_seq;		/* inside ESC [ ... */
	int16_t args[4];
	int16_t nargs;
} out;

void
output_reset(void)
{
	out.in_seq = 0;
	out.nargs = 0;
	for (int i = 0; i < 4; i++)
		out.args[i] = 0;
}

static void
local_sequence(char final)
{
	static const uint8_t ibm[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };

	switch (final) {
	case 'm': /* SGR */
		for (int16_t i = 0; i < out.nargs; i++) {
			int16_t a = out.args[i];

			if (a == 0)
				scr_state.text_fg = 7, scr_state.text_bg = 0;
			else if (a == 1)
				scr_state.text_fg |= 8;
			else if (a == 5)
				scr_state.text_bg |= 8;
			else if (a >= 30 && a <= 37)
				scr_state.text_fg = (uint16_t)((scr_state.text_fg & 8) | ibm[a - 30]);
			else if (a >= 40 && a <= 47)
				scr_state.text_bg = (uint16_t)((scr_state.text_bg & 8) | ibm[a - 40]);
		}
		break;
	case 'J': /* ED */
		scr_fill(1, 1, 23, 80, ' ', 7);
		scr_cursor_move(1, 1);
		break;
	case 'H': /* CUP */
		scr_cursor_move(out.args[0] ? out.args[0] : 1, out.args[1] ? out.args[1] : 1);
		break;
	}
}

static void
local_putc(int16_t ch)
{
	uint8_t c = (uint8_t)ch;

	if (out.in_seq == 1) {
		out.in_seq = c == '[' ? 2 : 0;
		out.nargs = 1;
		out.args[0] = 0;
		return;
	}
	if (out.in_seq == 2) {
		if (c >= '0' && c <= '9') {
			out.args[out.nargs - 1] = (int16_t)(out.args[out.nargs - 1] * 10 + (c - '0'));
		} else if (c == ';') {
			if (out.nargs < 4)
				out.args[out.nargs++] = 0;
		} else {
			out.in_seq = 0;
			local_sequence((char)c);
		}
		return;
	}
	if (c == 27) {
		out.in_seq = 1;
		return;
	}
	if (c == 12) {
		scr_fill(1, 1, 23, 80, ' ', 7);
		scr_cursor_move(1, 1);
		return;
	}
	scr_putc(c);
	if (c == 10)
		scr_putc(13);
}

void
door_putc(int16_t ch)
{
	local_putc(ch);
	if (door_ctx.baud_rate != 0 && com_carrier()) {
		com_putc(ch);
		if (ch == 10)
			com_putc(13);
	}
}

void
door_puts(const char *s)
{
	while (*s)
		door_putc((uint8_t)*s++);
}

int
door_printf(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = str_vformat(buf, sizeof buf, fmt, ap);
	va_end(ap);
	for (int i = 0; i < n; i++)
		door_putc((uint8_t)buf[i]);
	return n;
}

char *
attr_to_ansi(int16_t attr, char *buf)
{
	static const char digit[] = "04261537";

	str_copy(buf, "\x1b[0", 15);
	if (attr & 0x80)
		str_cat(buf, ";5", 15);
	if (attr & 0x08)
		str_cat(buf, ";1", 15);
	char tail[8] = { ';', '3', digit[attr & 7], ';', '4', digit[(attr >> 4) & 7], 'm', 0 };
	str_cat(buf, tail, 15);
	return buf;
}

void
render_set_color(int16_t fg, int16_t bg)
{
	char seq[16];
	const char *s = attr_to_ansi((int16_t)(fg + bg * 16), seq);

	while (*s)
		local_putc((uint8_t)*s++);
	scr_state.text_fg = (uint16_t)fg;
	scr_state.text_bg = (uint16_t)bg;
}

void
door_set_color(int16_t fg, int16_t bg)
{
	char seq[16];

	if (!door_ctx.ansi_enabled)
		return;
	render_set_color(fg, bg);
	if (door_ctx.baud_rate != 0)
		com_puts(attr_to_ansi((int16_t)(fg + bg * 16), seq));
}

void
door_clear_screen(void)
{
	if (door_ctx.ansi_enabled)
		door_printf("\x1b[2J");
	else
		door_putc(12);
	status_line_draw();
}

void
door_goto_xy(int16_t col, int16_t row)
{
	if (door_ctx.ansi_enabled)
		door_printf("\x1b[%d;%dH", row, col);
}

int16_t door_get_foreground(void) { return (int16_t)scr_state.text_fg; }
int16_t door_get_background(void) { return (int16_t)scr_state.text_bg; }
int16_t door_detect_ansi(void) { return 1; }
int16_t door_wait_char(int16_t) { return -1; }
