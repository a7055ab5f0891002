/*
 * input_scenario.h - a local logon on the simulated PC whose program,
 * after door_startup, is the test's own: it calls the door's input and
 * status operations and notes what they returned, while a script types
 * at the local keyboard on the virtual clock.
 */
#ifndef TESTS_INPUT_SCENARIO_H
#define TESTS_INPUT_SCENARIO_H

#include <functional>
#include <string>
#include <vector>

#include "../sim/machine.h"
#include "../sim/scenario.h"
#include "../src/door/door.h"
#include "../src/door/input.h"
#include "../src/door/output.h"
#include "../src/door/status.h"
#include "../src/door/str.h"
#include "../src/pc/sys.h"
#include "harness.h"

namespace door_test {

constexpr const char *NAME = "Bob Smith";
constexpr const char *TITLE = "Minutecourier 1.0";

/* What the test's program saw. */
struct Log {
	std::vector<std::string> lines;	/* door_gets results */
	std::vector<int> keys;		/* door_getch results */
	std::vector<std::string> rows;	/* screen rows the program noted */
	double exit_s = -1;		/* virtual second the exit handlers began */
	std::string exit_screen;	/* the screen then, before the door's own handler clears it */
};
inline Log seen;

inline void
note_exit()
{
	seen.exit_s = (double)sim::pc.now() / sim::US_PER_S;
	seen.exit_screen = sim::screen_dump(false);
}

/* Reads lines of up to 40 characters for ever, each after a "> ". */
inline void
echo_lines()
{
	for (;;) {
		char buf[41];

		door_printf("> ");
		door_gets(buf, sizeof buf);
		seen.lines.push_back(buf);
	}
}

/* door_getch for ever. */
inline void
read_keys()
{
	for (;;)
		seen.keys.push_back(door_getch());
}

/* Coloured text in rows 1-3, the cursor left in row 3: column 5 in
 * colour 11 on 2 for an ANSI caller, else after the text. */
inline void
paint_caller_screen()
{
	door_set_color(12, 1);
	door_printf("Hello");
	door_set_color(10, 0);
	door_printf(" World\nsecond line\n");
	door_set_color(15, 4);
	door_printf("third");
	door_goto_xy(5, 3);
	door_set_color(11, 2);
}

inline std::function<void()> program_body;

/* The test's program: the door brought up as the real one does it. */
inline int
program(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	str_copy(door_ctx.program_name, TITLE, sizeof door_ctx.program_name);
	sys_atexit(note_exit);
	program_body();
	return 0;
}

struct Call {
	/* Steps after the logon, which ends at 0.45 s. */
	std::string script;
	/* The program after door_startup; it may return. */
	std::function<void()> body = echo_lines;
	std::string clock = "2026-01-01 12:00:00";
	std::function<void()> setup;
	bool attrs = false;
	sim::Options machine;
};

/* The logon types the name with one key each 50 ms, the last at 0.45 s:
 * the call starts at the clock's whole second. */
inline sim::Result
run(const test::ScratchDir &dir, const Call &c)
{
	sim::Scenario sc;

	seen = Log();
	dir.write("DOOR.CFG", test::config());
	sc.machine = c.machine;
	sim::parse_clock(c.clock, &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.script = std::string("key ") + NAME + "\\r\n" + c.script;
	sc.args = { "door.cfg", "local" };
	sc.screen_at_end = true;
	sc.attrs = c.attrs;
	sc.setup = c.setup;
	program_body = c.body;
	return sim::run_entry(sc, program);
}

/* Row 1-25 of the screen now. */
inline std::string
row(int r)
{
	return sim::screen_row(r - 1);
}

/* 80 blanks with texts written from the given 1-based columns. */
inline std::string
layout(std::vector<std::pair<int, std::string>> texts)
{
	std::string s(80, ' ');

	for (auto &t : texts)
		for (size_t i = 0; i < t.second.size() && t.first - 1 + i < 80; i++)
			s[t.first - 1 + i] = t.second[i];
	return s;
}

/* Row 1-25 of a screen dump. */
inline std::string
dump_text(const std::string &dump, int r)
{
	size_t at = dump.find('\n') + 1;

	for (int i = 1; i < r; i++)
		at = dump.find('\n', at) + 1;
	return dump.substr(at, dump.find('\n', at) - at);
}

/* Row 1-25 of the screen as the call ended. */
inline std::string
exit_row(int r)
{
	return dump_text(seen.exit_screen, r);
}

inline bool
exit_screen_has(const std::string &text)
{
	return seen.exit_screen.find(text) != std::string::npos;
}

}  // namespace door_test

#endif
