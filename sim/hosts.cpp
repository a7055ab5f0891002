/*
 * DOS and the multitasker hosts the door detects and gives its time
 * slices to: int 15h (DESQview), int 21h (version, DESQview's date
 * call), int 2Fh (Windows, OS/2), and the OS/2 2.1 idle call.
 */
#include "machine.h"

namespace sim {

/* ---- int 15h, 21h, 2Fh: DOS and the multitasker hosts ---- */

void
Machine::int15(PcRegs *r)
{
	if (opt.host != Host::DESQVIEW) {
		r->flags |= PC_FLAG_CARRY;
		return;
	}
	switch (r->ax) {
	case 0x101A:	/* switch to DESQview's stack */
		dv_stack = true;
		break;
	case 0x1000:	/* give up the time slice: only from DV's stack */
		if (dv_stack)
			count.releases++;
		break;
	case 0x1025:	/* back to the program's stack */
		dv_stack = false;
		break;
	}
}

void
Machine::int21(PcRegs *r)
{
	switch (PC_HI(r->ax)) {
	case 0x30:	/* DOS version: AL major, AH minor */
		switch (opt.host) {
		case Host::OS2_20:
			r->ax = PC_WORD(0, 20);
			break;
		case Host::OS2_21:
			r->ax = PC_WORD(10, 20);
			break;
		default:
			r->ax = PC_WORD(22, 6);
			break;
		}
		if (opt.dos_version)
			r->ax = opt.dos_version;
		r->bx = 0;
		r->cx = 0;
		break;
	case 0x2B:	/* set date; DESQview answers its "DESQ" form */
		if (opt.host == Host::DESQVIEW && r->cx == 0x4445 && r->dx == 0x5351) {
			r->ax = PC_WORD(PC_HI(r->ax), 0);
			r->bx = 0x0208;
		} else {
			r->ax = PC_WORD(PC_HI(r->ax), 0xFF);
		}
		break;
	default:
		r->flags |= PC_FLAG_CARRY;
		break;
	}
}

void
Machine::int2f(PcRegs *r)
{
	switch (r->ax) {
	case 0x1600:	/* Windows enhanced-mode check */
		if (opt.windows_reply)
			r->ax = PC_WORD(PC_HI(r->ax), opt.windows_reply);
		else if (opt.host == Host::WINDOWS)
			r->ax = PC_WORD(10, 3);
		break;
	case 0x1680:	/* release the time slice */
		if (opt.host == Host::WINDOWS || opt.host == Host::OS2_20 || opt.host == Host::OS2_21) {
			r->ax = PC_WORD(PC_HI(r->ax), 0);
			count.releases++;
		}
		break;
	}
}

void
Machine::os2_idle()
{
	if (opt.host == Host::OS2_21) {
		count.releases++;
		return;
	}
	/* Elsewhere HLT waits for the next interrupt: the timer tick. */
	interrupts = true;
	idle_tick();
}

}  // namespace sim
