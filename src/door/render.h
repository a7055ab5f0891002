/*
 * render.h - the local terminal: the door's output stream drawn in the
 * caller window (rows 1-23) as a small ANSI terminal would draw it.
 */
#ifndef DOOR_RENDER_H
#define DOOR_RENDER_H

#include <stdint.h>

#define RENDER_SEQ_SIZE	255	/* ESC, "[", parameters and the final */

enum {
	RENDER_GROUND = 0,	/* plain text */
	RENDER_ESCAPE = 1,	/* ESC seen */
	RENDER_BRACKET = 2,	/* ESC [ seen */
	RENDER_PARAMS = 3,	/* and on: parameter characters stored */
};

typedef struct RendererState {
	uint16_t ansi_state;	/* RENDER_*; outside Ground also the count in ansi_seq */
	char ansi_seq[RENDER_SEQ_SIZE];	/* the sequence so far; never NUL-terminated */
	int16_t saved_row;	/* cell stored by ESC [s */
	int16_t saved_col;
} RendererState;

extern RendererState render_state;

void render_reset(void);
void render_putc(int16_t ch);
void render_puts(const char *s);
/* n characters, as n render_putc calls would draw them. */
void render_write(const char *s, uint16_t n);
/* Reads decimal digits from ansi_seq[pos] on (16-bit, wrapping) into
 * *value; returns the position of the first non-digit. */
int16_t render_parse_number(int16_t pos, int16_t *value);
int16_t char_is_digit(int16_t ch);
/* The attribute changed by one SGR parameter. */
int16_t sgr_apply(int16_t attr, int16_t param);

#endif
