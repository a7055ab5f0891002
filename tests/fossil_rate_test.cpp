/*
 * FOSSIL function 00h, set rate, against the published references: the
 * FOSSIL revision 5 document's rate codes (AL bits 7-5) and the 8250
 * data sheet's divisor latch (1.8432 MHz / 16 / rate). The door's code
 * for a drop file's rate, the driver model's decoding, the divisor it
 * programs into its UART, and what a caller whose modem is locked at
 * that rate reads. And what the door's init call (04h) tells a driver
 * of the line.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../sim/comports.h"
#include "../sim/line.h"
#include "../sim/machine.h"
#include "../src/door/door.h"
#include "../src/door/output.h"
#include "../src/pc/pc.h"
#include "harness.h"

namespace {

/* FOSSIL revision 5, function 00h: AL bits 7-5. */
const struct {
	uint8_t bits;		/* AL bits 7-5 */
	uint32_t rate;		/* bit/s */
	uint16_t divisor;	/* 8250 divisor latch for that rate */
} fossil_rates[] = {
	{ 0, 19200, 6 }, { 1, 38400, 3 }, { 2, 300, 384 }, { 3, 600, 192 },
	{ 4, 1200, 96 }, { 5, 2400, 48 }, { 6, 4800, 24 }, { 7, 9600, 12 },
};
/* AL bits 4-0 for 8 data bits, no parity, 1 stop bit */
const uint8_t EIGHT_N_ONE = 0x03;

std::function<void()> body;
uint32_t modem_locked_at;

int
entry(int argc, char **argv)
{
	sim::line.modem_rate = modem_locked_at;
	door_startup((int16_t)argc, argv);
	body();
	return 0;
}

sim::Result
call_at(const std::string &rate, uint32_t modem, std::function<void()> f)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config("GAP", "C:\\BBS", "0"));
	dir.write("BBS/DOOR.SYS", test::doorsys20("COM2:", rate, "Rick Greer"));
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.args = { "door.cfg" };
	sc.machine.fossil = true;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	body = std::move(f);
	modem_locked_at = modem;
	return sim::run_entry(sc, entry);
}

/* Drop-file rate -> the door's 00h code -> the driver's UART -> the
 * caller's modem at that rate reads the text as sent. */
TEST(FossilRate, EveryRateOfTheTableEndToEnd)
{
	for (const auto &c : fossil_rates) {
		SCOPED_TRACE(c.rate);
		uint16_t divisor = 0;
		uint8_t lcr = 0;
		uint32_t line_rate = 0;
		sim::Result r = call_at(std::to_string(c.rate), c.rate, [&] {
			const sim::UartChip &u = sim::com(2).chip;
			divisor = u.divider;
			lcr = u.lcr;
			line_rate = sim::line.rate;
			door_printf("Hello");
		});
		EXPECT_EQ(r.status, 0) << r.error;
		uint16_t code = PC_WORD(0x00, (uint8_t)(c.bits << 5 | EIGHT_N_ONE));
		/* init, flow, rate; at close the buffer flushed (08h) before 05h */
		EXPECT_EQ(r.count.fossil_calls, (std::vector<uint16_t>{ 0x0400, 0x0F03, code, 0x0800, 0x0500 }));
		EXPECT_EQ(divisor, c.divisor);
		EXPECT_EQ(lcr, EIGHT_N_ONE);	/* DLAB off again */
		EXPECT_EQ(line_rate, c.rate);
		EXPECT_EQ(r.line_out.compare(0, 5, "Hello"), 0) << r.line_out;
	}
}

/* The driver alone, at the register level: each code's rate and its
 * format bits (word length, stop bits, parity: the LCR's own bits). */
TEST(FossilRate, DriverProgramsItsUart)
{
	call_at("0", 0, [] {
		PcRegs r{};
		r.ax = 0x0400;
		r.dx = 1;
		pc_int(0x14, &r);
		for (const auto &c : fossil_rates)
			for (uint8_t format : { 0x03, 0x02, 0x07, 0x1B, 0x0B }) {
				SCOPED_TRACE(testing::Message() << c.rate << " format " << (int)format);
				r = PcRegs{};
				r.ax = PC_WORD(0x00, (uint8_t)(c.bits << 5 | format));
				r.dx = 1;
				pc_int(0x14, &r);
				EXPECT_NE(PC_LO(r.ax) & 0x08, 0);	/* a status came back */
				EXPECT_EQ(sim::com(2).chip.divider, c.divisor);
				EXPECT_EQ(sim::com(2).chip.lcr, format);
			}
	});
}

/* A caller whose modem is locked at 2400 cannot read a port at 1200:
 * a code decoded wrongly shows. */
TEST(FossilRate, ARateOtherThanTheModemsIsGarbage)
{
	sim::Result r = call_at("2400", 2400, [] {
		PcRegs x{};
		x.ax = PC_WORD(0x00, 4 << 5 | EIGHT_N_ONE);	/* 1200 */
		x.dx = 1;
		pc_int(0x14, &x);
		door_printf("Hello");
	});
	EXPECT_EQ(r.line_out.find("Hello"), std::string::npos) << r.line_out;
	EXPECT_EQ(r.line_out.size(), std::string("Hello\x1b[0;37;40m").size());
}

/* What the native driver needs to know of the line comes with the
 * init call, in registers a FOSSIL on a UART ignores: DI bit 0 a remote
 * call, bit 1 the drop file's port 0; CX:SI DOOR32.SYS's descriptor. */
PcRegs init_regs;

int
init_entry(int argc, char **argv)
{
	auto driver = sim::pc.soft_int;
	sim::pc.soft_int = [driver](uint8_t vector, PcRegs *r) {
		if (vector == 0x14 && PC_HI(r->ax) == 0x04)
			init_regs = *r;
		return driver(vector, r);
	};
	door_ctx.port0_remote = 1;
	door_startup((int16_t)argc, argv);
	return 0;
}

TEST(FossilInit, TheLineComesWithTheCall)
{
	const std::string door32 = "2\r\n5\r\n38400\r\nBBS 1.0\r\n1\r\nRick Greer\r\nRick\r\n10\r\n60\r\n1\r\n1\r\n";
	const struct {
		const char *title, *type, *file;
		std::string drop;
		uint16_t dx, cx, si, di;
	} cases[] = {
		{ "DOOR.SYS on COM2", "GAP", "DOOR.SYS", test::doorsys20("COM2:", "19200", "Rick Greer"), 1, 0x8000, 0, 1 },
		{ "DOOR.SYS on port 0", "GAP", "DOOR.SYS", test::doorsys20("COM0:", "19200", "Rick Greer"), 0, 0x8000, 0, 3 },
		{ "DOOR.SYS on COM1 at rate 0", "GAP", "DOOR.SYS", test::doorsys20("COM1:", "0", "Rick Greer"), 0, 0x8000, 0, 0 },
		{ "DOOR32.SYS on handle 5", "DOOR32", "DOOR32.SYS", door32, 0, 0, 5, 1 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		test::ScratchDir dir;
		dir.write("door.cfg", test::config(c.type, "C:\\BBS", "0"));
		dir.write(std::string("BBS/") + c.file, c.drop);
		sim::Scenario sc;
		sc.dir = dir.path();
		sc.args = { "door.cfg" };
		sc.machine.fossil = true;
		init_regs = PcRegs{};
		sim::Result r = sim::run_entry(sc, init_entry);
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(init_regs.ax, 0x0400);
		EXPECT_EQ(init_regs.bx, 0);
		EXPECT_EQ(init_regs.dx, c.dx);
		EXPECT_EQ(init_regs.cx, c.cx);
		EXPECT_EQ(init_regs.si, c.si);
		EXPECT_EQ(init_regs.di, c.di);
	}
}

}  // namespace
