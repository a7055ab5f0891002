/*
 * Renderer cost per byte: a door's screen (colour changes, positioning,
 * text, some scrolling) through render_putc on the simulated PC, and
 * the same bytes through libvterm in the same run, with the ratio.
 *
 *   build/render-bench [--benchmark_min_time=2]
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../sim/scenario.h"
#include "../src/door/render.h"
#include "../tests/vterm_compare.h"

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace {

/* About 3 KB: a title, a framed list with colours at every field, and
 * a dozen prompt lines at the bottom row, each scrolling the window. */
std::string
door_screen()
{
	std::string s = "\x1b[2J\x1b[H\x1b[0;1;33;44m  Minutecourier: move banked minutes  \x1b[0;37;40m\n\n";
	for (int i = 0; i < 18; i++) {
		s += "\x1b[" + std::to_string(i + 4) + ";3H\x1b[0;36;40m\xba \x1b[0;1;37;40m";
		s += "User number " + std::to_string(i) + "\x1b[0;32;40m  balance \x1b[0;1;32;40m";
		s += std::to_string(i * 37 % 500) + "\x1b[0;36;40m\x1b[" + std::to_string(i + 4) + ";70H\xba";
	}
	s += "\x1b[23;1H\x1b[0;37;40m";
	for (int i = 0; i < 12; i++)
		s += "\x1b[0;1;36;40mTransfer to whom? \x1b[0;37;40mSomebody Else, line " + std::to_string(i) + "\n";
	s += "\x1b[10;10H\x1b[0;5;31;40mTransfer Successful!\x1b[0;37;40m\x1b[K";
	return s;
}

const std::string &
bytes()
{
	static const std::string b = door_screen();
	return b;
}

void
BM_Renderer(benchmark::State &state)
{
	const std::string &b = bytes();

	sim::reset_bare();
	for (auto _ : state)
		for (unsigned char c : b)
			render_putc(c);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_Renderer);

#ifdef HAVE_VTERM
void
BM_Vterm(benchmark::State &state)
{
	const std::string &b = bytes();
	std::string in = test::vterm_stream(b);
	VTerm *vt = vterm_new(23, 80);

	vterm_set_utf8(vt, 1);
	VTermScreen *screen = vterm_obtain_screen(vt);
	vterm_screen_reset(screen, 1);
	for (auto _ : state)
		vterm_input_write(vt, in.data(), in.size());
	/* counted in the door's bytes, so the two rates compare */
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
	vterm_free(vt);
}
BENCHMARK(BM_Vterm);
#endif

/* The console report, and the two rates kept for the ratio. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> rate;

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			auto it = r.counters.find("bytes_per_second");
			if (it != r.counters.end())
				rate[r.benchmark_name()] = it->second;
		}
	}
};

}  // namespace

int
main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	std::printf("stream: %zu bytes\n", bytes().size());
	if (rep.rate.count("BM_Renderer") && rep.rate.count("BM_Vterm"))
		std::printf("renderer / libvterm: %.2f (renderer %.1f MB/s, libvterm %.1f MB/s)\n",
			    rep.rate["BM_Renderer"] / rep.rate["BM_Vterm"], rep.rate["BM_Renderer"] / 1e6,
			    rep.rate["BM_Vterm"] / 1e6);
	benchmark::Shutdown();
	return 0;
}
