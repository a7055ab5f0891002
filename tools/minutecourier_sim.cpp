/*
 * minutecourier-sim: the door on the simulated PC, from the command
 * line. A sysop previews the door; a report is reproduced.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "../sim/comports.h"
#include "../sim/scenario.h"
#include "../sim/systable.h"
#include "preview.h"
#include "vga_picture.h"

// Turns the command line into a scenario, runs the door in it on the simulated PC and passes on
// the screen output, the line bytes and the exit status. Options fill in the machine, the script
// and the dump settings, and what follows -- goes to the door as its arguments. With --render a
// file's bytes go through the renderer alone and no door runs. Pictures rest on hooks: a dump
// callback writes numbered PNGs, and two system table entries are replaced so that program runs
// and console output appear in them.
static const char usage[] =
	"usage: minutecourier-sim [--dir DIR] [--script FILE] [--screen] [--attrs]\n"
	"                         [--line-out FILE] [--video vga|cga|mono]\n"
	"                         [--multitasker none|desqview|windows|os2-20|os2-21]\n"
	"                         [--uart [--irq N] | --fossil] [--clock \"YYYY-MM-DD HH:MM:SS\"]\n"
	"                         [--png PREFIX] [--line-png FILE] [--font FILE]\n"
	"                         [--kill-at N] -- CONFIG [ARG2]\n"
	"       minutecourier-sim --render FILE (--screen [--attrs] | --png OUT.png)\n"
	"         (FILE's bytes through the local renderer alone: the screen and\n"
	"          the cursor it leaves)\n"
	"       minutecourier-sim --help\n"
	"  --png PREFIX     each screen dumped, the screen of each DOS shell and the\n"
	"                   final one, as PREFIX-N.png (the dumps printed as --screen)\n"
	"  --line-png FILE  the caller's screen at the end, drawn from his bytes\n"
	"  --font FILE      unifont .hex for the pictures (default the installed one)\n"
	"  --kill-at N      SIGKILL itself at the Nth point before, half-way through\n"
	"                   or after a file write, sync or remove (tests of a dead door)\n";

static const char script_help[] =
	"\n"
	"The script, one step a line (blank lines and lines starting with # skipped):\n"
	"  key TEXT             sysop keys, 50 ms apart; also a local logon's name\n"
	"  send TEXT            the caller's bytes, at line speed\n"
	"  expect-screen TEXT   a screen row shows TEXT, within 60 s\n"
	"  expect-line TEXT     the door sent TEXT to the caller since the last match\n"
	"  expect-console TEXT  the same for the console output\n"
	"  wait SECONDS         virtual time passes\n"
	"  carrier off          the caller hangs up (DCD and DSR drop)\n"
	"  cts off|on           the caller's modem holds or frees the flow (CTS)\n"
	"  dsr off|on           its data-set-ready line\n"
	"  dcd off|on           its carrier (DCD) line alone\n"
	"  screen               dump the screen now\n"
	"Escapes in TEXT: \\r \\n \\e \\b \\t \\\\ \\xNN \\{; keys: {F1}-{F12} {Home} {End} {Up}\n"
	"{Down} {Left} {Right} {PgUp} {PgDn} {Ins} {Del} {Alt-A}-{Alt-Z} {scan:NN}.\n"
	"Exit status: the door's; 99 when an expect fails or a step other than wait\n"
	"is left unrun when the door exits; 98 after 24 virtual hours; 2 for a usage\n"
	"or script error.\n";

/* A picture taken while the door runs a program (the sysop's shell). */
static std::function<void()> picture_at_run;

// The picture comes first, so it shows the screen as the door left it for the program. The call
// then goes to the default table: the active table's run entry is this function, and calling that
// would recurse.
static int
run_with_picture(const char *name)
{
	// An empty std::function throws when called; main fills this one before the scenario can
	// install the hook.
	picture_at_run();
	return sim::sys_table_default.run(name);
}

/* DOS puts console output on the screen through the BIOS teletype
 * (characters only, the attributes stay; a text-mode line end is CR
 * LF). The sim keeps it apart, so for the pictures it is drawn here,
 * as the sysop would see it around a DOS shell. */
static void
con_write_on_screen(const char *s, int n)
{
	sim::Machine &pc = sim::pc;

	// The default handler still gets the text, so console output is handled as it is without
	// pictures.
	sim::sys_table_default.con_write(s, n);
	for (int i = 0; i < n; i++) {
		uint8_t c = (uint8_t)s[i];
		if (c == 13) {
			pc.cursor_col = 0;
		} else if (c == 8) {
			if (pc.cursor_col)
				pc.cursor_col--;
		} else if (c == 7) {
			// BEL draws nothing and leaves the cursor where it is.
			continue;
		} else if (c != 10) {
			// A row is 80 cells of two bytes, so row 2, column 5 is at 2 * 160 + 5 * 2 = 330; its
			// attribute at 331 is not touched.
			pc.mem[pc.video_base() + pc.cursor_row * 160 + pc.cursor_col * 2] = c;
			if (++pc.cursor_col < 80)
				continue;
			// The character just written filled column 79, so the text goes on at the start of the
			// next row.
			pc.cursor_col = 0;
		}
		// CR only returns to column 0; moving down is left to the LF.
		if (c == 13)
			continue;
		pc.cursor_col = 0;
		if (pc.cursor_row < 24) {
			pc.cursor_row++;
		} else {	/* the whole screen scrolls, a blank line in attribute 7 */
			uint8_t *v = &pc.mem[pc.video_base()];
			// Rows 1-24 move onto rows 0-23. The two ranges overlap, which memmove allows and
			// memcpy does not. The cursor stays on row 24.
			std::memmove(v, v + 160, 24 * 160);
			for (int k = 0; k < 80; k++)
				v[24 * 160 + k * 2] = ' ', v[24 * 160 + k * 2 + 1] = 7;
		}
	}
	// The cells were written straight into memory, so the change has to be flagged here.
	pc.video_dirty = true;
}

// Returns 2, the usage error status, so that main can report and leave in one statement.
static int
bad(const std::string &why)
{
	std::fprintf(stderr, "minutecourier-sim: %s\n%s", why.c_str(), usage);
	return 2;
}

int
main(int argc, char **argv)
{
	sim::Scenario sc;
	std::string line_out;
	// A fixed default, so runs without --clock all start at the same virtual time.
	std::string clock = "2026-01-01 12:00:00";
	std::string render_file;
	bool render = false;
	// Static, so the setup lambda further down can read it without a capture. 0 means that --irq
	// was not given.
	static long irq = 0;
	std::string png, line_png, font_file = picture::DEFAULT_FONT;
	int i = 1;

	for (; i < argc; i++) {
		std::string a = argv[i];
		// Takes the next word and moves i onto it, so the loop does not see it as an option. The
		// word is taken as it stands, even with a leading dash; at the end of the list *v is left
		// alone.
		auto value = [&](std::string *v) {
			if (i + 1 >= argc)
				return false;
			*v = argv[++i];
			return true;
		};
		std::string v;
		// Steps past the -- itself, so i is at CONFIG when the loop ends.
		if (a == "--") {
			i++;
			break;
		} else if (a == "--help") {
			std::printf("%s%s", usage, script_help);
			return 0;
		} else if (a == "--screen") {
			sc.screen_at_end = true;
		} else if (a == "--fossil") {
			sc.machine.fossil = true;
		} else if (a == "--uart") {
			sc.machine.fossil = false;	/* the door drives the UART itself */
		} else if (a == "--irq") {
			/* the ports' IRQ jumper, for a door given a non-standard IRQ */
			char *end;
			// The value must be fetched before it is parsed, and the || order sees to that. *end
			// refuses trailing text: "5x" parses as 5 but stops at the x. An empty word parses as
			// 0 and fails the range.
			if (!value(&v) || (irq = std::strtol(v.c_str(), &end, 10)) < 1 || irq > 15 || *end)
				return bad("--irq wants an IRQ 1-15");
		} else if (a == "--attrs") {
			sc.attrs = true;
		} else if (a == "--dir") {
			if (!value(&sc.dir))
				return bad("--dir wants a directory");
		} else if (a == "--script") {
			if (!value(&v))
				return bad("--script wants a file");
			std::ifstream in(v, std::ios::binary);
			if (!in)
				return bad("cannot read script " + v);
			std::stringstream ss;
			ss << in.rdbuf();
			sc.script = ss.str();
			sc.script_name = v;
		} else if (a == "--render") {
			if (!value(&render_file))
				return bad("--render wants a file");
			render = true;
		} else if (a == "--png") {
			if (!value(&png))
				return bad("--png wants a file name prefix");
		} else if (a == "--line-png") {
			if (!value(&line_png))
				return bad("--line-png wants a file");
		} else if (a == "--font") {
			if (!value(&font_file))
				return bad("--font wants a unifont .hex file");
		} else if (a == "--line-out") {
			if (!value(&line_out))
				return bad("--line-out wants a file");
		} else if (a == "--video") {
			if (!value(&v))
				return bad("--video wants vga, cga or mono");
			if (v == "vga")
				sc.machine.video = sim::Video::VGA;
			else if (v == "cga")
				sc.machine.video = sim::Video::CGA;
			else if (v == "mono")
				sc.machine.video = sim::Video::MONO;
			else
				return bad("unknown video " + v);
		} else if (a == "--multitasker") {
			if (!value(&v))
				return bad("--multitasker wants a host");
			if (v == "none")
				sc.machine.host = sim::Host::NONE;
			else if (v == "desqview")
				sc.machine.host = sim::Host::DESQVIEW;
			else if (v == "windows")
				sc.machine.host = sim::Host::WINDOWS;
			else if (v == "os2-20")
				sc.machine.host = sim::Host::OS2_20;
			else if (v == "os2-21")
				sc.machine.host = sim::Host::OS2_21;
			else
				return bad("unknown multitasker " + v);
		} else if (a == "--kill-at") {
			// atol gives 0 for a word that does not start with a number, so such words are refused
			// too.
			if (!value(&v) || std::atol(v.c_str()) < 1)
				return bad("--kill-at wants a number from 1");
			sim::set_kill_point(std::atol(v.c_str()));
		} else if (a == "--clock") {
			if (!value(&clock))
				return bad("--clock wants \"YYYY-MM-DD HH:MM:SS\"");
		} else {
			return bad("unknown option " + a);
		}
	}
	// Without a -- the loop ran to argc, so nothing is added here and the run ends with "no CONFIG
	// given".
	for (; i < argc; i++)
		sc.args.push_back(argv[i]);
	picture::Font font;
	std::string why;
	// The font is read only when a picture is wanted, and before the door starts, so a bad font is
	// reported without a run.
	if ((!png.empty() || !line_png.empty()) && !picture::load_font(font_file, &font, &why)) {
		std::fprintf(stderr, "minutecourier-sim: %s\n", why.c_str());
		return 2;
	}
	if (render) {
		if (!sc.args.empty() || !sc.script.empty())
			return bad("--render takes no script and no CONFIG");
		if (!sc.screen_at_end && png.empty())
			return bad("--render wants --screen or --png");
		std::ifstream in(render_file, std::ios::binary);
		if (!in)
			return bad("cannot read " + render_file);
		std::stringstream ss;
		ss << in.rdbuf();
		sim::Result r = preview::render_bytes(ss.str(), sc.attrs);
		// render_bytes leaves its screen in the global machine, where screen_png reads it, so this
		// must come after it. Here the --png value is the whole file name, not a prefix.
		if (!png.empty() && !picture::screen_png(png, font, &why)) {
			std::fprintf(stderr, "minutecourier-sim: %s\n", why.c_str());
			return 1;
		}
		if (sc.screen_at_end)
			std::fwrite(r.out.data(), 1, r.out.size(), stdout);
		// Flushing here lets a failed write to stdout show in the exit status.
		return std::fflush(stdout) == 0 ? 0 : 1;
	}
	if (sc.args.empty())
		return bad("no CONFIG given");
	if (!sim::parse_clock(clock, &sc.machine.clock_start))
		return bad("bad clock " + clock);

	/* the pictures: every dump, the final screen included (so --png
	 * prints the screens as --screen does) */
	int pictures = 0;
	// Keeps the first failure: once it is set, no further picture is tried.
	std::string png_error;
	if (!png.empty()) {
		sc.screen_at_end = true;
		// Captures main's locals by reference, which holds because they outlive sim::run. With
		// --png shot the files are shot-1.png, shot-2.png and so on.
		sc.at_dump = [&] {
			std::string name = png + "-" + std::to_string(++pictures) + ".png";
			if (png_error.empty())
				picture::screen_png(name, font, &png_error);
		};
		// The same callback, so shell pictures and dumps share one numbering.
		picture_at_run = sc.at_dump;
		sc.setup = [] {
			sim::sys_table.run = run_with_picture;
			sim::sys_table.con_write = con_write_on_screen;
		};
	}
	if (irq) {
		// A copy, because sc.setup is about to be replaced by a lambda that calls the old one. It
		// is empty when --png was not given, hence the test inside.
		auto before = sc.setup;
		sc.setup = [before] {
			if (before)
				before();
			// All four ports get the same IRQ, whichever one the door uses.
			for (int port = 1; port <= 4; port++)
				sim::com_wire_irq(port, (int)irq);
		};
	}
	sim::Result r = sim::run(sc);
	std::fwrite(r.out.data(), 1, r.out.size(), stdout);
	std::fflush(stdout);
	if (!line_png.empty()) {
		// This draws over the door's screen in the same global machine, so it has to wait until
		// the run has made its dumps and pictures. The returned dump is not needed, only the
		// screen left behind.
		preview::render_bytes(r.line_out, false);
		if (png_error.empty())
			picture::screen_png(line_png, font, &png_error);
	}
	if (!png_error.empty()) {
		std::fprintf(stderr, "minutecourier-sim: %s\n", png_error.c_str());
		// A picture failure turns a status of 0 into 1, but never hides a nonzero status from the
		// run.
		if (r.status == 0)
			r.status = 1;
	}
	if (!line_out.empty()) {
		std::ofstream out(line_out, std::ios::binary);
		out.write(r.line_out.data(), (std::streamsize)r.line_out.size());
		if (!out)
			std::fprintf(stderr, "minutecourier-sim: cannot write %s\n", line_out.c_str());
	}
	if (!r.error.empty())
		std::fprintf(stderr, "minutecourier-sim: %s\n", r.error.c_str());
	return r.status;
}
