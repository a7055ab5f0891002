/*
 * The local terminal renderer: every character the door sends is also
 * drawn here, so the sysop's caller window shows what the caller sees.
 *
 * States, one character at a time (the state lives in render_state,
 * so a sequence may arrive split over any number of calls):
 *
 *   Ground   --ESC-->  Escape  --"["-->  Bracket  --digit-->  Params
 *   Escape   --ESC-->  Escape   (the first ESC drawn as its glyph)
 *   Escape   --other-> Ground   (ESC and the character drawn as glyphs)
 *   Bracket  --final-> Ground   (parameterless sequence, or dropped)
 *   Params   --digit or ";"-->  Params, until the buffer is full:
 *                      then abandoned, back to Ground
 *   Params   --final-> Ground   (sequence with parameters, or dropped)
 *
 * Divisions: state and reset; cursor clamp; parameters and SGR; the
 * sequence dispatch; the window check; render_putc.
 */
#include "../pc/pc.h"
#include "../screen/screen.h"
#include "render.h"
#include "status.h"

#define WIN_ROWS	23	/* the caller window; 24-25 are the status line */
#define WIN_COLS	80
#define BLANK_ATTR	7	/* erased and scrolled-in cells */
#define STATUS_ATTR	112

RendererState render_state;

/* NOTE: while render_write runs, the cursor is kept here and given to
 * the BIOS once at the end (nothing else moves it meanwhile); outside
 * it the hardware cursor is the only one. */
typedef struct HeldCursor {
	int16_t held;		/* 1 inside render_write */
	int16_t row, col;
} HeldCursor;

static HeldCursor cursor;

/* ANSI colour 0-7 (black red green yellow blue magenta cyan white) to
 * IBM foreground and background bits. */
static const uint8_t ansi_fg[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
static const uint8_t ansi_bg[8] = { 0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70 };

void
render_reset(void)
{
	render_state.ansi_state = RENDER_GROUND;
	for (int16_t i = 0; i < RENDER_SEQ_SIZE; i++)
		render_state.ansi_seq[i] = 0;
	render_state.saved_row = 1;
	render_state.saved_col = 1;
	cursor.held = 0;
	cursor.row = 1;
	cursor.col = 1;
}

/* ---- the cursor, held or the hardware's ---- */

static void
cursor_get(int16_t *row, int16_t *col)
{
	if (cursor.held) {
		*row = cursor.row;
		*col = cursor.col;
	} else {
		scr_cursor_where(row, col);
	}
}

static void
cursor_set(int16_t row, int16_t col)
{
	if (cursor.held) {
		cursor.row = row;
		cursor.col = col;
	} else {
		scr_cursor_move(row, col);
	}
}

/* Teletype output of n bytes at the cursor. */
static void
tty(const uint8_t *s, int16_t n)
{
	if (cursor.held)
		scr_write_at(s, n, &cursor.row, &cursor.col);
	else
		scr_write(s, n);
}

/* One character to the teletype; 256 and up (a local extended key
 * echoed, never inside render_write) drawn as its low byte's glyph. */
static void
put(int16_t ch)
{
	uint8_t b = (uint8_t)ch;

	if (ch >= 0 && ch <= 0xFF)
		tty(&b, 1);
	else
		scr_putc(ch);
}

/* ---- cursor clamp ---- */

/* All cursor motion ends here, clamped to the caller window. */
static void
moveto(int32_t row, int32_t col)
{
	if (row < 1)
		row = 1;
	else if (row > WIN_ROWS)
		row = WIN_ROWS;
	if (col < 1)
		col = 1;
	else if (col > WIN_COLS)
		col = WIN_COLS;
	cursor_set((int16_t)row, (int16_t)col);
}

/* ---- parameters and SGR ---- */

int16_t
char_is_digit(int16_t ch)
{
	return ch >= '0' && ch <= '9';
}

int16_t
render_parse_number(int16_t pos, int16_t *value)
{
	uint16_t v = 0;

	/* the stored final character ends every run, the bound is a guard */
	while (pos >= 0 && pos < RENDER_SEQ_SIZE && char_is_digit(render_state.ansi_seq[pos])) {
		v = (uint16_t)(v * 10 + (render_state.ansi_seq[pos] - '0'));
		pos++;
	}
	*value = (int16_t)v;
	return pos;
}

int16_t
sgr_apply(int16_t attr, int16_t param)
{
	switch (param) {
	case 0:		/* reset: light grey on black */
		return 7;
	case 1:		/* bold: high-intensity foreground */
		return attr | 0x08;
	case 5:		/* blink */
		return attr | 0x80;
	}
	if (param >= 30 && param <= 37)
		return (int16_t)((attr & 0xF8) | ansi_fg[param - 30]);
	if (param >= 40 && param <= 47)
		return (int16_t)((attr & 0x8F) | ansi_bg[param - 40]);
	return attr;	/* 4, 7, 22, 39, 49 ...: no effect here */
}

/* ---- the sequence dispatch ---- */

/* A count given, or 1 for a parameterless sequence. */
static int16_t
csi_count(int16_t have_params, int16_t p1)
{
	return have_params ? p1 : 1;
}

static void
csi_sgr(void)
{
	int16_t pos = 2, v;

	for (;;) {
		int16_t attr = (int16_t)(scr_state.text_bg * 16 + scr_state.text_fg);

		pos = render_parse_number(pos, &v);
		attr = sgr_apply(attr, v);
		scr_state.text_bg = (uint16_t)((attr >> 4) & 15);
		scr_state.text_fg = (uint16_t)(attr & 15);
		if (render_state.ansi_seq[pos] != ';')
			break;
		pos++;	/* an empty parameter reads as 0 */
	}
}

/* The final character `final` of ESC [ ... ; have_params says whether
 * digits came between. Whatever is not handled is dropped. */
static void
csi_dispatch(int16_t final, int16_t have_params)
{
	RendererState *r = &render_state;
	int16_t row = 1, col = 1;
	int16_t p1 = 0, p2 = 0;
	int16_t pos = 2;

	if (have_params)
		pos = render_parse_number(2, &p1);
	/* the cursor is asked for only by what moves from it or keeps it */
	if (final == 'A' || final == 'B' || final == 'C' || final == 'D' || final == 'K' || final == 's')
		cursor_get(&row, &col);
	switch (final) {
	case 'A':	/* CUU: cursor up */
		moveto((int32_t)row - csi_count(have_params, p1), col);
		break;
	case 'B':	/* CUD: cursor down */
		moveto((int32_t)row + csi_count(have_params, p1), col);
		break;
	case 'C':	/* CUF: cursor forward */
		moveto(row, (int32_t)col + csi_count(have_params, p1));
		break;
	case 'D':	/* CUB: cursor back */
		moveto(row, (int32_t)col - csi_count(have_params, p1));
		break;
	case 'H':	/* CUP: cursor position */
	case 'F':	/* taken as CUP too, not as CPL */
		if (!have_params)
			moveto(1, 1);
		else if (r->ansi_seq[pos] != ';')
			moveto(p1, 1);
		else if (char_is_digit(r->ansi_seq[pos + 1])) {
			render_parse_number((int16_t)(pos + 1), &p2);
			moveto(p1, p2);
		}
		/* ESC [10;H: dropped */
		break;
	case 'J':	/* ED: erase display, only ESC [2J */
		if (have_params && p1 == 2) {
			scr_fill(1, 1, WIN_ROWS, WIN_COLS, ' ', BLANK_ATTR);
			moveto(1, 1);
		}
		break;
	case 'K':	/* EL: erase to end of line, only the parameterless form */
		if (!have_params)
			scr_fill(row, col, row, WIN_COLS, ' ', BLANK_ATTR);
		break;
	case 'm':	/* SGR: colours; ESC [m alone is dropped */
		if (have_params)
			csi_sgr();
		break;
	case 'n':	/* DSR 6: nothing is answered, the cursor goes to the saved cell */
		if (have_params && p1 == 6)
			moveto(r->saved_row, r->saved_col);
		break;
	case 's':	/* SCOSC: save cursor */
		if (!have_params) {
			r->saved_row = row;
			r->saved_col = col;
		}
		break;
	case 'u':	/* SCORC: restore cursor */
		if (!have_params)
			moveto(r->saved_row, r->saved_col);
		break;
	default:	/* unknown: dropped, nothing drawn */
		break;
	}
}

/* ---- the window check ---- */

/* Other output (the status line's, a shell's) may leave the cursor on
 * rows 24-25: scroll the window and bring the cursor back to row 23. */
static void
window_check(void)
{
	if (scr_cursor_row() <= WIN_ROWS)
		return;
	scr_move(2, 1, WIN_ROWS, WIN_COLS, 1, 1);
	scr_fill(WIN_ROWS, 1, WIN_ROWS, WIN_COLS, ' ', BLANK_ATTR);
	scr_fill(24, 1, 25, WIN_COLS, ' ', STATUS_ATTR);
	scr_cursor_move(WIN_ROWS, 1);
	status_line_draw();
}

/* ---- render_putc ---- */

static void
ring_bell(void)
{
	PcRegs r = {};

	r.ax = 0x0E07;	/* teletype BEL: the speaker, the screen untouched */
	pc_int(0x10, &r);
}

/* At least one blank, up to the column after a multiple of 8; from
 * column 73 on the wrap at column 80 ends it at column 1. */
static void
tab(void)
{
	static const uint8_t blanks[8] = { ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	int16_t row, col;

	cursor_get(&row, &col);
	tty(blanks, (int16_t)(8 - (col - 1) % 8));
}

static void
ground(int16_t ch)
{
	switch (ch) {
	case 27:	/* ESC */
		render_state.ansi_seq[0] = 27;
		render_state.ansi_state = RENDER_ESCAPE;
		break;
	case 7:		/* BEL */
		ring_bell();
		break;
	case 8:		/* BS */
	case 127:	/* DEL */
		put(8);
		break;
	case 9:		/* TAB: blanks to the next multiple of 8, plus 1 */
		tab();
		break;
	case 10:	/* LF: a new line */
		put(10);
		put(13);
		break;
	case 13:	/* CR */
		put(13);
		break;
	case 12:	/* FF: clear the window */
		scr_fill(1, 1, WIN_ROWS, WIN_COLS, ' ', BLANK_ATTR);
		cursor_set(1, 1);
		break;
	default:
		put(ch);
		break;
	}
}

/* One character through the state machine, the window checked. */
static void
step(int16_t ch)
{
	RendererState *r = &render_state;

	if (r->ansi_state == RENDER_GROUND) {
		ground(ch);
	} else if (r->ansi_state == RENDER_ESCAPE) {
		if (ch == '[') {
			r->ansi_seq[1] = '[';
			r->ansi_state = RENDER_BRACKET;
		} else if (ch == 27) {
			put(27);	/* the pending ESC; the new one waits */
		} else {
			put(27);
			put(ch);
			r->ansi_state = RENDER_GROUND;
		}
	} else if (r->ansi_state == RENDER_BRACKET) {
		if (char_is_digit(ch)) {
			r->ansi_seq[2] = (char)ch;
			r->ansi_state = RENDER_PARAMS;
		} else {
			r->ansi_state = RENDER_GROUND;
			csi_dispatch(ch, 0);
		}
	} else if (char_is_digit(ch) || ch == ';') {
		if (r->ansi_state < RENDER_SEQ_SIZE - 1)
			r->ansi_seq[r->ansi_state++] = (char)ch;
		else	/* no room left for a final: abandoned, this one dropped */
			r->ansi_state = RENDER_GROUND;
	} else {
		r->ansi_seq[r->ansi_state] = (char)ch;	/* ends every parameter run */
		r->ansi_state = RENDER_GROUND;
		csi_dispatch(ch, 1);
	}
}

void
render_putc(int16_t ch)
{
	char b = (char)ch;

	if (ch >= 0 && ch <= 0xFF) {
		render_write(&b, 1);
	} else {
		window_check();
		step(ch);
	}
}

#define RUN_SIZE	128	/* characters handed to the screen at once */

/*
 * n characters as n render_putc calls would draw them. The window is
 * checked once and the cursor read once and set once: nothing but the
 * renderer runs until the call returns, and it never leaves the cursor
 * below the window. In Ground state plain text, line ends and
 * backspaces go to the screen module as one teletype run (a line feed
 * as LF CR, DEL as BS); everything else takes the state machine.
 */
void
render_write(const char *s, uint16_t n)
{
	uint8_t run[RUN_SIZE];
	uint16_t i = 0;
	int16_t row0, col0;

	/* one look at the cursor serves the window check too */
	scr_cursor_where(&cursor.row, &cursor.col);
	if (cursor.row > WIN_ROWS) {
		window_check();
		scr_cursor_where(&cursor.row, &cursor.col);
	}
	row0 = cursor.row;
	col0 = cursor.col;
	cursor.held = 1;
	while (i < n) {
		int16_t len = 0;

		while (render_state.ansi_state == RENDER_GROUND && i < n && len < RUN_SIZE - 1) {
			uint8_t c = (uint8_t)s[i];

			if (c == 27 || c == 7 || c == 9 || c == 12)
				break;
			if (c == 10) {
				run[len++] = 10;
				run[len++] = 13;
			} else {
				run[len++] = c == 127 ? 8 : c;
			}
			i++;
		}
		if (len)
			tty(run, len);
		else
			step((uint8_t)s[i++]);
	}
	cursor.held = 0;
	if (cursor.row != row0 || cursor.col != col0)
		scr_cursor_move(cursor.row, cursor.col);
}

void
render_puts(const char *s)
{
	uint16_t n = 0;

	while (s[n])
		n++;
	render_write(s, n);
}
