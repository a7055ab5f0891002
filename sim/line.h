/*
 * line.h - the caller's end of the line in the simulated PC: bytes the
 * caller sends (each due at a moment of virtual time), bytes the door
 * sent, and the carrier. The UART and FOSSIL models sit on it.
 */
#ifndef SIM_LINE_H
#define SIM_LINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace sim {

struct Line {
	struct Byte {
		uint64_t due;	/* virtual time it has fully arrived */
		uint8_t value;
	};
	std::deque<Byte> rx;		/* caller -> door */
	std::string tx;			/* door -> caller, everything */
	bool carrier = true;		/* DCD */
	bool dsr = true, cts = true;	/* the caller's modem is ready, may take data */
	int port = 0;			/* COM 1-4 the line is on; 0: the first the door opens */
	uint32_t rate = 38400;		/* bits a second, 10 bits a byte */
	/* NOTE: the caller's modem locked at this rate (0: it follows the
	 * port). A byte the port sends at another rate is not modelled bit
	 * by bit: it reaches the caller as garbage (its complement). */
	uint32_t modem_rate = 0;
	bool rts_flow = true;		/* the caller's modem holds its data while RTS is low */
	/* NOTE: RTS is low: bytes due after held_from have not begun and
	 * wait; when it rises they come, at the same pace. */
	bool rts_held = false;
	uint64_t held_from = 0;
	/* Told of every byte the door sends. */
	std::function<void(uint8_t)> on_tx;

	void reset()
	{
		rx.clear();
		tx.clear();
		carrier = true;
		dsr = cts = true;
		port = 0;
		rate = 38400;
		modem_rate = 0;
		rts_flow = true;
		rts_held = false;
		held_from = 0;
		on_tx = nullptr;
	}
	uint64_t byte_us() const { return rate ? 10000000ull / rate : 0; }
	void send(uint8_t b)
	{
		if (modem_rate && modem_rate != rate)
			b = (uint8_t)~b;
		tx += (char)b;
		if (on_tx)
			on_tx(b);
	}
};

extern Line line;

}  // namespace sim

#endif
