/*
 * port.h - the port layer: the one way to the caller's modem, over a
 * FOSSIL driver or the door's own UART driver.
 */
#ifndef COMM_PORT_H
#define COMM_PORT_H

#include <stdint.h>

/* Flow held this long by the caller (tick changes, three minutes: the
 * idle limit) and the line is given up. */
#define FLOW_HELD_TICKS	3277

typedef struct PortState {
	int16_t port_open;	/* from a successful com_open to com_close */
	/* NOTE: carrier was lost, or the caller held the flow for three
	 * minutes: the line counts as hung up for the rest of the run, and
	 * is not asked again. */
	int16_t line_dead;
	/* NOTE: the tick the FOSSIL driver's transmit buffer was last seen
	 * empty (or the port opened): a caller holding the flow has had
	 * FLOW_HELD_TICKS from there. */
	uint16_t drained_at;
	uint8_t tx_empty;		/* the driver's buffer, as last seen */
} PortState;

extern PortState port_state;

void com_reset(void);
int16_t fossil_detect(void);
void com_open(int16_t port);
void com_configure(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits);
void com_set_baud(int32_t rate);
void com_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits);
void com_close(void);
int16_t com_carrier(void);
int16_t com_char_waiting(void);
int16_t com_getc(void);
void com_putc(int16_t ch);
void com_puts(const char *s);

#endif
