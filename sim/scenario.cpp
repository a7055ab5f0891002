/*
 * The scenario bench: a script runs beside the door on the virtual
 * clock, as an expect script runs beside a program.
 */
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "../src/app/app.h"
#include "dosfs.h"
#include "fossil.h"
#include "line.h"
#include "oscalls.h"
#include "systable.h"

namespace sim {


namespace {

// All three are virtual microseconds. The first is both the pace of a key step and the delay
// before a key refused by a full buffer is tried again; the last ends a run whose door would idle
// for ever.
constexpr uint64_t KEY_GAP_US = 50000;
constexpr uint64_t EXPECT_US = 60 * US_PER_S;
constexpr uint64_t GIVE_UP_US = 24 * 3600 * US_PER_S;

// Thrown from within the edge's callbacks, so it unwinds through the door's own frames to
// run_entry, which copies both fields into the Result.
struct Abort {
	int status;
	std::string why;
};

// The fields change meaning with the kind. For SEND, us is filled in only when the step starts,
// with the time its bytes take; for MODEM, text names the signal and us is 1 for on, 0 for off.
struct Step {
	enum Kind { KEY, SEND, EXPECT_SCREEN, EXPECT_LINE, EXPECT_CONSOLE, WAIT, CARRIER_OFF, SCREEN, MODEM } kind;
	std::vector<uint16_t> keys;
	std::string text;	/* bytes; UTF-8 for expect-screen */
	uint64_t us = 0;	/* wait */
	int lineno = 0;
	std::string source;	/* the line as written */
};

/* Scan codes of the keys that type ASCII characters (US layout). */
uint8_t
scan_of(uint8_t c)
{
	// Each string in rows pairs with the one in shifted, and the two must be equally long because
	// the search loop tests only the end of rows. The column is added to the row's first code: 'S'
	// is row 2, column 1, so 0x1E + 1 = 0x1F.
	static const char *rows[] = { "1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./" };
	static const uint8_t first[] = { 0x02, 0x10, 0x1E, 0x2C };
	static const char *shifted[] = { "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?" };

	switch (c) {
	case '\r': return 0x1C;
	case 27: return 0x01;
	case 8: return 0x0E;
	case '\t': return 0x0F;
	case ' ': return 0x39;
	case '\\': case '|': return 0x2B;
	}
	for (int r = 0; r < 4; r++)
		for (int i = 0; rows[r][i]; i++)
			if (rows[r][i] == c || shifted[r][i] == c)
				return (uint8_t)(first[r] + i);
	// A byte that no key here types gets scan code 0; unescape still puts the byte itself in the
	// low half of the key.
	return 0;
}

// The scan code goes in the high byte and the low byte stays 0, meaning no character, which is why
// console_gets drops such keys. On false, *key is left untouched.
bool
named_key(const std::string &name, uint16_t *key)
{
	static const struct {
		const char *name;
		uint8_t scan;
	} table[] = {
		{ "Home", 0x47 }, { "End", 0x4F }, { "Up", 0x48 }, { "Down", 0x50 },
		{ "Left", 0x4B }, { "Right", 0x4D }, { "PgUp", 0x49 }, { "PgDn", 0x51 },
		{ "Ins", 0x52 }, { "Del", 0x53 }, { "F11", 0x85 }, { "F12", 0x86 },
	};
	/* Alt-letter scan codes, A to Z */
	static const uint8_t alt[26] = {
		0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
		0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
	};

	for (auto &t : table)
		if (name == t.name) {
			*key = (uint16_t)(t.scan << 8);
			return true;
		}
	if (name.size() >= 2 && name[0] == 'F') {
		int n = std::atoi(name.c_str() + 1);
		// Building the name again from n refuses what atoi lets through, such as F05 or F5x. F1
		// gives 0x3B and F10 gives 0x44; F11 and F12 do not follow on from these, so they are in
		// the table.
		if (n >= 1 && n <= 10 && name == "F" + std::to_string(n)) {
			*key = (uint16_t)((0x3A + n) << 8);
			return true;
		}
	}
	if (name.size() == 5 && name.compare(0, 4, "Alt-") == 0 && name[4] >= 'A' && name[4] <= 'Z') {
		*key = (uint16_t)(alt[name[4] - 'A'] << 8);
		return true;
	}
	// The size test matters: with no digits strtol would return 0 with end at the terminator, and
	// a bare "scan:" would pass as code 0.
	if (name.compare(0, 5, "scan:") == 0 && name.size() > 5) {
		char *end;
		long v = std::strtol(name.c_str() + 5, &end, 16);
		if (*end == '\0' && v >= 0 && v <= 255) {
			*key = (uint16_t)(v << 8);
			return true;
		}
	}
	return false;
}

int
hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* TEXT after escapes. As keys: key codes; else bytes, with \xNN made
 * a CP437 glyph in UTF-8 when `unicode` is set. */
bool
unescape(const std::string &in, bool as_keys, bool unicode, std::string *bytes,
	 std::vector<uint16_t> *keys, std::string *why)
{
	// raw is true only for \xNN. Other bytes of the script are taken as UTF-8 already and copied
	// unchanged. Only one of bytes and keys is non-null, chosen by as_keys; 'A' as a key becomes
	// 0x1E41.
	auto put = [&](uint8_t b, bool raw) {
		if (as_keys)
			keys->push_back((uint16_t)(scan_of(b) << 8 | b));
		else if (unicode && raw)
			utf8_put(*bytes, cp437[b]);
		else
			*bytes += (char)b;
	};
	for (size_t i = 0; i < in.size(); i++) {
		char c = in[i];

		if (c == '\\') {
			if (++i >= in.size()) {
				*why = "a lone \\ at the end";
				return false;
			}
			switch (in[i]) {
			case 'r': put('\r', false); break;
			case 'n': put('\n', false); break;
			case 'e': put(27, false); break;
			case 'b': put(8, false); break;
			case 't': put('\t', false); break;
			case '\\': put('\\', false); break;
			case '{': put('{', false); break;
			case 'x': {
				// The bounds test covers both digits, and a bad first digit stops the second from
				// being read. For \x1B, h is 1 and l is 11, so the byte is 27.
				int h = i + 2 < in.size() ? hexval(in[i + 1]) : -1;
				int l = h >= 0 ? hexval(in[i + 2]) : -1;
				if (h < 0 || l < 0) {
					*why = "\\x wants two hex digits";
					return false;
				}
				put((uint8_t)(h * 16 + l), true);
				i += 2;
				break;
			}
			default:
				*why = std::string("unknown escape \\") + in[i];
				return false;
			}
		} else if (c == '{') {
			size_t end = in.find('}', i);
			uint16_t key;
			// A bare brace is an error outside key steps, so literal text must write it as \{. The
			// missing-brace test comes first because the substr length depends on end.
			if (end == std::string::npos || !as_keys || !named_key(in.substr(i + 1, end - i - 1), &key)) {
				*why = "unknown key " + in.substr(i, end == std::string::npos ? std::string::npos : end - i + 1) +
				       (as_keys ? "" : " (keys only in key steps)");
				return false;
			}
			keys->push_back(key);
			i = end;
		} else {
			put((uint8_t)c, false);
		}
	}
	return true;
}

// Stops at the first bad line and reports it as name:line: reason. Steps parsed before it stay in
// *steps, so the caller must go by the return value.
bool
parse_script(const std::string &text, const std::string &name, std::vector<Step> *steps, std::string *why)
{
	size_t pos = 0;
	int lineno = 0;

	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
		pos = nl == std::string::npos ? text.size() : nl + 1;
		lineno++;
		if (!l.empty() && l.back() == '\r')
			l.pop_back();
		if (l.empty() || l[0] == '#')
			continue;
		// Only the first blank separates the word from TEXT; further blanks, including those at
		// the end of the line, belong to TEXT and must match or be sent.
		size_t sp = l.find(' ');
		std::string word = l.substr(0, sp);
		std::string arg = sp == std::string::npos ? "" : l.substr(sp + 1);
		Step s;
		s.lineno = lineno;
		s.source = l;
		std::string err;
		bool ok = true;
		if (word == "key") {
			s.kind = Step::KEY;
			ok = unescape(arg, true, false, nullptr, &s.keys, &err);
		} else if (word == "send") {
			s.kind = Step::SEND;
			ok = unescape(arg, false, false, &s.text, nullptr, &err);
		} else if (word == "expect-screen") {
			s.kind = Step::EXPECT_SCREEN;
			ok = unescape(arg, false, true, &s.text, nullptr, &err);
		} else if (word == "expect-line") {
			s.kind = Step::EXPECT_LINE;
			ok = unescape(arg, false, false, &s.text, nullptr, &err);
		} else if (word == "expect-console") {
			s.kind = Step::EXPECT_CONSOLE;
			ok = unescape(arg, false, false, &s.text, nullptr, &err);
		} else if (word == "wait") {
			s.kind = Step::WAIT;
			char *end;
			double secs = std::strtod(arg.c_str(), &end);
			/* converted only once in range: -1, inf and nan are refused */
			ok = !arg.empty() && *end == '\0' && secs >= 0 && secs <= 1e7;
			err = "wait wants a number of seconds";
			// The cast cuts off the fraction, so adding a half first rounds to the nearest
			// microsecond.
			if (ok)
				s.us = (uint64_t)(secs * US_PER_S + 0.5);
		} else if (word == "carrier" && arg == "off") {
			s.kind = Step::CARRIER_OFF;
		} else if ((word == "cts" || word == "dsr" || word == "dcd") && (arg == "on" || arg == "off")) {
			s.kind = Step::MODEM;
			s.text = word;
			s.us = arg == "on";
		} else if (word == "screen" && arg.empty()) {
			s.kind = Step::SCREEN;
		} else {
			ok = false;
			err = "unknown step '" + word + "'";
		}
		if (!ok) {
			*why = name + ":" + std::to_string(lineno) + ": " + err;
			return false;
		}
		steps->push_back(std::move(s));
	}
	return true;
}

/* No script: time passes only when the door waits. */
class BareEdge : public Edge {
public:
	uint64_t now() override { return t_; }
	// Taking the maximum keeps the clock from running backwards when the deadline has already
	// passed.
	void idle(uint64_t until) override { t_ = std::max(t_, until); }
	void console_write(const char *, size_t) override {}
	int console_gets(char *, int) override { return -1; }
	int run_program(const std::string &) override { return -1; }
	void restart() { t_ = 0; }

private:
	uint64_t t_ = 0;
};

BareEdge bare_edge;

// Runs the script from inside the door's own calls; there is no second thread. Idling moves the
// clock through advance(), while console output, screen changes and sent bytes give a waiting step
// another look through run_steps(). Each look goes on through the steps until one cannot finish
// yet. A failed expectation or a run that is too long leaves by throwing Abort.
class ScenarioEdge : public Edge {
public:
	ScenarioEdge(const Scenario &sc, Result *res, std::vector<Step> steps)
	    : sc_(sc), res_(res), steps_(std::move(steps))
	{
	}

	uint64_t now() override { return t_; }

	void idle(uint64_t until) override { advance(until); }

	void console_write(const char *s, size_t n) override
	{
		// The bytes are kept unconverted here because expect-console searches them as they were
		// written.
		res_->console.append(s, n);
		/* out is read as text, like the screen dumps in it: CP437 to
		 * UTF-8, the bell drawn as its glyph; line ends and the
		 * console's backspace kept */
		for (size_t i = 0; i < n; i++) {
			uint8_t c = (uint8_t)s[i];
			if (c == '\n' || c == '\r' || c == '\b')
				res_->out += (char)c;
			else
				utf8_put(res_->out, cp437[c]);
		}
		// Must follow the appends above, so that a waiting expect-console sees this text and a
		// dump lands after it in out.
		run_steps();
	}

	int console_gets(char *buf, int size) override
	{
		std::string got;

		/* DOS reads the console from the keyboard, echoing */
		for (;;) {
			if (pc.keys.empty()) {
				// With the script over no more keys can come, so waiting would never end: an empty
				// line reports end of input, a partly typed one is returned as if Enter had been
				// pressed. Until then idle_tick lets time pass so that key steps can run.
				if (script_done() && got.empty())
					return -1;
				if (script_done())
					break;
				pc.idle_tick();
				continue;
			}
			uint8_t c = pc.keys.front() & 0xFF;
			pc.keys.erase(pc.keys.begin());
			if (c == '\r')
				break;
			if (c == 8) {
				if (!got.empty()) {
					got.pop_back();
					console_write("\b \b", 3);
				}
				continue;
			}
			// Leaves room for the terminating NUL copied below. Characters beyond that are taken
			// from the keyboard but neither stored nor echoed, and keys without a character are
			// dropped here too.
			if ((int)got.size() < size - 1 && c) {
				got += (char)c;
				console_write((const char *)&c, 1);
			}
		}
		console_write("\n", 1);
		std::memcpy(buf, got.c_str(), got.size() + 1);
		return 0;
	}

	int run_program(const std::string &name) override
	{
		res_->programs.push_back(name + " in " + fs.dos_cwd());
		return 0;
	}

	void screen_changed() override
	{
		if (current(Step::EXPECT_SCREEN))
			run_steps();
	}

	// Shares dumped_end_ with run_steps(), so there is one final dump, taken at the script's end
	// or at the door's exit, whichever comes first.
	void exit_begin(int status) override
	{
		(void)status;
		/* the steps go on: the exit screen still talks to the caller */
		if (sc_.screen_at_end && !dumped_end_)
			dump(), dumped_end_ = true;
	}

	void line_sent()
	{
		if (current(Step::EXPECT_LINE))
			run_steps();
	}

	void start() { run_steps(); }

	/* The first step the door's exit left unrun, "" when none is (or
	 * only wait steps are). */
	std::string unrun() const
	{
		// The search looks past waits for a step that matters, but the message names the step
		// where the script stands. With "wait 5" current and an expect-line after it, the wait
		// line is reported.
		for (size_t i = idx_; i < steps_.size(); i++)
			if (steps_[i].kind != Step::WAIT)
				return sc_.script_name + ":" + std::to_string(steps_[idx_].lineno) + ": " +
				       steps_[idx_].source;
		return "";
	}

private:
	const Scenario &sc_;
	Result *res_;
	std::vector<Step> steps_;
	size_t idx_ = 0;
	uint64_t t_ = 0;
	uint64_t step_start_ = 0;
	size_t key_i_ = 0;
	uint64_t next_key_ = 0;
	bool started_ = false;		/* the current step's start work is done */
	// Offsets just past the last match in line.tx and the console text. They move only on a match,
	// so text that arrived during other steps can still be found.
	size_t line_mark_ = 0, console_mark_ = 0;
	// busy_ guards run_steps() against being entered again from a callback that one of its own
	// steps sets off.
	bool dumped_end_ = false, busy_ = false;
	uint64_t wake_ = 0;		/* the first byte of a send arrives: idling ends */

	bool script_done() const { return idx_ >= steps_.size(); }
	bool current(Step::Kind k) const { return !script_done() && steps_[idx_].kind == k; }

	void dump()
	{
		std::string d = screen_dump(sc_.attrs);
		res_->screens.push_back(d);
		res_->out += d;
		if (sc_.at_dump)
			sc_.at_dump();
	}

	[[noreturn]] void fail(const Step &s, const std::string &what)
	{
		throw Abort{ 99, sc_.script_name + ":" + std::to_string(s.lineno) + ": " + s.source + ": " + what +
				     "\n" + screen_dump(false) };
	}

	// Moving the mark past the match stops one occurrence from satisfying two steps. In "ABAB",
	// looking for "AB" moves the mark from 0 to 2, then to 4, and a third look fails.
	static bool find_from(const std::string &hay, const std::string &needle, size_t *mark)
	{
		size_t at = hay.find(needle, *mark);
		if (at == std::string::npos)
			return false;
		*mark = at + needle.size();
		return true;
	}

	/* A key or a modem line reaches a machine asleep until its door's
	 * deadline (Options::rest) at once, as the native one's poll()
	 * returns; a ticking machine looks at its next tick. */
	void woken()
	{
		// wake_ uses 0 for "no wake", so a wake at time 0 is stored as 1.
		if (pc.opt.rest)
			wake_ = std::max<uint64_t>(t_, 1);
	}

	/* true when the current step is finished */
	bool try_step(Step &s)
	{
		// Runs once for each step, at the moment it becomes current, since its deadlines count
		// from then. run_steps() clears started_ when it moves on.
		if (!started_) {
			started_ = true;
			step_start_ = t_;
			key_i_ = 0;
			next_key_ = t_;
			if (s.kind == Step::SEND) {
				// Every byte is queued at once with its own arrival time. At 1000 us a byte, three
				// bytes arrive 1000, 2000 and 3000 us from now, and us becomes 3000, when the step
				// ends.
				uint64_t at = t_;
				for (unsigned char b : s.text) {
					at += line.byte_us();
					line.rx.push_back({ at, b });
				}
				s.us = at - t_;
				if (!s.text.empty())
					wake_ = t_ + line.byte_us();
				pc.devices_changed();
			}
		}
		switch (s.kind) {
		case Step::KEY:
			// Several keys may be due if the clock has jumped. Adding the gap to next_key_ rather
			// than to t_ keeps the original pace. The step ends with the last key pushed, without
			// a further gap.
			while (key_i_ < s.keys.size() && t_ >= next_key_) {
				if (!pc.key_push(s.keys[key_i_])) {
					next_key_ = t_ + KEY_GAP_US;	/* full: hold */
					break;
				}
				woken();
				key_i_++;
				next_key_ += KEY_GAP_US;
			}
			return key_i_ == s.keys.size();
		case Step::SEND:
		case Step::WAIT:
			return t_ >= step_start_ + s.us;
		case Step::EXPECT_SCREEN:
			// Each row is searched by itself, so text that wraps from one row to the next is not
			// found.
			for (int r = 0; r < 25; r++)
				if (screen_row(r).find(s.text) != std::string::npos)
					return true;
			break;
		case Step::EXPECT_LINE:
			if (find_from(line.tx, s.text, &line_mark_))
				return true;
			break;
		case Step::EXPECT_CONSOLE:
			if (find_from(res_->console, s.text, &console_mark_))
				return true;
			break;
		case Step::CARRIER_OFF:
			line.carrier = false;
			line.dsr = false;	/* as a null modem shows a hang-up */
			pc.devices_changed();
			woken();
			return true;
		// parse_script lets only cts, dsr and dcd through, so the last branch below stands for
		// dcd.
		case Step::MODEM:
			(s.text == "cts" ? line.cts : s.text == "dsr" ? line.dsr : line.carrier) = s.us != 0;
			pc.devices_changed();
			woken();
			return true;
		case Step::SCREEN:
			dump();
			if (sc_.at_screen)
				sc_.at_screen();
			return true;
		}
		// Only the expect steps get here, and only after looking once more, so text that shows up
		// exactly at the limit still counts.
		if (t_ >= step_start_ + EXPECT_US)
			fail(s, "not seen within 60 s");
		return false;
	}

	// The time at which the step finishes, acts or fails if nothing else happens; advance() jumps
	// straight to it.
	uint64_t due(const Step &s) const
	{
		switch (s.kind) {
		case Step::KEY:
			return next_key_;
		case Step::SEND:
		case Step::WAIT:
			return step_start_ + s.us;
		default:
			return step_start_ + EXPECT_US;
		}
	}

	void run_steps()
	{
		if (busy_)
			return;
		busy_ = true;
		while (!script_done() && try_step(steps_[idx_])) {
			idx_++;
			started_ = false;
		}
		if (script_done() && sc_.screen_at_end && !dumped_end_) {
			dumped_end_ = true;
			dump();
		}
		busy_ = false;
	}

	void advance(uint64_t target)
	{
		for (;;) {
			// A wake shortens this idle and is used up by it, so the door regains control when the
			// input arrives instead of at its own deadline. It is tested on every pass because a
			// step run below may set it.
			if (wake_) {
				target = std::min(target, std::max(t_, wake_));
				wake_ = 0;
			}
			if (script_done() || !started_ || due(steps_[idx_]) > target)
				break;
			// Stopping at each due time starts the next step at the right moment. With two waits
			// of 20000 us and a target of 55000, the clock stops at 20000 and 40000, so a third
			// step counts from 40000, not 55000.
			t_ = std::max(t_, due(steps_[idx_]));
			run_steps();
		}
		t_ = std::max(t_, target);
		run_steps();
		if (t_ >= GIVE_UP_US)
			throw Abort{ 98, "24 virtual hours passed" };
	}
};

}  // namespace

bool
parse_clock(const std::string &text, int64_t *out)
{
	int y, mo, d, h, mi, s;
	char tail;

	// The extra %c catches trailing text: a well-formed string converts six items, while one more
	// character after the seconds makes it seven and is refused.
	if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
		return false;
	if (y < 1980 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
	    s > 59)
		return false;
	/* days from civil date (proleptic Gregorian) */
	int yy = y - (mo <= 2);
	// Years are counted from March, which puts the leap day last, in eras of 400 years or 146097
	// days. For 1980-01-01, yy is 1979, era 4, yoe 379, doy 306 and doe 138732, giving 3652 days
	// since 1970.
	int era = yy / 400;
	int yoe = yy - era * 400;
	int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	int64_t days = (int64_t)era * 146097 + doe - 719468;
	*out = days * 86400 + h * 3600 + mi * 60 + s;
	return true;
}

void
reset_bare(const Options &o)
{
	bare_edge.restart();
	pc.reset(o, &bare_edge);
	fs.reset();
	// Both call tables are put back so that entries replaced by an earlier test do not carry over
	// into this one.
	sys_table = sys_table_default;
	os_calls = os_calls_real;
	line.reset();
	reset_door();
}

Result
run(const Scenario &sc)
{
	return run_entry(sc, app_main);
}

Result
run_entry(const Scenario &sc, int (*entry)(int argc, char **argv))
{
	Result res;
	std::vector<Step> steps;
	std::string why;

	// Parsing comes before any reset, so a malformed script returns status 2 without touching the
	// machine or starting the door.
	if (!parse_script(sc.script, sc.script_name, &steps, &why)) {
		res.status = 2;
		res.error = why;
		return res;
	}
	char real[4096];
	// When realpath fails, the directory is used as given.
	std::string dir = ::realpath(sc.dir.c_str(), real) ? real : sc.dir;

	ScenarioEdge edge(sc, &res, std::move(steps));
	pc.reset(sc.machine, &edge);
	fs.reset();
	fs.drives[2] = dir;
	fs.cwd = dir;
	sys_table = sys_table_default;
	os_calls = os_calls_real;
	line.reset();
	line.on_tx = [&edge](uint8_t) { edge.line_sent(); };
	if (sc.machine.fossil)
		fossil_install();
	reset_door();
	if (sc.setup)
		sc.setup();

	std::vector<std::string> argstore;
	argstore.push_back("MINUTECOURIER");
	for (const std::string &a : sc.args)
		argstore.push_back(a);
	// The entry takes writable char pointers, so each argument gets its own NUL-terminated buffer,
	// which must outlive the call. The null pointer added last is not counted in argc.
	std::vector<std::vector<char>> bufs;
	std::vector<char *> argv;
	for (const std::string &a : argstore)
		bufs.emplace_back(a.begin(), a.end()), bufs.back().push_back('\0');
	for (auto &b : bufs)
		argv.push_back(b.data());
	argv.push_back(nullptr);

	try {
		edge.start();
		int status = entry((int)argstore.size(), argv.data());
		// A plain return is handed to sys_exit, so it ends the same way as a door that calls
		// sys_exit itself.
		sys_exit(status);
	} catch (const Exit &e) {
		res.status = e.status;
		// Leftover steps replace even a successful status with 99; the door's own status survives
		// only in the message.
		std::string left = edge.unrun();
		if (!left.empty()) {
			/* a check that never ran must not read as a pass */
			res.status = 99;
			res.error = left + ": not run, the door exited with status " + std::to_string(e.status);
		}
	} catch (const Abort &a) {
		res.status = a.status;
		res.error = a.why;
	}
	files_close_all();
	res.line_out = line.tx;
	res.count = pc.count;
	res.elapsed_us = edge.now();
	// The callback holds a reference to edge, which is destroyed on return, so it must not stay
	// installed.
	line.on_tx = nullptr;
	return res;
}

}  // namespace sim
