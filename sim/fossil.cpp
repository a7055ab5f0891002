/*
 * The FOSSIL driver model. It buffers both ways, as real drivers do:
 * a character to send is taken at once, and received bytes wait in
 * the line's queue until their moment of arrival has come.
 */
#include "fossil.h"

#include "line.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t HANDLER = 0xF000E000;	/* seg F000h, off E000h */
constexpr uint16_t SIGNATURE = 0x1954;
constexpr uint8_t STATUS_DATA = 0x01;		/* AH: a received byte waits */
constexpr uint8_t STATUS_THRE = 0x20;		/* AH: room to send */
constexpr uint8_t STATUS_TSRE = 0x40;		/* AH: nothing being sent */
constexpr uint8_t STATUS_ALWAYS = 0x08;		/* AL: set by every driver */
constexpr uint8_t STATUS_DCD = 0x80;		/* AL: carrier */

/* The rate codes of function 00h: bits 7-5 of AL. */
constexpr uint32_t rates[8] = { 19200, 38400, 300, 0, 600, 1200, 2400, 4800 };

bool
byte_due()
{
	return !line.rx.empty() && line.rx.front().due <= pc.now();
}

uint64_t
next_due()
{
	return line.rx.empty() ? 0 : line.rx.front().due;
}

bool
int14(uint8_t vector, PcRegs *r)
{
	if (vector != 0x14)
		return false;
	uint8_t fn = PC_HI(r->ax);
	if (fn != 0x03)
		pc.activity();	/* only the status call is a poll */
	switch (fn) {
	case 0x00: {	/* set rate */
		uint32_t rate = PC_LO(r->ax) == 0xE3 ? 9600 : rates[PC_LO(r->ax) >> 5];
		if (rate)
			line.rate = rate;
		pc.count.fossil_calls.push_back(r->ax);
		r->ax = PC_WORD(STATUS_THRE | STATUS_TSRE, STATUS_ALWAYS | (line.carrier ? STATUS_DCD : 0));
		break;
	}
	case 0x01:	/* transmit, waiting for room: there always is */
		line.send(PC_LO(r->ax));
		r->ax = PC_WORD(STATUS_THRE | STATUS_TSRE, STATUS_ALWAYS | (line.carrier ? STATUS_DCD : 0));
		break;
	case 0x02:	/* receive, waiting */
		while (!byte_due())
			pc.idle_tick(next_due());
		r->ax = line.rx.front().value;
		line.rx.pop_front();
		break;
	case 0x03: {	/* status */
		uint8_t ah = STATUS_THRE | STATUS_TSRE | (byte_due() ? STATUS_DATA : 0);
		uint8_t al = STATUS_ALWAYS | (line.carrier ? STATUS_DCD : 0);
		r->ax = PC_WORD(ah, al);
		/* a byte waiting is read next: asking twice first is no idle */
		if (!(ah & STATUS_DATA))
			pc.poll(POLL_FOSSIL, r->ax, next_due());
		break;
	}
	case 0x04:	/* initialise */
		pc.count.fossil_calls.push_back(r->ax);
		r->ax = SIGNATURE;
		r->bx = 0x051B;		/* revision 5, highest function 1Bh */
		break;
	default:	/* 05h deinitialise, 0Fh flow control, and the rest */
		pc.count.fossil_calls.push_back(r->ax);
		break;
	}
	return true;
}

}  // namespace

void
fossil_install()
{
	uint32_t at = (HANDLER >> 16) * 16 + (HANDLER & 0xFFFF);

	pc.mem[at] = 0xCF;	/* iret */
	pc.mem[at + 6] = SIGNATURE & 0xFF;
	pc.mem[at + 7] = SIGNATURE >> 8;
	pc_setvect(0x14, HANDLER);
	pc.soft_int = int14;
}

}  // namespace sim
