/*
 * Port layer. Until the serial line is built, no FOSSIL driver is
 * found and no port is opened: every call behaves as a local one.
 */
#include "../door/door.h"
#include "port.h"

void com_reset(void) {}

void
fossil_detect(void)
{
	door_ctx.fossil_present = 0;
}

void com_open(int16_t) {}
void com_configure(int32_t, int16_t, int16_t, int16_t) {}
void com_close(void) {}
int16_t com_carrier(void) { return 1; }
int16_t com_char_waiting(void) { return 0; }
int16_t com_getc(void) { return 0; }
void com_putc(int16_t) {}
void com_puts(const char *) {}
