/*
 * Door input and the call's time limits, on the virtual clock.
 *
 * The logon ends at 0.45 s; keys typed at half seconds keep the time
 * of day (which moves in timer ticks) clear of a second's edge.
 */
#include <gtest/gtest.h>

#include "input_scenario.h"

namespace {

using door_test::Call;
using door_test::seen;

using door_test::exit_row;
using door_test::exit_screen_has;

std::string
screen_text(const std::string &dump, int row)
{
	return door_test::dump_text(dump, row);
}

/* Three idle minutes are three gaps of more than 60 whole seconds. */
TEST(InputTime, IdleLimitEndsTheCallAfter183Seconds)
{
	for (const char *clock : { "2026-01-01 12:00:00", "2026-01-01 23:59:30", "2026-01-01 23:58:30" }) {
		SCOPED_TRACE(clock);
		test::ScratchDir dir;
		Call c;
		c.clock = clock;
		c.script = "wait 1.05\nkey x\n";	/* x at 1.5 s */
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.error, "");
		EXPECT_EQ(r.status, 0);
		/* the exit handlers begin after the 1 s farewell pause */
		EXPECT_GE(seen.exit_s, 1.5 + 182.5 + 1.0);
		EXPECT_LT(seen.exit_s, 1.5 + 182.5 + 1.0 + 0.2);
		EXPECT_TRUE(exit_screen_has("Keyboard input time has expired!"));
		EXPECT_FALSE(exit_screen_has("Sorry"));
	}
}

TEST(InputTime, A182SecondGapKeepsTheCallAnd183EndsIt)
{
	const struct {
		const char *gap;
		const char *row;	/* the line as it stands at the end */
	} cases[] = {
		{ "182", "> xy" },
		{ "183", "> x " },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.gap);
		test::ScratchDir dir;
		Call c;
		c.script = std::string("wait 1.05\nkey x\nwait ") + k.gap + "\nkey y\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(exit_row(1).substr(0, 4), k.row);
		EXPECT_TRUE(exit_screen_has("Keyboard input time has expired!"));
	}
}

TEST(InputTime, StatusLineRedrawnAtEachIdleMinuteOnly)
{
	test::ScratchDir dir;
	Call c;
	/* the wait starts at 1.5 s; its first idle minute ends at 62 s */
	c.script = "wait 1.05\nkey x\nwait 60.4\nscreen\nwait 0.4\nscreen\nkey {F9}\n";
	sim::Result r = door_test::run(dir, c);
	ASSERT_GE(r.screens.size(), 2u);
	EXPECT_EQ(screen_text(r.screens[0], 24).substr(65, 14), "Time On  :   0");
	EXPECT_EQ(screen_text(r.screens[1], 24).substr(65, 14), "Time On  :   1");
	EXPECT_EQ(screen_text(r.screens[1], 25).substr(65, 14), "Time Left:  59");
}

TEST(InputTime, MinutesLeftBelowOneEndsTheCall)
{
	for (const char *clock : { "2026-01-01 12:00:00", "2026-01-01 23:59:30" }) {
		SCOPED_TRACE(clock);
		test::ScratchDir dir;
		Call c;
		c.clock = clock;
		c.body = [] {
			door_ctx.time_limit = 2;
			door_test::echo_lines();
		};
		/* keys every 50 s keep the idle limit away */
		c.script = "wait 1.05\nkey a\nwait 50\nkey b\nwait 50\nkey c\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		EXPECT_GE(seen.exit_s, 121.0);
		EXPECT_LT(seen.exit_s, 121.2);
		EXPECT_TRUE(exit_screen_has("Sorry, your time has expired!"));
		EXPECT_FALSE(exit_screen_has("Keyboard"));
	}
}

TEST(InputTime, F7AfterTwoIdleMinutesRestartsTheCount)
{
	test::ScratchDir dir;
	Call c;
	c.script = "wait 1.05\nkey x\nwait 130\nkey {F7}\n";	/* F7 at 131.5 s */
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.status, 0);
	EXPECT_GE(seen.exit_s, 131.5 + 182.5 + 1.0);
	EXPECT_LT(seen.exit_s, 131.5 + 182.5 + 1.2);
	EXPECT_TRUE(exit_screen_has("Keyboard input time has expired!"));
	/* 65 minutes allowed, 5 used */
	EXPECT_EQ(exit_row(25).substr(65, 14), "Time Left:  60");
}

/* A machine that sleeps to the door's next deadline (the native one)
 * keeps every timing of one that wakes on each tick, and wakes for
 * the deadlines alone: the idle minutes, the end of the caller's time
 * and the farewell's second. */
TEST(InputTime, AMachineThatRestsKeepsEveryTiming)
{
	const struct {
		const char *title;
		int16_t limit;
		const char *script;
		double exit_s;		/* the exit handlers begin within 0.2 s of it */
		const char *farewell;
	} cases[] = {
		{ "idle limit", 60, "wait 1.05\nkey x\n", 1.5 + 182.5 + 1.0, "Keyboard input time has expired!" },
		{ "time used up", 2, "wait 1.05\nkey a\nwait 50\nkey b\nwait 50\nkey c\n", 121.0,
		  "Sorry, your time has expired!" },
	};
	for (bool rest : { false, true })
		for (auto &k : cases) {
			SCOPED_TRACE(std::string(k.title) + (rest ? ", resting" : ", ticking"));
			test::ScratchDir dir;
			Call c;
			static int16_t limit;
			limit = k.limit;
			c.machine.rest = rest;
			c.body = [] {
				door_ctx.time_limit = limit;
				door_test::echo_lines();
			};
			c.script = k.script;
			sim::Result r = door_test::run(dir, c);
			EXPECT_EQ(r.status, 0) << r.error;
			EXPECT_GE(seen.exit_s, k.exit_s);
			EXPECT_LT(seen.exit_s, k.exit_s + 0.2);
			EXPECT_TRUE(exit_screen_has(k.farewell));
			if (rest)
				EXPECT_LT(r.count.idles, 40u);
			else
				EXPECT_GT(r.count.idles, 1000u);
		}

	/* the status line at the first idle minute, as the ticking
	 * machine has it in StatusLineRedrawnAtEachIdleMinuteOnly */
	test::ScratchDir dir;
	Call c;
	c.machine.rest = true;
	c.script = "wait 1.05\nkey x\nwait 60.4\nscreen\nwait 0.4\nscreen\nkey {F9}\n";
	sim::Result r = door_test::run(dir, c);
	ASSERT_GE(r.screens.size(), 2u);
	EXPECT_EQ(screen_text(r.screens[0], 24).substr(65, 14), "Time On  :   0");
	EXPECT_EQ(screen_text(r.screens[1], 24).substr(65, 14), "Time On  :   1");
	/* asked to sleep a minute and a second, less what had gone of the
	 * second, and a tick */
	EXPECT_GT(r.count.rest_ms, 60000u);
	EXPECT_LE(r.count.rest_ms, 61000u + 55);
}

TEST(InputTime, MinutesOnAcrossMidnight)
{
	test::ScratchDir dir;
	Call c;
	c.clock = "2026-01-01 23:59:30";
	/* a key at 00:00:29 and one at 00:01:00; each new wait redraws */
	c.script = "wait 59.05\nkey a\nwait 0.3\nscreen\nwait 30.7\nkey b\nwait 0.3\nscreen\nkey {F9}\n";
	sim::Result r = door_test::run(dir, c);
	ASSERT_GE(r.screens.size(), 2u);
	EXPECT_EQ(screen_text(r.screens[0], 24).substr(65, 14), "Time On  :   0");
	EXPECT_EQ(screen_text(r.screens[1], 24).substr(65, 14), "Time On  :   1");
	EXPECT_EQ(screen_text(r.screens[1], 25).substr(65, 14), "Time Left:  59");
}

/* A waiting key comes back before any time check. */
TEST(InputTime, WaitingKeyReturnedWithoutTimeCheck)
{
	test::ScratchDir dir;
	Call c;
	c.body = [] {
		door_ctx.time_limit = 0;
		sim::pc.key_push(0x1E61);	/* a */
		seen.keys.push_back(door_getch());
		seen.rows.push_back(door_test::row(25));
		door_getch();
	};
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(seen.keys, std::vector<int>{ 'a' });
	ASSERT_EQ(seen.rows.size(), 1u);
	EXPECT_EQ(seen.rows[0].substr(65, 14), "Time Left:   0");
	EXPECT_TRUE(exit_screen_has("Sorry, your time has expired!"));
	EXPECT_LT(seen.exit_s, 3.0);
}

TEST(InputKeys, KeyWaitingTakesNothing)
{
	test::ScratchDir dir;
	Call c;
	c.body = [] {
		seen.keys.push_back(door_key_waiting());
		while (!door_key_waiting())
			sys_delay_ms(10);
		seen.keys.push_back(door_key_waiting());
		seen.keys.push_back(door_key_waiting());
		seen.keys.push_back(door_getch());
		seen.keys.push_back(door_key_waiting());
	};
	c.script = "wait 2\nkey q\n";
	sim::Result r = door_test::run(dir, c);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(seen.keys, (std::vector<int>{ 0, 1, 1, 'q', 0 }));
}

TEST(InputGets, LineEditing)
{
	const struct {
		int16_t size;
		const char *keys;
		std::string line;	/* what door_gets returned */
		const char *row1;	/* the prompt ">" and the echo */
	} cases[] = {
		{ 5, "abcde\\r", "abcd", ">abcd" },		/* fifth ignored, no echo */
		{ 5, "abcde\\bxy\\r", "abcx", ">abcx" },	/* backspace frees a place */
		{ 5, "\\bab\\r", "ab", ">ab" },		/* backspace on empty sends nothing */
		{ 5, "\\r", "", ">" },			/* empty line, still a new line */
		{ 9, "a\\x7fb\\r", "a\x7f" "b", ">b" },	/* DEL stored; the renderer steps back for it */
		{ 9, "a{F1}\\r", "a;", ">a;" },		/* F1: its scan code 3Bh */
		{ 9, "a\\e\\tb\\r", "a\x1b\tb", nullptr },	/* control codes stored */
		{ 1, "ab\\r", "", ">" },			/* room for the NUL only */
		/* extended keys whose scan codes are controls: drawn as glyphs */
		{ 9, "a{scan:08}b\\r", "a\bb", ">a\u25D8b" },
		{ 9, "a{scan:0D}b\\r", "a\rb", ">a\u266Ab" },
		{ 9, "a{scan:1B}[2Jb\\r", "a\x1b[2Jb", ">a\u2190[2Jb" },
		{ 9, "a{scan:7F}b\\r", "a\x7f" "b", ">a\u2302b" },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.keys);
		test::ScratchDir dir;
		Call c;
		int16_t size = k.size;
		c.body = [size] {
			for (;;) {
				char buf[16];

				door_printf(">");
				door_gets(buf, size);
				seen.lines.push_back(buf);
			}
		};
		c.script = std::string("key ") + k.keys + "{F9}\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		ASSERT_EQ(seen.lines.size(), 1u);
		EXPECT_EQ(seen.lines[0], k.line);
		if (k.row1) {
			std::string row1 = exit_row(1);
			EXPECT_EQ(row1.substr(0, row1.find_last_not_of(' ') + 1), k.row1);
			/* Enter moved to the next row, where the next prompt stands */
			EXPECT_EQ(exit_row(2).substr(0, 2), "> ");
		}
	}
}

/* Every idle pass gives the rest of the slice to the multitasker. */
TEST(InputTime, IdleWaitReleasesTheSlice)
{
	const struct {
		sim::Host host;
		bool releases;
	} cases[] = {
		{ sim::Host::NONE, false },
		{ sim::Host::DESQVIEW, true },
		{ sim::Host::WINDOWS, true },
		{ sim::Host::OS2_21, true },
	};
	for (auto &k : cases) {
		SCOPED_TRACE((int)k.host);
		test::ScratchDir dir;
		Call c;
		c.machine.host = k.host;
		c.script = "wait 1.05\nkey x\nwait 10\nkey {F9}\n";
		sim::Result r = door_test::run(dir, c);
		EXPECT_EQ(r.status, 0);
		if (k.releases) {
			/* about one a timer tick: the door waited 11 s, 200 ticks */
			EXPECT_GE(r.count.releases, 182u);
		} else {
			EXPECT_EQ(r.count.releases, 0u);
		}
	}
}

}  // namespace
