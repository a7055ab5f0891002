/*
 * The local renderer: any byte stream leaves the cursor inside the
 * caller's window after every byte, the status line untouched, and
 * memory outside the window's video rows (and the BIOS data area the
 * cursor lives in) as it was.
 */
#include <cstring>
#include <vector>

#include "../sim/machine.h"
#include "../src/door/render.h"
#include "fuzz.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	sim::reset_bare();
	sim::Machine &pc = sim::pc;
	static std::vector<uint8_t> before;
	before = pc.mem;
	const size_t window_from = pc.video_base(), window_to = window_from + 23 * 160;
	for (size_t i = 0; i < size; i++) {
		render_putc(data[i]);
		if (pc.cursor_row > 22 || pc.cursor_col > 79)
			fuzz::fail("the cursor left the window");
	}
	if (pc.mem.size() != before.size())
		fuzz::fail("memory changed size");
	const size_t bda_from = 0x400, bda_to = 0x500;
	if (std::memcmp(pc.mem.data(), before.data(), bda_from) != 0 ||
	    std::memcmp(pc.mem.data() + bda_to, before.data() + bda_to, window_from - bda_to) != 0 ||
	    std::memcmp(pc.mem.data() + window_to, before.data() + window_to, pc.mem.size() - window_to) != 0)
		fuzz::fail("a write outside the window's video rows (the status line included)");
	return 0;
}
