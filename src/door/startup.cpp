/*
 * Start-up, configuration and shutdown.
 *
 * door_startup order: multitasker probe, screen, configuration and the
 * caller (drop file or local logon), FOSSIL probe and IRQ argument,
 * port, shutdown handler, start time, clear screen, status line.
 * Every error before the handler is registered is one console line
 * and exit status 1, with nothing to undo.
 */
#include <stdarg.h>

#include "../pc/sys.h"
#include "../comm/port.h"
#include "../mtask/mtask.h"
#include "../screen/screen.h"
#include "door.h"
#include "drop.h"
#include "output.h"
#include "status.h"
#include "str.h"

DoorContext door_ctx;

void
door_reset(void)
{
	DoorContext *d = &door_ctx;
	char *p = (char *)d;

	for (unsigned i = 0; i < sizeof *d; i++)
		p[i] = 0;
	d->node_number = 1;
	d->time_limit = 60;
	d->ansi_enabled = 1;
	d->input_file = -1;
	d->comm_handle = DOOR_NO_HANDLE;
	if (!SYS_DOS_ONLY)
		d->port0_remote = (int16_t)sys_port0_line(0, 0);
}

void
con_printf(const char *fmt, ...)
{
	char buf[640];
	va_list ap;
	int n;

	/* names and paths come from files others may write: their control
	 * bytes must not reach the sysop's terminal or the log raw */
	va_start(ap, fmt);
	n = str_vformat(buf, sizeof buf, fmt, ap, STR_VISIBLE);
	va_end(ap);
	/* one cut to fit still ends its line */
	if (n == (int)sizeof buf - 1)
		buf[n - 1] = '\n';
	sys_con_write(buf, n);
}

void
door_set_field(char *field, const char *src, int size)
{
	str_copy(field, src, (unsigned)size);
}

void
str_append_char(char *s, char c)
{
	unsigned n = str_len(s);

	s[n] = c;
	s[n + 1] = '\0';
}

int
file_exists(const char *path)
{
	return sys_exists(path);
}

/* ---- the file the door reads, as its messages name it ---- */

const char *
door_file_named(const char *path, char *buf, int size)
{
	DoorContext *d = &door_ctx;
	unsigned n = str_len(d->drop_path), i = 0;

	if (str_cmp(path, d->input_file_name) != 0 || sys_real_name(path, buf, size) < SYS_NAMED_FILE)
		return path;
	while (i < n && path[i] == d->drop_path[i])
		i++;
	if (n > 0 && i == n)
		str_cat(buf, " (the drop file directory of line 2)", (size_t)size);
	return buf;
}

void
config_line_text(int16_t n, char *buf, int size)
{
	int f = sys_open(door_ctx.arg_count >= 2 ? door_ctx.arg_vector[1] : "", "r", SYS_DENY_NONE, 0);
	int16_t at = 1;
	int got;

	buf[0] = '\0';
	if (f < 0)
		return;
	while ((got = sys_gets(buf, size, f)) > 0) {
		int end = buf[got - 1] == '\n';

		if (at == n) {
			if (end)
				buf[got - 1] = '\0';
			break;
		}
		at += end;	/* the rest of a line longer than buf is no line */
	}
	if (got <= 0)
		buf[0] = '\0';
	sys_close(f);
}

void
config_read_failed(const char *path)
{
	char shown[DOOR_SHOWN_SIZE];

	con_printf("\xFE Error reading file: %s!\n\a\a", door_file_shown(path, shown, sizeof shown));
	sys_exit(1);
}

[[noreturn]] static void
read_failed(void)
{
	config_read_failed(door_ctx.input_file_name);
}

void
config_line_error(int16_t line, const char *path, const char *why)
{
	char shown[DOOR_SHOWN_SIZE];

	con_printf("\xFE ERROR: Line %d of %s %s!\a\a\n", line, door_file_shown(path, shown, sizeof shown), why);
}

void
config_line_too_long(int16_t line)
{
	DoorContext *d = &door_ctx;

	config_line_error(line, d->arg_count >= 2 ? d->arg_vector[1] : "", "is too long for a directory");
	sys_exit(1);
}

/* A longer line is split: its rest stays for the next read, and
 * line_cut says so. A NUL byte ends the text of a line, not the line. */
char *
read_line(void)
{
	DoorContext *d = &door_ctx;
	int n;

	d->line_cut = 0;
	if (d->input_file < 0 || sys_eof(d->input_file))
		read_failed();
	n = sys_gets(d->line_buffer, DOOR_LINE_SIZE, d->input_file);
	if (!n)
		read_failed();
	if (d->line_buffer[n - 1] == '\n')
		d->line_buffer[n - 1] = '\0';
	else if (n == DOOR_LINE_SIZE - 1)
		d->line_cut = 1;
	return d->line_buffer;
}

/* A local call on a machine whose screen may have nobody at it: the
 * call ends unless someone can see it. `drop` says what in the drop
 * file made the call local: "COM0", "rate 0"; null for a local logon,
 * asked at its prompt. */
static void
local_call_seen(const char *drop)
{
	char why[160], how[80];

	if (SYS_DOS_ONLY || sys_local_seen(why, sizeof why))
		return;
	if (!drop) {
		con_printf("\n");	/* after the prompt */
		con_printf("\xFE ERROR: a local logon wants the sysop at a terminal, and %s\a\a\n", why);
	} else if (str_cmp(drop, "COM0") == 0) {
		sys_port0_line(how, sizeof how);
		con_printf("\xFE ERROR: the drop file names COM0, a local call nobody could see (%s); %s make COM0 a "
			   "call on that line\a\a\n", why, how);
	} else {
		con_printf("\xFE ERROR: the drop file describes a local call (%s), which nobody could see (%s)\a\a\n",
			   drop, why);
	}
	sys_exit(1);
}

static void
local_logon(void)
{
	DoorContext *d = &door_ctx;
	char line[DOOR_LINE_SIZE];

	con_printf("\xFE Local Logon\n");
	do {
		con_printf("\xFE Please enter your name: ");
		local_call_seen(0);
		if (sys_con_gets(line, sizeof line) < 0) {
			/* No more console input: asking again would loop for ever. */
			con_printf("\xFE ERROR: No name given!\a\a\n");
			sys_exit(1);
		}
	} while (line[0] == '\0');
	door_set_field(d->user_name, line, sizeof d->user_name);
	door_set_field(d->user_alias, d->user_name, sizeof d->user_alias);
}

static const struct {
	const char *keyword;
	void (*reader)(void);
} bbs_types[] = {
	{ "GAP", drop_read_doorsys },
	{ "PCB", drop_read_pcboard },
	{ "SF", drop_read_sfdoors },
	{ "RBBS", drop_read_dorinfo },
	{ "WC", drop_read_callinfo },
	{ "TRIBBS", drop_read_tribbs },
	{ "WWIV", drop_read_chain },
	{ "DOOR32", drop_read_door32 },
};

/* Some BBS software writes port 0 for every door it runs on standard
 * I/O or a socket. When the machine serves such a line, port 0 is a
 * remote call on it, carried on the port layer's first port. */
static void
port0_call(void)
{
	DoorContext *d = &door_ctx;

	if (!d->port0_remote || d->com_port != 0)
		return;
	d->com_port = 1;
	d->on_port0 = 1;
	if (d->baud_rate == 0)
		d->baud_rate = d->locked_baud ? d->locked_baud : DROP_DEFAULT_RATE;
}

void
config_read(void)
{
	DoorContext *d = &door_ctx;
	char keyword[DOOR_LINE_SIZE];
	char **argv = d->arg_vector;
	int16_t drop_path_cut;

	if (d->arg_count < 2) {
		con_printf("\xFE ERROR: Config file name not specified on command line!\a\a\n");
		sys_exit(1);
	}
	str_upper(argv[1]);
	str_copy(d->input_file_name, argv[1], sizeof d->input_file_name);
	/* open already when the bank's line 7 was read from it */
	if (d->input_file < 0)
		d->input_file = sys_open(argv[1], "r", SYS_DENY_NONE, 0);
	if (d->input_file < 0) {
		char shown[DOOR_SHOWN_SIZE];

		con_printf("\xFE ERROR: Unable to open file: %s!\a\a\n", door_file_shown(argv[1], shown, sizeof shown));
		sys_exit(1);
	}
	str_copy(keyword, read_line(), sizeof keyword);
	str_copy(d->drop_path, read_line(), sizeof d->drop_path);
	/* a line of 255 characters leaves only its line end for the next
	 * read; anything more there and the directory would be cut */
	drop_path_cut = 0;
	if (d->line_cut)
		drop_path_cut = read_line()[0] != '\0' || d->line_cut;
	door_set_field(d->bbs_name, read_line(), sizeof d->bbs_name);
	door_set_field(d->sysop_name, read_line(), sizeof d->sysop_name);
	d->locked_baud = str_to_long(read_line());
	sys_close(d->input_file);
	d->input_file = -1;

	if (d->arg_count > 2) {
		str_upper(argv[2]);
		if (str_cmp(argv[2], "LOCAL") == 0) {
			local_logon();
			return;
		}
	}

	/* drop_path has room for a whole line and this backslash; a
	 * directory cut to fit would name some other place */
	if (drop_path_cut)
		config_line_too_long(2);
	{
		unsigned n = str_len(d->drop_path);

		if (n == 0 || d->drop_path[n - 1] != '\\')
			str_append_char(d->drop_path, '\\');
	}
	str_upper(d->drop_path);
	str_upper(keyword);
	for (unsigned i = 0; i < sizeof bbs_types / sizeof bbs_types[0]; i++) {
		if (str_cmp(keyword, bbs_types[i].keyword) == 0) {
			bbs_types[i].reader();
			port0_call();
			return;
		}
	}
	con_printf("\xFE Invalid BBS type %s!\a\a\n", keyword);
	sys_exit(1);
}

static void
clear_local_screen(void)
{
	scr_fill(1, 1, 25, 80, ' ', 7);
	scr_cursor_move(1, 1);
}

void
door_startup(int16_t argc, char **argv)
{
	DoorContext *d = &door_ctx;
	SysTime now;

	d->arg_count = argc;
	d->arg_vector = argv;
	mt_detect();
	scr_init();
	config_read();
	fossil_detect();
	if (!d->fossil_present && d->arg_count > 2) {
		/* the whole number is checked, so 65541 is no IRQ 5 */
		int32_t irq = str_to_long(argv[2]);

		if (irq < 0 || irq > 15) {
			con_printf("\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
			sys_exit(1);
		}
		d->irq = (int16_t)irq;
	}
	com_open(d->com_port);
	/* past COM4 only a FOSSIL driver has the port: without one that
	 * serves it the caller would hear nothing */
	if (d->baud_rate != 0 && d->com_port > 4 && !port_state.port_open) {
		con_printf("\xFE ERROR: No FOSSIL driver serves COM%d!\a\a\n", d->com_port);
		sys_exit(1);
	}
	com_configure(d->locked_baud ? d->locked_baud : d->baud_rate, 8, 0, 1);
	/* the caller and his line are known: no dialogue starts that
	 * nobody can see, nor one the program could not finish */
	if (!SYS_DOS_ONLY) {
		if ((d->baud_rate == 0 || !port_state.port_open) && !(d->arg_count > 2 && str_cmp(argv[2], "LOCAL") == 0))
			local_call_seen(d->com_port == 0 ? "COM0" : "rate 0");
		if (d->program_checks)
			d->program_checks();
	}
	sys_atexit(door_shutdown);
	sys_time_of_day(&now);
	d->start_hour = now.hour;
	d->start_minute = now.minute;
	d->start_second = now.second;
	clear_local_screen();
	status_line_draw();
}

void
door_shutdown(void)
{
	door_set_color(7, 0);
	if (com_carrier())	/* nobody to wait for after a hang-up */
		sys_delay_ms(1000);
	com_close();
	clear_local_screen();
}
