/*
 * sys.h on MS-DOS: a small C runtime of our own over int 21h.
 *
 * Divisions: start-up and exit (command line, Ctrl-C / Ctrl-Break /
 * critical-error hooks, exit handlers), files (share modes, error
 * codes, read-ahead, text mode), time (time of day, BIOS ticks,
 * delays), drive and directory, running COMMAND.COM, the console, the
 * heap, and the memory routines the compiler calls.
 *
 * DOS open errors and what the door is told:
 *   02h file not found, 03h path not found        SYS_ENOENT
 *   20h sharing violation, 21h lock violation      SYS_EBUSY
 *   05h access denied                              SYS_EACCES
 *   anything else (04h no handles, 0Fh drive ...)  SYS_EIO
 * With SHARE loaded, 3Dh refuses a file another node holds with 05h,
 * as it refuses a read-only one; 59h (extended error) tells them apart
 * with 20h. So 05h, 20h, 21h and a failed int 24h (53h) are looked up
 * again with 59h.
 *
 * Without SHARE (DOSBox cannot load it) DOS enforces no share mode, so
 * a deny-all open also holds a lock directory beside the file
 * (HOURSTOR.DAT: HOURSTOR.LCK), made with 39h, which fails when it is
 * there, and DOSBox makes with the host's atomic mkdir:
 *   open      39h the directory; OWNER inside it names the node; then 3Dh
 *   there     05h: busy, unless OWNER is older than LOCK_STALE_S,
 *             when it is broken, with a line on the console, and
 *             made again
 *   close     3Eh, then OWNER and the directory go (41h, 3Ah)
 *   a file    05h (DOSBox: 03h), no OWNER, and 43h shows no directory
 *             bit: planted in its name; busy (a node that went on
 *             without its lock would let the others in too), said
 *             once a run
 * The native door takes the same directory beside its own lock.
 *
 * A file held deny-all of 2 GB or more is refused at open, SYS_EFBIG:
 * no int32_t offset reaches its records past 7FFFFFFFh.
 */
#include "../src/pc/pc.h"
#include "../src/pc/sys.h"
#include "../src/app/app.h"
#include "dos.h"

#define PSP_ENV_SEG	0x2C	/* our environment's segment */
#define PSP_TAIL	0x80	/* command tail: length, text, CR */

#define BDA_SEG		0x0040
#define BDA_TICKS	0x006C	/* 32-bit timer ticks since midnight */
#define TICKS_PER_DAY	0x1800B0UL

static uint16_t
dos_call(PcRegs *r)
{
	pc_int(0x21, r);
	return r->ax;
}

static int
dos_failed(const PcRegs *r)
{
	return r->flags & PC_FLAG_CARRY;
}

/* The registers after the last call through dos_file_at: what a call
 * answers beyond AX (CX, DX). One set for the whole runtime: nothing
 * that interrupts it calls DOS. */
static PcRegs dos_r;
/* AX of the last file call that failed: its error code. */
static uint16_t dos_last_error;

/* One int 21h call with BX, CX and DS:DX as given, the rest 0: AX
 * after it, or -1 when it failed (AX then in dos_last_error). */
static int32_t
dos_file_at(uint16_t ax, int16_t bx, uint16_t cx, uint16_t ds, uint16_t dx)
{
	dos_r = PcRegs{};
	dos_r.ax = ax;
	dos_r.bx = (uint16_t)bx;
	dos_r.cx = cx;
	dos_r.ds = ds;
	dos_r.dx = dx;
	dos_call(&dos_r);
	if (dos_failed(&dos_r)) {
		dos_last_error = dos_r.ax;
		return -1;
	}
	return dos_r.ax;
}

static int32_t
dos_file(uint16_t ax, int16_t bx, uint16_t cx, const void *dx)
{
	return dos_file_at(ax, bx, cx, dos_seg(dx), dos_off(dx));
}

/* ---- start-up and exit ---- */

#define MAX_ARGS	16
#define MAX_HANDLERS	8

typedef struct DosState {
	uint32_t saved_23, saved_1b, saved_24;	/* vectors we replaced */
	uint16_t hooked;
	void (*handlers[MAX_HANDLERS])(void);
	int16_t handler_count;
	uint32_t tick_base;		/* BIOS count at start-up */
	uint32_t tick_last;		/* last raw count seen */
	uint32_t tick_days;		/* ticks added for midnights passed */
	uint16_t version;		/* DOS major << 8 | minor */
	uint8_t share;			/* SHARE is loaded */
	uint8_t told_lock_file;		/* a file where the lock directory goes was said */
	char tail[128];
	char *argv[MAX_ARGS + 1];
} DosState;

static DosState dos;

static void
hook_vectors(void)
{
	dos.saved_23 = pc_getvect(0x23);
	dos.saved_1b = pc_getvect(0x1B);
	dos.saved_24 = pc_getvect(0x24);
	dos.hooked = 1;
	pc_setvect(0x23, dos_far(dos_break_handler));
	pc_setvect(0x1B, dos_far(dos_break_handler));
	pc_setvect(0x24, dos_far(dos_critical_handler));
}

static void
restore_vectors(void)
{
	/* a UART handler still installed would outlive the program */
	pc_cli();
	dos_restore_isr_vectors();
	pc_sti();
	if (!dos.hooked)
		return;
	dos.hooked = 0;
	pc_setvect(0x23, dos.saved_23);
	pc_setvect(0x1B, dos.saved_1b);
	pc_setvect(0x24, dos.saved_24);
}

/* DOS puts back 22h-24h from the PSP when it aborts us; the rest is ours. */
void
dos_critical_abort(void)
{
	dos_restore_isr_vectors_direct();
	if (dos.hooked)
		dos_poke_vector(0x1B, dos.saved_1b);
}

/* int 2Fh AX=1000h: AL = FFh when SHARE is loaded. */
static int
share_loaded(void)
{
	PcRegs r = {};

	r.ax = 0x1000;
	pc_int(0x2F, &r);
	return PC_LO(r.ax) == 0xFF;
}

static int
build_argv(void)
{
	uint16_t cs = dos_cs();
	int n = pc_peekb(cs, PSP_TAIL);
	int argc = 0;
	char *p = dos.tail;
	int i;

	if (n > 126)
		n = 126;
	for (i = 0; i < n; i++) {
		p[i] = (char)pc_peekb(cs, (uint16_t)(PSP_TAIL + 1 + i));
		if (p[i] == '\r')
			break;
	}
	p[i] = '\0';
	dos.argv[argc++] = (char *)"MCOURIER.COM";
	while (*p && argc < MAX_ARGS) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p)
			break;
		dos.argv[argc++] = p;
		while (*p && *p != ' ' && *p != '\t')
			p++;
		if (*p)
			*p++ = '\0';
	}
	dos.argv[argc] = 0;
	return argc;
}

void
dos_init(void)
{
	uint16_t v;

	dos.tick_base = dos.tick_last = dos_peekl(BDA_SEG, BDA_TICKS);
	v = (uint16_t)dos_file(0x3000, 0, 0, 0);
	dos.version = PC_WORD(PC_LO(v), PC_HI(v));
	hook_vectors();
	dos.share = (uint8_t)share_loaded();
	dos.told_lock_file = 0;
}

void
dos_start(void)
{
	int argc = build_argv();

	dos_init();
	if (!dos.share) {
		static const char warn[] =
			"\xFE WARNING: SHARE is not loaded: HOURSTOR.DAT is not locked against other nodes!\n";
		sys_con_write(warn, sizeof warn - 1);
	}
	app_reset();
	sys_exit(app_main(argc, dos.argv));
}

int
sys_atexit(void (*handler)(void))
{
	if (dos.handler_count == MAX_HANDLERS)
		return -1;
	dos.handlers[dos.handler_count++] = handler;
	return 0;
}

static void lock_release(void);

void
sys_exit(int status)
{
	/* a handler that exits again carries on with the ones left */
	while (dos.handler_count > 0)
		dos.handlers[--dos.handler_count]();
	lock_release();
	restore_vectors();
	for (;;)
		dos_file(PC_WORD(0x4C, status), 0, 0, 0);
}

/* ---- files ---- */

#define MAX_FILES	4
#define FILE_BUF	256

typedef struct DosFile {
	uint8_t open;		/* slot in use */
	int16_t handle;		/* DOS handle */
	uint8_t text;		/* CR LF -> '\n' on reads, back on writes, ^Z ends */
	uint8_t append;		/* every write goes to the end */
	uint8_t eof;		/* a read has met the end */
	uint8_t ended;		/* a ^Z ended the text */
	uint8_t failed;		/* a DOS read failed: the read reports -1 */
	uint8_t locked;		/* holds the lock directory */
	uint16_t pos, len;	/* read-ahead: its bytes [pos..len) not yet delivered */
} DosFile;

static DosFile files[MAX_FILES];

/* The read-ahead buffers, FILE_BUF a file, lie outside our segment in
 * memory crt0.S takes from DOS at start-up (48h), which leaves the
 * segment to code, data and stack. */
extern "C" {
extern const uint16_t dos_file_paras;
uint16_t dos_file_seg;
}
const uint16_t dos_file_paras = MAX_FILES * FILE_BUF / 16;

static uint16_t
buf_off(const DosFile *p)
{
	return (uint16_t)((p - files) * FILE_BUF);
}

static DosFile *
file_of(int f)
{
	if (f < 0 || f >= MAX_FILES || !files[f].open)
		return 0;
	return &files[f];
}

/* The error code of a failed call: an access denied or a failed int
 * 24h asked again as the extended error (BX = 0 for DOS 3.x). */
static uint16_t
dos_error(uint16_t ax)
{
	if (ax == 0x05 || ax == 0x20 || ax == 0x21 || ax == 0x53)
		ax = (uint16_t)dos_file(0x5900, 0, 0, 0);
	return ax;
}

static int
error_code(uint16_t ax)
{
	switch (dos_error(ax)) {
	case 0x02:
	case 0x03:
		return SYS_ENOENT;
	case 0x20:
	case 0x21:
		return SYS_EBUSY;
	case 0x05:
		return SYS_EACCES;
	default:
		return SYS_EIO;
	}
}

static int
dos_close(int16_t handle)
{
	return dos_file(0x3E00, handle, 0, 0) < 0 ? -1 : 0;
}

/* 3Dh: AL = access (0 read, 1 write, 2 both) | sharing << 4. */
static int
dos_open(const char *path, uint8_t access)
{
	return (int)dos_file(PC_WORD(0x3D, access), 0, 0, path);
}

/* 5Bh: create a new file, failing when it exists; closed at once and
 * opened again with the share mode, which 5Bh cannot give. */
static int
dos_create_new(const char *path)
{
	int32_t h = dos_file(0x5B00, 0, 0, path);

	if (h < 0)
		return dos_error(dos_last_error) == 0x50 ? 0 : -1;	/* 50h: made meanwhile */
	dos_close((int16_t)h);
	return 0;
}

/* 42h: the new position, or -1; -1 too when it lies past 7FFFFFFFh
 * (a huge file, or before the start: DOS allows both), which is no
 * int32_t offset and never to be taken for a negative one. */
static int32_t
dos_lseek(int16_t handle, int32_t offset, uint8_t whence)
{
	int32_t ax = dos_file_at(PC_WORD(0x42, whence), handle, (uint16_t)((uint32_t)offset >> 16), 0,
				 (uint16_t)offset);

	if (ax < 0 || (dos_r.dx & 0x8000))
		return -1;
	return (int32_t)(((uint32_t)dos_r.dx << 16) | (uint16_t)ax);
}

static int32_t
dos_rw(uint8_t fn, int16_t handle, const void *buf, uint16_t n)
{
	return dos_file(PC_WORD(fn, 0), handle, n, buf);
}

/* ---- the lock directory ---- */

#define LOCK_STALE_S	60	/* no transfer holds the bank this long */
#define LOCK_PATH	80

enum { LOCK_BUSY, LOCK_NONE, LOCK_TAKEN };

static int str_length(const char *s);
static int join(char *out, int size, const char *dir, int dir_len, const char *name);

/* The lock directory held, "" when none. */
static char lock_dir[LOCK_PATH];

/* OWNER inside the lock directory. */
static void
lock_owner(char *out)
{
	join(out, LOCK_PATH + 6, lock_dir, str_length(lock_dir), "OWNER");
}

/* Seconds since OWNER was written, by DOS's clock (5700h gives the
 * time DOSBox takes from the host), 0 for a time ahead of ours; -1
 * when it cannot be opened, as a lock being made has none yet. Not a
 * directory search: DOSBox does not see entries another DOSBox made in
 * a directory it has read. */
static int32_t
owner_age(const char *owner)
{
	int32_t h = dos_file(0x3D40, 0, 0, owner), now, then;
	uint16_t t, d;

	if (h < 0)
		return -1;
	dos_file(0x5700, (int16_t)h, 0, 0);
	t = dos_r.cx;
	d = dos_r.dx;
	dos_close((int16_t)h);
	dos_file(0x2A00, 0, 0, 0);
	/* the days differ only past midnight: older than any hold then */
	if (d != (uint16_t)((dos_r.cx - 1980) << 9 | PC_HI(dos_r.dx) << 5 | PC_LO(dos_r.dx)))
		return 86400L;
	dos_file(0x2C00, 0, 0, 0);
	now = PC_HI(dos_r.cx) * 3600L + PC_LO(dos_r.cx) * 60 + PC_HI(dos_r.dx);
	then = (t >> 11) * 3600L + ((t >> 5) & 63) * 60 + (t & 31) * 2;
	return now > then ? now - then : 0;
}

static const char hex[] = "0123456789ABCDEF";

/* Text from a file or another program on the console, bytes below 20h
 * and 7Fh as \xNN: no raw ESC or line end. 80h-FFh are code page
 * 437's letters and stay. */
static void
con_visible(const char *s, int n)
{
	static char x[4] = { '\\', 'x' };

	for (const char *end = s + n; s < end;) {
		uint8_t c = (uint8_t)*s;
		const char *out = s++;
		int k = 1;

		if (c < 0x20 || c == 0x7F) {
			x[2] = hex[c >> 4];
			x[3] = hex[c & 15];
			out = x;
			k = 4;
		}
		sys_con_write(out, k);
	}
}

/* OWNER and the directory go; the name stays, for another try. */
static void
lock_remove(void)
{
	char owner[LOCK_PATH + 6];

	lock_owner(owner);
	dos_file(0x4100, 0, 0, owner);
	dos_file(0x3A00, 0, 0, lock_dir);
}

static void
lock_release(void)
{
	if (!lock_dir[0])
		return;
	lock_remove();
	lock_dir[0] = '\0';
}

/* Before a deny-all open of path where SHARE is not loaded: the lock
 * directory beside it. LOCK_NONE where none is needed or none can be
 * made (a read-only disk, a path too long). Two nodes that find one
 * stale lock at the same moment may both break it; that needs a node
 * that died holding the bank, and it is said on the console. Out of
 * line: inlined in sys_open it takes more of the segment. */
__attribute__((noinline)) static int
lock_take(const char *path)
{
	char owner[LOCK_PATH + 6];
	int n = str_length(path), dot = n;

	if (dos.share || lock_dir[0] || n + 4 >= LOCK_PATH)
		return LOCK_NONE;
	for (int i = 0; i < n; i++) {
		lock_dir[i] = path[i];
		if (path[i] == '.')
			dot = i;
		else if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
			dot = n;
	}
	for (int i = 0; i < 5; i++)
		lock_dir[dot + i] = ".LCK"[i];
	n = dot + 4;
	lock_owner(owner);
	for (int round = 0; round < 4; round++) {
		int32_t age;

		if (dos_file(0x3900, 0, 0, lock_dir) >= 0) {
			/* who holds it, for the line of whoever breaks it */
			char line[] = "node XXXXXXXX\r\n";
			int32_t h = dos_file(0x3C00, 0, 0, owner);

			for (int i = 0; i < 8; i++)
				line[5 + i] = hex[(dos.tick_base >> (28 - 4 * i)) & 15];
			if (h >= 0) {
				dos_rw(0x40, (int16_t)h, line, sizeof line - 1);
				dos_close((int16_t)h);
			}
			return LOCK_TAKEN;
		}
		/* 05h: there; else none can be made */
		int there = dos_error(dos_last_error) == 0x05;
		age = there ? owner_age(owner) : -1;
		/* no OWNER, and no directory bit (10h): a file in its name,
		 * which DOSBox refuses with 03h, MS-DOS with 05h */
		if (age < 0 && dos_file(0x4300, 0, 0, lock_dir) >= 0 && !(dos_r.cx & 0x10)) {
			static const char why[] = ": not a directory; remove it: until then no DOS node can use the bank\n";

			if (!dos.told_lock_file) {
				dos.told_lock_file = 1;
				con_visible(lock_dir, n);
				sys_con_write(why, sizeof why - 1);
			}
			break;
		}
		if (!there) {
			lock_dir[0] = '\0';
			return LOCK_NONE;
		}
		if (age < LOCK_STALE_S)
			break;
		/* its first line, 39 bytes at most (of one 256-byte read) */
		char said[40];
		int got = 0;
		int f = sys_open(owner, "r", SYS_DENY_NONE, 0);
		if (f >= 0) {
			got = sys_gets(said, sizeof said, f);
			sys_close(f);
		}
		if (got > 0 && said[got - 1] == '\n')
			got--;
		con_visible(lock_dir, n);
		sys_con_write(": lock older than 60 s broken: ", 31);
		con_visible(said, got);
		sys_con_write("\n", 1);
		lock_remove();
	}
	lock_dir[0] = '\0';
	return LOCK_BUSY;
}

static int open_file(const char *path, const char *mode, int share, int &e);

/* A deny-all open without SHARE holds the lock directory until its close. */
int
sys_open(const char *path, const char *mode, int share, int *err)
{
	int dummy;
	int &e = err ? *err : dummy;
	int held;

	share &= SYS_DENY_RW;	/* DOS shows no links: SYS_NO_LINKS asks nothing here */
	held = share == SYS_DENY_RW ? lock_take(path) : LOCK_NONE;
	int f;

	if (held == LOCK_BUSY) {
		e = SYS_EBUSY;
		return -1;
	}
	f = open_file(path, mode, share, e);
	if (held == LOCK_TAKEN) {
		if (f < 0)
			lock_release();
		else
			files[f].locked = 1;
	}
	return f;
}

static int
open_file(const char *path, const char *mode, int share, int &e)
{
	int plus = 0, binary = 0;
	uint8_t access;
	int slot, h;

	for (const char *m = mode + 1; *m; m++) {
		if (*m == '+')
			plus = 1;
		else if (*m == 'b')
			binary = 1;
	}
	for (slot = 0; slot < MAX_FILES && files[slot].open; slot++)
		;
	if (slot == MAX_FILES) {
		e = SYS_EIO;
		return -1;
	}
	access = mode[0] == 'r' && !plus ? 0 : (mode[0] != 'r' && !plus ? 1 : 2);
	/* with deny-all nobody else may be in the file anyway: take both
	 * ways, so a later truncation or rewrite is ours alone */
	if (share == SYS_DENY_RW)
		access = 0x10 | 2;
	else
		access |= 0x40;
	h = dos_open(path, access);
	if (h < 0 && mode[0] != 'r' && error_code(dos_last_error) == SYS_ENOENT) {
		if (dos_create_new(path) < 0) {
			e = error_code(dos_last_error);
			return -1;
		}
		h = dos_open(path, access);
	}
	if (h < 0) {
		e = error_code(dos_last_error);
		return -1;
	}
	/* a file held to be rewritten must lie within int32_t offsets: its
	 * size from 42h before any use, and back to the start (42h fails
	 * only for a bad handle, so a refusal is the size) */
	int why = SYS_OK;
	if (share == SYS_DENY_RW &&
	    (dos_lseek((int16_t)h, 0, SYS_SEEK_END) < 0 || dos_lseek((int16_t)h, 0, SYS_SEEK_SET) < 0))
		why = SYS_EFBIG;
	/* a write of 0 bytes cuts the file where the pointer is */
	else if (mode[0] == 'w' && dos_rw(0x40, (int16_t)h, path, 0) < 0)
		why = SYS_EIO;
	e = why;
	if (why) {
		dos_close((int16_t)h);
		return -1;
	}
	DosFile *p = &files[slot];
	p->open = 1;
	p->handle = (int16_t)h;
	p->text = !binary;
	p->append = mode[0] == 'a';
	p->eof = p->ended = p->locked = 0;
	p->pos = p->len = 0;
	return slot;
}

int
sys_close(int f)
{
	DosFile *p = file_of(f);

	if (!p)
		return -1;
	p->open = 0;
	int r = dos_close(p->handle);
	if (p->locked)
		lock_release();
	return r;
}

/* 68h commits the file: DOS's buffers and the directory entry go to
 * the disk. Before DOS 3.3 there is no 68h, and DOS answers a call it
 * does not know with AL = 0 and the carry as it was: so the carry goes
 * in set, and there closing a duplicate of the handle (45h, 3Eh) does
 * the same on every DOS 3.x. DOSBox answers 68h without writing what
 * its host file layer holds, and writes that only on a seek or the
 * last close: so a seek of 0 goes first, or the journal would reach
 * the host's disk after the records it guards. */
int
sys_sync(int f)
{
	DosFile *p = file_of(f);
	int32_t dup;

	if (!p || dos_lseek(p->handle, 0, SYS_SEEK_CUR) < 0)
		return -1;
	if (dos.version >= 0x031E) {
		PcRegs r = {};

		r.ax = 0x6800;
		r.bx = (uint16_t)p->handle;
		r.flags = PC_FLAG_CARRY;
		dos_call(&r);
		if (!dos_failed(&r))
			return 0;
	}
	dup = dos_file(0x4500, p->handle, 0, 0);
	return dup < 0 ? -1 : dos_close((int16_t)dup);
}

/* 41h deletes the file; DOS writes the directory sector at once. */
int
sys_remove(const char *path)
{
	return dos_file(0x4100, 0, 0, path) < 0 ? -1 : 0;
}

/* 56h renames within a drive and refuses a name already taken (05h):
 * that one is deleted and 56h asked again, once `from` is seen to be
 * there (DOSBox looks at the target first), or a rename that could
 * not be made would cost the target. */
int
sys_rename(const char *from, const char *to)
{
	for (int round = 0;; round++) {
		PcRegs r = {};

		r.ax = 0x5600;
		r.ds = dos_seg(from);
		r.dx = dos_off(from);
		r.es = dos_seg(to);
		r.di = dos_off(to);
		dos_call(&r);
		if (!dos_failed(&r))
			return 0;
		if (round || dos_error(r.ax) != 0x05 || !sys_exists(from) || sys_remove(to) < 0)
			return -1;
	}
}

/* DOS files have no owners. */
void
sys_owner(const char *, char *who, int size)
{
	if (size > 0)
		who[0] = '\0';
}

int
sys_may_write(int, int)
{
	return 1;
}

/* The PC itself: files go by their DOS names, its screen is there for
 * a local call, and a directory tells nothing before a file is made. */
int
sys_real_name(const char *, char *, int)
{
	return SYS_NAMED_DOS;
}

int
sys_dir_writable(const char *, char *, int)
{
	return 0;
}

int
sys_local_seen(char *, int)
{
	return 1;
}

int
sys_port0_line(char *how, int size)
{
	if (how && size > 0)
		how[0] = '\0';
	return 0;
}

/* Next raw byte, -1 at the end or on an error (failed then set). */
static int
raw_getc(DosFile *p)
{
	if (p->pos >= p->len) {
		int32_t n = dos_file_at(0x3F00, p->handle, FILE_BUF, dos_file_seg, buf_off(p));

		if (n < 0)
			p->failed = 1;
		if (n <= 0)
			return -1;
		p->len = (uint16_t)n;
		p->pos = 0;
	}
	return pc_peekb(dos_file_seg, (uint16_t)(buf_off(p) + p->pos++));
}

static int
file_getc(DosFile *p)
{
	int c;

	if (p->ended)
		return -1;
	c = raw_getc(p);
	if (!p->text || c < 0)
		return c;
	if (c == 0x1A) {
		p->ended = 1;
		return -1;
	}
	if (c == '\r') {
		int next = raw_getc(p);

		if (next == '\n')
			return '\n';
		if (next >= 0)
			p->pos--;
	}
	return c;
}

int
sys_gets(char *buf, int size, int f)
{
	DosFile *p = file_of(f);
	int n = 0;

	if (!p || size <= 0)
		return 0;
	p->failed = 0;
	while (n < size - 1) {
		int c = file_getc(p);

		if (p->failed)
			return 0;
		if (c < 0) {
			p->eof = 1;
			break;
		}
		buf[n++] = (char)c;
		if (c == '\n')
			break;
	}
	buf[n] = '\0';
	return n;
}

int
sys_eof(int f)
{
	DosFile *p = file_of(f);

	return p ? p->eof : 1;
}

int32_t
sys_read(int f, void *out, int32_t n)
{
	DosFile *p = file_of(f);
	uint8_t *b = (uint8_t *)out;
	int32_t got = 0;

	if (!p || n < 0)
		return -1;
	p->failed = 0;
	while (got < n) {
		if (!p->text && p->pos < p->len) {
			/* binary: whole runs out of the read-ahead */
			uint16_t have = (uint16_t)(p->len - p->pos);

			if (have > n - got)
				have = (uint16_t)(n - got);
			for (uint16_t i = 0; i < have; i++)
				b[got + i] = pc_peekb(dos_file_seg, (uint16_t)(buf_off(p) + p->pos + i));
			p->pos = (uint16_t)(p->pos + have);
			got += have;
			continue;
		}
		if (!p->text && n - got >= FILE_BUF) {
			/* a block or more: straight into the caller's buffer,
			 * one DOS read, not one per read-ahead */
			uint16_t want = n - got > 0x8000 ? 0x8000 : (uint16_t)(n - got);
			int32_t r = dos_rw(0x3F, p->handle, b + got, want);

			if (r < 0)
				return -1;
			got += r;
			if (r < want) {
				p->eof = 1;
				break;
			}
			continue;
		}
		int c = file_getc(p);
		if (p->failed)
			return -1;
		if (c < 0) {
			p->eof = 1;
			break;
		}
		b[got++] = (uint8_t)c;
	}
	return got;
}

/* Give back the read-ahead, so DOS's pointer stands where ours does. */
static void
unread(DosFile *p)
{
	if (p->pos < p->len)
		dos_lseek(p->handle, -(int32_t)(p->len - p->pos), SYS_SEEK_CUR);
	p->pos = p->len = 0;
}

/* 40h in pieces, '\n' as CR LF in text: n, or how much went before
 * a short write (a full disk), -1 for none. */
static int32_t
write_out(int16_t handle, const char *src, int32_t n, uint8_t text)
{
	char out[128];
	int32_t done = 0;

	while (done < n) {
		uint16_t k = 0;
		int32_t from = done;

		while (done < n && k < sizeof out - 1) {
			if (text && src[done] == '\n')
				out[k++] = '\r';
			out[k++] = src[done++];
		}
		if (dos_rw(0x40, handle, out, k) != k)
			return from ? from : -1;
	}
	return n;
}

int32_t
sys_write(int f, const void *data, int32_t n)
{
	DosFile *p = file_of(f);

	if (!p || n < 0)
		return -1;
	unread(p);
	if (p->append && dos_lseek(p->handle, 0, SYS_SEEK_END) < 0)
		return -1;
	return write_out(p->handle, (const char *)data, n, p->text);
}

int32_t
sys_tell(int f)
{
	DosFile *p = file_of(f);
	int32_t at;

	if (!p)
		return -1;
	at = dos_lseek(p->handle, 0, SYS_SEEK_CUR);
	return at < 0 ? -1 : at - (int32_t)(p->len - p->pos);
}

/* A position past 7FFFFFFFh is refused and leaves the file where it
 * was, as lseek's EOVERFLOW does. */
int
sys_seek(int f, int32_t offset, int whence)
{
	DosFile *p = file_of(f);
	int32_t at;

	if (!p)
		return -1;
	at = whence == SYS_SEEK_SET ? 0 : sys_tell(f);
	if (at < 0)
		return -1;
	if (whence == SYS_SEEK_CUR) {
		if (offset > 0x7FFFFFFF - at)
			return -1;
		offset += at;
		whence = SYS_SEEK_SET;
	}
	/* before the read-ahead goes, so a refused seek moves nothing */
	if (offset < 0 && whence == SYS_SEEK_SET)
		return -1;
	p->pos = p->len = 0;
	if (dos_lseek(p->handle, offset, (uint8_t)whence) < 0) {
		/* DOS went there from the end (past 7FFFFFFFh, or before
		 * the start): back */
		if (whence == SYS_SEEK_END)
			dos_lseek(p->handle, at, SYS_SEEK_SET);
		return -1;
	}
	p->eof = p->ended = 0;
	return 0;
}

/* 43h AL=0: the file's attributes, so only whether it is there. */
int
sys_exists(const char *path)
{
	return dos_file(0x4300, 0, 0, path) >= 0;
}

/* ---- time ---- */

void
sys_time_of_day(SysTime *t)
{
	dos_file(0x2C00, 0, 0, 0);
	t->hour = PC_HI(dos_r.cx);
	t->minute = PC_LO(dos_r.cx);
	t->second = PC_HI(dos_r.dx);
	t->hundredths = PC_LO(dos_r.dx);
}

/* The BIOS count goes back to 0 at midnight: a day of ticks is added
 * whenever it is seen lower than before. */
uint32_t
sys_ticks(void)
{
	uint32_t raw = dos_peekl(BDA_SEG, BDA_TICKS);

	if (raw < dos.tick_last)
		dos.tick_days += TICKS_PER_DAY;
	dos.tick_last = raw;
	return raw + dos.tick_days - dos.tick_base;
}

/* One idle turn: give the slice to a multitasker (int 2Fh 1680h; AL
 * comes back 0 when one took it), else tell TSRs DOS is idle (int 28h)
 * and halt until the next interrupt. */
static void
idle(void)
{
	PcRegs r = {};

	r.ax = 0x1680;
	pc_int(0x2F, &r);
	if (PC_LO(r.ax) != 0) {
		pc_int(0x28, &r);
		dos_halt();
	}
}

static void
wait_ticks(uint32_t n)
{
	uint32_t t0 = sys_ticks();

	while (sys_ticks() - t0 < n)
		idle();
}

void
sys_delay_ms(uint16_t ms)
{
	/* 18.2 ticks a second; a started tick counts whole */
	wait_ticks(((uint32_t)ms * 182 + 9999) / 10000);
}

void
sys_sleep(uint16_t seconds)
{
	wait_ticks(((uint32_t)seconds * 182 + 9) / 10);
}

void
sys_nap_ms(uint16_t ms)
{
	sys_delay_ms(ms);
}

/* 4409h: DX bit 12 for a drive a network redirector serves; BL 0 is
 * the current drive. */
int
sys_remote(const char *path)
{
	int16_t drive = 0;

	if (path[0] && path[1] == ':')
		drive = (int16_t)((path[0] | 0x20) - 'a' + 1);
	return dos_file(0x4409, drive, 0, 0) >= 0 && (dos_r.dx & 0x1000);
}

/* DOS tells no loss that passes apart from any other failure. */
int
sys_lost(void)
{
	return 0;
}

/* ---- drive and directory ---- */

int
sys_get_drive(void)
{
	return PC_LO(dos_file(0x1900, 0, 0, 0));
}

void
sys_set_drive(int drive)
{
	dos_file_at(0x0E00, 0, 0, 0, (uint16_t)drive);
}

/* 47h gives the directory without drive and leading backslash. */
int
sys_getcwd(char *buf, int size)
{
	char dir[64];
	PcRegs r = {};
	int n = 0;

	r.ax = 0x4700;
	r.dx = 0;
	r.ds = dos_seg(dir);
	r.si = dos_off(dir);
	dos_call(&r);
	if (dos_failed(&r))
		return -1;
	while (n < 63 && dir[n])
		n++;
	if (size < n + 2)
		return -1;
	buf[0] = '\\';
	for (int i = 0; i <= n; i++)
		buf[1 + i] = dir[i];
	buf[n + 1] = '\0';
	return 0;
}

int
sys_chdir(const char *path)
{
	return dos_file(0x3B00, 0, 0, path) < 0 ? -1 : 0;
}

/* ---- running a program ---- */

/* The value of NAME in our environment, copied into out; 0 if unset. */
static int
env_get(const char *name, char *out, int size)
{
	uint16_t seg = pc_peekw(dos_cs(), PSP_ENV_SEG);
	uint16_t off = 0;

	if (seg == 0)
		return 0;
	while (off < 0x7FFF && pc_peekb(seg, off)) {
		uint16_t i = 0;

		while (name[i] && pc_peekb(seg, (uint16_t)(off + i)) == (uint8_t)name[i])
			i++;
		if (!name[i] && pc_peekb(seg, (uint16_t)(off + i)) == '=') {
			int n = 0;

			off = (uint16_t)(off + i + 1);
			while (n < size - 1 && pc_peekb(seg, off))
				out[n++] = (char)pc_peekb(seg, off++);
			out[n] = '\0';
			return 1;
		}
		while (pc_peekb(seg, off))
			off++;
		off++;
	}
	return 0;
}

static int
str_length(const char *s)
{
	int n = 0;

	while (s[n])
		n++;
	return n;
}

/* dir + '\' + name into out when there is room. */
static int
join(char *out, int size, const char *dir, int dir_len, const char *name)
{
	int n = 0;
	int name_len = str_length(name);

	if (dir_len + 1 + name_len + 1 > size)
		return 0;
	for (int i = 0; i < dir_len; i++)
		out[n++] = dir[i];
	if (n > 0 && out[n - 1] != '\\' && out[n - 1] != ':')
		out[n++] = '\\';
	for (int i = 0; i <= name_len; i++)
		out[n++] = name[i];
	return 1;
}

/* The shell (COMMAND.COM asked for) is what COMSPEC names, whatever
 * its name (4DOS.COM, NDOS.COM, a path); then, as for any program, the
 * current directory, then each directory of PATH. */
static int
find_program(const char *name, char *out, int size)
{
	static const char shell[] = "COMMAND.COM";
	char env[128];
	int i = 0;

	while (shell[i] && name[i] == shell[i])
		i++;
	if (name[i] == shell[i] && env_get("COMSPEC", out, size) && sys_exists(out))
		return 1;
	if (join(out, size, "", 0, name) && sys_exists(out))
		return 1;
	if (!env_get("PATH", env, sizeof env))
		return 0;
	for (const char *p = env; *p;) {
		const char *q = p;

		while (*q && *q != ';')
			q++;
		if (q > p && join(out, size, p, (int)(q - p), name) && sys_exists(out))
			return 1;
		p = *q ? q + 1 : q;
	}
	return 0;
}

int
sys_run(const char *name)
{
	static const char tail[2] = { 0, '\r' };
	static const uint8_t fcb[16] = { 0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	struct __attribute__((packed)) {
		uint16_t env;		/* 0: a copy of ours */
		uint16_t tail_off, tail_seg;
		uint16_t fcb1_off, fcb1_seg;
		uint16_t fcb2_off, fcb2_seg;
	} block;
	char path[128];

	if (!find_program(name, path, sizeof path))
		return -1;
	block.env = 0;
	block.tail_off = dos_off(tail);
	block.fcb1_off = block.fcb2_off = dos_off(fcb);
	block.tail_seg = dos_seg(tail);
	block.fcb1_seg = block.fcb2_seg = dos_seg(fcb);
	return dos_exec(path, &block);
}

/* ---- console ---- */

/* Handle 1 as a text-mode stream. */
void
sys_con_write(const char *s, int n)
{
	write_out(1, s, n, 1);
}

/* Standard input is the keyboard: 0Ah, DOS's own line editing. A
 * redirected file: 3Fh a byte at a time up to its line end. */
int
sys_con_gets(char *buf, int size)
{
	int n = 0;
	int got_any = 0;

	if (dos_file(0x4400, 0, 0, 0) >= 0 && (dos_r.dx & 0x80)) {
		uint8_t line[2 + 128];

		line[0] = (uint8_t)(size < 1 ? 1 : size > 128 ? 128 : size);
		line[1] = 0;
		dos_file(0x0A00, 0, 0, line);
		sys_con_write("\n", 1);	/* DOS echoed only the CR */
		if (line[1] > 0 && line[2] == 0x1A)
			return -1;
		for (n = 0; n < line[1] && n < size - 1; n++)
			buf[n] = (char)line[2 + n];
		if (size > 0)
			buf[n] = '\0';
		return n;
	}
	for (;;) {
		char c = 0;	/* 3Fh fills it */

		if (dos_rw(0x3F, 0, &c, 1) != 1 || c == 0x1A)
			break;
		got_any = 1;
		if (c == '\n')
			break;
		if (c != '\r' && n < size - 1)
			buf[n++] = c;
	}
	if (size > 0)
		buf[n] = '\0';
	return got_any ? n : -1;
}

/* ---- heap: first fit over the linker's reserve ---- */

extern "C" char __heap_start[], __heap_end[];

/* Each block starts with its size (header included, even); bit 0 set
 * while it is in use. Free neighbours merge as the search walks. */
static uint16_t heap_ready;

void *
sys_malloc(uint16_t n)
{
	uint16_t want = (uint16_t)((n + 2 + 1) & ~1u);
	char *p = __heap_start;

	if (n > 0x7FF0)
		return 0;
	if (!heap_ready) {
		*(uint16_t *)p = (uint16_t)(__heap_end - __heap_start);
		heap_ready = 1;
	}
	while (p < __heap_end) {
		uint16_t h = *(uint16_t *)p;
		uint16_t size = (uint16_t)(h & ~1u);

		if (!(h & 1)) {
			char *next = p + size;

			while (next < __heap_end && !(*(uint16_t *)next & 1)) {
				size = (uint16_t)(size + *(uint16_t *)next);
				next = p + size;
			}
			*(uint16_t *)p = size;
			if (size >= want) {
				if (size - want >= 4) {
					*(uint16_t *)(p + want) = (uint16_t)(size - want);
					size = want;
				}
				*(uint16_t *)p = (uint16_t)(size | 1);
				return p + 2;
			}
		}
		p += size;
	}
	return 0;
}

void
sys_free(void *q)
{
	if (q)
		*((uint16_t *)q - 1) &= (uint16_t)~1u;
}
