/*
 * screen.h - the local 80x25 text screen, the hardware cursor and the
 * keyboard, written straight into the adapter's text buffer.
 * Coordinates are 1-based, row first.
 */
#ifndef SCREEN_SCREEN_H
#define SCREEN_SCREEN_H

#include <stdint.h>

typedef struct ScreenState {
	int16_t direct_write;		/* 0: CGA, writes wait for retrace */
	uint16_t screen_segment;	/* B800h colour, B000h monochrome */
	int16_t cursor_start_line;	/* -1 until first recorded */
	int16_t cursor_end_line;
	uint16_t text_fg;		/* colour scr_putc writes with */
	uint16_t text_bg;		/* background 0-7, +8 blinking */
} ScreenState;

extern ScreenState scr_state;

/* A key: 1-255 a character, 256 + scan code for a key without one. */
typedef uint16_t KeyCode;
enum {
	KEY_ALT_D = 288,
	KEY_F1 = 315,
	KEY_F6 = 320,
	KEY_F7 = 321,
	KEY_F9 = 323,
	KEY_F10 = 324,
	KEY_HOME = 327,
};

void scr_reset(void);
void scr_init(void);
void scr_fill(int16_t top, int16_t left, int16_t bottom, int16_t right,
	      int16_t ch, int16_t attr);
void scr_put_cell(int16_t row, int16_t col, int16_t ch, int16_t attr);
void scr_save(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t *buf);
void scr_restore(int16_t top, int16_t left, int16_t bottom, int16_t right, const uint8_t *buf);
void scr_move(int16_t top, int16_t left, int16_t bottom, int16_t right,
	      int16_t dest_row, int16_t dest_col);
void scr_put_string(int16_t row, int16_t col, const char *s);
int16_t scr_putc(int16_t ch);
/* n characters of teletype output, as n scr_putc calls would write
 * them, the cursor read and set once. */
void scr_write(const uint8_t *s, int16_t n);
/* The same from (*row, *col), for a caller that keeps the cursor for a
 * while: the hardware cursor is left alone, the position reached comes
 * back in *row, *col. */
void scr_write_at(const uint8_t *s, int16_t n, int16_t *row, int16_t *col);
void scr_cursor_move(int16_t row, int16_t col);
int16_t scr_cursor_row(void);
int16_t scr_cursor_col(void);
/* Both in one BIOS call. */
void scr_cursor_where(int16_t *row, int16_t *col);
void scr_cursor_off(void);
void scr_cursor_on(void);
int16_t scr_key_waiting(void);
KeyCode scr_get_key(void);

#endif
