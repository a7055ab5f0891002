/*
 * paint.h - the PC's text screen on a real terminal.
 *
 * The painter keeps a shadow of what the terminal shows and builds the
 * escape sequences that bring it to the video memory's 80x25 cells:
 * only cells that changed, in runs along a row, with an SGR only where
 * the attribute changes; code page 437 as UTF-8; the hardware cursor
 * last. The caller writes a frame with one write().
 *
 * Colour attributes: foreground 0-15 (8-15 as the bright colours),
 * background 0-7, bit 7 blink. Monochrome (mode 7) attributes: normal,
 * bright, underline, reverse and invisible.
 */
#ifndef HOST_PAINT_H
#define HOST_PAINT_H

#include <cstdint>
#include <string>

namespace host {

constexpr int ROWS = 25, COLS = 80;

struct Cursor {
	int row, col;		/* 0-based */
	bool visible;
};

/* The SGR that selects attribute `attr`, from any state. */
std::string sgr(uint8_t attr, bool mono);

class Painter {
public:
	Painter() { invalidate(); }
	/* The terminal shows something else now: the next frame repaints
	 * every cell. */
	void invalidate();
	/* The output that shows `cells` (char, attr pairs, 80x25) and the
	 * cursor; empty when the terminal already shows them. */
	std::string frame(const uint8_t *cells, bool mono, Cursor cursor);

private:
	uint8_t shadow_[ROWS * COLS * 2];
	bool valid_;		/* shadow_ is what the terminal shows */
	bool mono_;		/* the shadow's attributes are monochrome */
	int attr_;		/* the terminal's SGR as an attribute, -1 unknown */
	int row_, col_;		/* the terminal's cursor, -1 unknown */
	int cursor_shown_;	/* cursor visibility: 1, 0, -1 unknown */
};

}  // namespace host

#endif
