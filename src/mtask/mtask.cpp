/*
 * Multitasker detection and time-slice release.
 *
 * Probes are tried in table order and the first that answers present
 * wins, so a DESQview running under Windows counts as DESQview, and
 * Windows is asked before the DOS version is looked at.
 */
#include "../pc/pc.h"
#include "mtask.h"

MtHost mt_host;

void
mt_reset(void)
{
	mt_host = MT_NONE;
}

static int
mt_probe_desqview(void)
{
	PcRegs r = {};

	/* set date with an impossible date carrying "DESQ" */
	r.ax = 0x2B01;
	r.cx = 0x4445;
	r.dx = 0x5351;
	pc_int(0x21, &r);
	return PC_LO(r.ax) != 0xFF;
}

static int
mt_probe_windows(void)
{
	PcRegs r = {};
	uint8_t al;

	r.ax = 0x1600;
	pc_int(0x2F, &r);
	al = PC_LO(r.ax);
	/* 0, 1, 2, 80h and FFh all mean no enhanced-mode Windows */
	return al >= 3 && al != 0x80 && al != 0xFF;
}

static void
dos_version(uint8_t *major, uint8_t *minor)
{
	PcRegs r = {};

	r.ax = 0x3000;
	pc_int(0x21, &r);
	*major = PC_LO(r.ax);
	*minor = PC_HI(r.ax);
}

static int
mt_probe_os2_20(void)
{
	uint8_t major, minor;

	dos_version(&major, &minor);
	return major >= 20 && minor < 10;
}

static int
mt_probe_os2_21(void)
{
	uint8_t major, minor;

	dos_version(&major, &minor);
	return major >= 20 && minor >= 10;
}

static int (*const mt_probe_table[])(void) = {
	mt_probe_desqview,
	mt_probe_windows,
	mt_probe_os2_20,
	mt_probe_os2_21,
};

MtHost
mt_detect(void)
{
	for (unsigned n = 0; n < sizeof mt_probe_table / sizeof mt_probe_table[0]; n++) {
		if (mt_probe_table[n]()) {
			mt_host = (MtHost)(n + 1);
			return mt_host;
		}
	}
	return MT_NONE;
}

/* No multitasker found: a host that answers 1680h all the same
 * (Windows NT's DOS box, dosemu2) takes the slice; else DOS tells its
 * TSRs it is idle (int 28h) and HLT, interrupts on, waits for the next
 * interrupt, which gives an emulator (DOSBox) its host core back. */
static void
mt_release_none(void)
{
	PcRegs r = {};

	r.ax = 0x1680;
	pc_int(0x2F, &r);
	if (PC_LO(r.ax) == 0)
		return;
	r = PcRegs{};
	pc_int(0x28, &r);
	/* HLT; the bytes after it mean idle to OS/2 only */
	pc_os2_idle();
}

static void
mt_release_desqview(void)
{
	PcRegs r = {};

	r.ax = 0x101A;		/* onto DESQview's stack */
	pc_int(0x15, &r);
	r = PcRegs{};
	r.ax = 0x1000;		/* give up the rest of the slice */
	pc_int(0x15, &r);
	r = PcRegs{};
	r.ax = 0x1025;		/* back onto ours */
	pc_int(0x15, &r);
}

static void
mt_release_int2f(void)
{
	PcRegs r = {};

	r.ax = 0x1680;
	pc_int(0x2F, &r);
}

static void
mt_release_os2_idle(void)
{
	pc_os2_idle();
}

static void (*const mt_release_table[])(void) = {
	mt_release_none,	/* MT_NONE */
	mt_release_desqview,	/* MT_DESQVIEW */
	mt_release_int2f,	/* MT_WINDOWS */
	mt_release_int2f,	/* MT_OS2_20 */
	mt_release_os2_idle,	/* MT_OS2_21 */
};

void
mt_release_slice(void)
{
	if (mt_host < sizeof mt_release_table / sizeof mt_release_table[0])
		mt_release_table[mt_host]();
}
