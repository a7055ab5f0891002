/*
 * The signals that end the call (SIGTERM, SIGHUP, SIGINT) wait while
 * the bank is held for an update: the writes and the sync are whole,
 * and the hold let go, before the door hears of them.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "../src/pc/sys.h"
#include "harness.h"

namespace {

volatile sig_atomic_t heard;
int held_sig;
bool heard_while_held = true, heard_after = false;

void
on_signal(int sig)
{
	heard = sig;
}

int
hold_entry(int, char **)
{
	int err = 0;
	int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
	if (f < 0)
		return 2;
	::raise(held_sig);
	sys_write(f, "x", 1);
	sys_sync(f);
	heard_while_held = heard != 0;
	sys_close(f);
	heard_after = heard == held_sig;
	return 0;
}

TEST(SignalHold, EndingSignalsWaitForTheBanksHold)
{
	for (int sig : { SIGTERM, SIGHUP, SIGINT }) {
		SCOPED_TRACE(strsignal(sig));
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", std::string(83, '\0'));
		struct sigaction sa = {}, old;
		sa.sa_handler = on_signal;
		sigemptyset(&sa.sa_mask);
		ASSERT_EQ(::sigaction(sig, &sa, &old), 0);
		heard = 0;
		held_sig = sig;
		sim::Scenario sc;
		sc.dir = dir.path();
		sim::Result r = sim::run_entry(sc, hold_entry);
		::sigaction(sig, &old, nullptr);
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_FALSE(heard_while_held);
		EXPECT_TRUE(heard_after);
	}
}

}  // namespace
