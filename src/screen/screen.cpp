/*
 * Screen and keyboard primitives over the video BIOS, the text buffer
 * and the keyboard BIOS.
 *
 * On a CGA (no EGA/VGA BIOS, not mode 7) every single write waits for
 * a horizontal retrace with interrupts off, and block operations blank
 * the display during a vertical retrace, to avoid snow.
 */
#include "../pc/pc.h"
#include "screen.h"

#define CGA_STATUS	0x3DA	/* bit 0 retrace, bit 3 vertical retrace */
#define CGA_MODE	0x3D8
#define CGA_STATUS_RETRACE	0x01
#define CGA_STATUS_VRETRACE	0x08
#define CGA_MODE_BLANK	0x25	/* 80x25 text, video signal off */
#define BDA_SEG		0x0040
#define BDA_CRT_MODE_SET 0x0065	/* BIOS copy of the CGA mode register */
#define ROW_STRIDE	160

ScreenState scr_state;

void
scr_reset(void)
{
	scr_state.direct_write = 1;
	scr_state.screen_segment = 0xB800;
	scr_state.cursor_start_line = -1;
	scr_state.cursor_end_line = -1;
	scr_state.text_fg = 7;
	scr_state.text_bg = 0;
}

static uint16_t
scr_cell_offset(int16_t row, int16_t col)
{
	return (uint16_t)((row - 1) * ROW_STRIDE + (col - 1) * 2);
}

static uint8_t
video_mode(void)
{
	PcRegs r = {};

	r.ax = 0x0F00;
	pc_int(0x10, &r);
	return PC_LO(r.ax);
}

void
scr_init(void)
{
	PcRegs r = {};
	uint8_t mode = video_mode();

	if (mode != 2 && mode != 3 && mode != 7) {
		r.ax = 0x0003;
		pc_int(0x10, &r);
	}
	r = PcRegs{};
	r.ax = 0x0500;
	pc_int(0x10, &r);

	r = PcRegs{};
	r.ax = 0x1200;
	r.bx = 0x0010;
	pc_int(0x10, &r);
	if (PC_LO(r.bx) != 0x10)
		return;		/* EGA or VGA: no snow, whatever the mode */
	if (video_mode() == 7)
		scr_state.screen_segment = 0xB000;
	else
		scr_state.direct_write = 0;
}

static void
scr_video_disable(void)
{
	if (scr_state.direct_write)
		return;
	while (!(pc_inb(CGA_STATUS) & CGA_STATUS_VRETRACE))
		;
	pc_outb(CGA_MODE, CGA_MODE_BLANK);
}

static void
scr_video_enable(void)
{
	if (scr_state.direct_write)
		return;
	pc_outb(CGA_MODE, pc_peekb(BDA_SEG, BDA_CRT_MODE_SET));
}

/* On a CGA: let a retrace under way end, then wait for the next. */
static void
retrace_begin(void)
{
	pc_cli();
	while (pc_inb(CGA_STATUS) & CGA_STATUS_RETRACE)
		;
	while (!(pc_inb(CGA_STATUS) & CGA_STATUS_RETRACE))
		;
}

void
scr_put_cell(int16_t row, int16_t col, int16_t ch, int16_t attr)
{
	uint16_t off = scr_cell_offset(row, col);
	uint16_t cell = PC_WORD(attr, ch);

	if (scr_state.direct_write) {
		pc_pokew(scr_state.screen_segment, off, cell);
		return;
	}
	retrace_begin();
	pc_pokew(scr_state.screen_segment, off, cell);
	pc_sti();
}

/*
 * Rectangles go row by row, one word run each; a rectangle of whole
 * rows is one run, so a scroll or a clear is one move and one fill.
 */
static int16_t
rect_rows(int16_t top, int16_t bottom, int16_t cols, uint16_t *words)
{
	int16_t rows = bottom - top + 1;

	if (cols == 80) {	/* whole rows lie end to end */
		*words = (uint16_t)(rows * 80);
		return 1;
	}
	*words = (uint16_t)cols;
	return rows;
}

void
scr_fill(int16_t top, int16_t left, int16_t bottom, int16_t right,
	 int16_t ch, int16_t attr)
{
	uint16_t cell = PC_WORD(attr, ch);
	uint16_t off = scr_cell_offset(top, left);
	uint16_t words;
	int16_t runs = rect_rows(top, bottom, right - left + 1, &words);

	scr_video_disable();
	for (int16_t r = 0; r < runs; r++, off += ROW_STRIDE)
		pc_fillw(scr_state.screen_segment, off, cell, words);
	scr_video_enable();
}

void
scr_save(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t *buf)
{
	uint16_t off = scr_cell_offset(top, left);
	uint16_t words;
	int16_t runs = rect_rows(top, bottom, right - left + 1, &words);

	scr_video_disable();
	for (int16_t r = 0; r < runs; r++, off += ROW_STRIDE, buf += words * 2)
		pc_getw(scr_state.screen_segment, off, buf, words);
	scr_video_enable();
}

void
scr_restore(int16_t top, int16_t left, int16_t bottom, int16_t right, const uint8_t *buf)
{
	uint16_t off = scr_cell_offset(top, left);
	uint16_t words;
	int16_t runs = rect_rows(top, bottom, right - left + 1, &words);

	scr_video_disable();
	for (int16_t r = 0; r < runs; r++, off += ROW_STRIDE, buf += words * 2)
		pc_putw(scr_state.screen_segment, off, buf, words);
	scr_video_enable();
}

void
scr_move(int16_t top, int16_t left, int16_t bottom, int16_t right,
	 int16_t dest_row, int16_t dest_col)
{
	uint16_t seg = scr_state.screen_segment;
	uint16_t words;
	int16_t runs = rect_rows(top, bottom, right - left + 1, &words);
	uint16_t s = scr_cell_offset(top, left);
	uint16_t d = scr_cell_offset(dest_row, dest_col);

	/* each run is moved as memmove moves it; the rows go in the
	 * order that keeps an overlap whole: from the far end when the
	 * destination lies after the source */
	scr_video_disable();
	if (d <= s) {
		for (int16_t r = 0; r < runs; r++, s += ROW_STRIDE, d += ROW_STRIDE)
			pc_movew(seg, d, s, words);
	} else {
		s = (uint16_t)(s + (runs - 1) * ROW_STRIDE);
		d = (uint16_t)(d + (runs - 1) * ROW_STRIDE);
		for (int16_t r = 0; r < runs; r++, s -= ROW_STRIDE, d -= ROW_STRIDE)
			pc_movew(seg, d, s, words);
	}
	scr_video_enable();
}

void
scr_put_string(int16_t row, int16_t col, const char *s)
{
	uint16_t off = scr_cell_offset(row, col);

	/* clipped at the end of the buffer */
	for (; *s && off < 25 * ROW_STRIDE; s++, off += 2) {
		if (scr_state.direct_write) {
			pc_pokeb(scr_state.screen_segment, off, (uint8_t)*s);
		} else {
			retrace_begin();
			pc_pokeb(scr_state.screen_segment, off, (uint8_t)*s);
			pc_sti();
		}
	}
}

static void
read_cursor(PcRegs *r)
{
	*r = PcRegs{};
	r->ax = 0x0300;
	pc_int(0x10, r);
}

void
scr_cursor_move(int16_t row, int16_t col)
{
	PcRegs r = {};

	r.ax = 0x0200;
	r.dx = PC_WORD(row - 1, col - 1);
	pc_int(0x10, &r);
}

int16_t
scr_cursor_row(void)
{
	PcRegs r;

	read_cursor(&r);
	return PC_HI(r.dx) + 1;
}

int16_t
scr_cursor_col(void)
{
	PcRegs r;

	read_cursor(&r);
	return PC_LO(r.dx) + 1;
}

void
scr_cursor_where(int16_t *row, int16_t *col)
{
	PcRegs r;

	read_cursor(&r);
	*row = PC_HI(r.dx) + 1;
	*col = PC_LO(r.dx) + 1;
}

/* A line feed at (row, col): down a row, or on row 23 the window
 * scrolls and the cursor stays. */
static void
line_feed(int16_t *row)
{
	if (*row == 23) {
		scr_move(2, 1, 23, 80, 1, 1);
		scr_fill(23, 1, 23, 80, ' ', 7);
	} else {
		(*row)++;
	}
}

/*
 * Teletype output of n characters from (*row, *col), as n calls of
 * scr_putc would do it, the hardware cursor neither read nor set: the
 * position reached is left in *row, *col. The characters that land side
 * by side on a row go into the text buffer as one run (on a CGA each
 * cell still waits for its own retrace). Without `controls` backspace,
 * line feed and carriage return are glyphs too.
 */
static void
teletype(const uint8_t *s, int16_t n, int16_t controls, int16_t *row_at, int16_t *col_at)
{
	uint8_t run[160];	/* the cells of one row, pending */
	uint8_t attr = (uint8_t)(scr_state.text_bg * 16 + scr_state.text_fg);
	int16_t row = *row_at, col = *col_at, run_col = 1, len = 0;

	for (int16_t i = 0; i < n; i++) {
		uint8_t ch = s[i];

		if (controls && (ch == 8 || ch == 10 || ch == 13)) {
			if (len) {
				pc_putw(scr_state.screen_segment, scr_cell_offset(row, run_col), run, (uint16_t)len);
				len = 0;
			}
			if (ch == 8) {
				if (col != 1)
					col--;
				else if (row != 1)
					row--, col = 80;
			} else if (ch == 10) {
				line_feed(&row);
			} else {
				col = 1;
			}
			continue;
		}
		if (!scr_state.direct_write) {
			scr_put_cell(row, col, ch, attr);
		} else {
			if (len == 0)
				run_col = col;
			run[len * 2] = ch;
			run[len * 2 + 1] = attr;
			len++;
		}
		if (col == 80) {	/* on at column 1 of the next row */
			if (len) {
				pc_putw(scr_state.screen_segment, scr_cell_offset(row, run_col), run, (uint16_t)len);
				len = 0;
			}
			col = 1;
			line_feed(&row);
		} else {
			col++;
		}
	}
	if (len)
		pc_putw(scr_state.screen_segment, scr_cell_offset(row, run_col), run, (uint16_t)len);
	*row_at = row;
	*col_at = col;
}

/* The same from the hardware cursor, which is read once and set once. */
static void
teletype_at_cursor(const uint8_t *s, int16_t n, int16_t controls)
{
	int16_t row, col, row0, col0;

	scr_cursor_where(&row, &col);
	row0 = row;
	col0 = col;
	teletype(s, n, controls, &row, &col);
	if (row != row0 || col != col0)
		scr_cursor_move(row, col);
}

void
scr_write(const uint8_t *s, int16_t n)
{
	teletype_at_cursor(s, n, 1);
}

void
scr_write_at(const uint8_t *s, int16_t n, int16_t *row, int16_t *col)
{
	teletype(s, n, 1, row, col);
}

int16_t
scr_putc(int16_t ch)
{
	uint8_t c = (uint8_t)ch;

	/* 256 and up is a local extended key echoed: its scan code is
	 * drawn as a glyph, never taken as a control */
	teletype_at_cursor(&c, 1, ch >= 0 && ch <= 0xFF);
	return ch;
}

static void
scr_save_cursor_shape(void)
{
	PcRegs r;

	if (scr_state.cursor_start_line != -1 || scr_state.cursor_end_line != -1)
		return;
	read_cursor(&r);
	scr_state.cursor_start_line = PC_HI(r.cx);
	scr_state.cursor_end_line = PC_LO(r.cx);
}

static void
set_cursor_shape(uint8_t start, uint8_t end)
{
	PcRegs r = {};

	r.ax = 0x0100;
	r.cx = PC_WORD(start, end);
	pc_int(0x10, &r);
}

void
scr_cursor_off(void)
{
	scr_save_cursor_shape();
	set_cursor_shape(0x20, 0);
}

void
scr_cursor_on(void)
{
	scr_save_cursor_shape();
	set_cursor_shape((uint8_t)scr_state.cursor_start_line, (uint8_t)scr_state.cursor_end_line);
}

int16_t
scr_key_waiting(void)
{
	PcRegs r = {};

	r.ax = 0x0100;
	pc_int(0x16, &r);
	return (r.flags & PC_FLAG_ZERO) ? 0 : 1;
}

KeyCode
scr_get_key(void)
{
	PcRegs r = {};

	while (!scr_key_waiting())
		;
	r.ax = 0x0000;
	pc_int(0x16, &r);
	if (PC_LO(r.ax) != 0)
		return PC_LO(r.ax);
	return (KeyCode)(256 + PC_HI(r.ax));
}
