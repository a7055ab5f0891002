/*
 * input.h - door input and the call's time limits.
 */
#ifndef DOOR_INPUT_H
#define DOOR_INPUT_H

#include <stdint.h>

/* A key of the caller's that is a terminal's key sequence (an arrow,
 * Home, a function key, a late cursor report): above every local
 * KeyCode (256 + an 8-bit scan code), with no character. */
#define KEY_SEQUENCE	0x200

void input_reset(void);
int16_t door_getch(void);
char *door_gets(char *buf, int16_t size);
int16_t door_key_waiting(void);
/* The caller's side: a byte waits (CR LF, CR NUL and LF one Enter, DEL
 * a backspace); take it as it is; take one key (a key sequence whole);
 * drop what waits. Nothing else reads the port. */
int16_t door_caller_waiting(void);
int16_t door_caller_getc(void);
int16_t door_caller_key(void);
void door_caller_drop(void);
int16_t door_minutes_on(void);
int16_t door_minutes_left(void);

#endif
