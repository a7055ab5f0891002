/*
 * sys.h - the standard-library services the door uses.
 *
 * On DOS these are the C runtime over int 21h; in the simulated PC and
 * on the host they are real files in a directory, with DOS paths
 * (backslashes, drive letters, names matched without regard to case)
 * and DOS share modes as real locks. Inside the sim each entry goes
 * through a table a test can replace, to fail the Nth call.
 */
#ifndef SYS_H
#define SYS_H

#include <stddef.h>
#include <stdint.h>

/* Why an open failed. */
enum {
	SYS_OK = 0,
	SYS_ENOENT,	/* no such file (or directory) */
	SYS_EBUSY,	/* another open holds a share mode that refuses us */
	SYS_EACCES,	/* the file system refuses (permissions, read-only) */
	SYS_EIO,	/* anything else, and an unmapped drive */
	SYS_ENOTFILE,	/* not a regular file: a FIFO, a device, a directory */
	SYS_ELINK,	/* a link not to be followed, or a file with other names */
	SYS_EFBIG,	/* 2 GB or more: past what 32-bit offsets reach */
};

/* Share modes (the DOS SH_* of the open), and what may be or'ed in. */
enum {
	SYS_DENY_NONE = 0,
	SYS_DENY_RW = 1,	/* nobody else may open the file at all */
	/* A file the door writes beside the bank, where others may make
	 * files: no symbolic link is followed and a file with other names
	 * (a hard link) is refused, SYS_ELINK, both checked on the open
	 * file before "w" cuts it. DOS has no links to see. */
	SYS_NO_LINKS = 0x10,
	/* A file opened again and again in one run: where a machine can
	 * let go of a share mode on an open file, sys_close lets go of it
	 * but keeps the file open underneath, and the next sys_open of the
	 * same path, mode and share takes that file again when the name
	 * still names it (else the name is opened anew). Each open then
	 * costs a network drive a lock and a lookup, not an open, a stat
	 * and a close. Opens as usual elsewhere (DOS). */
	SYS_KEEP = 0x20,
};

enum { SYS_SEEK_SET = 0, SYS_SEEK_CUR = 1, SYS_SEEK_END = 2 };

/* Files. mode is fopen's: "r" / "rt" text, "rb", "r+b", "wb", "ab", "a".
 * Text mode reads as DOS does: CR LF and a lone LF both end a line
 * (delivered as '\n'), a ^Z ends the text. Returns a handle >= 0, or
 * -1 with *err (may be null) set. A file to be held exclusively
 * (SYS_DENY_RW) of 2 GB or more is refused, SYS_EFBIG: offsets here
 * are 32-bit, and its records past that could not be reached. Where a
 * machine has links, a symbolic link in a directory others may write
 * is followed only when it belongs to the directory's owner or to us
 * (the kernel's rule for shared directories), else SYS_ELINK. */
int sys_open(const char *path, const char *mode, int share, int *err);
/* 0, or -1 when what was written may not have reached the file; the
 * handle is gone either way. */
int sys_close(int f);
/* fgets: at most size - 1 bytes, up to and including '\n', and a NUL
 * after them; the number of bytes read (a NUL byte among them counts),
 * 0 at the end of the file or on an error, told apart by sys_eof. */
int sys_gets(char *buf, int size, int f);
/* The end-of-file indicator: set once a read has met the end, and
 * never by a read that failed. */
int sys_eof(int f);
/* All n bytes, fewer only at the end of the file; -1 when a read
 * failed (never taken for the end). */
int32_t sys_read(int f, void *buf, int32_t n);
int32_t sys_write(int f, const void *buf, int32_t n);
/* 0 on success, -1 on failure. */
int sys_seek(int f, int32_t offset, int whence);
int32_t sys_tell(int f);
/* 1 when a file of that name exists (access mode 0), else 0. */
int sys_exists(const char *path);
/* Makes what was written through f durable (int 21h 68h on DOS,
 * fsync on POSIX, with the directory entry of a file this open
 * created). 0 on success, -1 on failure. */
int sys_sync(int f);
/* Removes a file, durably. 0 on success, -1 on failure (none there
 * included). */
int sys_remove(const char *path);
/* Gives the file `from` the name `to`, in the same directory; a file
 * already called `to` is replaced (a link so named: the link itself).
 * 0 on success, -1 on failure. */
int sys_rename(const char *from, const char *to);

/* 1 when the file call that failed last (an open, close, read, write,
 * seek, tell, sync or sys_may_write) lost its file system for a
 * moment, as a network one does when a server or the way to it goes
 * and comes back: the operation may start over with a fresh open.
 * Every other failure, and every failure on a machine that knows no
 * such loss (DOS), 0. */
int sys_lost(void);

/* Owners, where a machine's files have them (POSIX; DOS has none). */
/* The owner of the name path itself (a link, not what it names), as
 * this machine names users: "bob", or "uid 1001"; "" where files have
 * no owners or it cannot be told. */
void sys_owner(const char *path, char *who, int size);
/* 1 when the owner of the file open as f could have written the file
 * open as `of` himself: its owner, a member of its group where the
 * group may write it, anyone where all may, root, or we ourselves
 * (who hold it open for writing); else 0. -1 when it cannot be told
 * (a journal is then neither used nor set aside). 1 where files have
 * no owners. */
int sys_may_write(int f, int of);

/* Time. */
typedef struct SysTime {
	uint8_t hour, minute, second, hundredths;
} SysTime;
void sys_time_of_day(SysTime *t);
/* Monotonic ticks, 18.2 a second, from program start; never reset at
 * midnight and not processor time. */
uint32_t sys_ticks(void);
void sys_delay_ms(uint16_t ms);
void sys_sleep(uint16_t seconds);
/* Sleeps real time, also in the simulated PC (whose clock advances as
 * much): for waiting out another process that holds a shared file. */
void sys_nap_ms(uint16_t ms);
/* 1 when path lies on a drive that other machines share (a network
 * drive): there each step of a holder's operation is a round trip, so
 * a holder keeps a file longer. */
int sys_remote(const char *path);

/* Exit handlers run in reverse order of registration. sys_exit runs
 * them and ends the program; it never returns. */
int sys_atexit(void (*handler)(void));
[[noreturn]] void sys_exit(int status);

/* Current drive (0 = A:) and directory ("\BBS\NODE1", no drive). */
int sys_get_drive(void);
void sys_set_drive(int drive);
int sys_getcwd(char *buf, int size);
int sys_chdir(const char *path);

/* Start a program found in the current directory or along PATH, with
 * argv[0] = name, and wait for it. -1 when it cannot be started. */
int sys_run(const char *name);

/* The console: standard output and standard input. sys_con_gets reads
 * one line without its line end; -1 at the end of input. */
void sys_con_write(const char *s, int n);
int sys_con_gets(char *buf, int size);

/* What the machine tells of itself, for the door's start-up messages.
 * A DOS PC knows every answer beforehand (DOS names, a screen at the
 * console, no permissions to read), and the door built for it alone
 * (SYS_DOS_ONLY 1) asks none of these; the native machine answers
 * them, and the simulated PC answers as DOS. */
#ifndef SYS_DOS_ONLY
#define SYS_DOS_ONLY 0
#endif

/* What sys_real_name found. */
enum {
	SYS_NAMED_DOS = 0,	/* files here go by their DOS names: nothing said */
	SYS_NAMED_NONE,		/* nothing there */
	SYS_NAMED_FILE,		/* something there, not a directory */
	SYS_NAMED_DIR,		/* a directory */
};
/* The name on this machine of what the DOS path `path` leads to ("" is
 * the current directory), for the sysop to find it by: on the native
 * machine the directory its drive stands for and the names found
 * there, without regard to case, in code page 437 as the console takes
 * the door's text ('?' where it has no such character), cut to fit.
 * `name` is left alone unless the answer is SYS_NAMED_FILE or
 * SYS_NAMED_DIR. */
int sys_real_name(const char *path, char *name, int size);
/* 0 when the door may make files in the directory `path` leads to, or
 * when the machine cannot tell before it tries (DOS); else -1, with
 * the machine's words for why not in `why` ("Permission denied"). */
int sys_dir_writable(const char *path, char *why, int size);
/* 1 when a local call (nobody on a line) has someone to see it at this
 * machine's screen and keyboard, as a PC always has; else 0, with why
 * not in the machine's words in `why`. */
int sys_local_seen(char *why, int size);
/* 1 when this machine carries a drop file's port 0 as a call on a line
 * (the native one, when told so); else 0, with in `how` (when not
 * null) what makes it do so, "" where nothing does. */
int sys_port0_line(char *how, int size);

/* The heap. */
void *sys_malloc(uint16_t n);
void sys_free(void *p);

#endif
