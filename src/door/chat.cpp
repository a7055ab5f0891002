/*
 * Chat: not built yet; F10 returns at once.
 */
#include "chat.h"

void chat_reset(void) {}
void chat_mode(void) {}
