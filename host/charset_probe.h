/*
 * charset_probe.h - the caller's charset found by itself, on the
 * native line, where the door's output can go out as UTF-8.
 *
 * The door asks the cursor's position (its ANSI probe, ESC [6n). When
 * the caller's terminal answers with a report, ESC [ row ; col R, the
 * line puts one character whose UTF-8 form is three bytes at that
 * place, asks the position again, and rubs the character out: a
 * terminal that moved one column decodes UTF-8; one that moved three
 * (or two) shows code page 437 as it is. The first report reaches the
 * door only once this is settled, so nothing the door sends after it
 * goes out in the wrong charset; the second never does. A terminal
 * that does not answer again within the first answer's round trip
 * times a margin keeps code page 437 (a late second answer is still
 * taken out of the caller's input). A terminal that never answered
 * the door's probe is sent nothing.
 *
 *   WATCH    the door's probe not yet sent
 *   FIRST    probe sent: the caller's bytes from an ESC on are held
 *            while they can still be a report, for as long as the
 *            door waits for its answer
 *   SECOND   asked again: held until the second report or the deadline
 *   LATE     settled by the deadline: a report still coming is dropped
 *   DONE     everything passes
 */
#ifndef HOST_CHARSET_PROBE_H
#define HOST_CHARSET_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "charset.h"

namespace host {

/* A cursor position report, byte by byte. */
class ReportParser {
public:
	enum Step { MORE, DONE, BROKEN };
	void reset() { state_ = 0, row_ = col_ = 0; }
	Step feed(uint8_t c);
	unsigned row() const { return row_; }
	unsigned col() const { return col_; }

private:
	int state_ = 0;		/* 0 ESC, 1 [, 2 row digits, 3 column digits */
	unsigned row_ = 0, col_ = 0;
};

/* What the probe hands on after a step. */
struct ProbeOut {
	std::string door;	/* caller's bytes the door gets now */
	std::string caller;	/* bytes for the terminal, as they are (no charset) */
	bool utf8 = false;	/* the terminal decodes UTF-8: speak it from now on */
};

class CharsetProbe {
public:
	/* Round trips the second answer may take, and the least wait. */
	static constexpr uint64_t MARGIN = 4, FLOOR_US = 50000;
	/* How long a late second answer is still looked for. */
	static constexpr uint64_t LATE_US = 3000000;
	/* The longest the door waits for the answer to its probe (at a
	 * rate below 2400): after it, nothing is held as a report. */
	static constexpr uint64_t FIRST_US = 6000000;

	/* `active`: no charset was given on the command line. */
	void reset(bool active);
	/* A byte of the door's, before any charset. */
	void door_sent(uint8_t b, uint64_t now_us);
	/* Bytes from the caller (telnet taken out). */
	void from_caller(const uint8_t *p, size_t n, uint64_t now_us, ProbeOut *out);
	/* Time passes: the deadline may have come. */
	void tick(uint64_t now_us, ProbeOut *out);
	/* The next moment tick() has something to do; 0: none. */
	uint64_t deadline() const;

private:
	enum State { WATCH, FIRST, SECOND, LATE, DONE };
	State state_ = DONE;
	size_t probe_seen_ = 0;		/* bytes of ESC [6n matched */
	uint64_t sent_us_ = 0;		/* the door's probe went out */
	uint64_t deadline_us_ = 0;
	ReportParser parser_;
	std::string held_;		/* for the door, once settled */
	size_t report_at_ = 0;		/* where in held_ the report being read starts */
	unsigned row_ = 0, col_ = 0;	/* where the character was put */
	unsigned first_col_ = 0;	/* the column of the door's report */

	void byte(uint8_t c, uint64_t now_us, ProbeOut *out);
	void ask_again(uint64_t now_us, ProbeOut *out);
	void settle(unsigned moved, ProbeOut *out);
	void release(ProbeOut *out);
};

}  // namespace host

#endif
