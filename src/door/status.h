/*
 * status.h - the sysop's status line (rows 24-25) and hot keys.
 */
#ifndef DOOR_STATUS_H
#define DOOR_STATUS_H

#include <stdint.h>

void status_reset(void);
void status_line_draw(void);
/* One local key: its KeyCode, or 0 after a hot key was handled. */
uint16_t sysop_key(void);

#endif
