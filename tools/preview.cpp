/*
 * The ANSI preview: the door's renderer on a machine with nothing else
 * running, fed as the door's output path feeds it.
 */
#include "preview.h"

#include <algorithm>

#include "../sim/machine.h"
#include "../src/door/render.h"

namespace preview {

sim::Result
render_bytes(const std::string &bytes, bool attrs)
{
	sim::Result res;
	sim::Machine &pc = sim::pc;

	sim::reset_bare();
	for (size_t at = 0; at < bytes.size(); at += CHUNK)
		render_write(bytes.data() + at, (uint16_t)std::min(CHUNK, bytes.size() - at));
	pc.sync();
	res.out = sim::screen_dump(attrs);
	res.screens.push_back(res.out);
	res.out += "cursor " + std::to_string(pc.cursor_row + 1) + " " + std::to_string(pc.cursor_col + 1) + "\n";
	res.count = pc.count;
	res.elapsed_us = pc.now();
	return res;
}

}  // namespace preview
