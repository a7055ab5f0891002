/*
 * output.h - door output: every character to the caller and, through
 * the renderer, to the local screen; colours, clear, positioning, and
 * the start-up ANSI probe.
 */
#ifndef DOOR_OUTPUT_H
#define DOOR_OUTPUT_H

#include <stdint.h>

void output_reset(void);
void door_putc(int16_t ch);
void door_puts(const char *s);
int door_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void door_set_color(int16_t fg, int16_t bg);
void render_set_color(int16_t fg, int16_t bg);
char *attr_to_ansi(int16_t attr, char *buf);
void door_clear_screen(void);
void door_goto_xy(int16_t col, int16_t row);
int16_t door_repaint(const uint8_t *save, int16_t stop_row, int16_t stop_col);
int16_t door_get_foreground(void);
int16_t door_get_background(void);
int16_t door_detect_ansi(void);
int16_t door_wait_char(int16_t seconds);

#endif
