/*
 * output.h - door output: every character to the caller and, through
 * the renderer, to the local screen.
 */
#ifndef DOOR_OUTPUT_H
#define DOOR_OUTPUT_H

#include <stdint.h>

void door_set_color(int16_t fg, int16_t bg);

#endif
