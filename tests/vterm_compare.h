/*
 * vterm_compare.h - the local caller window against a real terminal
 * emulator (libvterm) fed the same bytes: any door output stream, the
 * renderer's own or a whole dialogue's.
 */
#ifndef TESTS_VTERM_COMPARE_H
#define TESTS_VTERM_COMPARE_H

#include <string>

namespace test {

struct VtermCompareOptions {
	bool cursor = true;	/* compare the cursors too */
	/* Compare the foreground of blank cells as well. Off, only what
	 * shows of a blank counts (its background and blink). */
	bool blank_fg = true;
	/* Take ESC [2J as BBS terminals do (clear and home, as ANSI.SYS),
	 * not as VT terminals (clear, the cursor stays): for the door's own
	 * screens, which clear that way. */
	bool clear_homes = false;
};

/* True when the tests were built with libvterm. */
bool vterm_available();

/* The door's output (code page 437) as a terminal on the line gets it,
 * for libvterm: glyphs as UTF-8, LF as CR LF, FF as clear and home,
 * DEL as BS, ESC [s and ESC [u as ESC 7 and ESC 8; other escape
 * sequences as they are. */
std::string vterm_stream(const std::string &door_bytes, bool clear_homes = false);

/* Feeds `door_bytes` to a 23 x 80 libvterm and compares every cell's
 * character and colour (as an IBM attribute) with rows 1-23 of the
 * simulated PC's screen, and the two cursors. "" when they agree,
 * else a report of the first differences. */
std::string vterm_compare(const std::string &door_bytes, const VtermCompareOptions &opt = VtermCompareOptions());

}  // namespace test

#endif
