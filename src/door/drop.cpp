/*
 * Drop-file readers: not read yet; the caller keeps the initial
 * values of door_ctx.
 */
#include "drop.h"

void drop_read_doorsys(void) {}
void drop_read_dorinfo(void) {}
void drop_read_callinfo(void) {}
void drop_read_sfdoors(void) {}
void drop_read_pcboard(void) {}
void drop_read_chain(void) {}
void drop_read_tribbs(void) {}
