/*
 * chat.h - sysop chat with the caller.
 */
#ifndef DOOR_CHAT_H
#define DOOR_CHAT_H

#include <stdint.h>

void chat_reset(void);
/* One chat, until the sysop's ESC; the caller's screen is sent again. */
void chat_mode(void);
/* Split-screen: window 15 (the sysop's) or any other (the caller's)
 * cleared, its last four rows typed again at its top. */
void chat_scroll_window(int16_t color);
/* Split-screen word wrap of a full row (`line`, columns 1-79): the
 * unfinished word and k into carry (room for 79 and the NUL), the
 * word rubbed out on the screen. */
void chat_split_word(const char *line, char *carry, int16_t k);
/* Line mode: echo k, first carrying the word in progress to a new
 * line when the cursor stands in column 80. */
void chat_line_putc(int16_t k);

#endif
