/*
 * Port layer. Until the serial line is built, no FOSSIL driver is
 * found and no port is opened: every call is a local one.
 */
#include "../door/door.h"
#include "port.h"

void
com_reset(void)
{
}

void
fossil_detect(void)
{
	door_ctx.fossil_present = 0;
}

void
com_open(int16_t port)
{
	(void)port;
}

void
com_configure(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits)
{
	(void)rate;
	(void)data_bits;
	(void)parity;
	(void)stop_bits;
}

void
com_close(void)
{
}
