/*
 * The whole door on the simulated PC, as a sysop's local logon sees
 * it: start-up, the title screen, one transfer of a minute, the exit
 * screen. Reported per screen (a screen is what follows a clear):
 * real time, and the calls the door makes through the machine seam
 * (pc.h), the figure that costs on a real 8 MHz PC.
 *
 *   build/door-bench [--benchmark_min_time=2]
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../sim/scenario.h"
#include "bench_util.h"

/* ---- the seam, counted ---- */

namespace {
uint64_t seam_calls, screens;
}

/* pc.h is C++, so the linker wraps the mangled names (the list is in
 * CMakeLists.txt); each wrapper counts and calls the real entry. */
#define COUNTED(ret, name, mangled, params, args)                              \
	extern "C" ret real_##name params __asm__("__real_" mangled);          \
	extern "C" ret wrap_##name params __asm__("__wrap_" mangled);          \
	ret wrap_##name params                                                 \
	{                                                                      \
		seam_calls++;                                                  \
		return real_##name args;                                       \
	}

COUNTED(void, pc_int, "_Z6pc_inthP6PcRegs", (uint8_t v, PcRegs *r), (v, r))
COUNTED(uint8_t, pc_inb, "_Z6pc_inbt", (uint16_t p), (p))
COUNTED(void, pc_outb, "_Z7pc_outbth", (uint16_t p, uint8_t v), (p, v))
COUNTED(void, pc_cli, "_Z6pc_cliv", (void), ())
COUNTED(void, pc_sti, "_Z6pc_stiv", (void), ())
COUNTED(uint32_t, pc_getvect, "_Z10pc_getvecth", (uint8_t v), (v))
COUNTED(void, pc_setvect, "_Z10pc_setvecthj", (uint8_t v, uint32_t f), (v, f))
COUNTED(void, pc_setvect_isr, "_Z14pc_setvect_isrhPFvvE", (uint8_t v, PcIsr i), (v, i))
COUNTED(void, pc_os2_idle, "_Z11pc_os2_idlev", (void), ())
COUNTED(uint8_t, pc_peekb, "_Z8pc_peekbtt", (uint16_t s, uint16_t o), (s, o))
COUNTED(uint16_t, pc_peekw, "_Z8pc_peekwtt", (uint16_t s, uint16_t o), (s, o))
COUNTED(void, pc_pokeb, "_Z8pc_pokebtth", (uint16_t s, uint16_t o, uint8_t v), (s, o, v))
COUNTED(void, pc_pokew, "_Z8pc_pokewttt", (uint16_t s, uint16_t o, uint16_t v), (s, o, v))
COUNTED(void, pc_fillw, "_Z8pc_fillwtttt", (uint16_t s, uint16_t o, uint16_t v, uint16_t n), (s, o, v, n))
COUNTED(void, pc_movew, "_Z8pc_movewtttt", (uint16_t s, uint16_t d, uint16_t f, uint16_t n), (s, d, f, n))
COUNTED(void, pc_putw, "_Z7pc_putwttPKht", (uint16_t s, uint16_t o, const uint8_t *b, uint16_t n), (s, o, b, n))
COUNTED(void, pc_getw, "_Z7pc_getwttPht", (uint16_t s, uint16_t o, uint8_t *b, uint16_t n), (s, o, b, n))

extern "C" void real_door_clear_screen(void) __asm__("__real__Z17door_clear_screenv");
extern "C" void wrap_door_clear_screen(void) __asm__("__wrap__Z17door_clear_screenv");
void
wrap_door_clear_screen(void)
{
	screens++;
	real_door_clear_screen();
}

namespace {

using bench::rec;

/* A minute from one to the other, each run the other way round, so
 * the balances stay put. */
std::string
transfer_script(const char *from, const char *to)
{
	return std::string("key ") + from + "\\r\n"
	       "expect-screen Name:\n"
	       "key " + to + "\\r\n"
	       "expect-screen Minutes:\n"
	       "key 1\\r\n"
	       "expect-screen Transfer Successful\n"
	       "key  \n";
}

void
BM_DoorRun(benchmark::State &state)
{
	char tmpl[] = "/tmp/mc-door-bench-XXXXXX";
	std::string dir = ::mkdtemp(tmpl);
	std::ofstream(dir + "/DOOR.CFG", std::ios::binary) << "GAP\r\nC:\\BBS\r\nThe Bench BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n";
	std::ofstream(dir + "/HOURSTOR.CFG", std::ios::binary) << "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n";
	std::ofstream(dir + "/HOURSTOR.DAT", std::ios::binary) << rec("Ann Lee", 100) << rec("Bob Baker", 100);
	sim::Scenario there, back;
	for (sim::Scenario *sc : { &there, &back }) {
		sim::parse_clock("2026-01-01 12:00:00", &sc->machine.clock_start);
		sc->dir = dir;
		sc->args = { "DOOR.CFG", "LOCAL" };
	}
	there.script = transfer_script("Ann Lee", "Bob Baker");
	back.script = transfer_script("Bob Baker", "Ann Lee");
	uint64_t runs = 0;

	seam_calls = screens = 0;
	for (auto _ : state) {
		sim::Result r = sim::run(runs++ & 1 ? back : there);
		if (r.status != 0 || r.line_out.size() != 0 || r.error.size()) {
			state.SkipWithError(("door status " + std::to_string(r.status) + " " + r.error).c_str());
			break;
		}
	}
	state.counters["screens_per_run"] = runs ? (double)screens / (double)runs : 0;
	state.counters["seam_calls_per_screen"] = screens ? (double)seam_calls / (double)screens : 0;
	std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DoorRun)->Unit(benchmark::kMicrosecond);

}  // namespace

int
main(int argc, char **argv)
{
	return bench::run_all(argc, argv, [](bench::RateReporter &rep) {
		auto &c = rep.counter["BM_DoorRun"];
		if (c["screens_per_run"] > 0)
			std::printf("%.0f screens a run: %.1f us and %.0f seam calls per screen\n", c["screens_per_run"],
				    rep.time["BM_DoorRun"] / c["screens_per_run"], c["seam_calls_per_screen"]);
	});
}
