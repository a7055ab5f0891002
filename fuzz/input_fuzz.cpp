/*
 * The caller's bytes through the line layers, as the native door takes
 * them from a socket: the telnet decoder (byte 0 bit 0), UTF-8 input
 * (bit 1), XON/XOFF dropped, then a remote call over the FOSSIL driver
 * with the whole dialogue reading them through door_gets and its
 * editing keys. Byte 1 is where the bytes are cut in two.
 *
 * The layers: fed in two pieces they give what they give fed whole (a
 * sequence split across reads resumes); telnet answers only with whole
 * 3-byte negotiations, at most one per command received, and neither
 * layer gives more bytes than it took. The call: whatever arrives, it
 * ends as a call ends (status 0 or 1, never a hang), and the bank holds
 * the same minutes in whole records with no journal entry left to do.
 */
#include "../host/charset.h"
#include "../host/telnet.h"
#include "../tests/bank_util.h"
#include "fuzz.h"

using banktest::rec;

namespace {

struct Layers {
	host::Telnet tn;
	host::CharsetCodec codec;
	std::string data, reply, out;

	Layers(bool utf8) : codec(utf8 ? host::Charset::UTF8 : host::Charset::CP437) {}
	void feed(bool telnet, const uint8_t *p, size_t n)
	{
		std::string d;
		if (telnet)
			tn.feed(p, n, &d, &reply);
		else
			d.assign((const char *)p, n);
		data += d;
		codec.decode((const uint8_t *)d.data(), d.size(), &out);
	}
};

bool
whole_negotiations(const std::string &r)
{
	if (r.size() % 3 != 0)
		return false;
	for (size_t i = 0; i < r.size(); i += 3) {
		uint8_t verb = (uint8_t)r[i + 1];
		if ((uint8_t)r[i] != host::Telnet::IAC || verb < host::Telnet::WILL || verb > host::Telnet::DONT)
			return false;
	}
	return true;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 2050)
		return 0;
	bool telnet = data[0] & 1, utf8 = data[0] & 2;
	const uint8_t *p = data + 2;
	size_t n = size - 2, cut = n ? data[1] % (n + 1) : 0;

	Layers whole(utf8), split(utf8);
	whole.feed(telnet, p, n);
	split.feed(telnet, p, cut);
	split.feed(telnet, p + cut, n - cut);
	if (split.data != whole.data || split.reply != whole.reply || split.out != whole.out)
		fuzz::fail("the line layers gave other bytes when fed in two pieces");
	if (!whole_negotiations(whole.reply) || whole.reply.size() > n)
		fuzz::fail("telnet answered with something other than one negotiation per command");
	if (whole.data.size() > n || whole.out.size() > whole.data.size())
		fuzz::fail("a line layer made bytes");
	std::string caller;
	for (char c : whole.out)
		if (c != 0x11 && c != 0x13)	/* flow is the connection's */
			caller += c;

	const std::string bank = rec("Rick Greer", 100) + rec("Ann Lee", 50) + rec("Bob", 300);
	fuzz::clear();
	fuzz::put("DOOR.CFG", "GAP\r\nC:\\BBS\r\nThe Test BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n");
	fuzz::put("BBS/DOOR.SYS", "COM2:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nRick Greer\r\nDallas\r\n"
				  "214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n");
	fuzz::put("HOURSTOR.DAT", bank);
	fuzz::put("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
	sim::Scenario sc = fuzz::scenario({ "DOOR.CFG" }, "send " + fuzz::escaped(caller) + "\nwait 5\ncarrier off\n");
	sc.machine.fossil = true;
	sim::Result r = sim::run(sc);
	/* the door may end the call before the bytes are all sent */
	bool ended_first = r.status == 99 && r.error.find(": not run, the door exited with status ") != std::string::npos;
	if (!ended_first && (!r.error.empty() || (r.status != 0 && r.status != 1)))
		fuzz::fail("the call did not end as a call ends");
	std::string after = fuzz::get("HOURSTOR.DAT");
	if (after.size() != bank.size() || banktest::total(after) != banktest::total(bank))
		fuzz::fail("minutes made or lost, or a record added");
	if (fuzz::journal_pending())
		fuzz::fail("a journal entry left to do");
	fuzz::check_context();
	return 0;
}
