/*
 * Telnet: the receive state machine and the RFC 1143 negotiation.
 *
 *   DATA --IAC--> CMD --WILL/WONT/DO/DONT--> OPT --opt--> DATA
 *                 CMD --IAC--> DATA (a 0xFF data byte)
 *                 CMD --byte under SE--> DATA (0xFF and the byte)
 *                 CMD --SB--> SUB --IAC--> SUB_IAC --SE--> DATA
 *                 CMD --other--> DATA (NOP, GA, AYT...: ignored)
 *   DATA --CR--> CR --NUL/LF--> DATA (swallowed: one Enter)
 *
 * The Q method: each side of each option is NO, YES, WANTNO or
 * WANTYES (the last two with an opposite request queued). An answer
 * is sent only when the state changes, never to an acknowledgement.
 */
#include "telnet.h"

namespace host {

void
Telnet::reset()
{
	state_ = DATA;
	verb_ = 0;
	for (int i = 0; i < 256; i++)
		us_[i] = him_[i] = NO;
	sb_len_ = 0;
	commands_seen_ = false;
	width = height = 0;
}

bool
Telnet::us_ok(uint8_t opt)
{
	return opt == OPT_ECHO || opt == OPT_SGA || opt == OPT_BINARY;
}

bool
Telnet::him_ok(uint8_t opt)
{
	return opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_NAWS;
}

void
Telnet::send(std::string *reply, uint8_t verb, uint8_t opt)
{
	*reply += (char)IAC;
	*reply += (char)verb;
	*reply += (char)opt;
}

void
Telnet::start(std::string *reply)
{
	for (uint8_t opt : { OPT_ECHO, OPT_SGA }) {
		if (us_[opt] == NO) {
			us_[opt] = WANTYES;
			send(reply, WILL, opt);
		}
	}
}

/* One side's answer to the other's WILL/DO (`yes`) or WONT/DONT. */
void
Telnet::got(uint8_t verb, uint8_t opt, std::string *reply)
{
	bool him = verb == WILL || verb == WONT;	/* about the client's side */
	bool yes = verb == WILL || verb == DO;
	Q &q = him ? him_[opt] : us_[opt];
	bool ok = him ? him_ok(opt) : us_ok(opt);
	uint8_t agree = him ? DO : WILL, refuse = him ? DONT : WONT;

	if (yes) {
		switch (q) {
		case NO:
			if (ok) {
				q = YES;
				send(reply, agree, opt);
			} else {
				send(reply, refuse, opt);
			}
			break;
		case YES:
			break;
		case WANTNO:
			q = NO;		/* the peer broke the rules: take it as no */
			break;
		case WANTNO_OPP:
			q = YES;
			break;
		case WANTYES:
			q = YES;
			break;
		case WANTYES_OPP:
			q = WANTNO;
			send(reply, refuse, opt);
			break;
		}
	} else {
		switch (q) {
		case NO:
			break;
		case YES:
			q = NO;
			send(reply, refuse, opt);
			break;
		case WANTNO:
		case WANTYES:
		case WANTYES_OPP:
			q = NO;
			break;
		case WANTNO_OPP:
			q = WANTYES;
			send(reply, agree, opt);
			break;
		}
	}
}

void
Telnet::sub_end()
{
	if (sb_len_ == 5 && sb_[0] == OPT_NAWS) {
		width = sb_[1] << 8 | sb_[2];
		height = sb_[3] << 8 | sb_[4];
	}
	sb_len_ = 0;
}

void
Telnet::feed(const uint8_t *p, size_t n, std::string *data, std::string *reply)
{
	for (size_t i = 0; i < n; i++) {
		uint8_t b = p[i];

		switch (state_) {
		case CR:
			state_ = DATA;
			if (b == 0 || b == '\n')
				break;	/* the rest of one Enter */
			/* fall through */
		case DATA:
			if (b == IAC)
				state_ = CMD;
			else {
				*data += (char)b;
				if (b == '\r' && !him_enabled(OPT_BINARY))
					state_ = CR;
			}
			break;
		case CMD:
			state_ = DATA;
			if (b < SE) {
				/* no command: a raw client's 0xFF, a character
				 * like the byte after it */
				*data += (char)IAC;
				i--;
				break;
			}
			commands_seen_ = commands_seen_ || b != IAC;
			if (b == IAC)
				*data += (char)b;
			else if (b == WILL || b == WONT || b == DO || b == DONT) {
				verb_ = b;
				state_ = OPT;
			} else if (b == SB) {
				sb_len_ = 0;
				state_ = SUB;
			}
			break;
		case OPT:
			got(verb_, b, reply);
			state_ = DATA;
			break;
		case SUB:
			if (b == IAC)
				state_ = SUB_IAC;
			else if (sb_len_ < sizeof sb_)
				sb_[sb_len_++] = b;
			break;
		case SUB_IAC:
			if (b == IAC) {
				if (sb_len_ < sizeof sb_)
					sb_[sb_len_++] = b;
				state_ = SUB;
			} else {
				sub_end();
				state_ = DATA;
				if (b != SE) {
					/* an unterminated subnegotiation: take the
					 * command that cut it short */
					state_ = CMD;
					i--;
				}
			}
			break;
		}
	}
}

void
Telnet::escape(const uint8_t *p, size_t n, std::string *out)
{
	bool binary = us_enabled(OPT_BINARY);

	for (size_t i = 0; i < n; i++) {
		*out += (char)p[i];
		if (p[i] == IAC)
			*out += (char)IAC;
		else if (p[i] == '\r' && !binary && (i + 1 >= n || p[i + 1] != '\n'))
			*out += '\0';
	}
}

}  // namespace host
