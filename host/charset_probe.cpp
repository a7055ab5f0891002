/*
 * The charset probe (charset_probe.h): a second cursor position report
 * after the door's, through a character of three UTF-8 bytes.
 */
#include "charset_probe.h"

#include <algorithm>

namespace host {

namespace {

const char DOOR_PROBE[] = "\x1b[6n";
constexpr uint8_t ESC = 27;
/* U+FF65, halfwidth katakana middle dot: one column in UTF-8, three
 * characters of code page 437 (or Latin-1). Both continuation bytes are
 * above 9Fh, so no terminal takes one of them for a C1 control and
 * swallows it. */
const char WIDE[] = "\xef\xbd\xa5";
constexpr unsigned WIDE_BYTES = 3;
constexpr unsigned LAST_COL = 80 - WIDE_BYTES;	/* three columns fit without a wrap */
/* The door's probe rubs out four characters to the left of where the
 * terminal reported its cursor. */
constexpr unsigned PROBE_RUBS = 4;
/* The door waits three seconds at least for its answer: the first
 * report is held back no longer than this after the probe. */
constexpr uint64_t HOLD_MAX_US = 2500000;

std::string
goto_cell(unsigned row, unsigned col)
{
	return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

ReportParser::Step
ReportParser::feed(uint8_t c)
{
	bool digit = c >= '0' && c <= '9';

	switch (state_) {
	case 0:
		if (c != ESC)
			return BROKEN;
		state_ = 1;
		return MORE;
	case 1:
		if (c != '[')
			return BROKEN;
		state_ = 2;
		return MORE;
	case 2:
		if (digit && row_ < 1000) {
			row_ = row_ * 10 + (c - '0');
			return MORE;
		}
		if (c == ';' && row_ > 0) {
			state_ = 3;
			return MORE;
		}
		return BROKEN;
	default:
		if (digit && col_ < 1000) {
			col_ = col_ * 10 + (c - '0');
			return MORE;
		}
		return c == 'R' && col_ > 0 ? DONE : BROKEN;
	}
}

void
CharsetProbe::reset(bool active)
{
	state_ = active ? WATCH : DONE;
	probe_seen_ = 0;
	sent_us_ = deadline_us_ = 0;
	parser_.reset();
	held_.clear();
	report_at_ = 0;
	row_ = col_ = first_col_ = 0;
}

void
CharsetProbe::door_sent(uint8_t b, uint64_t now_us)
{
	if (state_ != WATCH)
		return;
	if ((char)b == DOOR_PROBE[probe_seen_])
		probe_seen_++;
	else
		probe_seen_ = b == ESC ? 1 : 0;
	if (probe_seen_ == sizeof DOOR_PROBE - 1) {
		state_ = FIRST;
		sent_us_ = now_us;
		deadline_us_ = now_us + FIRST_US;
	}
}

uint64_t
CharsetProbe::deadline() const
{
	return state_ == FIRST || state_ == SECOND || state_ == LATE ? deadline_us_ : 0;
}

void
CharsetProbe::from_caller(const uint8_t *p, size_t n, uint64_t now_us, ProbeOut *out)
{
	tick(now_us, out);
	for (size_t i = 0; i < n; i++) {
		if (state_ == WATCH || state_ == DONE)
			out->door += (char)p[i];
		else
			byte(p[i], now_us, out);
	}
}

void
CharsetProbe::tick(uint64_t now_us, ProbeOut *out)
{
	if (!deadline() || now_us < deadline_us_)
		return;
	if (state_ == SECOND) {
		/* no second answer in time: code page 437, and the three
		 * columns it would have taken rubbed out */
		settle(0, out);
		state_ = LATE;
		deadline_us_ = now_us + LATE_US;
		return;
	}
	state_ = DONE;
	release(out);	/* what was held was not an answer */
}

void
CharsetProbe::byte(uint8_t c, uint64_t now_us, ProbeOut *out)
{
	bool reading = !held_.empty() && report_at_ < held_.size();

	if (!reading && c != ESC) {
		/* not the start of a report: the caller's own */
		if (state_ == FIRST) {
			state_ = DONE;	/* no report answered the probe */
			out->door += (char)c;
		} else if (state_ == SECOND) {
			held_ += (char)c;
			report_at_ = held_.size();
		} else {
			out->door += (char)c;
		}
		return;
	}
	if (!reading) {
		parser_.reset();
		report_at_ = held_.size();
	}
	held_ += (char)c;
	switch (parser_.feed(c)) {
	case ReportParser::MORE:
		return;
	case ReportParser::BROKEN:
		/* the bytes are the caller's after all */
		report_at_ = held_.size();
		if (state_ != SECOND) {
			release(out);
			state_ = DONE;
		}
		return;
	case ReportParser::DONE:
		break;
	}
	if (state_ == FIRST) {
		report_at_ = held_.size();	/* the door's answer, for the door */
		ask_again(now_us, out);
		return;
	}
	held_.erase(report_at_);	/* the second report is the line's own */
	report_at_ = held_.size();
	if (state_ == SECOND) {
		unsigned moved = parser_.row() == row_ && parser_.col() > col_ ? parser_.col() - col_ : 0;
		settle(moved, out);
	} else {
		release(out);
	}
	state_ = DONE;
}

void
CharsetProbe::ask_again(uint64_t now_us, ProbeOut *out)
{
	uint64_t rtt = now_us - sent_us_;
	uint64_t wait = std::max(rtt * MARGIN, FLOOR_US);

	row_ = parser_.row();
	first_col_ = parser_.col();
	col_ = std::min(first_col_, LAST_COL);
	deadline_us_ = std::max(std::min(now_us + wait, sent_us_ + HOLD_MAX_US), now_us + FLOOR_US);
	out->caller += goto_cell(row_, col_) + WIDE + DOOR_PROBE;
	state_ = SECOND;
}

/* `moved` columns the character took; 0: not known. */
void
CharsetProbe::settle(unsigned moved, ProbeOut *out)
{
	unsigned rub = moved >= 1 && moved <= WIDE_BYTES ? moved : WIDE_BYTES;

	out->utf8 = moved == 1;
	/* blank what the character took, and leave the cursor where the
	 * door's probe left it */
	out->caller += goto_cell(row_, col_) + std::string(rub, ' ') +
		       goto_cell(row_, first_col_ > PROBE_RUBS ? first_col_ - PROBE_RUBS : 1);
	release(out);
}

/* Everything held goes to the door but a report still being read. */
void
CharsetProbe::release(ProbeOut *out)
{
	size_t upto = std::min(report_at_, held_.size());

	out->door += held_.substr(0, upto);
	held_.erase(0, upto);
	report_at_ = 0;
	if (state_ != LATE && state_ != SECOND) {
		out->door += held_;
		held_.clear();
	}
}

}  // namespace host
