/*
 * status.h - the sysop's status line (rows 24-25) and hot keys.
 */
#ifndef DOOR_STATUS_H
#define DOOR_STATUS_H

void status_reset(void);
void status_line_draw(void);

#endif
