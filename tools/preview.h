/*
 * preview.h - the ANSI preview of minutecourier-sim: a file's bytes
 * through the door's renderer alone, on a bare simulated PC.
 */
#ifndef TOOLS_PREVIEW_H
#define TOOLS_PREVIEW_H

#include <string>

#include "../sim/scenario.h"

namespace preview {

/* The chunk the bytes reach the renderer in, as a door's output does. */
constexpr size_t CHUNK = 64;

/* The bytes through the renderer, from a blank screen in attribute 7
 * with the cursor at (1, 1): out is the screen dump and a line
 * "cursor ROW COL". */
sim::Result render_bytes(const std::string &bytes, bool attrs);

}  // namespace preview

#endif
