/*
 * Drop-file readers: who the caller is and how he is connected, as
 * the BBS that started the door wrote it down.
 *
 * Divisions:
 *   opening       drop_open: the "not found" and "opening file" messages
 *   conversions   the text-line conversions, minutes clamped to 0..32767
 *   line formats  one table per text format, run by read_format
 *   PCBOARD.SYS   a binary record read by offset, USERS beside it
 *
 * Every file is open only while its reader runs. Errors are one
 * console line and exit status 1, before the port is opened.
 */
#include <stdint.h>

#include "../pc/sys.h"
#include "door.h"
#include "drop.h"
#include "str.h"

/* ---- opening ---- */

/* input_file_name = drop_path followed by name; a path that would
 * not fit is an error, never a cut one. */
static void
drop_name(const char *name)
{
	DoorContext *d = &door_ctx;

	if (!str_join(d->input_file_name, sizeof d->input_file_name, d->drop_path, name))
		config_line_too_long(2);
}

/* A drop file not found, on a machine whose files have names of their
 * own: said with its directory as the sysop finds it there, or as line
 * 2 wrote it when no directory is there. */
static void
drop_missing(const char *name)
{
	char dir[DOOR_SHOWN_SIZE];
	int found;

	if (SYS_DOS_ONLY || (found = sys_real_name(door_ctx.drop_path, dir, sizeof dir)) == SYS_NAMED_DOS)
		return;
	if (found == SYS_NAMED_DIR) {
		con_printf("\xFE ERROR: drop file directory (line 2) %s has no %s\a\a\n", dir, name);
	} else {
		config_line_text(2, dir, sizeof dir);
		con_printf("\xFE ERROR: drop file directory (line 2) %s is not there\a\a\n", dir);
	}
	sys_exit(1);
}

/* Opens drop_path\name as input_file, or ends the program. The name is
 * looked up as DOS does, so a door.sys written in lower case is found. */
static void
drop_open(const char *name, const char *mode)
{
	DoorContext *d = &door_ctx;
	char shown[DOOR_SHOWN_SIZE];

	drop_name(name);
	if (!file_exists(d->input_file_name)) {
		drop_missing(name);
		con_printf("\xFE ERROR: %s not found!\a\a\n", d->input_file_name);
		sys_exit(1);
	}
	d->input_file = sys_open(d->input_file_name, mode, SYS_DENY_NONE, 0);
	if (d->input_file < 0) {
		con_printf("\xFE ERROR opening file: %s!\a\a\n", door_file_shown(d->input_file_name, shown, sizeof shown));
		sys_exit(1);
	}
}

static void
drop_close(void)
{
	sys_close(door_ctx.input_file);
	door_ctx.input_file = -1;
}

[[noreturn]] static void
drop_read_failed(void)
{
	config_read_failed(door_ctx.input_file_name);
}

/* read_line for the lines a writer may leave out: null at the end of
 * the file instead of the error a short file is to read_line. A read
 * that failed is still the file's error. */
static char *
read_line_or_end(void)
{
	DoorContext *d = &door_ctx;
	int n;

	if (sys_eof(d->input_file))
		return 0;
	n = sys_gets(d->line_buffer, DOOR_LINE_SIZE, d->input_file);
	if (!n) {
		if (!sys_eof(d->input_file))
			drop_read_failed();
		return 0;
	}
	if (d->line_buffer[n - 1] == '\n')
		d->line_buffer[n - 1] = '\0';
	return d->line_buffer;
}

/* ---- conversions ---- */

/* Writers put 43200 for twelve hours and more: a limit that wrapped
 * negative would throw the caller out at once. */
static int16_t
clamp_minutes(int32_t minutes)
{
	if (minutes < 0)
		return 0;
	if (minutes > 32767)
		return 32767;
	return (int16_t)minutes;
}

/* A 16-bit field keeps the low 16 bits of the number. */
static int16_t
low16(int32_t v)
{
	return (int16_t)(uint16_t)(uint32_t)v;
}

/* "COM2:" gives 2: the number from the fourth character on. */
static int16_t
number_after_com(const char *line)
{
	return str_len(line) > 3 ? low16(str_to_long(line + 3)) : 0;
}

/* CALLINFO.BBS line 2. Writers use 6 for 38400 and 7 for any other
 * rate; the file does not say which, so 7 is the locked rate. */
static int32_t
callinfo_rate(int32_t code, int32_t unchanged)
{
	switch (code) {
	case 0: return 2400;
	case 1: return 300;
	case 2: return 1200;
	case 3: return 9600;
	case 4: return 19200;
	case 5: return 0;	/* local */
	case 6: return 38400;
	case 7: return door_ctx.locked_baud ? door_ctx.locked_baud : 38400;
	default: return unchanged;
	}
}

void
trim_spaces(char *s)
{
	size_t lead = 0;
	size_t n;

	while (s[lead] == ' ')
		lead++;
	if (lead > 0) {
		size_t i = 0;

		while ((s[i] = s[i + lead]) != '\0')
			i++;
	}
	n = str_len(s);
	while (n > 1 && s[n - 1] == ' ')
		s[--n] = '\0';
}

/* ---- line formats ---- */

enum {
	CV_TEXT,	/* the whole line, cut to the field */
	CV_FIRST_NAME,	/* text and one blank, for the last name to follow */
	CV_LAST_NAME,	/* text appended to the field */
	CV_NUMBER,	/* 16-bit number */
	CV_MINUTES,	/* minutes left, 0..32767 */
	CV_SECONDS,	/* seconds left, stored as minutes 0..32767 */
	CV_BAUD,	/* 32-bit number */
	CV_PORT_BAUD,	/* 32-bit number when com_port is not 0, else 0 */
	CV_RATE_CODE,	/* CALLINFO.BBS rate code */
	CV_COM,		/* number after "COM" */
	CV_FLAG,	/* 1 when the line is the keyword, else 0 */
	CV_SET_FLAG,	/* 1 when the line is the keyword, else left */
	CV_EMULATION,	/* 0 plain, 1 and up ANSI */
};

typedef struct DropRow {
	uint8_t line;		/* 1-based */
	uint8_t conv;		/* CV_* */
	void *field;		/* in door_ctx */
	const char *keyword;	/* the flags' */
} DropRow;

typedef struct DropFormat {
	const char *file_name;
	uint8_t lines;		/* the table's last line */
	uint8_t required;	/* a file ending before this line is refused */
	const DropRow *rows;	/* in line order */
	uint8_t row_count;
} DropFormat;

#define ROWS(r) r, (uint8_t)(sizeof r / sizeof r[0])

static const DropRow doorsys_rows[] = {
	{ 1, CV_COM, &door_ctx.com_port, 0 },
	{ 2, CV_PORT_BAUD, &door_ctx.baud_rate, 0 },
	{ 4, CV_NUMBER, &door_ctx.node_number, 0 },
	{ 10, CV_TEXT, door_ctx.user_name, 0 },
	{ 11, CV_TEXT, door_ctx.user_location, 0 },
	{ 12, CV_TEXT, door_ctx.user_phone, 0 },
	{ 15, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 19, CV_MINUTES, &door_ctx.time_limit, 0 },
	{ 20, CV_FLAG, &door_ctx.ansi_enabled, "GR" },
	{ 36, CV_TEXT, door_ctx.user_alias, 0 },
};

/* The original DOOR.SYS has 31 lines and no alias, and BBS software
 * still writes it: everything after line 20 may be missing. */
static const DropFormat doorsys = { "DOOR.SYS", 36, 20, ROWS(doorsys_rows) };

static const DropRow dorinfo_rows[] = {
	{ 4, CV_COM, &door_ctx.com_port, 0 },
	{ 5, CV_BAUD, &door_ctx.baud_rate, 0 },
	{ 7, CV_FIRST_NAME, door_ctx.user_name, 0 },
	{ 8, CV_LAST_NAME, door_ctx.user_name, 0 },
	{ 9, CV_TEXT, door_ctx.user_location, 0 },
	{ 10, CV_FLAG, &door_ctx.ansi_enabled, "1" },
	{ 11, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 12, CV_MINUTES, &door_ctx.time_limit, 0 },
};

static const DropFormat dorinfo = { "DORINFO1.DEF", 12, 12, ROWS(dorinfo_rows) };

static const DropRow callinfo_rows[] = {
	{ 1, CV_TEXT, door_ctx.user_name, 0 },
	{ 2, CV_RATE_CODE, &door_ctx.baud_rate, 0 },
	{ 3, CV_TEXT, door_ctx.user_location, 0 },
	{ 4, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 5, CV_MINUTES, &door_ctx.time_limit, 0 },
	{ 6, CV_FLAG, &door_ctx.ansi_enabled, "COLOR" },
	{ 17, CV_TEXT, door_ctx.user_phone, 0 },
	{ 29, CV_COM, &door_ctx.com_port, 0 },
	{ 33, CV_SET_FLAG, &door_ctx.error_correcting, "MNP/ARQ Connection" },
	{ 35, CV_NUMBER, &door_ctx.node_number, 0 },
};

static const DropFormat callinfo = { "CALLINFO.BBS", 35, 35, ROWS(callinfo_rows) };

static const DropRow sfdoors_rows[] = {
	{ 2, CV_TEXT, door_ctx.user_name, 0 },
	{ 5, CV_BAUD, &door_ctx.baud_rate, 0 },
	{ 6, CV_NUMBER, &door_ctx.com_port, 0 },
	{ 7, CV_MINUTES, &door_ctx.time_limit, 0 },
	{ 10, CV_FLAG, &door_ctx.ansi_enabled, "TRUE" },
	{ 11, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 21, CV_SET_FLAG, &door_ctx.error_correcting, "TRUE" },
	{ 24, CV_NUMBER, &door_ctx.node_number, 0 },
};

static const DropFormat sfdoors = { "SFDOORS.DAT", 24, 24, ROWS(sfdoors_rows) };

static const DropRow chain_rows[] = {
	{ 2, CV_TEXT, door_ctx.user_alias, 0 },
	{ 3, CV_TEXT, door_ctx.user_name, 0 },
	{ 11, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 14, CV_FLAG, &door_ctx.ansi_enabled, "1" },
	{ 16, CV_SECONDS, &door_ctx.time_limit, 0 },
	{ 20, CV_BAUD, &door_ctx.baud_rate, 0 },
	{ 21, CV_NUMBER, &door_ctx.com_port, 0 },
};

static const DropFormat chain = { "CHAIN.TXT", 21, 21, ROWS(chain_rows) };

static const DropRow tribbs_rows[] = {
	{ 2, CV_TEXT, door_ctx.user_name, 0 },
	{ 4, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 6, CV_FLAG, &door_ctx.ansi_enabled, "Y" },
	{ 7, CV_MINUTES, &door_ctx.time_limit, 0 },
	{ 8, CV_TEXT, door_ctx.user_phone, 0 },
	{ 11, CV_NUMBER, &door_ctx.node_number, 0 },
	{ 12, CV_NUMBER, &door_ctx.com_port, 0 },
	{ 13, CV_BAUD, &door_ctx.baud_rate, 0 },
	{ 16, CV_SET_FLAG, &door_ctx.error_correcting, "Y" },
	{ 19, CV_TEXT, door_ctx.user_alias, 0 },
};

static const DropFormat tribbs = { "TRIBBS.SYS", 19, 19, ROWS(tribbs_rows) };

static int16_t door32_comm_type;	/* line 1 while the file is read */

static const DropRow door32_rows[] = {
	{ 1, CV_NUMBER, &door32_comm_type, 0 },
	{ 2, CV_BAUD, &door_ctx.comm_handle, 0 },
	{ 3, CV_BAUD, &door_ctx.baud_rate, 0 },
	{ 6, CV_TEXT, door_ctx.user_name, 0 },
	{ 7, CV_TEXT, door_ctx.user_alias, 0 },
	{ 8, CV_NUMBER, &door_ctx.security_level, 0 },
	{ 9, CV_MINUTES, &door_ctx.time_limit, 0 },
	{ 10, CV_EMULATION, &door_ctx.ansi_enabled, 0 },
	{ 11, CV_NUMBER, &door_ctx.node_number, 0 },
};

/* Line 4 names the BBS software; bbs_name stays the configuration's. */
static const DropFormat door32 = { "DOOR32.SYS", 11, 11, ROWS(door32_rows) };

static void
apply_row(const DropRow *row, const char *line)
{
	char *text = (char *)row->field;
	int16_t *word = (int16_t *)row->field;
	int32_t *dword = (int32_t *)row->field;

	switch (row->conv) {
	case CV_TEXT:
		door_set_field(text, line, DOOR_NAME_SIZE);
		break;
	case CV_FIRST_NAME:
		door_set_field(text, line, DOOR_NAME_SIZE);
		str_cat(text, " ", DOOR_NAME_SIZE);
		break;
	case CV_LAST_NAME:
		str_cat(text, line, DOOR_NAME_SIZE);
		break;
	case CV_NUMBER:
		*word = low16(str_to_long(line));
		break;
	case CV_MINUTES:
		*word = clamp_minutes(str_to_long(line));
		break;
	case CV_SECONDS:
		*word = clamp_minutes(str_to_long(line) / 60);
		break;
	case CV_BAUD:
		*dword = str_to_long(line);
		break;
	case CV_PORT_BAUD:
		*dword = door_ctx.com_port != 0 ? str_to_long(line) : 0;
		break;
	case CV_RATE_CODE:
		*dword = callinfo_rate(str_to_long(line), *dword);
		break;
	case CV_COM:
		*word = number_after_com(line);
		break;
	case CV_FLAG:
		*word = str_cmp(line, row->keyword) == 0;
		break;
	case CV_SET_FLAG:
		if (str_cmp(line, row->keyword) == 0)
			*word = 1;
		break;
	case CV_EMULATION:
		*word = str_to_long(line) >= 1;
		break;
	}
}

/* Reads the format's lines in order and applies its rows. A format
 * without an alias line, or a file that ends before it, gives the
 * caller's name as the alias. */
static void
read_format(const DropFormat *fmt)
{
	const DropRow *row = fmt->rows;
	const DropRow *end = fmt->rows + fmt->row_count;
	int alias_read = 0;

	drop_open(fmt->file_name, "r");
	for (unsigned n = 1; n <= fmt->lines; n++) {
		const char *line = n <= fmt->required ? read_line() : read_line_or_end();

		if (!line)
			break;
		for (; row < end && row->line == n; row++) {
			apply_row(row, line);
			if (row->field == door_ctx.user_alias)
				alias_read = 1;
		}
	}
	drop_close();
	if (!alias_read)
		door_set_field(door_ctx.user_alias, door_ctx.user_name, sizeof door_ctx.user_alias);
}

void drop_read_doorsys(void) { read_format(&doorsys); }
void drop_read_dorinfo(void) { read_format(&dorinfo); }
void drop_read_callinfo(void) { read_format(&callinfo); }
void drop_read_sfdoors(void) { read_format(&sfdoors); }
void drop_read_chain(void) { read_format(&chain); }
void drop_read_tribbs(void) { read_format(&tribbs); }

/* Comm type 0 is a local logon. Any other (1 serial, 2 telnet, and
 * the kinds newer software adds) is a remote call on the handle of
 * line 2, carried by the first port; a rate of 0 there is no local
 * call. */
void
drop_read_door32(void)
{
	DoorContext *d = &door_ctx;

	door32_comm_type = 0;
	read_format(&door32);
	if (door32_comm_type == 0) {
		d->com_port = 0;
		d->baud_rate = 0;
		return;
	}
	d->com_port = 1;
	if (d->baud_rate <= 0)
		d->baud_rate = d->locked_baud ? d->locked_baud : DROP_DEFAULT_RATE;
}

/* ---- PCBOARD.SYS ---- */

#define PCB_SIZE	128
#define PCB_GRAPHICS	11	/* 'Y' for ANSI */
#define PCB_DTE_RATE	13	/* 5 chars: the port's rate */
#define PCB_RATE	18	/* 5 chars: connect rate, or "Local" */
#define PCB_USER_RECORD	23	/* 16-bit: the caller's USERS record, 1 = first */
#define PCB_NAME	84	/* 25 chars */
#define PCB_MINUTES	109	/* 16-bit */
#define PCB_NODE	111	/* 8-bit signed */
#define PCB_PORT	125	/* '0' local, '1' COM1, ... */

#define USERS_SIZE	400
#define USERS_CITY	25	/* 24 chars */
#define USERS_PHONE	61	/* 13 chars */
#define USERS_SECURITY	107	/* 8-bit unsigned */

static uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

/* A blank-padded field: NUL bytes add nothing, then the padding goes. */
static void
fixed_text(char *dst, unsigned size, const uint8_t *src, unsigned width)
{
	unsigned n = 0;

	for (unsigned i = 0; i < width && n + 1 < size; i++)
		if (src[i] != 0)
			dst[n++] = (char)src[i];
	dst[n] = '\0';
	trim_spaces(dst);
}

static int
starts_with_digit(const char *s)
{
	return *s >= '0' && *s <= '9';
}

/* Offset 18 holds the connect rate, or "Local"; some writers put the
 * connection's kind there instead ("Telne" for Telnet). Such a word
 * on a real port is a remote call, at the rate the port runs at. */
static int32_t
pcb_rate(const uint8_t *rec)
{
	DoorContext *d = &door_ctx;
	char *text = d->line_buffer;

	fixed_text(text, DOOR_LINE_SIZE, rec + PCB_RATE, 5);
	if (starts_with_digit(text))
		return str_to_long(text);
	if (str_icmp(text, "LOCAL") == 0 || d->com_port < 1)
		return 0;
	if (d->locked_baud != 0)
		return d->locked_baud;
	fixed_text(text, DOOR_LINE_SIZE, rec + PCB_DTE_RATE, 5);
	if (starts_with_digit(text) && str_to_long(text) > 0)
		return str_to_long(text);
	return 38400;
}

/* No current writer puts USERS beside PCBOARD.SYS: without it the
 * caller's location, phone and security level keep their defaults.
 * With it, the caller's own record when the file holds it, else the
 * first. */
static void
pcb_read_users(uint16_t record)
{
	DoorContext *d = &door_ctx;
	uint8_t rec[USERS_SIZE];
	int32_t got = 0;

	drop_name("USERS");
	if (!file_exists(d->input_file_name)) {
		drop_name("PCBOARD.SYS");
		return;
	}
	drop_open("USERS", "rb");
	if (record > 1 && sys_seek(d->input_file, (int32_t)(record - 1) * USERS_SIZE, SYS_SEEK_SET) == 0)
		got = sys_read(d->input_file, rec, USERS_SIZE);
	if (got != USERS_SIZE) {
		got = -1;
		if (sys_seek(d->input_file, 0, SYS_SEEK_SET) == 0)
			got = sys_read(d->input_file, rec, USERS_SIZE);
	}
	drop_close();
	if (got != USERS_SIZE)
		drop_read_failed();
	fixed_text(d->user_location, sizeof d->user_location, rec + USERS_CITY, 24);
	fixed_text(d->user_phone, sizeof d->user_phone, rec + USERS_PHONE, 13);
	d->security_level = rec[USERS_SECURITY];
}

void
drop_read_pcboard(void)
{
	DoorContext *d = &door_ctx;
	uint8_t rec[PCB_SIZE];
	int32_t got;

	drop_open("PCBOARD.SYS", "rb");
	got = sys_read(d->input_file, rec, PCB_SIZE);
	drop_close();
	if (got != PCB_SIZE)
		drop_read_failed();

	d->ansi_enabled = rec[PCB_GRAPHICS] == 'Y';
	d->com_port = (int16_t)((int8_t)rec[PCB_PORT] - '0');
	d->baud_rate = pcb_rate(rec);
	fixed_text(d->user_name, sizeof d->user_name, rec + PCB_NAME, 25);
	/* read unsigned: a writer's 40000 is long, not negative */
	d->time_limit = clamp_minutes(get16(rec + PCB_MINUTES));
	d->node_number = (int8_t)rec[PCB_NODE];
	pcb_read_users(get16(rec + PCB_USER_RECORD));
	door_set_field(d->user_alias, d->user_name, sizeof d->user_alias);
}
