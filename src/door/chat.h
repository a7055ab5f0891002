/*
 * chat.h - sysop chat with the caller.
 */
#ifndef DOOR_CHAT_H
#define DOOR_CHAT_H

void chat_reset(void);
void chat_mode(void);

#endif
