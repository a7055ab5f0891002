/*
 * Remote callers over both serial branches: the door's own UART driver
 * (against the UART and 8259 models) and a FOSSIL driver. One table of
 * whole calls runs on both; the rows only the UART has follow, and the
 * driver's register work against the models.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../sim/comports.h"
#include "../sim/fossil.h"
#include "../sim/line.h"
#include "../sim/machine.h"
#include "../src/comm/port.h"
#include "../src/comm/uart.h"
#include "../src/door/door.h"
#include "../src/pc/sys.h"
#include "bank_util.h"
#include "harness.h"

namespace {

std::string
doorsys(const std::string &port = "COM1:", const std::string &rate = "38400")
{
	return test::doorsys20(port, rate, "Sam Sysop");
}

struct Call {
	bool fossil = false;
	bool rest = false;		/* idling sleeps to the door's deadline, as natively */
	std::string script;
	std::string drop = doorsys();
	std::string kind = "GAP";
	std::string drop_name = "BBS/DOOR.SYS";
	std::string locked = "0";
	std::vector<std::string> args = { "door.cfg" };
	std::function<void()> setup;
	std::function<void()> at_screen;
	int (*entry)(int, char **) = nullptr;
};

struct Outcome {
	sim::Result r;
	std::vector<banktest::Account> bank;
};

Outcome
call(const Call &c)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config(c.kind, "C:\\BBS", c.locked));
	dir.write(c.drop_name, c.drop);
	dir.write("HOURSTOR.DAT", banktest::rec("Sam Sysop", 120) + banktest::rec("Bob Baker", 250));
	dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.args = c.args;
	sc.script = c.script;
	sc.machine.fossil = c.fossil;
	sc.machine.rest = c.rest;
	sc.setup = c.setup;
	sc.at_screen = c.at_screen;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	Outcome o;
	o.r = c.entry ? sim::run_entry(sc, c.entry) : sim::run(sc);
	o.bank = banktest::accounts(dir.read("HOURSTOR.DAT"));
	return o;
}

const char *
branch(bool fossil)
{
	return fossil ? " (FOSSIL)" : " (UART)";
}

const std::string ANSWER = "expect-line \\e[6n\nsend \\e[1;1R\n";
const std::string TRANSFER =
	"expect-screen Name:\nsend bob baker\\r\nexpect-screen Minutes: (0 to 50)\nsend 50\\r\n"
	"expect-screen uccessful\nsend  \nexpect-screen Sysop : Sam Sysop\n";
const std::vector<banktest::Account> MOVED = { { "Sam Sysop", 70 }, { "Bob Baker", 300 } };
const std::vector<banktest::Account> UNMOVED = { { "Sam Sysop", 120 }, { "Bob Baker", 250 } };

/* Every line feed the caller got is followed by a carriage return. */
bool
lf_cr(const std::string &s)
{
	for (size_t i = 0; i < s.size(); i++)
		if (s[i] == '\n' && (i + 1 >= s.size() || s[i + 1] != '\r'))
			return false;
	return true;
}

TEST(Serial, WholeTransferOnBothBranches)
{
	for (bool fossil : { false, true }) {
		Call c;
		c.fossil = fossil;
		c.script = ANSWER + TRANSFER;
		Outcome ansi = call(c);
		EXPECT_EQ(ansi.r.status, 0) << branch(fossil) << ansi.r.error;
		EXPECT_EQ(ansi.bank, MOVED) << branch(fossil);
		EXPECT_NE(ansi.r.line_out.find("\x1b[0;1;36;40m"), std::string::npos) << branch(fossil);
		EXPECT_NE(ansi.r.line_out.find("bob baker"), std::string::npos) << branch(fossil);
		EXPECT_TRUE(lf_cr(ansi.r.line_out)) << branch(fossil);

		c.script = "expect-line \\e[6n\n" + TRANSFER;
		Outcome plain = call(c);
		EXPECT_EQ(plain.r.status, 0) << branch(fossil) << plain.r.error;
		EXPECT_EQ(plain.bank, MOVED) << branch(fossil);
		EXPECT_NE(plain.r.line_out.find("The transfer was successful!"), std::string::npos) << branch(fossil);
		EXPECT_EQ(plain.r.line_out.find("\x1b[0;1"), std::string::npos) << branch(fossil);
		EXPECT_TRUE(lf_cr(plain.r.line_out)) << branch(fossil);
	}
}

TEST(Serial, LockedRateIsWhatThePortRuns)
{
	Call c;
	c.locked = "38400";
	c.drop = doorsys("COM1:", "2400");
	Outcome o = call(c);
	EXPECT_EQ(sim::com(1).chip.divider, 3);
	EXPECT_EQ(sim::line.rate, 38400u);
	c.fossil = true;
	o = call(c);
	EXPECT_EQ(o.r.count.fossil_calls[2], 0x0023);
}

TEST(Serial, IdleCallerTimesOut)
{
	for (bool rest : { false, true })
		for (bool fossil : { false, true }) {
			SCOPED_TRACE(rest ? "resting" : "ticking");
			Call c;
			c.fossil = fossil;
			c.rest = rest;
			c.script = ANSWER + "expect-screen Name:\nwait 400\n";
			Outcome o = call(c);
			EXPECT_EQ(o.r.status, 0) << branch(fossil) << o.r.error;
			EXPECT_NE(o.r.line_out.find("Keyboard input time has expired!"), std::string::npos) << branch(fossil);
			EXPECT_GT(o.r.elapsed_us, 180 * sim::US_PER_S) << branch(fossil);
			EXPECT_LT(o.r.elapsed_us, 200 * sim::US_PER_S) << branch(fossil);
			EXPECT_EQ(o.bank, UNMOVED);
		}
}

/* A hang-up at each prompt: status 0 through the exit handlers, at
 * once (no pauses: nobody is there to read them). */
TEST(Serial, HangUpAtEachPrompt)
{
	const std::string at_prompt[] = {
		"expect-screen Name:\n",
		"expect-screen Name:\nsend bob baker\\r\nexpect-screen Minutes: (0 to 50)\n",
		"expect-screen Name:\nsend bob baker\\r\nexpect-screen Minutes: (0 to 50)\nsend 50\\r\n"
		"expect-screen uccessful\n",
	};
	for (bool fossil : { false, true })
		for (size_t p = 0; p < 3; p++) {
			static std::vector<uint64_t> at;
			at.clear();
			Call c;
			c.fossil = fossil;
			c.script = ANSWER + at_prompt[p] + "screen\ncarrier off\nexpect-screen Returning to : The Test BBS\nscreen\n";
			c.at_screen = [] { at.push_back(sim::pc.now()); };
			Outcome o = call(c);
			std::string title = "prompt " + std::to_string(p + 1) + branch(fossil);
			EXPECT_EQ(o.r.status, 0) << title << o.r.error;
			ASSERT_EQ(at.size(), 2u) << title << ": the exit screen ran";
			EXPECT_LT(o.r.elapsed_us - at[0], sim::US_PER_S / 10) << title;
			EXPECT_EQ(o.r.line_out.find("Returning to"), std::string::npos) << title;
			EXPECT_EQ(sim::screen_row(0).substr(0, 5), "     ") << title << ": the shutdown ran";
			EXPECT_EQ(o.bank, p == 2 ? MOVED : UNMOVED) << title;
		}
}

/* The 8250 and 16450 have no FIFO: the FIFO control write lands on
 * IIR and does nothing, and every byte interrupts. */
TEST(Serial, UartWithoutFifo)
{
	for (sim::UartType type : { sim::UartType::U8250, sim::UartType::U16450 }) {
		static sim::UartType t;
		t = type;
		Call c;
		c.setup = [] { sim::com_set_type(1, t); };
		c.script = ANSWER + TRANSFER;
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << o.r.error;
		EXPECT_EQ(o.bank, MOVED);
		/* "\e[1;1R" "bob baker\r" "50\r" " ": one interrupt a byte */
		EXPECT_EQ(o.r.count.interrupts, 20u);
	}
}

/* The caller's XOFF holds the title screen; his XON lets it go on,
 * with nothing lost and the order kept. */
TEST(Serial, XoffThenXonAroundTheTitleScreen)
{
	for (bool fossil : { false, true }) {
		static size_t sent_while_held;
		Call c;
		c.fossil = fossil;
		c.script = ANSWER + TRANSFER;
		std::string straight = call(c).r.line_out;
		c.script = "expect-line \\e[6n\nsend \\e[1;1R\\x13\nwait 10\nscreen\nsend \\x11\n" + TRANSFER;
		c.at_screen = [] { sent_while_held = sim::line.tx.size(); };
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << branch(fossil) << o.r.error;
		EXPECT_EQ(o.r.line_out, straight) << branch(fossil);
		EXPECT_LT(sent_while_held, straight.find("Minutecourier has been")) << branch(fossil);
		EXPECT_EQ(o.bank, MOVED) << branch(fossil);
	}
}

/* A flow byte among the keys: the keys behind it in the same FIFO
 * load still arrive. */
TEST(Serial, FlowBytesAmongKeys)
{
	for (bool fossil : { false, true }) {
		Call c;
		c.fossil = fossil;
		c.script = ANSWER + "expect-screen Name:\nsend \\x13\\x11bob baker\\r\n" + TRANSFER.substr(TRANSFER.find('\n') + 1);
		c.script.replace(c.script.find("send bob baker\\r\n"), 17, "");
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << branch(fossil) << o.r.error;
		EXPECT_EQ(o.bank, MOVED) << branch(fossil);
	}
}

/* XOFF and never XON: the door gives the line up after three minutes
 * of held flow and ends the call. */
TEST(Serial, StuckXoff)
{
	for (bool fossil : { false, true }) {
		Call c;
		c.fossil = fossil;
		c.script = "expect-line \\e[6n\nsend \\e[1;1R\\x13\nwait 600\n";
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << branch(fossil) << o.r.error;
		EXPECT_GT(o.r.elapsed_us, 180 * sim::US_PER_S) << branch(fossil);
		EXPECT_LT(o.r.elapsed_us, 190 * sim::US_PER_S) << branch(fossil);
		EXPECT_EQ(o.r.line_out.find("Hourstore account!"), std::string::npos) << branch(fossil);
		EXPECT_EQ(o.bank, UNMOVED);
	}
}

/* Each port reaches its own hardware; COM0 touches none. */
TEST(Serial, EachPortIsItsOwn)
{
	for (bool fossil : { false, true })
		for (int port = 1; port <= 4; port++) {
			static int on;
			on = port;
			Call c;
			c.fossil = fossil;
			c.drop = doorsys("COM" + std::to_string(port) + ":");
			c.setup = [] { sim::line.port = on; };
			c.script = ANSWER + TRANSFER;
			Outcome o = call(c);
			std::string title = "COM" + std::to_string(port) + branch(fossil);
			EXPECT_EQ(o.r.status, 0) << title << o.r.error;
			EXPECT_EQ(o.bank, MOVED) << title;
			EXPECT_EQ(fossil ? o.r.count.fossil_ports : o.r.count.uart_ports, 1u << (port - 1)) << title;
			EXPECT_EQ(fossil ? o.r.count.uart_ports : o.r.count.fossil_ports, 0u) << title;
		}
	/* DORINFO1.DEF keeps the rate of COM0, a local call */
	for (bool fossil : { false, true })
		for (const char *port : { "COM0" }) {
			Call c;
			c.fossil = fossil;
			c.kind = "RBBS";
			c.drop_name = "BBS/DORINFO1.DEF";
			c.drop = std::string("THE TEST BBS\r\nSAM\r\nSYSOP\r\n") + port +
				 "\r\n2400 BAUD,N,8,1\r\n0\r\nSAM\r\nSYSOP\r\nDALLAS\r\n1\r\n30\r\n45\r\n-1\r\n";
			c.script = "expect-screen Name:\nkey \\r\nexpect-screen Press [SPACE]\nkey  \nexpect-screen Returning to\n";
			c.setup = [] { sim::line.port = 1; };
			Outcome o = call(c);
			std::string title = port + std::string(branch(fossil));
			EXPECT_EQ(o.r.status, 0) << title << o.r.error;
			EXPECT_EQ(door_ctx.baud_rate, 2400) << title;
			EXPECT_EQ(o.r.count.uart_ports, 0u) << title;
			EXPECT_EQ(o.r.count.fossil_ports, 0u) << title;
			EXPECT_EQ(o.r.line_out, "") << title;
		}
}

/* Past COM4 only a FOSSIL driver has the port (DX = port - 1), used
 * when its 04h answers 1954h; without a driver that serves the port
 * the door refuses at start-up, naming it. */
TEST(Serial, PortsPastCom4)
{
	const struct {
		bool fossil;
		int ports;	/* the driver's */
		int com;
	} cases[] = { { true, 8, 5 }, { true, 8, 8 }, { true, 4, 5 }, { false, 0, 5 }, { false, 0, 9 } };
	for (auto &k : cases) {
		static int ports, on;
		ports = k.ports, on = k.com;
		Call c;
		c.fossil = k.fossil;
		c.drop = doorsys("COM" + std::to_string(k.com) + ":");
		c.setup = [] {
			if (ports)
				sim::fossil_set_ports(ports);
			sim::line.port = on;
		};
		bool served = k.fossil && k.com <= k.ports;
		c.script = served ? ANSWER + TRANSFER : "";
		Outcome o = call(c);
		std::string title = "COM" + std::to_string(k.com) + branch(k.fossil) + " of " + std::to_string(k.ports);
		EXPECT_EQ(o.r.count.uart_ports, 0u) << title;
		if (served) {
			EXPECT_EQ(o.r.status, 0) << title << o.r.error;
			EXPECT_EQ(o.bank, MOVED) << title;
			EXPECT_EQ(o.r.count.fossil_ports, 1u << (k.com - 1)) << title;
			continue;
		}
		EXPECT_EQ(o.r.status, 1) << title << o.r.error;
		EXPECT_NE(o.r.console.find("No FOSSIL driver serves COM" + std::to_string(k.com) + "!"), std::string::npos)
			<< title << o.r.console;
		EXPECT_EQ(o.r.line_out, "") << title;
		EXPECT_EQ(o.bank, UNMOVED) << title;
	}
}

/* ---- the UART's own rows ---- */

/* IRQ 2 on an AT's bus is IRQ 9, through the second controller. */
TEST(Serial, NonstandardIrqs)
{
	struct {
		int irq;
		uint8_t vector;
		bool slave;
	} cases[] = { { 5, 0x0D, false }, { 10, 0x72, true }, { 2, 0x71, true } };
	for (auto &k : cases) {
		static int irq;
		static uint32_t bios_vector, during;
		irq = k.irq;
		Call c;
		c.args = { "door.cfg", std::to_string(k.irq) };
		c.setup = [] { sim::com_wire_irq(1, irq); };
		sim::reset_bare();
		bios_vector = pc_getvect(k.vector);
		c.script = ANSWER + "expect-screen Name:\nscreen\n" + TRANSFER.substr(TRANSFER.find('\n') + 1);
		static uint8_t v;
		v = k.vector;
		c.at_screen = [] { during = pc_getvect(v); };
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << "IRQ " << k.irq << o.r.error;
		EXPECT_EQ(o.bank, MOVED) << "IRQ " << k.irq;
		EXPECT_NE(during, bios_vector) << "IRQ " << k.irq;
		EXPECT_EQ(pc_getvect(k.vector), bios_vector) << "the old vector is back";
		EXPECT_GT(o.r.count.interrupts, 0u);
		/* every interrupt was acknowledged on each controller it passed */
		EXPECT_EQ(sim::pics().master.eois, o.r.count.interrupts) << "IRQ " << k.irq;
		EXPECT_EQ(sim::pics().slave.eois, k.slave ? o.r.count.interrupts : 0u) << "IRQ " << k.irq;
	}
	Call bad;
	bad.args = { "door.cfg", "16" };
	Outcome o = call(bad);
	EXPECT_EQ(o.r.status, 1);
	EXPECT_NE(o.r.console.find("Invalid Nonstandard IRQ"), std::string::npos);
	EXPECT_EQ(o.r.count.uart_ports, 0u);
}

/* CTS low is held flow, as XOFF is: the door waits with the line as a
 * whole and loses nothing when CTS comes back; held for three minutes
 * (3277 tick changes, 180.0 s), the call ends through the exit
 * handlers. */
TEST(Serial, CtsHeldLow)
{
	Call c;
	c.script = ANSWER + "expect-screen Name:\nwait 1\nsend ab\nwait 1\ncarrier off\n";
	std::string straight = call(c).r.line_out;
	c.script = ANSWER + "expect-screen Name:\ncts off\nwait 119\ncts on\nwait 1\nsend ab\nwait 1\ncarrier off\n";
	Outcome o = call(c);
	EXPECT_EQ(o.r.status, 0) << o.r.error;
	EXPECT_EQ(o.r.line_out, straight) << "nothing dropped";
	EXPECT_GT(o.r.elapsed_us, 120 * sim::US_PER_S);

	c.script = "expect-line \\e[6n\ncts off\nsend \\e[1;1R\nwait 600\n";
	o = call(c);
	EXPECT_EQ(o.r.status, 0) << o.r.error;
	EXPECT_GT(o.r.elapsed_us, 180 * sim::US_PER_S);
	EXPECT_LT(o.r.elapsed_us, 190 * sim::US_PER_S);
	EXPECT_EQ(o.r.line_out.find("Hourstore account!"), std::string::npos) << "held from the title on";
	EXPECT_EQ(sim::screen_row(0).substr(0, 5), "     ") << "the shutdown ran";
	EXPECT_EQ(o.bank, UNMOVED);
}

/* A hang-up while the door waits to send (the caller's XOFF, which
 * fills the FOSSIL driver's buffer, or CTS low) ends the call at once. */
TEST(Serial, HangUpWhileWaitingToSend)
{
	struct {
		bool fossil;
		const char *hold;
	} cases[] = {
		{ false, "send \\e[1;1R\\x13\n" },
		{ true, "send \\e[1;1R\\x13\n" },
		{ false, "send \\e[1;1R\nexpect-screen Name:\ncts off\nsend b\n" },	/* the echo waits */
	};
	for (auto &k : cases) {
		static uint64_t at;
		Call c;
		c.fossil = k.fossil;
		c.script = "expect-line \\e[6n\n" + std::string(k.hold) + "wait 10\nscreen\ncarrier off\n";
		c.at_screen = [] { at = sim::pc.now(); };
		Outcome o = call(c);
		std::string title = k.hold + std::string(branch(k.fossil));
		EXPECT_EQ(o.r.status, 0) << title << o.r.error;
		EXPECT_LT(o.r.line_out.size(), 2500u) << title << ": held";
		EXPECT_LT(o.r.elapsed_us - at, sim::US_PER_S) << title << ": not after the flow time-out";
		EXPECT_EQ(sim::screen_row(0).substr(0, 5), "     ") << title << ": the shutdown ran";
	}
}

/* DSR falls while DCD stays up (a null modem, an emulator), or DCD
 * falls while DSR stays up (a modem that lost the carrier): a hang-up
 * each, at once. */
TEST(Serial, DsrOrDcdFallingIsAHangUp)
{
	for (const char *step : { "dsr off", "dcd off" }) {
		static uint64_t at;
		Call c;
		c.script = ANSWER + "expect-screen Name:\nscreen\n" + step + "\nwait 60\n";
		c.at_screen = [] { at = sim::pc.now(); };
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << step << o.r.error;
		EXPECT_LT(o.r.elapsed_us - at, sim::US_PER_S / 10) << step;
		EXPECT_NE(sim::line.carrier, std::string(step) == "dcd off") << step;
		EXPECT_NE(sim::line.dsr, std::string(step) == "dsr off") << step;
	}
}

std::function<void()> body;

int
remote_entry(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	body();
	return 0;
}

/* 2000 bytes arrive at 115200 bit/s while the door reads none for two
 * seconds. A caller who honours RTS is held at three quarters and
 * loses nothing; one who does not fills the ring (1023) and the
 * UART's FIFO (16) behind it, whose overrun loses the rest. */
TEST(Serial, BurstIntoAFullRing)
{
	static std::string got, burst;
	burst.clear();
	const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	for (int i = 0; i < 2000; i++)
		burst += alphabet[(i * 7 + i / 62) % alphabet.size()];
	body = [] {
		sys_sleep(2);
		got.clear();
		for (int round = 0; round < 20; round++, sys_delay_ms(100))
			while (com_char_waiting())
				got += (char)com_getc();
	};
	for (bool honours : { true, false }) {
		static bool h;
		h = honours;
		Call c;
		c.drop = doorsys("COM1:", "115200");
		c.entry = remote_entry;
		c.setup = [] { sim::line.rts_flow = h; };
		c.script = "send " + burst + "\n";
		Outcome o = call(c);
		EXPECT_EQ(o.r.status, 0) << o.r.error;
		EXPECT_EQ(got, honours ? burst : burst.substr(0, 1023 + 16)) << (honours ? "RTS honoured" : "RTS ignored");
	}
}

/* A paste at the name prompt (X and backspace pairs, then a name and
 * Enter; 2000 bytes as in the DOSBox test, and 4000) arrives whole at
 * every rate: the door takes twice as long to echo it as it takes to
 * arrive, and its RTS holds the caller's modem meanwhile. */
TEST(Serial, PasteAtTheNamePrompt)
{
	for (int pairs : { 995, 1995 })
		for (const char *rate : { "2400", "19200", "115200" }) {
			static int rts_drops;
			std::string sent;
			for (int i = 0; i < pairs; i++)
				sent += "X\\b";
			Call c;
			c.drop = doorsys("COM1:", rate);
			c.script = ANSWER + "expect-screen Name:\nsend " + sent + "bob baker\\r\n" + TRANSFER.substr(TRANSFER.find("expect-screen Minutes"));
			rts_drops = 0;
			c.setup = [] {
				sim::com(1).chip.trace = [](const char *what, uint8_t off, uint8_t val) {
					if (what[0] == 'w' && off == sim::UART_MCR && (val & 0x0A) == 0x08)
						rts_drops++;
				};
			};
			Outcome o = call(c);
			std::string title = std::to_string(pairs * 2 + 10) + " bytes at " + rate;
			EXPECT_EQ(o.r.status, 0) << title << o.r.error;
			EXPECT_EQ(o.bank, MOVED) << title;
			EXPECT_GT(rts_drops, 0) << title;
		}
}

/* One key with the FIFO at 14 reaches the door within a few character
 * times: the 16550's time-out hands it over. */
TEST(Serial, SingleKeyWithTheFifoOn)
{
	static uint64_t got_at;
	static int16_t key;
	body = [] {
		while (!com_char_waiting())
			sys_ticks();	/* an idle poll: time passes */
		got_at = sim::pc.now();
		key = com_getc();
	};
	Call c;
	c.entry = remote_entry;
	c.script = "wait 1\nsend x\n";
	Outcome o = call(c);
	EXPECT_EQ(o.r.status, 0) << o.r.error;
	EXPECT_EQ(key, 'x');
	uint64_t arrived = sim::US_PER_S + sim::line.byte_us();
	EXPECT_GE(got_at, arrived);
	EXPECT_LT(got_at - arrived, 5 * sim::line.byte_us()) << "38400 bit/s: 260 us a character";
}

/* ---- the driver's register work against the models ---- */

/* The port opened on a fresh machine; `board` sets the machine up
 * first (a chip type, what a BBS left in the registers). */
void
open_port(int16_t port, int16_t irq, int32_t rate = 38400, const std::function<void()> &board = nullptr)
{
	sim::reset_bare();
	if (board)
		board();
	door_ctx.baud_rate = rate;
	door_ctx.com_port = port;
	door_ctx.irq = irq;
	fossil_detect();
	com_open(port);
	com_configure(rate, 8, 0, 1);
}

TEST(UartDriver, OpenAndCloseProgramTheChipAndController)
{
	struct {
		int16_t port, irq;
		uint8_t vector;
		bool slave;
		uint8_t bit;
	} cases[] = {
		{ 1, 0, 0x0C, false, 0x10 }, { 2, 0, 0x0B, false, 0x08 }, { 3, 0, 0x0C, false, 0x10 },
		{ 4, 0, 0x0B, false, 0x08 }, { 1, 10, 0x72, true, 0x04 }, { 2, 5, 0x0D, false, 0x20 },
		{ 3, 15, 0x77, true, 0x80 }, { 4, 7, 0x0F, false, 0x80 }, { 2, 2, 0x71, true, 0x02 },
	};
	for (auto &k : cases) {
		std::string title = "COM" + std::to_string(k.port) + " IRQ " + std::to_string(k.irq);
		sim::reset_bare();
		uint32_t before = pc_getvect(k.vector);
		open_port(k.port, k.irq);
		sim::Pic8259 &pic = k.slave ? sim::pics().slave : sim::pics().master;
		sim::UartChip &u = sim::com(k.port).chip;
		EXPECT_NE(pc_getvect(k.vector), before) << title;
		EXPECT_EQ(pic.imr & k.bit, 0) << title;
		EXPECT_EQ(sim::pics().master.imr & 0x04, 0) << title << ": the cascade stays open";
		EXPECT_EQ(u.ier, 0x01) << title;
		EXPECT_EQ(u.fcr, 0x81) << title << ": FIFO on, trigger 8";
		EXPECT_EQ(u.mcr, 0x0B) << title;
		EXPECT_EQ(u.lcr, 0x03) << title;
		EXPECT_EQ(u.divider, 3) << title;
		EXPECT_EQ(uart_state.irq_on_slave, k.slave ? 1 : 0) << title;
		com_close();
		EXPECT_EQ(pc_getvect(k.vector), before) << title;
		EXPECT_EQ(pic.imr & k.bit, k.bit) << title;
		EXPECT_EQ(u.ier, 0) << title;
		EXPECT_EQ(u.fcr, 0) << title;
		EXPECT_EQ(u.mcr, 0x03) << title << ": DTR and RTS stay up, OUT2 drops";
		EXPECT_EQ(sim::pics().master.imr & 0x04, 0) << title;
	}
}

/* FIFO identification: after the FIFO control write, IIR bits 7-6
 * read 00b on the 8250 and 16450 (no FIFO), 10b on the 16550 (its
 * FIFO unreliable), 11b on the 16550A; the FIFO stays on only on the
 * last. FCR bits 7-6 give the trigger level: 00b 1, 01b 4, 10b 8,
 * 11b 14 bytes. */
TEST(UartDriver, FifoIdentification)
{
	const struct {
		sim::UartType type;
		uint8_t iir_fifo;	/* IIR bits 7-6 with the FIFO asked on */
		bool fifo;
	} chips[] = {
		{ sim::UartType::U8250, 0x00, false },
		{ sim::UartType::U16450, 0x00, false },
		{ sim::UartType::U16550, 0x80, false },
		{ sim::UartType::U16550A, 0xC0, true },
	};
	const int trigger_of[4] = { 1, 4, 8, 14 };	/* by FCR bits 7-6 */
	for (auto &k : chips) {
		static sim::UartType t;
		t = k.type;
		std::string title = "chip " + std::to_string((int)k.type);
		std::vector<uint8_t> fcr, iir;
		open_port(1, 0, 38400, [&] {
			sim::com_set_type(1, t);
			sim::com(1).chip.trace = [&](const char *what, uint8_t off, uint8_t val) {
				if (off == sim::UART_IIR)
					(what[0] == 'w' ? fcr : iir).push_back(val);
			};
		});
		sim::UartChip &u = sim::com(1).chip;
		u.trace = nullptr;
		ASSERT_GE(fcr.size(), 1u) << title;
		EXPECT_EQ(fcr[0] & 0x07, 0x07) << title << ": on, both FIFOs cleared";
		EXPECT_EQ(trigger_of[fcr[0] >> 6], 8) << title;
		ASSERT_GE(iir.size(), 2u) << title;
		EXPECT_EQ(iir[1] & 0xC0, k.iir_fifo) << title << ": the identification read";
		EXPECT_EQ(u.iir & 0xC0, k.fifo ? 0xC0 : 0x00) << title << ": on only on a 16550A";
		EXPECT_EQ(fcr.size(), k.fifo ? 1u : 2u) << title;
		EXPECT_EQ(fcr.back(), k.fifo ? fcr[0] : 0x00) << title;
		/* a key still reaches the door */
		sim::line.rx.push_back({ sim::pc.now() + sim::line.byte_us(), 'k' });
		sys_delay_ms(10);
		EXPECT_EQ(com_getc(), 'k') << title;
	}
}

/* What a previous program left in the FIFO (bytes received, bytes to
 * send) is gone once the door has opened the port. */
TEST(UartDriver, OpenClearsBothFifos)
{
	open_port(1, 0, 38400, [] {
		sim::UartChip &u = sim::com(1).chip;
		uart_write(&u, sim::UART_IIR, 0xC1);	/* the BBS's FIFO, on */
		for (char b : std::string("stale"))
			sim::uart_receive(&u, (uint8_t)b);
		for (char b : std::string("unsent"))
			uart_write(&u, sim::UART_RBR, (uint8_t)b);
	});
	sys_delay_ms(50);
	EXPECT_EQ(com_char_waiting(), 0);
	EXPECT_EQ(sim::line.tx, "u") << "only the byte already in the shift register";
}

/* Close puts back what open found: IER, OUT2, the line's mask bit and
 * the vector, whatever they were; DTR and RTS stay up; the other lines'
 * mask bits are the BBS's. And it waits for the last byte to leave the
 * shift register (LSR TEMT). */
TEST(UartDriver, CloseRestoresWhatOpenFound)
{
	const struct {
		uint8_t ier, mcr, master_imr;
	} found[] = { { 0x00, 0x00, 0xB8 }, { 0x0F, 0x0B, 0xB8 }, { 0x05, 0x09, 0xA8 }, { 0x01, 0x04, 0x00 } };
	for (auto &k : found) {
		static uint8_t ier, mcr, imr;
		ier = k.ier, mcr = k.mcr, imr = k.master_imr;
		std::string title = "IER " + std::to_string(k.ier) + " MCR " + std::to_string(k.mcr) + " IMR " +
				    std::to_string(k.master_imr);
		uint32_t bbs_vector = 0x12345678;
		open_port(1, 0, 38400, [bbs_vector] {
			sim::UartChip &u = sim::com(1).chip;
			uart_write(&u, sim::UART_IER, ier);
			uart_write(&u, sim::UART_MCR, mcr);
			pic_write(&sim::pics().master, 1, imr);
			pc_setvect(0x0C, bbs_vector);
		});
		sim::UartChip &u = sim::com(1).chip;
		EXPECT_EQ(sim::pics().master.imr, k.master_imr & ~0x10) << title;
		com_putc('a');
		com_putc('b');
		pic_write(&sim::pics().master, 1, (uint8_t)(sim::pics().master.imr ^ 0x01));	/* the timer's, meanwhile */
		com_close();
		EXPECT_NE(u.lsr & sim::UART_LSR_TEMT, 0) << title << ": the last byte is out";
		EXPECT_EQ(sim::line.tx, "ab") << title;
		EXPECT_EQ(u.ier, k.ier) << title;
		EXPECT_EQ(u.mcr, (k.mcr & 0x0C) | 0x03) << title;
		EXPECT_EQ(sim::pics().master.imr, k.master_imr ^ 0x01) << title;
		EXPECT_EQ(pc_getvect(0x0C), bbs_vector) << title;
	}
}

TEST(UartDriver, RateAndFormat)
{
	struct {
		int32_t rate;
		uint16_t divider;
	} rates[] = { { 300, 384 }, { 2400, 48 }, { 9600, 12 }, { 19200, 6 }, { 33600, 3 },
		      { 57600, 2 }, { 115200, 1 }, { 230400, 1 } };
	for (auto &k : rates) {
		open_port(1, 0, k.rate);
		EXPECT_EQ(sim::com(1).chip.divider, k.divider) << k.rate;
		EXPECT_EQ(sim::com(1).chip.lcr, 0x03) << k.rate << ": DLAB off again";
	}
	struct {
		int16_t data, parity, stop;
		uint8_t lcr;
	} formats[] = { { 8, 0, 1, 0x03 }, { 7, 1, 1, 0x1A }, { 8, 2, 2, 0x0F }, { 9, 0, 1, 0x55 },
			{ 8, 3, 1, 0x55 }, { 4, 0, 1, 0x55 }, { 8, 0, 3, 0x55 } };
	for (auto &k : formats) {
		open_port(1, 0);
		sim::com(1).chip.lcr = 0x55;	/* what an invalid format must leave */
		com_set_format(k.data, k.parity, k.stop);
		EXPECT_EQ(sim::com(1).chip.lcr, k.lcr) << k.data << k.parity << k.stop;
	}
}

TEST(UartDriver, RingKeepsOrderAcrossTheWrap)
{
	open_port(1, 0, 115200);
	std::string got, sent;
	std::string values;	/* every byte but the flow bytes, NUL and FFh included */
	for (int v = 0; v < 256; v++)
		if (v != 0x11 && v != 0x13)
			values += (char)v;
	for (int round = 0; round < 3; round++) {
		uint64_t at = sim::pc.now();
		for (int i = 0; i < 700; i++) {
			uint8_t b = (uint8_t)values[(round * 700 + i) % values.size()];
			sent += (char)b;
			at += sim::line.byte_us();
			sim::line.rx.push_back({ at, b });
		}
		sys_delay_ms(200);
		while (com_char_waiting())
			got += (char)com_getc();
		EXPECT_EQ(com_getc(), -1);
	}
	EXPECT_EQ(got, sent);
	EXPECT_EQ(uart_state.rx_head, 2100 % 1024);
	EXPECT_EQ(uart_state.rx_tail, uart_state.rx_head);
}

}  // namespace

namespace {

/* Interrupts held off while the FIFO fills past its trigger, a flow
 * byte first: the handler must drain on past it, for with an
 * edge-triggered 8259 the line it leaves high never interrupts again. */
TEST(UartDriver, FlowByteAtTheHeadOfAFullFifo)
{
	open_port(1, 0, 115200);
	auto queue = [](const std::string &bytes) {
		uint64_t at = sim::pc.now();
		for (unsigned char b : bytes) {
			at += sim::line.byte_us();
			sim::line.rx.push_back({ at, b });
		}
	};
	unsigned taken = sim::pc.count.interrupts;
	pc_cli();
	queue("\x13" "abcdefghijklmno");
	sys_delay_ms(10);
	EXPECT_EQ(sim::pc.count.interrupts, taken) << "none while the interrupt flag is clear";
	EXPECT_EQ(uart_state.rx_head, 0);
	pc_sti();
	EXPECT_EQ(sim::pc.count.interrupts, taken + 1) << "one, draining the FIFO";
	std::string got;
	while (com_char_waiting())
		got += (char)com_getc();
	EXPECT_EQ(got, "abcdefghijklmno");
	EXPECT_EQ(uart_state.xoff_held, 0);
	queue("pq\r");
	sys_delay_ms(10);
	while (com_char_waiting())
		got += (char)com_getc();
	EXPECT_EQ(got, "abcdefghijklmnopq\r");
}

}  // namespace

#include "../sim/fossil.h"

namespace {

uint16_t
int14(uint8_t fn, uint8_t al, uint16_t dx)
{
	PcRegs r{};
	r.ax = PC_WORD(fn, al);
	r.dx = dx;
	pc_int(0x14, &r);
	return r.ax;
}

/* The FOSSIL model is a driver for the ports it initialised: a call
 * for another port fails, and every call's port is recorded. */
TEST(FossilModel, ServesOnlyInitialisedPorts)
{
	sim::reset_bare();
	sim::fossil_install();
	EXPECT_EQ(int14(0x03, 0, 0), 0) << "COM1 before initialisation";
	EXPECT_EQ(int14(0x04, 0, 0), 0x1954);
	EXPECT_EQ(sim::line.port, 1) << "the line is on the first port initialised";
	EXPECT_EQ(int14(0x03, 0, 0), 0x6088);
	EXPECT_EQ(int14(0x03, 0, 1), 0) << "COM2 was never initialised";
	EXPECT_EQ(int14(0x0B, 'x', 1), 0);
	EXPECT_EQ(int14(0x02, 0, 1) & 0x8000, 0x8000);
	EXPECT_NE(int14(0x04, 0, 4), 0x1954) << "no fifth port";
	EXPECT_EQ(sim::pc.count.fossil_ports, 0x13u);
	EXPECT_EQ(int14(0x0B, 'y', 0), 1);
	sys_delay_ms(10);
	EXPECT_EQ(sim::line.tx, "y");
	int14(0x05, 0, 0);
	EXPECT_EQ(int14(0x03, 0, 0), 0) << "deinitialised";
}

/* FOSSIL revision 5: 04h answers AX = 1954h, BH = revision, BL = the
 * highest function, for each port the driver has; 08h (flush) returns
 * once everything buffered has been sent, and 03h then shows AH bit 6
 * (transmit buffer empty) with bit 5 (room). */
TEST(FossilModel, InitialiseEachPortAndFlush)
{
	for (int ports : { 4, 8 }) {
		sim::reset_bare();
		sim::fossil_install();
		sim::fossil_set_ports(ports);
		for (uint16_t dx = 0; dx < 10; dx++) {
			PcRegs r{};
			r.ax = 0x0400;
			r.dx = dx;
			pc_int(0x14, &r);
			EXPECT_EQ(r.ax == 0x1954, dx < ports) << "DX " << dx << " of " << ports;
			EXPECT_EQ(r.bx >> 8, dx < ports ? 5 : 0) << "revision";
		}
	}
	sim::line.port = 6;
	sim::line.rate = 2400;
	for (char ch : std::string("flushed"))
		EXPECT_EQ(int14(0x0B, (uint8_t)ch, 5), 1);
	EXPECT_EQ(int14(0x03, 0, 5) & 0x6000, 0x2000) << "room, not empty";
	uint64_t t0 = sim::pc.now();
	int14(0x08, 0, 5);
	EXPECT_EQ(sim::line.tx, "flushed");
	EXPECT_GE(sim::pc.now() - t0, 7 * sim::line.byte_us());
	EXPECT_EQ(int14(0x03, 0, 5) & 0x6000, 0x6000);
}

TEST(FossilModel, XonXoffOnTransmitIsFlowControl)
{
	for (uint8_t flow : { 0x03, 0x02 }) {
		sim::reset_bare();
		sim::fossil_install();
		int14(0x04, 0, 0);
		int14(0x0F, flow, 0);
		sim::line.rx.push_back({ sim::pc.now() + 100, 0x13 });
		sys_delay_ms(1);
		EXPECT_EQ(int14(0x0B, 'a', 0), 1);
		sys_delay_ms(10);
		if (flow & 1) {
			EXPECT_EQ(sim::line.tx, "") << "held";
			EXPECT_EQ(int14(0x03, 0, 0) & 0x0100, 0) << "XOFF is no data";
			sim::line.rx.push_back({ sim::pc.now() + 100, 0x11 });
			sys_delay_ms(10);
			EXPECT_EQ(sim::line.tx, "a");
		} else {
			EXPECT_EQ(sim::line.tx, "a") << "XON/XOFF off: no flow control";
			EXPECT_EQ(int14(0x02, 0, 0), 0x13) << "XOFF is data";
		}
	}
}

}  // namespace
