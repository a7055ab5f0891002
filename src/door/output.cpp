/*
 * Door output: every character to the local renderer and, during a
 * remote call with carrier, to the caller's line; colours, clearing
 * and positioning as ANSI when the caller's terminal takes it; and the
 * start-up ANSI probe.
 */
#include "../comm/port.h"
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "door.h"
#include "input.h"
#include "output.h"
#include "render.h"
#include "status.h"
#include "str.h"

#define FORMAT_SIZE	1024	/* door_printf's buffer, NUL included */
#define SGR_SIZE	16	/* the longest SGR string and its NUL */

/* IBM colour 0-7 to its ANSI colour digit. */
static const char ibm_to_ansi[] = "04261537";

/* ESC [6n, then backspace-blank-backspace over the four characters a
 * terminal without ANSI shows of it. */
static const char ansi_probe[] = "\x1b[6n\b \b\b \b\b \b\b \b";

typedef struct OutputState {
	/* NOTE: the heap buffer of door_printf is taken per call; this one
	 * stands in only when the heap has none to give. */
	char fallback[FORMAT_SIZE];
	int16_t fallback_busy;	/* in use by a door_printf under way */
} OutputState;

static OutputState output_state;

void
output_reset(void)
{
	for (int16_t i = 0; i < FORMAT_SIZE; i++)
		output_state.fallback[i] = 0;
	output_state.fallback_busy = 0;
}

void
door_putc(int16_t ch)
{
	uint8_t b = (uint8_t)ch;	/* the caller gets the low byte */

	render_putc(ch);
	if (door_ctx.baud_rate == 0 || !com_carrier())
		return;
	if (b == 10) {
		com_putc(10);
		com_putc(13);
	} else {
		com_putc(b);
	}
}

/* n characters: drawn locally in one go, then to the line. */
static void
door_write(const char *s, int n)
{
	if (n <= 0)
		return;
	render_write(s, (uint16_t)n);
	if (door_ctx.baud_rate == 0)
		return;
	for (int i = 0; i < n && com_carrier(); i++) {
		com_putc((uint8_t)s[i]);
		if (s[i] == 10)
			com_putc(13);
	}
}

void
door_puts(const char *s)
{
	door_write(s, (int)str_len(s));
}

int
door_printf(const char *fmt, ...)
{
	char *buf = (char *)sys_malloc(FORMAT_SIZE);
	int from_heap = buf != 0;
	va_list ap;
	int n;

	if (!from_heap) {
		if (output_state.fallback_busy)
			return 0;	/* nowhere of our own left to format into */
		buf = output_state.fallback;
		output_state.fallback_busy = 1;
	}
	va_start(ap, fmt);
	n = str_vformat(buf, FORMAT_SIZE, fmt, ap);
	va_end(ap);
	door_write(buf, n);
	if (from_heap)
		sys_free(buf);
	else
		output_state.fallback_busy = 0;
	return n;
}

char *
attr_to_ansi(int16_t attr, char *buf)
{
	int16_t n = 0;

	buf[n++] = 27;
	buf[n++] = '[';
	buf[n++] = '0';
	if (attr & 0x80) {
		buf[n++] = ';';
		buf[n++] = '5';
	}
	if (attr & 0x08) {
		buf[n++] = ';';
		buf[n++] = '1';
	}
	buf[n++] = ';';
	buf[n++] = '3';
	buf[n++] = ibm_to_ansi[attr & 7];
	buf[n++] = ';';
	buf[n++] = '4';
	buf[n++] = ibm_to_ansi[(attr >> 4) & 7];
	buf[n++] = 'm';
	buf[n] = '\0';
	return buf;
}

void
render_set_color(int16_t fg, int16_t bg)
{
	char sgr[SGR_SIZE];

	render_puts(attr_to_ansi((int16_t)(fg + bg * 16), sgr));
}

void
door_set_color(int16_t fg, int16_t bg)
{
	char sgr[SGR_SIZE];

	if (!door_ctx.ansi_enabled)
		return;
	render_set_color(fg, bg);
	if (door_ctx.baud_rate != 0)
		com_puts(attr_to_ansi((int16_t)(fg + bg * 16), sgr));
}

void
door_clear_screen(void)
{
	/* ANSI.SYS homes the cursor on ESC [2J, which the door's screens
	 * count on; a terminal after the VT100 only clears */
	if (door_ctx.ansi_enabled)
		door_puts("\x1b[2J\x1b[H");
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

/* Rows 1-23 of a whole-screen save, cell by cell, up to and including
 * (stop_row, stop_col), and never past row 23, column 78: the caller's
 * terminal must not write its bottom-right corner and scroll. ANSI
 * callers get the colours where they change, the last one sent taken
 * as 0 at first. 1 when the stop cell was sent. */
int16_t
door_repaint(const uint8_t *save, int16_t stop_row, int16_t stop_col)
{
	int16_t last_attr = 0;
	char sgr[SGR_SIZE];

	for (int16_t r = 1; r <= 23; r++) {
		for (int16_t c = 1; c <= (r == 23 ? 78 : 80); c++) {
			const uint8_t *cell = save + ((r - 1) * 80 + (c - 1)) * 2;

			if (door_ctx.ansi_enabled && cell[1] != last_attr) {
				last_attr = cell[1];
				door_puts(attr_to_ansi(last_attr, sgr));
			}
			door_putc(cell[0]);
			if (r == stop_row && c == stop_col)
				return 1;
		}
	}
	return 0;
}

int16_t
door_get_foreground(void)
{
	return (int16_t)scr_state.text_fg;
}

int16_t
door_get_background(void)
{
	return (int16_t)scr_state.text_bg;
}

/* The next byte from the caller, or -1 after `seconds` without one.
 * Ticks run 18.2 a second: seconds > ticks / 18.2 is seconds * 182 >
 * ticks * 10. A lost carrier ends the program. */
int16_t
door_wait_char(int16_t seconds)
{
	uint32_t t0 = sys_ticks();
	uint32_t limit = seconds > 0 ? (uint32_t)seconds * 182 : 0;

	for (;;) {
		uint32_t elapsed;

		if (!com_carrier())
			sys_exit(0);
		if (door_caller_waiting())
			return door_caller_getc();
		elapsed = sys_ticks() - t0;
		/* the first test keeps elapsed * 10 within 32 bits */
		if (elapsed > limit / 10 || limit <= elapsed * 10)
			return -1;
	}
}

/* The rest of a cursor position report after its ESC, ESC [ row ; col
 * R, byte by byte: 1 once its R has come, 0 while it may still be
 * one, -1 when a byte breaks its form. */
static int16_t
report_step(int16_t *state, int16_t c)
{
	switch (*state) {
	case 0:		/* ESC seen: the [ */
		if (c != '[')
			return -1;
		*state = 1;
		return 0;
	case 1:		/* a row digit first */
	case 3:		/* a column digit first */
		if (c < '0' || c > '9')
			return -1;
		(*state)++;
		return 0;
	case 2:		/* more row digits, or the ; */
		if (c == ';')
			*state = 3;
		else if (c < '0' || c > '9')
			return -1;
		return 0;
	default:	/* more column digits, or the R */
		if (c == 'R')
			return 1;
		return c >= '0' && c <= '9' ? 0 : -1;
	}
}

int16_t
door_detect_ansi(void)
{
	int16_t state = 0, c, form = 0;

	if (door_ctx.baud_rate == 0)
		return 1;
	door_caller_drop();
	for (const char *p = ansi_probe; *p; p++)
		com_putc((uint8_t)*p);
	if (door_wait_char(door_ctx.baud_rate >= 2400 ? 3 : 6) != 27)
		return 0;
	/* A cursor position report ends at its R: then take what else has
	 * already come, without waiting. An answer of another form is let
	 * go by until a second passes without a byte. */
	while (com_carrier() && (c = door_wait_char(1)) != -1) {
		if (form == 0)
			form = report_step(&state, c);
		if (form == 1)
			break;
	}
	if (form == 1)
		door_caller_drop();
	return 1;
}
