/*
 * The telnet layer: what the client's bytes give the door and what the
 * door answers, byte for byte; each case a fresh connection on which
 * the door made its opening offers (WILL ECHO, WILL SGA).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../host/telnet.h"

namespace {

using host::Telnet;
using namespace std::string_literals;

// Makes NUL and control bytes visible in a failure message: 0xFF becomes "ff ". The loop variable
// must be unsigned, or a byte above 0x7F could be negative and c >> 4 would index before the
// table.
std::string
hex(const std::string &s)
{
	static const char d[] = "0123456789abcdef";
	std::string o;
	for (unsigned char c : s) {
		o += d[c >> 4];
		o += d[c & 15];
		o += ' ';
	}
	return o;
}

// Macros rather than constants, so that the compiler joins them with the literals around them.
// Keeping each byte in a literal of its own also ends its hex escape: "\xff" "b" is two bytes,
// while "\xffb" would be read as one number too large for a char.
#define IAC "\xff"
#define DONT "\xfe"
#define DO "\xfd"
#define WONT "\xfc"
#define WILL "\xfb"
#define SB "\xfa"
#define SE "\xf0"

const std::string OFFER = IAC WILL "\x01" IAC WILL "\x03";

// The opening offers are sent once. The second start must stay silent although the client has not
// answered yet, or a repeated call would ask for the same options again.
TEST(Telnet, OpensWithEchoAndSuppressGoAhead)
{
	Telnet t;
	std::string reply;
	t.start(&reply);
	EXPECT_EQ(hex(reply), hex(OFFER));
	reply.clear();
	t.start(&reply);	/* offers pending: not asked twice */
	EXPECT_EQ(reply, "");
}

TEST(Telnet, Table)
{
	struct Case {
		const char *title;
		// Each chunk is a separate call of feed, as if it came from a separate read. A command, a
		// CR pair or a subnegotiation cut between two chunks must be carried over in the Telnet
		// object.
		std::vector<std::string> chunks;	/* from the client, fed one by one */
		std::string data, reply;
	};
	// Entries that hold a NUL need the s suffix, which keeps the full length; a plain literal
	// would be cut at its first NUL. The suffix on one literal covers the whole joined string. In
	// "refused offer" the DONT settles the pending offer without a reply, so the DO after it is a
	// new request and gets WILL.
	const std::vector<Case> cases = {
		{ "text", { "Bob\r" }, "Bob\r", "" },
		{ "IAC IAC is one 0xFF", { "a" IAC IAC "b" }, "a\xff" "b", "" },
		{ "IAC IAC split", { "a" IAC, IAC "b" }, "a\xff" "b", "" },
		{ "CR NUL is one Enter", { "x\r\0y"s }, "x\ry", "" },
		{ "CR LF is one Enter", { "x\r\ny" }, "x\ry", "" },
		{ "CR LF split", { "x\r", "\ny" }, "x\ry", "" },
		{ "CR CR is two", { "\r\r\n" }, "\r\r", "" },
		{ "a lone LF stays", { "\n" }, "\n", "" },
		{ "NUL alone stays", { "\0"s }, "\0"s, "" },
		{ "acknowledgements get no answer", { IAC DO "\x01" IAC DO "\x03" "ok" }, "ok", "" },
		{ "a repeated DO gets none either", { IAC DO "\x01", IAC DO "\x01" }, "", "" },
		{ "refused offer", { IAC DONT "\x01" IAC DO "\x01" }, "", IAC WILL "\x01" },
		{ "DONT of an enabled option", { IAC DO "\x01" IAC DONT "\x01" }, "", IAC WONT "\x01" },
		{ "a DONT twice is answered once", { IAC DO "\x03" IAC DONT "\x03" IAC DONT "\x03" }, "", IAC WONT "\x03" },
		{ "BINARY both ways", { IAC DO "\x00" IAC WILL "\x00"s }, "", IAC WILL "\x00" IAC DO "\x00"s },
		{ "unknown DO refused", { IAC DO "\x18" }, "", IAC WONT "\x18" },
		{ "unknown WILL refused", { IAC WILL "\x18" }, "", IAC DONT "\x18" },
		{ "WONT of what was never on: silence", { IAC WONT "\x18" IAC DONT "\x18" }, "", "" },
		{ "NAWS accepted", { IAC WILL "\x1f" }, "", IAC DO "\x1f" },
		{ "subnegotiation skipped whole", { "a" IAC SB "\x18\x00VT100" IAC SE "b"s }, "ab", "" },
		{ "IAC IAC inside a subnegotiation", { IAC SB "\x18" IAC IAC IAC SE "c" }, "c", "" },
		{ "a long subnegotiation", { IAC SB "\x18" + std::string(5000, 'x') + IAC SE "d" }, "d", "" },
		{ "split inside a subnegotiation", { IAC SB "\x1f\x00"s, "\x50\x00\x18" IAC ""s, SE "e" }, "e", "" },
		{ "a command cuts a subnegotiation short", { IAC SB "\x18xx" IAC DO "\x18" "f" }, "f", IAC WONT "\x18" },
		{ "NOP, GA and AYT ignored", { "g" IAC "\xf1" IAC "\xf9" IAC "\xf6" "h" }, "gh", "" },
		{ "split after WILL", { IAC WILL, "\x1f" }, "", IAC DO "\x1f" },
		{ "0xFF bytes everywhere", { IAC IAC IAC IAC }, "\xff\xff", "" },
		{ "0xFF before a byte that is no command", { "a" IAC "b" IAC "\r" }, "a\xff" "b\xff\r", "" },
		{ "the same split", { "a" IAC, "b" }, "a\xff" "b", "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		Telnet t;
		std::string data, reply;
		// The offers must be pending before any chunk is fed: that makes the client's first DO of
		// ECHO or SGA an acknowledgement, which needs no answer. The offers themselves are then
		// dropped from reply.
		t.start(&reply);
		reply.clear();
		for (const std::string &chunk : c.chunks)
			t.feed((const uint8_t *)chunk.data(), chunk.size(), &data, &reply);
		EXPECT_EQ(hex(data), hex(c.data));
		EXPECT_EQ(hex(reply), hex(c.reply));
	}
}

TEST(Telnet, WindowSizeFromNaws)
{
	Telnet t;
	std::string data, reply;
	// NAWS sends width and height as two bytes each, high byte first: 00 84 is 132 and 00 2b is
	// 43. The empty literal with the s suffix keeps the NUL bytes in the string.
	const std::string in = IAC WILL "\x1f" IAC SB "\x1f\x00\x84\x00\x2b" IAC SE ""s;
	t.feed((const uint8_t *)in.data(), in.size(), &data, &reply);
	EXPECT_EQ(t.width, 132);
	EXPECT_EQ(t.height, 43);
	EXPECT_EQ(data, "");
}

/* Two ends that both follow the rules settle at once, whatever the
 * first asks: no byte is answered forever. */
TEST(Telnet, NoNegotiationLoop)
{
	Telnet a, b;
	std::string to_b, to_a, data;
	a.start(&to_b);
	b.start(&to_a);
	// Ten rounds are a ceiling that keeps an endless exchange from hanging the test; if one
	// happens, the queues are still full afterwards and the checks below fail.
	for (int round = 0; round < 10 && (!to_a.empty() || !to_b.empty()); round++) {
		// na is what b answers to a, and nb what a answers to b. Both ends are fed before the
		// queues are replaced, so their messages cross as they would on a real line.
		std::string na, nb;
		b.feed((const uint8_t *)to_b.data(), to_b.size(), &data, &na);
		a.feed((const uint8_t *)to_a.data(), to_a.size(), &data, &nb);
		to_a = na;
		to_b = nb;
	}
	EXPECT_EQ(to_a, "");
	EXPECT_EQ(to_b, "");
	EXPECT_EQ(data, "");
	// Both ends offer SGA and accept the other's, so it ends up on in both directions.
	EXPECT_TRUE(a.us_enabled(Telnet::OPT_SGA));
	EXPECT_TRUE(a.him_enabled(Telnet::OPT_SGA));
	EXPECT_FALSE(a.him_enabled(Telnet::OPT_ECHO));	/* both offered ECHO: both refused the other's */
}

TEST(Telnet, EscapeForTheClient)
{
	Telnet t;
	std::string out;
	// Covers each rule for text mode: 0xFF is doubled, a lone LF passes, a CR before anything but
	// LF gets a NUL after it, and CR LF stays as it is.
	const std::string door = "\xff" "a\n\rb\r\n";
	t.escape((const uint8_t *)door.data(), door.size(), &out);
	EXPECT_EQ(hex(out), hex("\xff\xff" "a\n\r\0b\r\n"s));
	// The client's DO BINARY switches the direction from door to client, the one escape writes
	// for. From then on a CR gets no NUL, but 0xFF is still doubled, because IAC keeps its meaning
	// in binary mode.
	std::string in = IAC DO "\x00"s, data, reply;
	t.feed((const uint8_t *)in.data(), in.size(), &data, &reply);
	out.clear();
	t.escape((const uint8_t *)"\r\xff", 2, &out);	/* binary: CR as it is */
	EXPECT_EQ(hex(out), hex("\r\xff\xff"));
}

}  // namespace
