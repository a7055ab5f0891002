/*
 * The native line's charset probe on its own, in virtual time: a
 * second cursor position report after the door's, through a character
 * of three UTF-8 bytes, answered each way a terminal may answer it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../host/charset_probe.h"

namespace {

using host::CharsetProbe;
using host::ProbeOut;

const std::string DOOR_PROBE = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string WIDE = "\xef\xbd\xa5";

/* One thing the caller's side does at `us`: bytes, or time alone. */
struct Event {
	uint64_t us;
	std::string bytes;
};

struct Seen {
	std::string door, caller;
	int utf8_at = -1;	/* the event that found UTF-8; -1 none */
};

Seen
play(const std::vector<Event> &events, bool active = true)
{
	CharsetProbe p;
	Seen s;

	p.reset(active);
	for (char c : DOOR_PROBE)
		p.door_sent((uint8_t)c, 0);
	for (size_t i = 0; i < events.size(); i++) {
		ProbeOut out;
		const Event &e = events[i];
		if (e.bytes.empty())
			p.tick(e.us, &out);
		else
			p.from_caller((const uint8_t *)e.bytes.data(), e.bytes.size(), e.us, &out);
		s.door += out.door;
		s.caller += out.caller;
		if (out.utf8)
			s.utf8_at = (int)i;
	}
	return s;
}

TEST(CharsetProbe, AnsweredEachWay)
{
	/* the door's probe leaves the cursor four columns left of its
	 * report: (5, 6) after a report of (5, 10) */
	const std::string again = "\x1b[5;10H" + WIDE + "\x1b[6n";
	const struct {
		const char *title;
		std::vector<Event> events;
		std::string door, caller;
		int utf8_at;
	} cases[] = {
		{ "UTF-8: one column",
		  { { 1000, "\x1b[5;10R" }, { 2000, "\x1b[5;11R" } },
		  "\x1b[5;10R",
		  again + "\x1b[5;10H \x1b[5;6H",
		  1 },
		{ "code page 437: three columns",
		  { { 1000, "\x1b[5;10R" }, { 2000, "\x1b[5;13R" } },
		  "\x1b[5;10R",
		  again + "\x1b[5;10H   \x1b[5;6H",
		  -1 },
		{ "two columns",
		  { { 1000, "\x1b[5;10R" }, { 2000, "\x1b[5;12R" } },
		  "\x1b[5;10R",
		  again + "\x1b[5;10H  \x1b[5;6H",
		  -1 },
		{ "reports in pieces, keys between and after them",
		  { { 1000, "\x1b[5;1" }, { 1100, "0R" }, { 1500, "ab" }, { 2000, "\x1b[5;" }, { 2100, "11Rc" } },
		  "\x1b[5;10Rabc",
		  again + "\x1b[5;10H \x1b[5;6H",
		  4 },
		{ "no second answer: code page 437 at four round trips, a late one dropped",
		  { { 20000, "\x1b[5;10R" }, { 99000, "" }, { 100000, "" }, { 101000, "\x1b[5;11R" }, { 102000, "x" } },
		  "\x1b[5;10Rx",
		  again + "\x1b[5;10H   \x1b[5;6H",
		  -1 },
		{ "no second answer on loopback: the least wait",
		  { { 100, "\x1b[5;10R" }, { 40000, "" }, { 50100, "" } },
		  "\x1b[5;10R",
		  again + "\x1b[5;10H   \x1b[5;6H",
		  -1 },
		{ "at the right margin the character goes three columns in",
		  { { 1000, "\x1b[2;80R" }, { 2000, "\x1b[2;78R" } },
		  "\x1b[2;80R",
		  "\x1b[2;77H" + WIDE + "\x1b[6n\x1b[2;77H \x1b[2;76H",
		  1 },
		{ "no ANSI: nothing sent", { { 1000, "x" }, { 2000, "\x1b[5;11R" } }, "x\x1b[5;11R", "", -1 },
		{ "no answer, then a lone ESC key: the door gets it once it waits no more",
		  { { 5000000, "\x1b" }, { 5999999, "" }, { 6000000, "" } },
		  "\x1b",
		  "",
		  -1 },
		{ "another answer: passed on, nothing sent", { { 1000, "\x1b[?1;2c" } }, "\x1b[?1;2c", "", -1 },
		{ "a key with a row and column's form (Shift+Up): passed on", { { 1000, "\x1b[1;2A" } }, "\x1b[1;2A", "",
		  -1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.title);
		Seen s = play(c.events);
		EXPECT_EQ(s.door, c.door);
		EXPECT_EQ(s.caller, c.caller);
		EXPECT_EQ(s.utf8_at, c.utf8_at);
	}
}

std::string
cell(unsigned row, unsigned col)
{
	return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R";
}

std::string
go(unsigned row, unsigned col)
{
	return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

/* Wherever the cursor is: the character goes on the reported row (in
 * three columns from the right margin), is rubbed out there, and the
 * cursor ends four columns left of the door's report. */
TEST(CharsetProbe, AtAnyRowAndColumn)
{
	const unsigned rows[] = { 1, 9, 10, 24, 25 };
	const unsigned cols[] = { 5, 9, 10, 42, 78, 80 };
	for (unsigned row : rows)
		for (unsigned col : cols)
			for (unsigned moved : { 1u, 3u }) {
				SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(col) +
					     ", moved " + std::to_string(moved));
				unsigned at = col < 77 ? col : 77;
				Seen s = play({ { 1000, cell(row, col) }, { 2000, cell(row, at + moved) } });
				EXPECT_EQ(s.door, cell(row, col));
				EXPECT_EQ(s.caller, go(row, at) + WIDE + "\x1b[6n" + go(row, at) +
							    std::string(moved, ' ') + go(row, col - 4));
				EXPECT_EQ(s.utf8_at, moved == 1 ? 1 : -1);
			}
}

/* A second report on another row (the character wrapped, or the
 * screen scrolled) tells nothing: code page 437, three rubbed out. */
TEST(CharsetProbe, ASecondReportOnAnotherRowIsNoAnswer)
{
	Seen s = play({ { 1000, cell(12, 30) }, { 2000, cell(13, 31) } });
	EXPECT_EQ(s.door, cell(12, 30));
	EXPECT_EQ(s.caller, go(12, 30) + WIDE + "\x1b[6n" + go(12, 30) + "   " + go(12, 26));
	EXPECT_EQ(s.utf8_at, -1);
}

/* After the door's wait, or after a settled probe's late wait, a
 * report is the caller's input: nothing is sent, nothing held. */
TEST(CharsetProbe, ALateAnswerIsNoAnswer)
{
	const uint64_t first = CharsetProbe::FIRST_US;
	const struct {
		const char *title;
		std::vector<Event> events;
		std::string door, caller;
	} cases[] = {
		{ "the first at the door's deadline", { { first, cell(11, 20) } }, cell(11, 20), "" },
		{ "the first after it", { { first + 1, cell(11, 20) }, { first + 2000, cell(11, 21) } },
		  cell(11, 20) + cell(11, 21), "" },
		{ "the first after it, time passed first", { { first, "" }, { first + 5, cell(11, 20) } }, cell(11, 20),
		  "" },
		{ "the first after it, in pieces", { { first - 1, "" }, { first + 1, "\x1b[11" }, { first + 2, ";20R" } },
		  cell(11, 20), "" },
		{ "the second after the late wait",
		  { { 1000, cell(11, 20) }, { 60000, "" }, { 60000 + CharsetProbe::LATE_US, "" },
		    { 60001 + CharsetProbe::LATE_US, cell(11, 21) } },
		  cell(11, 20) + cell(11, 21), go(11, 20) + WIDE + "\x1b[6n" + go(11, 20) + "   " + go(11, 16) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		Seen s = play(c.events);
		EXPECT_EQ(s.door, c.door);
		EXPECT_EQ(s.caller, c.caller);
		EXPECT_EQ(s.utf8_at, -1);
	}
}

/* Held until settled: the door sees nothing of the first report while
 * the second is awaited. */
TEST(CharsetProbe, TheFirstReportWaitsForTheSecond)
{
	Seen s = play({ { 1000, "\x1b[5;10R" } });
	EXPECT_EQ(s.door, "");
	EXPECT_EQ(s.caller, "\x1b[5;10H" + WIDE + "\x1b[6n");
}

/* A charset given on the command line: nothing asked, nothing held. */
TEST(CharsetProbe, GivenCharsetAsksNothing)
{
	Seen s = play({ { 1000, "\x1b[5;10R" }, { 2000, "\x1b[5;11R" } }, false);
	EXPECT_EQ(s.door, "\x1b[5;10R\x1b[5;11R");
	EXPECT_EQ(s.caller, "");
	EXPECT_EQ(s.utf8_at, -1);
}

}  // namespace
