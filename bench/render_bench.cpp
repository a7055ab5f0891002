/*
 * Renderer cost per byte: any ANSI files given, else two streams of
 * its own (a door's screen with colour changes, positioning, text and
 * some scrolling, and 40 KB of ANSI art), through the renderer on the
 * simulated PC and the same bytes through libvterm in the same run,
 * both fed 64 bytes at a time as a door's output arrives. Beside
 * them, the renderer fed byte by byte (render_putc), as any caller of
 * it may. One line a stream: its name, the renderer's MB/s, libvterm's,
 * the ratio, and the byte-by-byte rate with its ratio.
 *
 *   build/render-bench [--benchmark_min_time=2] [FILE...]
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/scenario.h"
#include "bench_util.h"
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

/*
 * About 40 KB of ANSI art as BBSes show it: full screens of colour
 * blocks placed row by row, a CP437 frame with shading inside, and a
 * scroller of many lines fed at the bottom row. A fixed generator, so
 * every run draws the same bytes.
 */
std::string
art_screen()
{
	uint32_t seed = 14;
	auto pick = [&](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) % n;
	};
	const char shades[] = "\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde";
	std::string s = "\x1b[0m\x1b[2J";

	while (s.size() < 40 * 1024) {
		for (int row = 1; row <= 23; row++) {
			s += "\x1b[" + std::to_string(row) + ";1H";
			for (int col = 0; col < 79;) {
				int run = 1 + (int)pick(9);
				if (col + run > 79)
					run = 79 - col;
				s += "\x1b[" + std::string(pick(2) ? "1;" : "0;") + "3" + std::to_string(pick(8)) + ";4" +
				     std::to_string(pick(8)) + "m";
				s.append((size_t)run, shades[pick(8)]);
				col += run;
			}
		}
		s += "\x1b[0;1;37;44m\x1b[6;20H\xc9" + std::string(38, '\xcd') + "\xbb";
		for (int row = 7; row < 16; row++)
			s += "\x1b[" + std::to_string(row) + ";20H\xba\x1b[0;34;40m" + std::string(38, '\xb1') +
			     "\x1b[1;37;44m\xba";
		s += "\x1b[16;20H\xc8" + std::string(38, '\xcd') + "\xbc\x1b[10;28H\x1b[1;33;44m  Welcome, caller!  ";
		s += "\x1b[0m\x1b[23;1H";
		for (int i = 0; i < 40; i++)
			s += "\x1b[0;36m\xc4\xc4\xb4 \x1b[1;37mline " + std::to_string(i) +
			     " of the scroller \x1b[0;36m\xc3\xc4\xc4\x1b[0m\n";
	}
	return s;
}

struct Stream {
	std::string name;
	std::string bytes;
};

std::vector<Stream> streams;

constexpr size_t CHUNK = 64;	/* as a door's output reaches the renderer */

void
BM_Renderer(benchmark::State &state, const std::string *b)
{
	sim::reset_bare();
	for (auto _ : state)
		for (size_t at = 0; at < b->size(); at += CHUNK)
			render_write(b->data() + at, (uint16_t)std::min(CHUNK, b->size() - at));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b->size());
}

void
BM_RendererBytes(benchmark::State &state, const std::string *b)
{
	sim::reset_bare();
	for (auto _ : state)
		for (unsigned char c : *b)
			render_putc(c);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b->size());
}

#ifdef HAVE_VTERM
void
BM_Vterm(benchmark::State &state, const std::string *b)
{
	std::string in = test::vterm_stream(*b);
	VTerm *vt = vterm_new(23, 80);

	vterm_set_utf8(vt, 1);
	VTermScreen *screen = vterm_obtain_screen(vt);
	vterm_screen_reset(screen, 1);
	for (auto _ : state)
		for (size_t at = 0; at < in.size(); at += CHUNK)
			vterm_input_write(vt, in.data() + at, std::min(CHUNK, in.size() - at));
	/* counted in the door's bytes, so the two rates compare */
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b->size());
	vterm_free(vt);
}
#endif

}  // namespace

int
main(int argc, char **argv)
{
	/* the benchmark's own flags first; what is left names files */
	benchmark::Initialize(&argc, argv);
	for (int i = 1; i < argc; i++) {
		std::ifstream in(argv[i], std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		if (!in || ss.str().empty()) {
			std::fprintf(stderr, "render-bench: cannot read %s (or it is empty)\n", argv[i]);
			return 2;
		}
		std::string name = argv[i];
		streams.push_back({ name.substr(name.rfind('/') + 1), ss.str() });
	}
	if (streams.empty())
		streams = { { "door", door_screen() }, { "art", art_screen() } };
	for (const Stream &st : streams) {
		benchmark::RegisterBenchmark(("BM_Renderer/" + st.name).c_str(), BM_Renderer, &st.bytes);
		benchmark::RegisterBenchmark(("BM_RendererBytes/" + st.name).c_str(), BM_RendererBytes, &st.bytes);
#ifdef HAVE_VTERM
		benchmark::RegisterBenchmark(("BM_Vterm/" + st.name).c_str(), BM_Vterm, &st.bytes);
#endif
	}
	char *no_args[] = { argv[0], nullptr };
	return bench::run_all(1, no_args, [](bench::RateReporter &rep) {
		for (const Stream &st : streams) {
			double door = rep.rate["BM_Renderer/" + st.name], bytes = rep.rate["BM_RendererBytes/" + st.name];
			double vt = rep.rate.count("BM_Vterm/" + st.name) ? rep.rate["BM_Vterm/" + st.name] : 0;
			std::printf("%s, %zu bytes: renderer %.1f MB/s", st.name.c_str(), st.bytes.size(), door / 1e6);
			if (vt > 0)
				std::printf(", libvterm %.1f MB/s, renderer / libvterm %.2f", vt / 1e6, door / vt);
			std::printf("; byte by byte %.1f MB/s", bytes / 1e6);
			if (vt > 0)
				std::printf(", %.2f of libvterm", bytes / vt);
			std::printf("\n");
		}
	});
}
