/*
 * Door input and the call's time limits.
 *
 * Every key reaches the door through door_getch, which also enforces
 * the rules of the call while it waits:
 *
 *   start of a wait   idle mark = now; status line; carrier (remote)
 *   local key         to sysop_key; a handled hot key starts a new wait
 *   received byte     returned (remote calls only; local keys first),
 *                     as the caller's keys below
 *   idle pass         every 61 s without a key: status line, one idle
 *                     minute, the third ends the call; minutes left
 *                     below 1 end the call; the time slice is given up,
 *                     and the machine told how long nothing falls due
 *
 * Times are whole seconds since midnight. A wait, and the call, may
 * cross midnight once.
 *
 * The caller's bytes reach the door through one byte of lookahead, so
 * that every client's keys mean the same:
 *
 *   CR LF, CR NUL, LF   one Enter (13)
 *   DEL                 backspace (8), the rub-out of most terminals
 *   ESC [ ... final     a terminal's key sequence, CSI or SS3 (ESC O):
 *   ESC O ... final     one key, KEY_SEQUENCE, which has no character
 *   ESC alone           ESC, when nothing follows within twelve
 *                       character times at the line's rate and two
 *                       timer ticks
 */
#include "../pc/pc.h"
#include "../pc/sys.h"
#include "../comm/port.h"
#include "../mtask/mtask.h"
#include "../screen/screen.h"
#include "door.h"
#include "input.h"
#include "output.h"
#include "status.h"

#define IDLE_MINUTE_S	60	/* a gap longer than this is one idle minute */
#define IDLE_LIMIT	3	/* idle minutes in one wait that end the call */
#define DAY_S		86400L
#define FAREWELL_MS	1000
#define TICK_MS		55	/* the clock moves on the timer's ticks */
#define SEQUENCE_MAX	32	/* bytes of a key sequence after ESC [ or ESC O */

/* door_gets passes over a value whose low byte is 0 */
static_assert((KEY_SEQUENCE & 0xFF) == 0, "a key sequence has no character");

typedef struct InputState {
	int32_t idle_mark;	/* second of the day the idle count runs from */
	int16_t idle_minutes;	/* idle minutes counted in this wait */
	/* NOTE: the caller's next byte, taken from the port already: an
	 * Enter's second byte, and a key sequence's end, are told only by
	 * what follows. -1 none. */
	int16_t ahead;
	uint8_t after_cr;	/* the last byte from the port was CR */
} InputState;

static InputState input;

void
input_reset(void)
{
	input.idle_mark = 0;
	input.idle_minutes = 0;
	input.ahead = -1;
	input.after_cr = 0;
}

/* The hundredths into the second go to *hundredths when it is given. */
static int32_t
seconds_of_day(int16_t *hundredths = 0)
{
	SysTime t;

	sys_time_of_day(&t);
	if (hundredths)
		*hundredths = t.hundredths;
	return (int32_t)t.hour * 3600 + (int32_t)t.minute * 60 + t.second;
}

[[noreturn]] static void
farewell(const char *message)
{
	door_set_color(14, 0);
	door_printf("%s", message);
	sys_delay_ms(FAREWELL_MS);
	sys_exit(0);
}

static void
wait_begin(void)
{
	input.idle_mark = seconds_of_day();
	status_line_draw();
	if (door_ctx.baud_rate != 0 && !com_carrier())
		sys_exit(0);
	input.idle_minutes = 0;
}

/* Seconds from the door's start to `now`, a second of the day. */
static int32_t
seconds_on_at(int32_t now)
{
	DoorContext *d = &door_ctx;
	int32_t start = (int32_t)d->start_hour * 3600 + (int32_t)d->start_minute * 60 + d->start_second;

	if (now < start)
		now += DAY_S;	/* the call crossed midnight */
	return now - start;
}

static int16_t
minutes_on_at(int32_t now)
{
	return (int16_t)(seconds_on_at(now) / 60);
}

static void
idle_pass(void)
{
	int16_t hundredths;
	int32_t tod = seconds_of_day(&hundredths);
	int32_t now = tod;
	int32_t due, left;

	if (now < input.idle_mark)
		now += DAY_S;	/* midnight passed */
	if (now - input.idle_mark > IDLE_MINUTE_S) {
		status_line_draw();
		input.idle_mark = seconds_of_day();
		if (++input.idle_minutes == IDLE_LIMIT)
			farewell("\nKeyboard input time has expired!\n");
	}
	/* the minutes left as door_minutes_left has them, from the same
	 * reading of the clock: one clock read an idle pass */
	if (door_ctx.time_limit - minutes_on_at(tod) < 1)
		farewell("\nSorry, your time has expired!\n");
	mt_release_slice();
	/* Nothing falls due before the next idle minute or the end of the
	 * caller's time, unless a key comes: the seconds to the first of
	 * them, less what has gone of this one, and a tick for the clock
	 * to turn over. */
	due = input.idle_mark + IDLE_MINUTE_S + 1 - now;
	left = (int32_t)door_ctx.time_limit * 60 - seconds_on_at(tod);
	if (left < due)
		due = left;
	if (due > 0)
		pc_rest((uint32_t)due * 1000 - (uint32_t)hundredths * 10 + TICK_MS);
}

int16_t
door_caller_waiting(void)
{
	while (input.ahead < 0 && com_char_waiting()) {
		int16_t c = com_getc();
		uint8_t cr = input.after_cr;

		input.after_cr = c == 13;
		if (cr && (c == 10 || c == 0))
			continue;	/* the rest of that Enter */
		if (c == 10)
			c = 13;
		if (c == 127)
			c = 8;
		input.ahead = c;
	}
	return input.ahead >= 0;
}

int16_t
door_caller_getc(void)
{
	int16_t c = input.ahead;

	input.ahead = -1;
	return c;
}

void
door_caller_drop(void)
{
	while (com_carrier() && door_caller_waiting())
		door_caller_getc();
}

/* The caller's next byte, or -1 when none comes within twelve
 * character times at the line's rate and two timer ticks more. A
 * 16550 at its trigger level of 8 shows fewer bytes only four
 * character times after the last, so the rest of a sequence may come
 * to light eleven after the bytes before it. Ticks run 18.2 a second:
 * twelve ten-bit characters are 2184 / rate ticks. Whole ticks are
 * counted: 3 ticks from 2400 bit/s up (165-220 ms), 10 at 300. A lost
 * carrier ends the program. */
static int16_t
caller_next(void)
{
	uint32_t t0 = sys_ticks();
	uint32_t rate = (uint32_t)door_ctx.baud_rate;
	uint32_t wait = 2 + (2183 + rate) / rate;

	while (!door_caller_waiting()) {
		if (!com_carrier())
			sys_exit(0);
		if (sys_ticks() - t0 > wait)
			return -1;
		mt_release_slice();
	}
	return door_caller_getc();
}

/* One key of the caller's, after door_caller_waiting: a byte, or
 * KEY_SEQUENCE for a terminal's whole key sequence: ESC [ or ESC O,
 * parameter bytes (30h-3Fh), intermediates (20h-2Fh), a final byte
 * (40h-7Eh). ESC followed by another byte is ESC, and that byte the
 * next key; so is a byte that breaks a sequence's form. A sequence cut
 * off by the wait, or longer than any key's, ends where it stands. */
int16_t
door_caller_key(void)
{
	int16_t c = door_caller_getc();

	if (c != 27)
		return c;
	c = caller_next();
	if (c != '[' && c != 'O') {
		input.ahead = c;	/* -1: nothing came */
		return 27;
	}
	for (int16_t n = 0; n < SEQUENCE_MAX && (c = caller_next()) >= 0; n++) {
		if (c >= 0x40 && c <= 0x7E)
			break;		/* the final byte */
		if (c < 0x20 || c > 0x3F) {
			input.ahead = c;
			break;
		}
	}
	return KEY_SEQUENCE;
}

int16_t
door_getch(void)
{
	uint16_t k;

	for (;;) {
		wait_begin();
		for (;;) {
			if (scr_key_waiting()) {
				k = sysop_key();
				if (k != 0)
					return (int16_t)k;
				break;	/* hot key handled: a new wait */
			}
			if (door_ctx.baud_rate != 0 && door_caller_waiting())
				return door_caller_key();
			if (door_ctx.baud_rate != 0 && !com_carrier())
				sys_exit(0);
			idle_pass();
		}
	}
}

char *
door_gets(char *buf, int16_t size)
{
	int16_t len = 0;
	int16_t k;

	/* a size below 1 has no room even for the NUL: nothing is stored */
	if (size > 0)
		buf[0] = '\0';
	for (;;) {
		k = door_getch();
		if (k == 8) {
			if (len > 0) {
				buf[--len] = '\0';
				door_printf("\b \b");
			}
		} else if (k == 13) {
			door_putc(10);
			return buf;
		} else if ((k & 0xFF) == 0) {
			/* a NUL, or a caller's key sequence (an arrow, Home, a
			 * late cursor report), adds nothing to the string, so
			 * it is neither counted nor echoed: backspace must rub
			 * out what both screens show */
		} else if (len < size - 1) {
			/* an extended local key is stored as its scan code; the
			 * echo keeps the whole value, so the local screen draws
			 * the scan code as a glyph, never as a control */
			str_append_char(buf, (char)(k & 0xFF));
			len++;
			door_putc(k);
		}
	}
}

int16_t
door_key_waiting(void)
{
	if (scr_key_waiting())
		return 1;
	if (door_ctx.baud_rate != 0)
		return door_caller_waiting();
	return 0;
}

int16_t
door_minutes_on(void)
{
	return minutes_on_at(seconds_of_day());
}

int16_t
door_minutes_left(void)
{
	return (int16_t)(door_ctx.time_limit - door_minutes_on());
}
