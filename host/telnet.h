/*
 * telnet.h - the door's end of a telnet connection (RFC 854), with
 * option negotiation by the Q method of RFC 1143, so that neither end
 * can make the other loop.
 *
 * The door offers ECHO and SGA (a plain telnet client to a port
 * negotiates nothing unasked and would echo locally in line mode);
 * BINARY is accepted both ways; the client's NAWS is accepted and
 * read for the window size. Everything else is refused. Subnegotiation
 * is skipped whole. CR NUL and CR LF from the client are one CR.
 */
#ifndef HOST_TELNET_H
#define HOST_TELNET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Telnet {
public:
	enum : uint8_t {
		IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251,
		SB = 250, SE = 240,
		OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_NAWS = 31,
	};

	Telnet() { reset(); }
	void reset();
	/* The door's opening offers, to send first. */
	void start(std::string *reply);
	/* Bytes from the client: data to *data, answers to *reply. A
	 * sequence split across calls resumes. */
	void feed(const uint8_t *p, size_t n, std::string *data, std::string *reply);
	/* Data for the client: IAC doubled; a bare CR as CR NUL unless
	 * the door sends binary. */
	void escape(const uint8_t *p, size_t n, std::string *out);

	/* The client has sent a command (anything after IAC but IAC). */
	bool commands_seen() const { return commands_seen_; }
	bool us_enabled(uint8_t opt) const { return us_[opt] == YES; }
	bool him_enabled(uint8_t opt) const { return him_[opt] == YES; }
	/* The client's window from NAWS; 0 while it has told none. */
	int width = 0, height = 0;

private:
	/* RFC 1143: the side's state and its one-deep queue. */
	enum Q : uint8_t { NO, YES, WANTNO, WANTYES, WANTNO_OPP, WANTYES_OPP };
	enum State : uint8_t { DATA, CR, CMD, OPT, SUB, SUB_IAC };

	State state_;
	uint8_t verb_;		/* WILL/WONT/DO/DONT waiting for its option */
	Q us_[256];		/* options the door performs */
	Q him_[256];		/* options the client performs */
	uint8_t sb_[8];		/* start of a subnegotiation; the rest dropped */
	size_t sb_len_;
	bool commands_seen_;

	static bool us_ok(uint8_t opt);
	static bool him_ok(uint8_t opt);
	void got(uint8_t verb, uint8_t opt, std::string *reply);
	void sub_end();
	static void send(std::string *reply, uint8_t verb, uint8_t opt);
};

}  // namespace host

#endif
