/*
 * The port layer over the FOSSIL driver model, and the door's remote
 * paths through it: the caller's byte stream, his keys, the ANSI probe
 * and a lost carrier.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../sim/line.h"
#include "../sim/machine.h"
#include "../src/comm/port.h"
#include "../src/door/door.h"
#include "../src/door/input.h"
#include "../src/door/output.h"
#include "../src/pc/sys.h"
#include "harness.h"

namespace {

/* DOOR.SYS lines 1-20: a caller on `port` at `rate`. */
std::string
doorsys(const std::string &port = "COM2:", const std::string &rate = "19200")
{
	return test::doorsys20(port, rate, "Rick Greer");
}

std::function<void()> body;

int
remote_entry(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	body();
	return 0;
}

/* A remote call from DOOR.SYS with a FOSSIL driver loaded (or not). */
sim::Result
remote(std::function<void()> f, const std::string &script, bool fossil = true, const std::string &locked = "0",
       const std::string &drop = doorsys())
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS", locked));
	dir.write("BBS/DOOR.SYS", drop);
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.script = script;
	sc.args = { "door.cfg" };
	sc.machine.fossil = fossil;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	body = std::move(f);
	return sim::run_entry(sc, remote_entry);
}

TEST(Port, FossilOpenConfigureClose)
{
	struct {
		const char *title;
		std::string locked, rate;
		std::vector<uint16_t> calls;	/* int 14h AX of set-up and close (08h: flush) */
	} cases[] = {
		{ "19200", "0", "19200", { 0x0400, 0x0F03, 0x0003, 0x0800, 0x0500 } },
		{ "locked 38400", "38400", "2400", { 0x0400, 0x0F03, 0x0023, 0x0800, 0x0500 } },
		{ "300", "0", "300", { 0x0400, 0x0F03, 0x0043, 0x0800, 0x0500 } },
		{ "57600 has no code", "0", "57600", { 0x0400, 0x0F03, 0x0800, 0x0500 } },
		{ "rate 0 is local but the port opens", "0", "0", { 0x0400, 0x0F03, 0x0500 } },
	};
	for (auto &c : cases) {
		sim::Result r = remote([] {}, "", true, c.locked, doorsys("COM2:", c.rate));
		EXPECT_EQ(r.status, 0) << c.title << r.error;
		EXPECT_EQ(r.count.fossil_calls, c.calls) << c.title;
		EXPECT_EQ(door_ctx.fossil_present, 1);
	}
	/* COM0: a local call, the port is never touched */
	sim::Result r = remote([] {}, "", true, "0", doorsys("COM0:", "19200"));
	EXPECT_TRUE(r.count.fossil_calls.empty());
}

TEST(Port, GuardsOnOpenAndClose)
{
	sim::Result r = remote(
		[] {
			com_close();
			com_open(2);	/* already open: no second initialisation */
			com_close();
			com_close();	/* closed: nothing */
			com_configure(9600, 8, 0, 1);
			com_open(0);
			com_open(5);	/* the driver's 04h answers no 1954h for DX 4 */
			EXPECT_EQ(port_state.port_open, 0);
			com_open(2);
			com_puts("");
		},
		"");
	EXPECT_EQ(r.count.fossil_calls,
		  (std::vector<uint16_t>{ 0x0400, 0x0F03, 0x0003, 0x0800, 0x0500, 0x0400, 0x0F03, 0x0800, 0x0500,
					  0x0400, 0x0400, 0x0F03, 0x0800, 0x0500 }));
	EXPECT_EQ(r.line_out, "\x1b[0;37;40m");	/* only the shutdown's colour */
}

TEST(Port, NoDriverMeansNoFossilCalls)
{
	sim::Result r = remote([] { door_printf("x"); }, "", false);
	EXPECT_EQ(door_ctx.fossil_present, 0);
	EXPECT_TRUE(r.count.fossil_calls.empty());
	/* the door's own UART driver carries the call, on COM2 */
	EXPECT_EQ(r.line_out, "x\x1b[0;37;40m");
	EXPECT_EQ(r.count.uart_ports, 1u << 1);
}

TEST(Port, OutputReachesTheCallerWithLfCr)
{
	sim::Result r = remote(
		[] {
			door_set_color(14, 0);
			door_printf("A\nB");
			door_clear_screen();
			door_goto_xy(5, 3);
		},
		"");
	EXPECT_EQ(r.line_out, "\x1b[0;1;33;40mA\n\rB\x1b[2J\x1b[H\x1b[3;5H\x1b[0;37;40m");
}

TEST(Port, CallerKeysAreInputAndEchoed)
{
	static std::string got;
	sim::Result r = remote(
		[] {
			char buf[20];
			door_gets(buf, sizeof buf);
			got = buf;
		},
		"send Bob\\b\\bill\\r\n");
	EXPECT_EQ(got, "Bill");
	EXPECT_EQ(r.line_out.substr(0, 14), "Bob\b \b\b \bill\n\r");
}

TEST(Port, LocalKeyComesFirst)
{
	static std::vector<int> got;
	got.clear();
	sim::Result r = remote(
		[] {
			sys_sleep(2);	/* both sides have typed meanwhile */
			got.push_back(door_getch());
			got.push_back(door_getch());
		},
		"send r\nkey l\n");
	EXPECT_EQ(got, (std::vector<int>{ 'l', 'r' }));
}

TEST(Port, AnsiProbe)
{
	struct {
		const char *title;
		const char *script;
		int answer;
		double within_s;
	} cases[] = {
		{ "answered", "expect-line \\e[6n\nsend \\e[12;40R\n", 1, 2.5 },
		{ "silent at 19200: 3 s", "", 0, 3.2 },
		{ "garbage first", "expect-line \\e[6n\nsend x\n", 0, 1 },
	};
	for (auto &c : cases) {
		static int16_t answer;
		static uint64_t took;
		sim::Result r = remote(
			[] {
				uint64_t t0 = sim::pc.now();
				answer = door_detect_ansi();
				took = sim::pc.now() - t0;
			},
			c.script);
		EXPECT_EQ(answer, c.answer) << c.title;
		EXPECT_LT((double)took / sim::US_PER_S, c.within_s) << c.title;
		EXPECT_EQ(r.line_out.substr(0, 16), "\x1b[6n\b \b\b \b\b \b\b \b") << c.title;
	}
}

/* A cursor position report (ESC [ row ; col R, as the VT100 answers
 * DSR 6) ends the probe at its R; any other answer is let go by until
 * a second passes without a byte. Times from the probe's start, which
 * the script's steps (looked at on the timer's ticks) follow by up to
 * a few ticks. */
TEST(Port, AnsiProbeStopsAtTheReportsR)
{
	struct {
		const char *title;
		const char *script;
		double from_s, to_s;
	} cases[] = {
		{ "a report: done at its R", "expect-line \\e[6n\nsend \\e[12;40R\n", 0, 0.25 },
		{ "a report in two pieces", "expect-line \\e[6n\nsend \\e[12;\nwait 0.5\nsend 40R\n", 0.5, 0.75 },
		{ "a device attributes answer", "expect-line \\e[6n\nsend \\e[?1;2c\n", 1, 1.3 },
		{ "a report cut short", "expect-line \\e[6n\nsend \\e[12;4\n", 1, 1.3 },
		{ "a broken report with an R", "expect-line \\e[6n\nsend \\e[1x;1R\n", 1, 1.3 },
		{ "no column", "expect-line \\e[6n\nsend \\e[12R\n", 1, 1.3 },
	};
	for (auto &c : cases) {
		static int16_t answer;
		static uint64_t took;
		sim::Result r = remote(
			[] {
				uint64_t t0 = sim::pc.now();
				answer = door_detect_ansi();
				took = sim::pc.now() - t0;
			},
			c.script);
		EXPECT_EQ(r.status, 0) << c.title << r.error;
		EXPECT_EQ(answer, 1) << c.title;
		EXPECT_GE((double)took / sim::US_PER_S, c.from_s) << c.title;
		EXPECT_LT((double)took / sim::US_PER_S, c.to_s) << c.title;
	}
}

TEST(Port, LostCarrierEndsTheCallThroughTheExitHandlers)
{
	static bool returned;
	returned = false;
	sim::Result r = remote(
		[] {
			door_getch();
			returned = true;
		},
		"wait 5\ncarrier off\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_FALSE(returned);
	/* 5 s; no pause for a caller who is gone (the shutdown's second
	 * and the exit screen's three are for reading) */
	EXPECT_LT(r.elapsed_us, 5 * sim::US_PER_S + sim::US_PER_S / 2);
	EXPECT_EQ(sim::screen_row(23).substr(0, 5), "     ");	/* the shutdown cleared the screen */
}

}  // namespace

namespace {

/* Checking carrier before each character is no idle wait: a screenful
 * to the caller takes no virtual time. */
TEST(Port, OutputIsNoIdlePoll)
{
	static uint64_t took;
	sim::Result r = remote(
		[] {
			uint64_t t0 = sim::pc.now();
			for (int i = 0; i < 20; i++)
				door_printf("%079d\n", i);
			took = sim::pc.now() - t0;
		},
		"");
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_LT(took, sim::US_PER_S / 10);
	EXPECT_GT(r.line_out.size(), 20u * 81);
}

}  // namespace

namespace {

/* The DOS program asks the cursor's position once and speaks code page
 * 437 to every caller: only the native line looks for UTF-8. */
TEST(Port, TheDosDoorAsksOnceAndSpeaksCodePage437)
{
	for (bool fossil : { true, false }) {
		SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
		test::ScratchDir dir;
		dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
		dir.write("BBS/DOOR.SYS", doorsys());
		sim::Scenario sc;
		sc.dir = dir.path();
		sc.args = { "door.cfg" };
		sc.machine.fossil = fossil;
		/* a second for the title to leave the driver's buffer */
		sc.script = "expect-line \\e[6n\nsend \\e[1;1R\nexpect-screen Name:\nwait 1\ncarrier off\n";
		sim::Result r = sim::run(sc);
		EXPECT_EQ(r.status, 0) << r.error;
		size_t first = r.line_out.find("\x1b[6n");
		ASSERT_NE(first, std::string::npos);
		EXPECT_EQ(r.line_out.find("\x1b[6n", first + 1), std::string::npos);
		EXPECT_NE(r.line_out.find("\xdb\xdb\xb2"), std::string::npos);	/* the title's blocks, as they are */
	}
}

/* A caller who hangs up during the ANSI probe leaves before the exit
 * screen is registered: only the shutdown runs. One who hangs up at
 * the name prompt gets the exit screen. */
TEST(Port, HangUpBeforeAndAfterTheExitScreen)
{
	struct {
		const char *title;
		std::string script;
		bool exit_screen;
	} cases[] = {
		{ "during the probe", "expect-line \\e[6n\ncarrier off\n", false },
		{ "at the name prompt", "expect-line \\e[6n\nsend \\e[1;1R\nexpect-screen Name:\ncarrier off\n", true },
	};
	/* the exit screen shows locally only: the caller is gone */
	const std::string exit_screen = "expect-screen Returning to : The Test BBS\nscreen\n";
	for (auto &c : cases) {
		test::ScratchDir dir;
		dir.write("door.cfg", test::config("GAP", "C:\\BBS"));
		dir.write("BBS/DOOR.SYS", doorsys());
		sim::Scenario sc;
		sc.dir = dir.path();
		sc.args = { "door.cfg" };
		sc.machine.fossil = true;
		/* a step the door's exit leaves unrun fails the run */
		sc.script = c.script + (c.exit_screen ? exit_screen : "");
		sim::Result r = sim::run(sc);
		EXPECT_EQ(r.status, 0) << c.title << r.error;
		EXPECT_EQ(r.screens.size(), c.exit_screen ? 1u : 0u) << c.title;
		EXPECT_EQ(r.line_out.find("Returning to"), std::string::npos) << c.title;
	}
}

}  // namespace

namespace {

/* At close the driver's transmit buffer goes out whole before 05h
 * (08h, flush, returns once all is sent): 1500 bytes at 2400 bit/s
 * take 6.25 s, longer than the shutdown's pause. */
TEST(Port, CloseFlushesTheDriversBuffer)
{
	static size_t sent_at_close;
	static std::string sent;
	sent.assign(1500, 'x');
	sent_at_close = 0;
	sim::Result r = remote(
		[] {
			auto driver = sim::pc.soft_int;
			sim::pc.soft_int = [driver](uint8_t v, PcRegs *regs) {
				if (v == 0x14 && PC_HI(regs->ax) == 0x05)
					sent_at_close = sim::line.tx.size();
				return driver(v, regs);
			};
			com_puts(sent.c_str());
		},
		"", true, "0", doorsys("COM2:", "2400"));
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(r.line_out.find(sent), 0u);
	EXPECT_EQ(sent_at_close, r.line_out.size()) << "all of it before 05h";
	EXPECT_GT(r.elapsed_us, 6 * sim::US_PER_S);
}

}  // namespace
