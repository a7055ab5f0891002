/*
 * input.h - door input and the call's time limits.
 */
#ifndef DOOR_INPUT_H
#define DOOR_INPUT_H

#include <stdint.h>

void input_reset(void);
int16_t door_getch(void);
char *door_gets(char *buf, int16_t size);
int16_t door_key_waiting(void);
int16_t door_minutes_on(void);
int16_t door_minutes_left(void);

#endif
