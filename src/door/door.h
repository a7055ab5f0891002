/*
 * door.h - the door's context record, start-up and shutdown, and the
 * line reader shared by the configuration and drop-file readers.
 */
#ifndef DOOR_DOOR_H
#define DOOR_DOOR_H

#include <stdint.h>

#include "../pc/sys.h"

#define DOOR_NAME_SIZE	81	/* 80 characters and the NUL */
#define DOOR_LINE_SIZE	256	/* a line of 255 characters and the NUL */
/* A directory of a whole line plus the backslash we may append. */
#define DOOR_DIR_SIZE	(DOOR_LINE_SIZE + 1)
/* That directory followed by a drop file's name. */
#define DOOR_PATH_SIZE	(DOOR_DIR_SIZE + 16)
/* A file's name on the machine, and what a message adds to it. */
#define DOOR_SHOWN_SIZE	512
/* comm_handle when no drop file gave one */
#define DOOR_NO_HANDLE	(-2147483647L - 1)

typedef struct DoorContext {
	/* caller identity */
	char user_name[DOOR_NAME_SIZE];
	char user_alias[DOOR_NAME_SIZE];
	char user_location[DOOR_NAME_SIZE];
	char user_phone[DOOR_NAME_SIZE];
	int16_t security_level;
	int16_t node_number;
	/* time in the door */
	int16_t time_limit;		/* minutes from the door's start */
	uint16_t start_hour;
	uint16_t start_minute;
	uint16_t start_second;
	/* terminal and local display */
	int16_t ansi_enabled;
	char program_name[DOOR_NAME_SIZE];
	int16_t status_help_shown;
	int16_t in_chat;
	/* BBS identity and drop file */
	char bbs_name[DOOR_NAME_SIZE];
	char sysop_name[DOOR_NAME_SIZE];
	char drop_path[DOOR_DIR_SIZE];	/* uppercased, ends in a backslash */
	/* serial port */
	int32_t baud_rate;		/* 0: the caller is at the console */
	int32_t locked_baud;
	int16_t com_port;		/* 1-4, 0 none */
	int16_t error_correcting;
	int16_t fossil_present;
	int16_t irq;			/* 0: the port's standard line */
	int32_t comm_handle;		/* DOOR32.SYS: the BBS's descriptor, or DOOR_NO_HANDLE */
	int16_t port0_remote;		/* the machine's answer: a call on port 0 is remote */
	int16_t on_port0;		/* the drop file said port 0: carried as COM1 */
	/* start-up arguments and file reading */
	int16_t arg_count;
	char **arg_vector;
	int input_file;			/* sys.h handle, -1 none */
	char input_file_name[DOOR_PATH_SIZE];
	char line_buffer[DOOR_LINE_SIZE];
	int16_t line_cut;		/* read_line filled line_buffer before the line's end */
	/* set by the program: its own start-up checks, made once the
	 * caller and his line are known, before door_shutdown is
	 * registered (a failure is a start-up error like the door's) */
	void (*program_checks)(void);
} DoorContext;

extern DoorContext door_ctx;

/* The drop-file kinds of configuration line 1, and the local logon. */
enum BbsType { GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, LOCAL, DOOR32 };

/* Puts every field back to its value at program load. */
void door_reset(void);

void door_startup(int16_t argc, char **argv);
void door_shutdown(void);
void config_read(void);
char *read_line(void);
/* "ERROR: Line N of PATH WHY!" on the console: a start-up error of a
 * configuration file's line (a NUL byte in it, which would shift the
 * lines after it: "holds a NUL byte"). */
void config_line_error(int16_t line, const char *path, const char *why);
/* The start-up error for a directory in configuration line `line`
 * that does not fit: one console line, exit status 1. */
[[noreturn]] void config_line_too_long(int16_t line);
/* A read of the file failed (not its end): the start-up error. */
[[noreturn]] void config_read_failed(const char *path);
int file_exists(const char *path);
/* Line n (1-based) of the configuration file as written there, cut to
 * fit: "" when the file has fewer lines or cannot be read. */
void config_line_text(int16_t n, char *buf, int size);
/* The name a start-up message gives `path`: the file the door reads
 * (input_file_name) by its name on a machine whose files have names of
 * their own (sys_real_name), with the line that named its directory
 * when that is the drop file directory; any other path, or on DOS, as
 * DOS spells it. `buf` holds what is not `path`. */
const char *door_file_named(const char *path, char *buf, int size);
static inline const char *
door_file_shown(const char *path, char *buf, int size)
{
	return SYS_DOS_ONLY ? path : door_file_named(path, buf, size);
}
void str_append_char(char *s, char c);

/* Copies src into a text field of size bytes, cut to fit. */
void door_set_field(char *field, const char *src, int size);

/* Formatted output to the console (standard output), outside the
 * local screen: the start-up messages. The text of every %s and %c is
 * made visible (\xNN for a control byte): it comes from files. */
void con_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
