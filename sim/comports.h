/*
 * comports.h - the board around the UARTs: COM1-COM4 at 3F8h, 2F8h,
 * 3E8h and 2E8h on IRQ 4, 3, 4, 3 (a jumper moves one), the 8259 pair
 * at 20h and A0h, and the caller's line on the port it is plugged into.
 */
#ifndef SIM_COMPORTS_H
#define SIM_COMPORTS_H

#include "pic.h"
#include "uart.h"

namespace sim {

struct ComPort {
	uint16_t base;
	int irq;		/* the IRQ jumper: 0-15 */
	UartChip chip;
	bool level;		/* INTR after the OUT2 gate */
};

/* The four ports as 16550As and the controllers as the BIOS leaves
 * them, mapped into the machine; called by Machine::reset. */
void serial_reset();
ComPort &com(int port);		/* 1-4 */
PicPair &pics();
/* Move COM `port`'s IRQ jumper. */
void com_wire_irq(int port, int irq);
/* The chip of COM `port` (before the door touches it). */
void com_set_type(int port, UartType type);
/* Bring every port up to the machine's now: bytes due on the line are
 * received, the transmitters and time-outs run. */
void serial_catch_up();

}  // namespace sim

#endif
