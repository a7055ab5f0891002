/*
 * Multitasker detection and time-slice release against the host models.
 */
#include <gtest/gtest.h>

#include "../sim/machine.h"
#include "../src/mtask/mtask.h"
#include "harness.h"

namespace {

struct HostCase {
	const char *name;
	sim::Host host;
	uint16_t dos_version;	/* 0: the host's own */
	uint8_t windows_reply;
	MtHost want;
};

class Multitasker : public testing::TestWithParam<HostCase> {};

TEST_P(Multitasker, DetectedAndReleasedTo)
{
	const HostCase &c = GetParam();
	test::ScratchDir dir;
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.machine.host = c.host;
	sc.machine.dos_version = c.dos_version;
	sc.machine.windows_reply = c.windows_reply;
	static MtHost found;
	sim::Result r = sim::run_entry(sc, [](int, char **) {
		/* before detection none is known: 1680h all the same, taken
		 * where the host answers it, else int 28h and HLT */
		mt_release_slice();
		found = mt_detect();
		for (int i = 0; i < 3; i++)
			mt_release_slice();
		return 0;
	});
	bool answers_1680 = c.host == sim::Host::WINDOWS || c.host == sim::Host::OS2_20 || c.host == sim::Host::OS2_21;
	EXPECT_EQ(found, c.want);
	EXPECT_EQ(mt_host, c.want);
	EXPECT_EQ(r.count.releases, (c.want == MT_NONE ? 0u : 3u) + (answers_1680 ? 1u : 0u));
	/* with nobody to take the slice, each release waits for the timer
	 * interrupt (a tick is 54.9 ms) */
	if (c.want == MT_NONE) {
		EXPECT_GE(r.elapsed_us, 4 * 54000u);
	}
}

INSTANTIATE_TEST_SUITE_P(
	All, Multitasker,
	testing::Values(HostCase{ "plain_dos", sim::Host::NONE, 0, 0, MT_NONE },
			HostCase{ "desqview", sim::Host::DESQVIEW, 0, 0, MT_DESQVIEW },
			HostCase{ "windows", sim::Host::WINDOWS, 0, 0, MT_WINDOWS },
			HostCase{ "os2_20", sim::Host::OS2_20, 0, 0, MT_OS2_20 },
			HostCase{ "os2_21", sim::Host::OS2_21, 0, 0, MT_OS2_21 },
			/* DESQview under Windows is DESQview */
			HostCase{ "desqview_in_windows", sim::Host::DESQVIEW, 0, 3, MT_DESQVIEW },
			/* old or absent Windows answers count as none; OS/2 is asked next */
			HostCase{ "windows_01", sim::Host::OS2_20, 0, 0x01, MT_OS2_20 },
			HostCase{ "windows_ff", sim::Host::NONE, 0, 0xFF, MT_NONE },
			HostCase{ "windows_80", sim::Host::NONE, 0, 0x80, MT_NONE },
			HostCase{ "os2_2030", sim::Host::OS2_21, PC_WORD(30, 20), 0, MT_OS2_21 },
			HostCase{ "os2_1x", sim::Host::NONE, PC_WORD(0, 10), 0, MT_NONE },
			HostCase{ "dos_710", sim::Host::NONE, PC_WORD(10, 7), 0, MT_NONE }),
	[](const testing::TestParamInfo<HostCase> &i) { return std::string(i.param.name); });

/* The door detects its host at start-up. */
TEST(Multitasker, DetectedAtStartUp)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config());
	sim::Options opt;
	opt.host = sim::Host::OS2_21;
	sim::Result r = test::run(dir, "key Al\\r\nwait 1\nkey q\n", { "door.cfg", "local" }, opt);
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(mt_host, MT_OS2_21);
}

}  // namespace
