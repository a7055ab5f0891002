/*
 * Drop files, read as the door's callers meet them: each case writes
 * the files a BBS writes, starts the door on the sim and looks at
 * door_ctx afterwards (the record outlives the run).
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../sim/oscalls.h"
#include "../src/door/door.h"
#include "../src/door/drop.h"
#include "../sim/fossil.h"
#include "harness.h"

namespace {

/* The fields the readers fill, with the values a reader leaves alone. */
struct Fields {
	// The strings start empty, so a base that sets no location or phone, such as door32_base, also
	// demands that the reader left them blank.
	std::string name, alias, location, phone;
	// These defaults are expectations too: dorinfo_base and chain_base never set node, so their
	// rows pass only if the node is still 1 after the drop file is read.
	int security = 0, node = 1, time = 60, ansi = 1, ec = 0, com = 0;
	long baud = 0;
	// Only door32_base overrides this. It has to stay distinct from a handle that was read,
	// because the DOOR32.SYS rows expect plain 0 and -1 as values taken from the file.
	long handle = DOOR_NO_HANDLE;
};

// Flattening the record lets one EXPECT_EQ compare all the fields and print both sides in full on
// a mismatch. The brackets make blanks visible, such as the one kept at the end of "JOHN ". A new
// field has to be added here and in from_door, or a wrong value in it goes unnoticed.
std::string
show(const Fields &f)
{
	std::ostringstream o;
	o << "name=[" << f.name << "] alias=[" << f.alias << "] location=[" << f.location << "] phone=[" << f.phone
	  << "] security=" << f.security << " node=" << f.node << " time=" << f.time << " ansi=" << f.ansi
	  << " ec=" << f.ec << " com=" << f.com << " baud=" << f.baud << " handle=" << f.handle;
	return o.str();
}

// Takes a snapshot of the global door_ctx. The strings are copied, so the result stays valid when
// a later run overwrites the record, but it must be taken before that run starts.
Fields
from_door()
{
	const DoorContext &d = door_ctx;
	Fields f;
	f.name = d.user_name;
	f.alias = d.user_alias;
	f.location = d.user_location;
	f.phone = d.user_phone;
	f.security = d.security_level;
	f.node = d.node_number;
	f.time = d.time_limit;
	f.ansi = d.ansi_enabled;
	f.ec = d.error_correcting;
	f.com = d.com_port;
	f.baud = d.baud_rate;
	f.handle = d.comm_handle;
	return f;
}

using Lines = std::vector<std::string>;

/* Lines as DOS software writes them: each ended by CR LF. */
std::string
crlf(const Lines &lines, const std::string &eol = "\r\n")
{
	// The last line gets its end as well. A row that wants it missing cuts two characters off the
	// result, which fits only the default CR LF.
	std::string s;
	for (const std::string &l : lines)
		s += l + eol;
	return s;
}

/* The lines with line n (1-based) replaced. */
Lines
with(Lines lines, std::vector<std::pair<int, std::string>> changes)
{
	// Line numbers count from 1 as in the format descriptions, so { 19, "none" } replaces
	// lines[18], the "133" of doorsys52. at() throws on a number past the end, and since lines
	// came by value the shared constant is untouched.
	for (auto &c : changes)
		lines.at((size_t)c.first - 1) = c.second;
	return lines;
}

// Cuts a sample down to its first n lines, to probe how short a file may be. n must not exceed the
// number of lines, as nothing checks it before the iterator is formed.
Lines
first(const Lines &lines, size_t n)
{
	return Lines(lines.begin(), lines.begin() + (long)n);
}

// One case of a format's table. The two defaulted members come last so that most rows can leave
// them out, but they are filled by position: a row that gives file_name must spell out locked
// first, as the "lower-case file name" row does with "0".
struct Row {
	const char *title;
	std::string bytes;			/* the drop file */
	// A null function means the base expectation holds unchanged; otherwise it edits a private
	// copy of the base.
	std::function<void(Fields &)> change;	/* from the format's base expectation */
	std::string locked = "0";		/* configuration line 5 */
	std::string file_name = "";		/* as the BBS names it, when not the usual */
};

/* Starts the door on the drop file and hands back what it read. */
struct Outcome {
	// status, console and error tell how the run ended; a start-up that fails shows there and not
	// in the fields.
	sim::Result result;
	Fields fields;
};

// Builds a scratch drive with DOOR.CFG in its root and the drop files in BBS, runs door_startup
// alone on the sim, and copies door_ctx before anything else can start. The later parameters serve
// special cases: keys for the sim, a hook run as part of the scenario's setup, and a FOSSIL
// driver.
Outcome
start_door(const std::string &keyword, const std::vector<std::pair<std::string, std::string>> &files,
	   const std::string &locked = "0", const std::string &script = "key q\n",
	   std::function<void()> setup = nullptr, bool fossil = false)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config(keyword, "C:\\BBS", locked));
	// The directory matches the C:\BBS named in the configuration above. A name with a slash makes
	// a directory: "DOOR.SYS/x" leaves DOOR.SYS itself as a directory, which the Failures test
	// uses for a file that exists but cannot be opened.
	for (auto &f : files)
		dir.write("BBS/" + f.first, f.second);
	Outcome o;
	/* start-up alone: the dialogue would set ansi_enabled from its probe */
	sim::Scenario sc;
	// A fixed clock keeps the runs independent of the host's date and time.
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.script = script;
	sc.args = { "door.cfg" };
	sc.screen_at_end = true;
	sc.machine.fossil = fossil;
	// Both settings are captured by value, and one hook serves two purposes: the driver's ports
	// first, then the caller's own setup, which is null for most callers. Nine ports are enough
	// for the highest port in the tables, COM9.
	sc.setup = [setup, fossil] {
		if (fossil)
			sim::fossil_set_ports(9);
		if (setup)
			setup();
	};
	// The entry returns 0 whenever door_startup comes back, so a status of 1 in a result means
	// that start-up ended the run itself.
	o.result = sim::run_entry(sc, [](int argc, char **argv) {
		door_startup((int16_t)argc, argv);
		return 0;
	});
	o.fields = from_door();
	return o;
}

// Runs one format's rows, each on a newly written directory and a new start of the door. file_name
// is the format's usual upper-case name; it is both the default for the file written and the name
// the door must report.
void
run_table(const char *keyword, const char *file_name, const Fields &base, const std::vector<Row> &rows)
{
	for (const Row &row : rows) {
		SCOPED_TRACE(row.title);
		Outcome o = start_door(keyword, { { row.file_name.empty() ? file_name : row.file_name, row.bytes } },
				       row.locked);
		// A fresh copy for each row, so one row's change cannot leak into the next.
		Fields want = base;
		if (row.change)
			row.change(want);
		EXPECT_EQ(o.result.error, "");
		// The start-up errors print to the console, so an empty one shows that the file was taken
		// without complaint.
		EXPECT_EQ(o.result.console, "");
		EXPECT_EQ(o.result.status, 0);
		EXPECT_EQ(show(o.fields), show(want));
		// The drop file must be closed again and its handle marked as such, also when the reader
		// stopped before the end of the file.
		EXPECT_EQ(door_ctx.input_file, -1);
		// The expected name uses file_name even when the row wrote another spelling: a file made
		// as door.sys is still reported as C:\BBS\DOOR.SYS.
		EXPECT_EQ(std::string(door_ctx.input_file_name), std::string("C:\\BBS\\") + file_name);
	}
}

/* ---- DOOR.SYS ---- */

const Lines doorsys52 = {
	"COM2:", "19200", "8", "3", "N", "Y", "Y", "Y", "Y", "Rick Greer", "Lewisville, Tx.", "214 221-7814",
	"214 221-7814", "PASSWORD", "110", "1021", "07-03-88", "7940", "133", "GR", "23", "Y", "1,2,3,4,5,6,7",
	"7", "01-01-99", "1", "Y", "0", "0", "0", "999999",
	/* the 52-line extension */
	"10-16-88", "C:\\GAP\\MAIN", "C:\\GAP\\GEN", "Michael", "Stud", "00:05", "Y", "N", "Y", "14", "10",
	"07-07-90", "14:32", "07:30", "6", "3", "23456", "76543", "A File Sucker", "10", "10283",
};

Fields
doorsys_base()
{
	Fields f;
	f.com = 2;
	f.baud = 19200;
	f.node = 3;
	f.name = "Rick Greer";
	f.location = "Lewisville, Tx.";
	f.phone = "214 221-7814";
	f.security = 110;
	f.time = 133;
	f.ansi = 1;
	f.alias = "Stud";
	return f;
}

TEST(DropDoorSys, Fields)
{
	// Longer than the 255 characters a single line read takes, so the rest is left over and read
	// as a line of its own.
	std::string long_phone(300, 'P');
	run_table("GAP", "DOOR.SYS", doorsys_base(), {
		{ "52 lines", crlf(doorsys52), nullptr },
		{ "31 lines: the alias is the name", crlf(first(doorsys52, 31)), [](Fields &f) { f.alias = "Rick Greer"; } },
		{ "20 lines", crlf(first(doorsys52, 20)), [](Fields &f) { f.alias = "Rick Greer"; } },
		{ "20 lines, the last without its line end", crlf(first(doorsys52, 20)).substr(0, crlf(first(doorsys52, 20)).size() - 2),
		  [](Fields &f) { f.alias = "Rick Greer"; } },
		{ "36 lines", crlf(first(doorsys52, 36)), nullptr },
		{ "35 lines", crlf(first(doorsys52, 35)), [](Fields &f) { f.alias = "Rick Greer"; } },
		{ "LF line ends", crlf(doorsys52, "\n"), nullptr },
		{ "^Z after line 20 ends the text", crlf(first(doorsys52, 20)) + "\x1A" + crlf(first(doorsys52, 52)),
		  [](Fields &f) { f.alias = "Rick Greer"; } },
		{ "lower-case file name", crlf(doorsys52), nullptr, "0", "door.sys" },
		{ "COM0: is local whatever the rate", crlf(with(doorsys52, { { 1, "COM0:" } })),
		  [](Fields &f) { f.com = 0; f.baud = 0; } },
		{ "COM1 without colon", crlf(with(doorsys52, { { 1, "COM1" }, { 2, "2400" } })),
		  [](Fields &f) { f.com = 1; f.baud = 2400; } },
		{ "short port line", crlf(with(doorsys52, { { 1, "COM" } })), [](Fields &f) { f.com = 0; f.baud = 0; } },
		{ "gr is no graphics", crlf(with(doorsys52, { { 20, "gr" } })), [](Fields &f) { f.ansi = 0; } },
		{ "GR and a blank is no graphics", crlf(with(doorsys52, { { 20, "GR " } })), [](Fields &f) { f.ansi = 0; } },
		{ "NG", crlf(with(doorsys52, { { 20, "NG" } })), [](Fields &f) { f.ansi = 0; } },
		{ "minutes none", crlf(with(doorsys52, { { 19, "none" } })), [](Fields &f) { f.time = 0; } },
		{ "minutes 43200 clamp", crlf(with(doorsys52, { { 19, "43200" } })), [](Fields &f) { f.time = 32767; } },
		{ "minutes 65596 no wrap", crlf(with(doorsys52, { { 19, "65596" } })), [](Fields &f) { f.time = 32767; } },
		{ "negative minutes", crlf(with(doorsys52, { { 19, "-5" } })), [](Fields &f) { f.time = 0; } },
		{ "blank name", crlf(with(doorsys52, { { 10, "" } })), [](Fields &f) { f.name = ""; } },
		{ "name cut to 80", crlf(with(doorsys52, { { 10, std::string(100, 'N') } })),
		  [](Fields &f) { f.name = std::string(80, 'N'); } },
		{ "a node of 70000 keeps 16 bits", crlf(with(doorsys52, { { 4, "70000" } })),
		  [](Fields &f) { f.node = 70000 - 65536; } },
		{ "empty alias line", crlf(with(doorsys52, { { 36, "" } })), [](Fields &f) { f.alias = ""; } },
		/* 255 characters, then 45 more as line 13: every later line moves down */
		{ "a 300-character line counts twice", crlf(with(doorsys52, { { 12, long_phone } })),
		  [](Fields &f) {
			  f.phone = std::string(80, 'P');
			  f.security = 0;	/* "PASSWORD" */
			  f.time = 7940;	/* the seconds line */
			  f.ansi = 0;		/* "133" */
			  f.alias = "Michael";
		  } },
	});
}

/* ---- DOOR32.SYS ---- */

const Lines door32_11 = {
	"2", "5", "57600", "Mystic 1.12 A47", "17", "John Doe", "Johnny", "30", "45", "1", "3",
};

Fields
door32_base()
{
	Fields f;
	// The file names no COM port, only a kind of connection, so a remote call is expected on port
	// 1 and kind 0 on port 0.
	f.com = 1;
	f.baud = 57600;
	f.handle = 5;
	f.name = "John Doe";
	f.alias = "Johnny";
	f.security = 30;
	f.time = 45;
	f.ansi = 1;
	f.node = 3;
	return f;
}

// Unlike the other formats this one carries a handle, which is kept as read even for a local
// logon: the "local" row clears port and rate but still expects handle 5. Text that is no number
// reads as 0, so "telnet" as the kind is local and "fd5" becomes handle 0.
TEST(DropDoor32, Fields)
{
	run_table("DOOR32", "DOOR32.SYS", door32_base(), {
		{ "telnet", crlf(door32_11), nullptr },
		{ "extra lines", crlf(door32_11) + "more\r\n", nullptr },
		{ "LF line ends", crlf(door32_11, "\n"), nullptr },
		{ "serial", crlf(with(door32_11, { { 1, "1" }, { 2, "0" }, { 3, "19200" } })),
		  [](Fields &f) { f.handle = 0; f.baud = 19200; } },
		{ "local", crlf(with(door32_11, { { 1, "0" } })), [](Fields &f) { f.com = 0; f.baud = 0; } },
		{ "a kind newer than telnet is remote too", crlf(with(door32_11, { { 1, "3" } })), nullptr },
		{ "rate 0 is still remote", crlf(with(door32_11, { { 3, "0" } })), [](Fields &f) { f.baud = 38400; } },
		{ "rate 0 takes the locked rate", crlf(with(door32_11, { { 3, "0" } })), [](Fields &f) { f.baud = 115200; },
		  "115200" },
		{ "handle 1", crlf(with(door32_11, { { 2, "1" } })), [](Fields &f) { f.handle = 1; } },
		{ "handle that no descriptor is", crlf(with(door32_11, { { 2, "-1" } })), [](Fields &f) { f.handle = -1; } },
		{ "a bad comm type is local", crlf(with(door32_11, { { 1, "telnet" } })),
		  [](Fields &f) { f.com = 0; f.baud = 0; } },
		{ "a bad handle is 0", crlf(with(door32_11, { { 2, "fd5" } })), [](Fields &f) { f.handle = 0; } },
		{ "emulation 0 is plain", crlf(with(door32_11, { { 10, "0" } })), [](Fields &f) { f.ansi = 0; } },
		{ "emulation 2 and up is ANSI", crlf(with(door32_11, { { 10, "4" } })), nullptr },
		{ "minutes 43200 clamp", crlf(with(door32_11, { { 9, "43200" } })), [](Fields &f) { f.time = 32767; } },
		{ "empty alias", crlf(with(door32_11, { { 7, "" } })), [](Fields &f) { f.alias = ""; } },
		{ "name cut to 80", crlf(with(door32_11, { { 6, std::string(100, 'N') } })),
		  [](Fields &f) { f.name = std::string(80, 'N'); } },
	});
}

/* ---- DORINFO1.DEF ---- */

const Lines dorinfo13 = {
	"THE TEST BBS", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE", "SPRINGFIELD, IL", "1", "30", "45",
	"-1",
};

Fields
dorinfo_base()
{
	Fields f;
	f.com = 1;
	f.baud = 2400;
	f.name = "JOHN DOE";
	f.alias = "JOHN DOE";
	f.location = "SPRINGFIELD, IL";
	f.ansi = 1;
	f.security = 30;
	f.time = 45;
	return f;
}

// The joined name keeps its blank when the last name is empty, giving "JOHN ". The cut to 80 comes
// after joining: 79 letters, the blank and "LAST" make 84 characters, of which the 79 and the
// blank remain.
TEST(DropDorinfo, Fields)
{
	// COM0 clears only the port here and the 2400 stays, where DOOR.SYS sets the rate to 0 as
	// well. The rate is the number in front of " BAUD"; what follows on that line is ignored.
	run_table("RBBS", "DORINFO1.DEF", dorinfo_base(), {
		{ "13 lines", crlf(dorinfo13), nullptr },
		{ "12 lines", crlf(first(dorinfo13, 12)), nullptr },
		{ "lower-case name", crlf(dorinfo13), nullptr, "0", "dorinfo1.def" },
		{ "COM0 keeps the rate", crlf(with(dorinfo13, { { 4, "COM0" } })), [](Fields &f) { f.com = 0; } },
		{ "38400 BAUD", crlf(with(dorinfo13, { { 4, "COM2" }, { 5, "38400 BAUD,N,8,1" } })),
		  [](Fields &f) { f.com = 2; f.baud = 38400; } },
		{ "empty last name", crlf(with(dorinfo13, { { 8, "" } })),
		  [](Fields &f) { f.name = f.alias = "JOHN "; } },
		{ "graphics 2 (Avatar) is no ANSI", crlf(with(dorinfo13, { { 10, "2" } })), [](Fields &f) { f.ansi = 0; } },
		{ "graphics 0", crlf(with(dorinfo13, { { 10, "0" } })), [](Fields &f) { f.ansi = 0; } },
		{ "long names cut to 80", crlf(with(dorinfo13, { { 7, std::string(79, 'F') }, { 8, "LAST" } })),
		  [](Fields &f) { f.name = f.alias = std::string(79, 'F') + " "; } },
		{ "minutes 40000", crlf(with(dorinfo13, { { 12, "40000" } })), [](Fields &f) { f.time = 32767; } },
	});
}

/* ---- CALLINFO.BBS ---- */

const Lines callinfo36 = {
	"JOHN DOE", "3", "SPRINGFIELD, IL", "50", "58", "COLOR", "SECRET", "12", "2", "14:02", "50400", "0", "0", "0",
	"0", "30", "217-555-1234", "12-31-26", "0", "0", "0", "0", "0", "0", "0", "0", "1", "09:00", "COM2", "0",
	"0", "14:02", "MNP/ARQ Connection", "0", "4", "1",
};

Fields
callinfo_base()
{
	Fields f;
	f.name = f.alias = "JOHN DOE";
	f.baud = 9600;
	f.location = "SPRINGFIELD, IL";
	f.security = 50;
	f.time = 58;
	f.ansi = 1;
	f.phone = "217-555-1234";
	f.com = 2;
	f.ec = 1;
	f.node = 4;
	return f;
}

TEST(DropCallinfo, Fields)
{
	std::vector<Row> rows = {
		{ "36 lines", crlf(callinfo36), nullptr },
		{ "35 lines", crlf(first(callinfo36, 35)), nullptr },
		{ "MONO", crlf(with(callinfo36, { { 6, "MONO" } })), [](Fields &f) { f.ansi = 0; } },
		{ "Normal Connection leaves the flag", crlf(with(callinfo36, { { 33, "Normal Connection" } })),
		  [](Fields &f) { f.ec = 0; } },
		{ "code 7 at the locked rate", crlf(with(callinfo36, { { 2, "7" } })), [](Fields &f) { f.baud = 57600; },
		  "57600" },
		{ "minutes 50000", crlf(with(callinfo36, { { 5, "50000" } })), [](Fields &f) { f.time = 32767; } },
	};
	// Codes outside the known ones give rate 0. "x" reads as number 0 and therefore behaves like
	// code 0, 2400. Code 7 is 38400 only because these rows have no locked rate; the row above
	// with 57600 locked expects that instead.
	const std::pair<const char *, long> codes[] = {
		{ "0", 2400 }, { "1", 300 }, { "2", 1200 }, { "3", 9600 }, { "4", 19200 }, { "5", 0 },
		{ "6", 38400 }, { "7", 38400 }, { "8", 0 }, { "-1", 0 }, { "x", 2400 },
	};
	for (auto &c : codes) {
		// Copied so that the closure holds the value itself; the rows run only after this loop has
		// finished.
		long baud = c.second;
		rows.push_back({ c.first, crlf(with(callinfo36, { { 2, c.first } })), [baud](Fields &f) { f.baud = baud; } });
	}
	run_table("WC", "CALLINFO.BBS", callinfo_base(), rows);
}

/* ---- SFDOORS.DAT ---- */

const Lines sfdoors27 = {
	"17", "JOHN DOE", "SECRET", "JOHN", "14400", "1", "87", "50400", "C:\\SF\\", "TRUE", "20", "3", "9", "90",
	"50400", "3", "0", "0", "0", "FALSE", "TRUE", "FALSE", "0", "2", "0", "0", "0",
};

Fields
sfdoors_base()
{
	Fields f;
	f.name = f.alias = "JOHN DOE";
	f.baud = 14400;
	f.com = 1;
	f.time = 87;
	f.ansi = 1;
	f.security = 20;
	f.ec = 1;
	f.node = 2;
	return f;
}

TEST(DropSfdoors, Fields)
{
	run_table("SF", "SFDOORS.DAT", sfdoors_base(), {
		{ "27 lines", crlf(sfdoors27), nullptr },
		{ "24 lines", crlf(first(sfdoors27, 24)), nullptr },
		{ "FALSE", crlf(with(sfdoors27, { { 10, "FALSE" }, { 21, "FALSE" } })),
		  [](Fields &f) { f.ansi = 0; f.ec = 0; } },
		{ "true is no keyword", crlf(with(sfdoors27, { { 10, "true" }, { 21, "true" } })),
		  [](Fields &f) { f.ansi = 0; f.ec = 0; } },
		{ "local", crlf(with(sfdoors27, { { 5, "0" }, { 6, "0" } })), [](Fields &f) { f.baud = 0; f.com = 0; } },
	});
}

/* ---- CHAIN.TXT ---- */

const Lines chain31 = {
	"1", "THE DUDE", "JOHN DOE", "", "33", "M", "0.00", "12/31/26", "80", "25", "100", "0", "0", "1", "1",
	"2400.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "", "19200", "2", "The Test BBS", "Sam Sysop",
	"50400", "120", "0", "0", "0", "0", "8N1", "38400",
};

Fields
chain_base()
{
	Fields f;
	f.alias = "THE DUDE";
	f.name = "JOHN DOE";
	f.security = 100;
	f.ansi = 1;
	// The file gives the time left in seconds with decimals: 2400.000 / 60 is 40.
	f.time = 40;
	f.baud = 19200;
	f.com = 2;
	return f;
}

TEST(DropChain, Fields)
{
	// Seconds are divided, rounding down, before the result is clamped. 40000 seconds are more
	// than 16 bits hold signed, yet must give 666 minutes, and 3599 give 59. Only 99999999, about
	// 1.67 million minutes, reaches the limit of 32767.
	run_table("WWIV", "CHAIN.TXT", chain_base(), {
		{ "31 lines", crlf(chain31), nullptr },
		{ "21 lines", crlf(first(chain31, 21)), nullptr },
		{ "3599 seconds", crlf(with(chain31, { { 16, "3599" } })), [](Fields &f) { f.time = 59; } },
		{ "12 hours", crlf(with(chain31, { { 16, "43200.000" } })), [](Fields &f) { f.time = 720; } },
		{ "40000 seconds", crlf(with(chain31, { { 16, "40000" } })), [](Fields &f) { f.time = 666; } },
		{ "huge", crlf(with(chain31, { { 16, "99999999" } })), [](Fields &f) { f.time = 32767; } },
		{ "negative", crlf(with(chain31, { { 16, "-120" } })), [](Fields &f) { f.time = 0; } },
		{ "no ANSI", crlf(with(chain31, { { 14, "0" } })), [](Fields &f) { f.ansi = 0; } },
		{ "local", crlf(with(chain31, { { 20, "0" }, { 21, "0" } })), [](Fields &f) { f.baud = 0; f.com = 0; } },
		{ "blank names", crlf(with(chain31, { { 2, "" }, { 3, "" } })), [](Fields &f) { f.alias = f.name = ""; } },
	});
}

/* ---- TRIBBS.SYS ---- */

const Lines tribbs20 = {
	"12", "JOHN DOE", "SECRET", "25", "N", "Y", "75", "217-555-1234", "SPRINGFIELD, IL", "01/01/80", "3", "4",
	"28800", "57600", "Y", "Y", "The Test BBS", "Sam Sysop", "THE DUDE", "N",
};

Fields
tribbs_base()
{
	Fields f;
	f.name = "JOHN DOE";
	f.security = 25;
	f.ansi = 1;
	f.time = 75;
	f.phone = "217-555-1234";
	f.node = 3;
	f.com = 4;
	f.baud = 28800;
	f.ec = 1;
	f.alias = "THE DUDE";
	return f;
}

TEST(DropTribbs, Fields)
{
	run_table("TRIBBS", "TRIBBS.SYS", tribbs_base(), {
		{ "20 lines", crlf(tribbs20), nullptr },
		{ "19 lines", crlf(first(tribbs20, 19)), nullptr },
		{ "lower-case y", crlf(with(tribbs20, { { 6, "y" }, { 16, "y" } })), [](Fields &f) { f.ansi = 0; f.ec = 0; } },
		{ "N", crlf(with(tribbs20, { { 6, "N" }, { 16, "N" } })), [](Fields &f) { f.ansi = 0; f.ec = 0; } },
		{ "minutes 32768", crlf(with(tribbs20, { { 7, "32768" } })), [](Fields &f) { f.time = 32767; } },
	});
}

/* ---- PCBOARD.SYS and USERS ---- */

/* One PCBOARD.SYS record as PCBoard writes it. */
struct Pcb {
	// The record is fixed-width binary of 128 bytes, not lines. The setters overwrite in place, so
	// the length stays 128 as long as a field ends inside the record.
	std::string b = std::string(128, ' ');

	// Starts from a valid remote caller; the rows then override single fields. Offsets count from
	// 0. The text fields are blank-padded, and the two numbers written by put16 are binary.
	Pcb()
	{
		// Thirteen characters, of which the Y at offset 11 is the graphics flag that the
		// "graphics" rows overwrite.
		put(0, "-1 0-1 0 -1Y ");
		// Two rates stand side by side, five characters each: the DTE rate here and the connection
		// rate at 18. The second may hold a word instead, and then the first supplies the rate.
		put(13, "38400");
		put(18, "9600 ");
		// The number of the caller's record in USERS, counted from 1.
		put16(23, 1);
		put(25, "JOHN           ");
		put(84, pad("JOHN DOE", 25));
		put16(109, 45);
		b[111] = 2;
		b[125] = '1';
	}
	// Fills with blanks up to n and also cuts what is longer, so the result fits its field
	// exactly.
	static std::string pad(std::string s, size_t n) { s.resize(n, ' '); return s; }
	Pcb &put(size_t at, const std::string &s) { b.replace(at, s.size(), s); return *this; }
	// Low byte first: 40000 is 9C40h and is stored as 40h, 9Ch. Read as a signed word it would be
	// negative, which the "minutes 40000" row guards against.
	Pcb &put16(size_t at, unsigned v) { b[at] = (char)(v & 0xFF); b[at + 1] = (char)(v >> 8); return *this; }
	Pcb &byte(size_t at, int v) { b[at] = (char)v; return *this; }
};

/* A USERS record: city, phone, security level. */
std::string
users_record(const std::string &city, const std::string &phone, int security)
{
	// Records are 400 bytes each, and the reader finds the n-th at (n - 1) * 400, so the length
	// here has to stay exact.
	std::string r(400, ' ');
	r.replace(0, 25, Pcb::pad("JOHN DOE", 25));
	r.replace(25, 24, Pcb::pad(city, 24));
	r.replace(61, 13, Pcb::pad(phone, 13));
	// A single binary byte, so levels up to 255 fit; it is not text as in the other formats.
	r[107] = (char)security;
	return r;
}

// Three records with different cities, phones and levels, so the fields show which record was
// read. They start at 0, 400 and 800.
const std::string users3 = users_record("FIRST CITY", "111-1111", 10) + users_record("SECOND CITY", "222-2222", 20) +
			   users_record("THIRD CITY", "333-3333", 30);

// A case for the pair of files. It is separate from Row because USERS may be absent, may have
// neighbours, and decides which file name the door reports at the end.
struct PcbRow {
	const char *title;
	std::string pcb;
	std::string users;		/* empty: no USERS file */
	std::function<void(Fields &)> change;
	std::string locked = "0";
	// If this list starts with anything but USERS.SYS, it has to bring the PCBOARD.SYS record
	// itself, since the loop below then leaves the pcb member unused.
	std::vector<std::pair<std::string, std::string>> more = {};	/* other files beside */
	bool fossil = false;		/* a FOSSIL driver, which COM5 and up need */
};

TEST(DropPcboard, Fields)
{
	Fields base;
	base.ansi = 1;
	base.baud = 9600;
	base.name = base.alias = "JOHN DOE";
	base.time = 45;
	base.node = 2;
	base.com = 1;
	base.location = "FIRST CITY";
	base.phone = "111-1111";
	base.security = 10;
	// Without USERS the three fields that only it supplies fall back to the defaults, while the
	// name still comes from PCBOARD.SYS.
	auto no_users = [](Fields &f) { f.location = ""; f.phone = ""; f.security = 0; };
	// A record number that does not lead to a whole record falls back to the first: 0, 4 and 65535
	// with three records, and 2 in a file of 700 bytes, where the second record would need 800. A
	// word in the rate field means a remote call unless it is "Local" in either case or the port
	// is 0. The NUL row splits its literal because "\040" would be a single octal escape, and
	// expects the digits on both sides joined to 1440.
	const std::vector<PcbRow> rows = {
		{ "with USERS", Pcb().b, users3, nullptr },
		{ "without USERS", Pcb().b, "", no_users },
		{ "USERS.SYS is not USERS", Pcb().b, "", no_users, "0", { { "USERS.SYS", users3 } } },
		{ "the caller's own record", Pcb().put16(23, 2).b, users3,
		  [](Fields &f) { f.location = "SECOND CITY"; f.phone = "222-2222"; f.security = 20; } },
		{ "the last record", Pcb().put16(23, 3).b, users3,
		  [](Fields &f) { f.location = "THIRD CITY"; f.phone = "333-3333"; f.security = 30; } },
		{ "a record beyond the file: the first", Pcb().put16(23, 4).b, users3, nullptr },
		{ "record 0: the first", Pcb().put16(23, 0).b, users3, nullptr },
		{ "record 65535: the first", Pcb().put16(23, 65535).b, users3, nullptr },
		{ "a partial record: the first", Pcb().put16(23, 2).b, users3.substr(0, 700), nullptr },
		{ "Local", Pcb().put(18, "Local").byte(125, '0').b, users3, [](Fields &f) { f.baud = 0; f.com = 0; } },
		{ "LOCAL on a port", Pcb().put(18, "LOCAL").b, users3, [](Fields &f) { f.baud = 0; } },
		{ "Telnet at the DTE rate", Pcb().put(18, "Telne").put(13, "57600").b, users3,
		  [](Fields &f) { f.baud = 57600; } },
		{ "Telnet at the locked rate", Pcb().put(18, "Telne").put(13, "57600").b, users3,
		  [](Fields &f) { f.baud = 115200; }, "115200" },
		{ "Telnet, no DTE rate", Pcb().put(18, "Telne").put(13, "     ").b, users3, [](Fields &f) { f.baud = 38400; } },
		{ "Telnet, DTE a word", Pcb().put(18, "Telne").put(13, "Telne").b, users3, [](Fields &f) { f.baud = 38400; } },
		{ "a word on port 0 is local", Pcb().put(18, "Telne").byte(125, '0').b, users3,
		  [](Fields &f) { f.baud = 0; f.com = 0; } },
		{ "a word on COM5 is a remote call", Pcb().put(18, "Telne").put(13, "38400").byte(125, '5').b, users3,
		  [](Fields &f) { f.baud = 38400; f.com = 5; }, "0", {}, true },
		{ "a word on COM9 is a remote call", Pcb().put(18, "Telne").put(13, "57600").byte(125, '9').b, users3,
		  [](Fields &f) { f.baud = 57600; f.com = 9; }, "0", {}, true },
		{ "a word on COM4 is a remote call", Pcb().put(18, "Telne").put(13, "57600").byte(125, '4').b, users3,
		  [](Fields &f) { f.baud = 57600; f.com = 4; } },
		{ "a word on COM1 is a remote call", Pcb().put(18, "Telne").put(13, "19200").byte(125, '1').b, users3,
		  [](Fields &f) { f.baud = 19200; f.com = 1; } },
		{ "rate 2400 and a blank", Pcb().put(18, "2400 ").b, users3, [](Fields &f) { f.baud = 2400; } },
		{ "rate padded in front", Pcb().put(18, "  300").b, users3, [](Fields &f) { f.baud = 300; } },
		{ "rate with a NUL", Pcb().put(18, std::string("14\0" "40", 5)).b, users3, [](Fields &f) { f.baud = 1440; } },
		{ "graphics N", Pcb().byte(11, 'N').b, users3, [](Fields &f) { f.ansi = 0; } },
		{ "graphics y", Pcb().byte(11, 'y').b, users3, [](Fields &f) { f.ansi = 0; } },
		{ "graphics blank", Pcb().byte(11, ' ').b, users3, [](Fields &f) { f.ansi = 0; } },
		{ "node 200 is signed", Pcb().byte(111, 200).b, users3, [](Fields &f) { f.node = -56; } },
		{ "security 200 is unsigned", Pcb().b, users_record("X", "Y", 200), [](Fields &f) {
			  // The byte is C8h, which as a signed char would be -56. The node byte with the same
			  // value is expected to be exactly that, so the two fields must not share one
			  // conversion.
			  f.location = "X"; f.phone = "Y"; f.security = 200; } },
		{ "blank name", Pcb().put(84, std::string(25, ' ')).b, users3, [](Fields &f) { f.name = f.alias = ""; } },
		{ "inner blanks and NULs", Pcb().put(84, Pcb::pad(std::string("  JO\0HN  DOE", 12), 25)).b, users3,
		  [](Fields &f) { f.name = f.alias = "JOHN  DOE"; } },
		{ "minutes 40000 as written", Pcb().put16(109, 40000).b, users3, [](Fields &f) { f.time = 32767; } },
		{ "lower-case names", Pcb().b, "", nullptr, "0", { { "pcboard.sys", Pcb().b }, { "users", users3 } } },
	};
	for (const PcbRow &row : rows) {
		SCOPED_TRACE(row.title);
		std::vector<std::pair<std::string, std::string>> files = row.more;
		// PCBOARD.SYS is left out when the row supplies its own pcboard.sys, as a host that tells
		// case apart would otherwise hold both. Testing for empty first keeps more[0] from being
		// read on an empty list.
		if (files.empty() || row.more[0].first == "USERS.SYS")
			files.push_back({ "PCBOARD.SYS", row.pcb });
		if (!row.users.empty())
			files.push_back({ "USERS", row.users });
		Outcome o = start_door("PCB", files, row.locked, "key q\n", nullptr, row.fossil);
		Fields want = base;
		if (row.change)
			row.change(want);
		EXPECT_EQ(o.result.console, "");
		EXPECT_EQ(o.result.status, 0);
		EXPECT_EQ(show(o.fields), show(want));
		EXPECT_EQ(door_ctx.input_file, -1);
		/* the last file read names itself */
		bool users = !row.users.empty();
		// The lower-case row brings its users file through more, so an empty users member does not
		// yet mean there is none.
		for (auto &f : row.more)
			users = users || f.first == "users";
		// USERS is read after PCBOARD.SYS and replaces the name, again in upper case whatever the
		// spelling on disk.
		EXPECT_EQ(std::string(door_ctx.input_file_name), users ? "C:\\BBS\\USERS" : "C:\\BBS\\PCBOARD.SYS");
	}
}

// Only blanks at the two ends go: inner runs stay, and so do tabs. A string of blanks alone
// becomes empty.
TEST(DropPcboard, TrimSpaces)
{
	const std::pair<const char *, const char *> cases[] = {
		{ "", "" }, { " ", "" }, { "     ", "" }, { "A", "A" }, { "  A  ", "A" }, { "JOHN  DOE ", "JOHN  DOE" },
		{ "\tA\t", "\tA\t" }, { " A B", "A B" },
	};
	for (auto &c : cases) {
		// trim_spaces works in place, so it needs a writable copy of the literal; the longest case
		// fits easily.
		char buf[32];
		snprintf(buf, sizeof buf, "%s", c.first);
		trim_spaces(buf);
		EXPECT_STREQ(buf, c.second) << "[" << c.first << "]";
	}
}

/* ---- failures ---- */

struct FailRow {
	const char *title;
	const char *keyword;
	std::vector<std::pair<std::string, std::string>> files;
	// Compared as a whole, bells and line ends included.
	std::string console;
};

// The order of the control characters is part of the expectation: here and in open_error the two
// bells come before the newline, in read_error after it.
const std::string not_found = "\xFE ERROR: %s not found!\a\a\n";

// Puts the path in place of the first %s of a copy. A text without %s would make replace throw.
std::string
msg(const std::string &fmt, const std::string &name)
{
	std::string s = fmt;
	return s.replace(s.find("%s"), 2, name);
}

const std::string read_error = "\xFE Error reading file: %s!\n\a\a";
const std::string open_error = "\xFE ERROR opening file: %s!\a\a\n";

TEST(DropFiles, Failures)
{
	const std::vector<FailRow> rows = {
		{ "no DOOR.SYS", "GAP", {}, msg(not_found, "C:\\BBS\\DOOR.SYS") },
		{ "no DORINFO1.DEF", "RBBS", {}, msg(not_found, "C:\\BBS\\DORINFO1.DEF") },
		{ "no CALLINFO.BBS", "WC", {}, msg(not_found, "C:\\BBS\\CALLINFO.BBS") },
		{ "no SFDOORS.DAT", "SF", {}, msg(not_found, "C:\\BBS\\SFDOORS.DAT") },
		{ "no PCBOARD.SYS", "PCB", { { "USERS", users3 } }, msg(not_found, "C:\\BBS\\PCBOARD.SYS") },
		{ "no CHAIN.TXT", "WWIV", {}, msg(not_found, "C:\\BBS\\CHAIN.TXT") },
		{ "no TRIBBS.SYS", "TRIBBS", {}, msg(not_found, "C:\\BBS\\TRIBBS.SYS") },
		{ "no DOOR32.SYS", "DOOR32", {}, msg(not_found, "C:\\BBS\\DOOR32.SYS") },
		{ "DOOR32.SYS of 10 lines", "DOOR32", { { "DOOR32.SYS", crlf(first(door32_11, 10)) } },
		  msg(read_error, "C:\\BBS\\DOOR32.SYS") },
		{ "empty DOOR32.SYS", "DOOR32", { { "DOOR32.SYS", "" } }, msg(read_error, "C:\\BBS\\DOOR32.SYS") },
		{ "DOOR.SYS of 19 lines", "GAP", { { "DOOR.SYS", crlf(first(doorsys52, 19)) } },
		  msg(read_error, "C:\\BBS\\DOOR.SYS") },
		{ "DOOR.SYS of 19 lines and a ^Z", "GAP", { { "DOOR.SYS", crlf(first(doorsys52, 19)) + "\x1A" "GR\r\n" } },
		  msg(read_error, "C:\\BBS\\DOOR.SYS") },
		{ "empty DOOR.SYS", "GAP", { { "DOOR.SYS", "" } }, msg(read_error, "C:\\BBS\\DOOR.SYS") },
		{ "DORINFO1.DEF of 11 lines", "RBBS", { { "DORINFO1.DEF", crlf(first(dorinfo13, 11)) } },
		  msg(read_error, "C:\\BBS\\DORINFO1.DEF") },
		{ "CALLINFO.BBS of 34 lines", "WC", { { "CALLINFO.BBS", crlf(first(callinfo36, 34)) } },
		  msg(read_error, "C:\\BBS\\CALLINFO.BBS") },
		{ "SFDOORS.DAT of 23 lines", "SF", { { "SFDOORS.DAT", crlf(first(sfdoors27, 23)) } },
		  msg(read_error, "C:\\BBS\\SFDOORS.DAT") },
		{ "CHAIN.TXT of 20 lines", "WWIV", { { "CHAIN.TXT", crlf(first(chain31, 20)) } },
		  msg(read_error, "C:\\BBS\\CHAIN.TXT") },
		{ "TRIBBS.SYS of 18 lines", "TRIBBS", { { "TRIBBS.SYS", crlf(first(tribbs20, 18)) } },
		  msg(read_error, "C:\\BBS\\TRIBBS.SYS") },
		{ "PCBOARD.SYS of 127 bytes", "PCB", { { "PCBOARD.SYS", Pcb().b.substr(0, 127) }, { "USERS", users3 } },
		  msg(read_error, "C:\\BBS\\PCBOARD.SYS") },
		{ "USERS of 399 bytes", "PCB", { { "PCBOARD.SYS", Pcb().b }, { "USERS", users3.substr(0, 399) } },
		  msg(read_error, "C:\\BBS\\USERS") },
		{ "empty USERS", "PCB", { { "PCBOARD.SYS", Pcb().b }, { "USERS", "" } }, msg(read_error, "C:\\BBS\\USERS") },
		/* a directory of that name exists but cannot be opened as a file */
		{ "DOOR.SYS that cannot be opened", "GAP", { { "DOOR.SYS/x", "" } }, msg(open_error, "C:\\BBS\\DOOR.SYS") },
		{ "USERS that cannot be opened", "PCB", { { "PCBOARD.SYS", Pcb().b }, { "USERS/x", "" } },
		  msg(open_error, "C:\\BBS\\USERS") },
	};
	for (const FailRow &row : rows) {
		SCOPED_TRACE(row.title);
		Outcome o = start_door(row.keyword, row.files);
		EXPECT_EQ(o.result.error, "");
		EXPECT_EQ(o.result.console, row.console);
		EXPECT_EQ(o.result.status, 1);
		// Start-up gave up before anything went out to the caller; the message is for the local
		// console alone.
		EXPECT_EQ(o.result.line_out, "");
	}
}

/* A look for the drop file (or USERS) that fails otherwise than "not
 * there" (EIO, a cut link's ENOTCONN) is no missing file: the door
 * tries to open it and says so when it cannot, and USERS is not
 * silently left out. Once only, the door goes on and reads it. */
TEST(DropFiles, ALookupThatFailsIsNoMissingFile)
{
	struct LookupRow {
		const char *title;
		const char *keyword;
		const char *file;	/* whose stat(2) fails */
		int err;
		bool every_time;	/* else the first stat alone */
		std::string console;	/* "" the door starts */
	};
	const LookupRow rows[] = {
		{ "DOOR.SYS, EIO", "GAP", "DOOR.SYS", EIO, true, msg(open_error, "C:\\BBS\\DOOR.SYS") },
		{ "DOOR.SYS, ENOTCONN", "GAP", "DOOR.SYS", ENOTCONN, true, msg(open_error, "C:\\BBS\\DOOR.SYS") },
		{ "DOOR.SYS, EIO once", "GAP", "DOOR.SYS", EIO, false, "" },
		{ "DOOR.SYS, ENOENT", "GAP", "DOOR.SYS", ENOENT, true, msg(not_found, "C:\\BBS\\DOOR.SYS") },
		{ "USERS, EIO", "PCB", "USERS", EIO, true, msg(open_error, "C:\\BBS\\USERS") },
		{ "USERS, EIO once", "PCB", "USERS", EIO, false, "" },
	};
	// The replacement calls below capture nothing, so the current row and the count of failed
	// lookups reach them through these statics. Both are set before the door starts.
	static const LookupRow *now;
	static int failed;
	for (const LookupRow &row : rows) {
		SCOPED_TRACE(row.title);
		now = &row;
		failed = 0;
		auto setup = [] {
			sim::os_calls.stat = [](const char *path, struct stat *st) {
				size_t n = std::strlen(path), k = std::strlen(now->file);
				// Matches the last part of the path only, so a longer name that merely ends the
				// same way passes through. n > k has to come first, since the subtraction is
				// unsigned. Case is ignored because the host's file may be tried under another
				// spelling.
				if (n > k && path[n - k - 1] == '/' && strcasecmp(path + n - k, now->file) == 0 &&
				    (now->every_time || failed == 0)) {
					// Counting here is what limits the "once" rows to a single failure: the next
					// lookup sees failed at 1 and goes to the real call.
					failed++;
					errno = now->err;
					return -1;
				}
				return sim::os_calls_real.stat(path, st);
			};
			/* the open's own lookup fails alike, but for the once rows */
			sim::os_calls.open = [](const char *path, int flags, mode_t mode) {
				size_t n = std::strlen(path), k = std::strlen(now->file);
				// In the "once" rows the open must succeed, as they show the door reading the file
				// after a lookup that went wrong.
				if (now->every_time && n > k && path[n - k - 1] == '/' &&
				    strcasecmp(path + n - k, now->file) == 0) {
					errno = now->err;
					return -1;
				}
				return sim::os_calls_real.open(path, flags, mode);
			};
		};
		std::vector<std::pair<std::string, std::string>> files;
		if (std::string(row.keyword) == "GAP")
			files = { { "DOOR.SYS", crlf(doorsys52) } };
		else
			files = { { "PCBOARD.SYS", Pcb().b }, { "USERS", users3 } };
		Outcome o = start_door(row.keyword, files, "0", "key q\n", setup);
		// Proves that the replaced stat was reached; otherwise a "once" row would pass without
		// having tested anything.
		EXPECT_GT(failed, 0);
		EXPECT_EQ(o.result.error, "");
		EXPECT_EQ(o.result.console, row.console);
		EXPECT_EQ(o.result.status, row.console.empty() ? 0 : 1);
		if (row.console.empty()) {
			EXPECT_EQ(o.fields.name, row.keyword == std::string("GAP") ? "Rick Greer" : "JOHN DOE");
			if (row.keyword == std::string("PCB")) {
				// The city comes from USERS alone, so an empty location here would mean the file
				// had been skipped without a word.
				EXPECT_EQ(o.fields.location, "FIRST CITY") << "USERS read";
			}
		}
	}
}

/* ---- whole calls ---- */

/* The door starts from each kind of drop file and the status line
 * names the caller. */
TEST(DropFiles, EachFormatStartsTheDoor)
{
	struct Call {
		const char *keyword;
		std::vector<std::pair<std::string, std::string>> files;
		std::string name;
		int minutes;
	};
	// Some names are lower case and some files hold no more than needed, as the 31-line door.sys
	// does. The CHAIN.TXT time of 43200 seconds has to show up as 720 minutes.
	const std::vector<Call> calls = {
		{ "GAP", { { "door.sys", crlf(first(doorsys52, 31)) } }, "Rick Greer", 133 },
		{ "RBBS", { { "DORINFO1.DEF", crlf(dorinfo13) } }, "JOHN DOE", 45 },
		{ "WC", { { "CALLINFO.BBS", crlf(callinfo36) } }, "JOHN DOE", 58 },
		{ "SF", { { "SFDOORS.DAT", crlf(sfdoors27) } }, "JOHN DOE", 87 },
		{ "PCB", { { "PCBOARD.SYS", Pcb().put(18, "Telne").put(84, Pcb::pad("ANN PCB", 25)).b } }, "ANN PCB", 45 },
		{ "WWIV", { { "CHAIN.TXT", crlf(with(chain31, { { 16, "43200" } })) } }, "JOHN DOE", 720 },
		{ "TRIBBS", { { "TRIBBS.SYS", crlf(tribbs20) } }, "JOHN DOE", 75 },
		{ "DOOR32", { { "door32.sys", crlf(door32_11) } }, "John Doe", 45 },
	};
	for (const Call &c : calls) {
		SCOPED_TRACE(c.keyword);
		// The script waits for the caller's name on the screen before it dumps it, so the status
		// line is drawn by then.
		Outcome o = start_door(c.keyword, c.files, "0", "expect-screen " + c.name + "\nscreen\nkey q\n");
		EXPECT_EQ(o.result.error, "");
		EXPECT_EQ(o.result.status, 0);
		// Position 0 means that the row starts with a blank and then the name; finding the name
		// further along would fail.
		EXPECT_EQ(test::dump_row(o.result, 24).find(" " + c.name), 0u) << test::dump_row(o.result, 24);
		EXPECT_EQ(door_ctx.time_limit, c.minutes);
		EXPECT_NE(door_ctx.baud_rate, 0);
	}
}

/* Configuration line 2 naming the drive's root: the drop file lies
 * beside the configuration. */
TEST(DropFiles, DropFileInTheRoot)
{
	test::ScratchDir dir;
	// Keyword and drive are in lower case on purpose, and the path has no backslash: the door has
	// to add exactly one to reach C:\DOOR.SYS.
	dir.write("DOOR.CFG", test::config("gap", "c:"));
	dir.write("DOOR.SYS", crlf(doorsys52));
	sim::Result r = test::run(dir, "expect-screen Rick Greer\nkey q\n", { "door.cfg" });
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_STREQ(door_ctx.input_file_name, "C:\\DOOR.SYS");
	EXPECT_STREQ(door_ctx.user_alias, "Stud");
}

}  // namespace

namespace {

/* A machine that serves port 0's line (the host's --com0) makes a
 * drop file's port 0 a remote call on the first port; a local logon
 * and a drop file naming a real port stay as they are. */
TEST(DropFiles, PortZeroIsRemoteWhenTheMachineServesIt)
{
	struct Case {
		const char *title, *keyword, *file;
		std::string bytes;
		// Both are needed, because com alone cannot tell a call on port 0's line from one on a
		// real first port: the telnet row also has com 1, but on_port0 is 0.
		int com, on_port0;
		long baud;
	};
	// Where the reader drops the rate for port 0, the call needs a substitute and gets 38400; this
	// holds for COM0: in DOOR.SYS and for kind 0 in DOOR32.SYS, whose own 57600 is not used.
	// DORINFO1.DEF keeps its rate for COM0, so 2400 survives.
	const std::vector<Case> cases = {
		{ "DOOR.SYS COM0:", "GAP", "DOOR.SYS", crlf(with(doorsys52, { { 1, "COM0:" } })), 1, 1, 38400 },
		{ "DOOR.SYS COM2:", "GAP", "DOOR.SYS", crlf(doorsys52), 2, 0, 19200 },
		{ "DORINFO1.DEF COM0 keeps its rate", "RBBS", "DORINFO1.DEF", crlf(with(dorinfo13, { { 4, "COM0" } })), 1,
		  1, 2400 },
		{ "DOOR32.SYS local", "DOOR32", "DOOR32.SYS", crlf(with(door32_11, { { 1, "0" } })), 1, 1, 38400 },
		{ "DOOR32.SYS telnet", "DOOR32", "DOOR32.SYS", crlf(door32_11), 1, 0, 57600 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config(c.keyword, "C:\\BBS"));
		dir.write(std::string("BBS/") + c.file, c.bytes);
		sim::Scenario sc;
		sc.dir = dir.path();
		sc.script = "key q\n";
		sc.args = { "door.cfg" };
		// Set through the hook so that it is in place when door_startup runs and looks at the
		// port.
		sc.setup = [] { door_ctx.port0_remote = 1; };
		sim::Result r = sim::run_entry(sc, [](int argc, char **argv) {
			door_startup((int16_t)argc, argv);
			return 0;
		});
		EXPECT_EQ(r.status, 0) << r.console;
		EXPECT_EQ(door_ctx.com_port, c.com);
		EXPECT_EQ(door_ctx.on_port0, c.on_port0);
		EXPECT_EQ(door_ctx.baud_rate, c.baud);
	}
}

}  // namespace
