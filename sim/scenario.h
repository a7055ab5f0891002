/*
 * scenario.h - the whole door on the simulated PC: a caller script
 * beside it on the virtual clock, the screens, the line bytes and the
 * exit status out.
 *
 * Script: one step a line, the word, one blank, TEXT to the end.
 *   key TEXT            sysop keys, one per 50 ms, holding while the
 *                       15-key buffer is full
 *   send TEXT           the caller's bytes at line speed
 *   expect-screen TEXT  a row shows TEXT (Unicode), within 60 s
 *   expect-line TEXT    the door sent TEXT since the last match
 *   expect-console TEXT the same for console output
 *   wait SECONDS        virtual time passes
 *   carrier off         the caller hangs up (DCD and DSR drop)
 *   cts off|on          the caller's modem holds or frees the flow
 *   dsr off|on          its data-set-ready line
 *   dcd off|on          its carrier line alone
 *   screen              dump the screen now
 * Escapes: \r \n \e \b \t \\ \xNN \{, and {F1}-{F12} {Home} {End}
 * {Up} {Down} {Left} {Right} {Alt-A}-{Alt-Z} {scan:NN}.
 * Blank lines and lines starting with # are passed over. The steps go
 * on while the exit handlers run (the exit screen still reaches the
 * caller); steps still left once the door has exited make the run fail
 * with 99, unless they are all wait steps.
 */
#ifndef SIM_SCENARIO_H
#define SIM_SCENARIO_H

#include <functional>
#include <string>
#include <vector>

#include "machine.h"

namespace sim {

struct Scenario {
	Options machine;
	std::string dir = ".";		/* current directory and drive C: */
	std::string script;		/* the script's text */
	std::string script_name = "script";
	std::vector<std::string> args;	/* CONFIG [ARG2] */
	bool screen_at_end = false;
	bool attrs = false;
	/* Called once the machine and the door are reset, before the door
	 * starts: a test replaces sys_table entries or maps drives here. */
	std::function<void()> setup;
	/* Called at each `screen` step, after the dump, with the door
	 * stopped where it stands: a test can look at the machine there. */
	std::function<void()> at_screen;
	/* Called at every dump of the screen (the `screen` steps and the
	 * final one), as it is taken: a tool can draw it. */
	std::function<void()> at_dump;
};

struct Result {
	int status = 0;
	std::string out;		/* console output and screen dumps, in order, UTF-8 */
	std::string console;		/* console output alone */
	std::string line_out;		/* every byte sent to the caller */
	std::string error;		/* why the run stopped with 2, 98 or 99 */
	std::vector<std::string> screens;	/* the dumps taken */
	std::vector<std::string> programs;	/* what sys_run started, with the cwd */
	Counters count;
	uint64_t elapsed_us = 0;	/* virtual time at the end */
};

Result run(const Scenario &s);
/* The same with another program entry in place of the door's. */
Result run_entry(const Scenario &s, int (*entry)(int argc, char **argv));

/* "YYYY-MM-DD HH:MM:SS" to seconds since 1970; false when malformed. */
bool parse_clock(const std::string &text, int64_t *out);

/* The machine and the door's modules at load-time state, nobody on the
 * line, a clock that moves only while the door idles: for driving one
 * module alone from a test or a tool. */
void reset_bare(const Options &o = Options());

}  // namespace sim

#endif
