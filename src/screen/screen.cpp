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

void
scr_fill(int16_t top, int16_t left, int16_t bottom, int16_t right,
	 int16_t ch, int16_t attr)
{
	uint16_t cell = PC_WORD(attr, ch);
	uint16_t off = scr_cell_offset(top, left);
	int16_t cols = right - left + 1;

	scr_video_disable();
	for (int16_t r = top; r <= bottom; r++, off += ROW_STRIDE)
		for (int16_t c = 0; c < cols; c++)
			pc_pokew(scr_state.screen_segment, off + c * 2, cell);
	scr_video_enable();
}

void
scr_save(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t *buf)
{
	uint16_t off = scr_cell_offset(top, left);
	int16_t len = (right - left + 1) * 2;

	scr_video_disable();
	for (int16_t r = top; r <= bottom; r++, off += ROW_STRIDE, buf += len)
		for (int16_t i = 0; i < len; i++)
			buf[i] = pc_peekb(scr_state.screen_segment, off + i);
	scr_video_enable();
}

void
scr_restore(int16_t top, int16_t left, int16_t bottom, int16_t right, const uint8_t *buf)
{
	uint16_t off = scr_cell_offset(top, left);
	int16_t len = (right - left + 1) * 2;

	scr_video_disable();
	for (int16_t r = top; r <= bottom; r++, off += ROW_STRIDE, buf += len)
		for (int16_t i = 0; i < len; i++)
			pc_pokeb(scr_state.screen_segment, off + i, buf[i]);
	scr_video_enable();
}

void
scr_move(int16_t top, int16_t left, int16_t bottom, int16_t right,
	 int16_t dest_row, int16_t dest_col)
{
	uint16_t seg = scr_state.screen_segment;
	int16_t rows = bottom - top + 1;
	int16_t cols = right - left + 1;
	uint16_t s = scr_cell_offset(top, left);
	uint16_t d = scr_cell_offset(dest_row, dest_col);

	scr_video_disable();
	if (d <= s) {
		for (int16_t r = 0; r < rows; r++, s += ROW_STRIDE, d += ROW_STRIDE)
			for (int16_t c = 0; c < cols; c++)
				pc_pokew(seg, d + c * 2, pc_peekw(seg, s + c * 2));
	} else {
		/* destination after the source: copy from the far end */
		s = scr_cell_offset(bottom, right);
		d = scr_cell_offset(dest_row + rows - 1, dest_col + cols - 1);
		for (int16_t r = 0; r < rows; r++, s -= ROW_STRIDE, d -= ROW_STRIDE)
			for (int16_t c = 0; c < cols; c++)
				pc_pokew(seg, d - c * 2, pc_peekw(seg, s - c * 2));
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

int16_t
scr_putc(int16_t ch)
{
	PcRegs r;
	int16_t row, col;

	read_cursor(&r);
	row = PC_HI(r.dx) + 1;
	col = PC_LO(r.dx) + 1;
	/* 256 and up is a local extended key echoed: its scan code is
	 * drawn as a glyph, never taken as a control */
	switch (ch >= 0 && ch <= 0xFF ? ch : -1) {
	case 8:
		if (col != 1)
			scr_cursor_move(row, col - 1);
		else if (row != 1)
			scr_cursor_move(row - 1, 80);
		break;
	case 10:
		if (row == 23) {
			scr_move(2, 1, 23, 80, 1, 1);
			scr_fill(23, 1, 23, 80, ' ', 7);
		} else {
			scr_cursor_move(row + 1, col);
		}
		break;
	case 13:
		scr_cursor_move(row, 1);
		break;
	default:
		scr_put_cell(row, col, ch & 0xFF, scr_state.text_bg * 16 + scr_state.text_fg);
		if (col == 80) {
			scr_putc(13);
			scr_putc(10);
		} else {
			scr_cursor_move(row, col + 1);
		}
		break;
	}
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
