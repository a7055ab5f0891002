/*
 * SYSTEST.COM: the DOS runtime's own checks, run under DOSBox by the
 * dosbox-runtime row. It stands where the door's entry does and goes
 * through sys.h on real DOS: file modes, text reads, seeks around the
 * read-ahead, append, truncation, errors, commit and removal, the heap, directories,
 * ticks, far-memory word runs and the order of the exit handlers. Each failed check prints
 * a FAIL line; "checks done" ends a complete run.
 */
#include "../../src/pc/pc.h"
#include "../../src/pc/sys.h"
#include "../../dos/dos.h"

static int failures;

static unsigned
length(const char *s)
{
	unsigned n = 0;

	while (s[n])
		n++;
	return n;
}

static void
say(const char *s)
{
	sys_con_write(s, (int)length(s));
}

static void
check(int ok, const char *what)
{
	if (ok)
		return;
	say("FAIL ");
	say(what);
	say("\n");
	failures++;
}

static int
same(const char *a, const char *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static void
put(const char *name, const char *data, int n)
{
	int f = sys_open(name, "wb", SYS_DENY_NONE, 0);

	check(f >= 0 && sys_write(f, data, n) == n, "writing a fixture");
	sys_close(f);
}

/* The whole file, binary, into buf; its length. */
static int
slurp(const char *name, char *buf, int size)
{
	int f = sys_open(name, "rb", SYS_DENY_NONE, 0);
	int n = f < 0 ? -1 : (int)sys_read(f, buf, size);

	sys_close(f);
	return n;
}

static void
text_files(void)
{
	char buf[64];
	int f, n;

	/* text writes: '\n' becomes CR LF */
	f = sys_open("T.TXT", "w", SYS_DENY_NONE, 0);
	check(f >= 0 && sys_write(f, "a\nb\n", 4) == 4, "text write");
	sys_close(f);
	n = slurp("T.TXT", buf, sizeof buf);
	check(n == 6 && same(buf, "a\r\nb\r\n", 6), "text write gives CR LF");

	/* text reads: CR LF, a lone LF, a lone CR kept, ^Z ends */
	put("R.TXT", "one\r\ntwo\nthree\rfour\x1Agone", 25);
	f = sys_open("R.TXT", "r", SYS_DENY_NONE, 0);
	check(f >= 0, "text open");
	check(sys_gets(buf, sizeof buf, f) && same(buf, "one\n", 5), "CR LF line");
	check(sys_gets(buf, sizeof buf, f) && same(buf, "two\n", 5), "LF line");
	check(!sys_eof(f), "no end yet");
	check(sys_gets(buf, sizeof buf, f) && same(buf, "three\rfour", 11), "lone CR, ^Z");
	check(!sys_gets(buf, sizeof buf, f) && sys_eof(f), "nothing after ^Z");
	sys_close(f);

	/* a line longer than the buffer comes in pieces */
	f = sys_open("R.TXT", "rt", SYS_DENY_NONE, 0);
	check(sys_gets(buf, 3, f) && same(buf, "on", 3), "first piece");
	check(sys_gets(buf, 3, f) && same(buf, "e\n", 3), "rest of the line");
	sys_close(f);
}

static void
binary_files(void)
{
	char buf[700];
	int f, n;

	for (int i = 0; i < 700; i++)
		buf[i] = (char)i;
	put("B.DAT", buf, 700);

	f = sys_open("B.DAT", "r+b", SYS_DENY_RW, 0);
	check(f >= 0, "update open, deny all");
	check(sys_read(f, buf, 3) == 3 && buf[2] == 2, "first bytes");
	check(sys_tell(f) == 3, "tell inside the read-ahead");
	check(sys_seek(f, 2, SYS_SEEK_CUR) == 0 && sys_read(f, buf, 1) == 1 && buf[0] == 5,
	      "relative seek inside the read-ahead");
	check(sys_seek(f, -1, SYS_SEEK_SET) != 0, "a seek before the start is refused");
	check(sys_read(f, buf, 1) == 1 && buf[0] == 6, "and moves nothing");
	/* a write after a read lands where the reader stands */
	check(sys_write(f, "\xAA", 1) == 1, "write after read");
	check(sys_seek(f, 600, SYS_SEEK_SET) == 0 && sys_read(f, buf, 200) == 100 && sys_eof(f),
	      "a short read at the end");
	check((uint8_t)buf[99] == (uint8_t)699, "last byte");
	check(sys_seek(f, -83, SYS_SEEK_END) == 0 && sys_tell(f) == 617, "seek from the end");
	/* DOS goes past 7FFFFFFFh from the end: refused, and back */
	check(sys_seek(f, 0x7FFFFFFF, SYS_SEEK_END) != 0 && sys_tell(f) == 617, "no position past 2 GB");
	/* a large read: the read-ahead's rest, then straight from DOS */
	check(sys_seek(f, 10, SYS_SEEK_SET) == 0 && sys_read(f, buf, 1) == 1 && sys_read(f, buf, 500) == 500,
	      "a read larger than the read-ahead");
	check(buf[0] == 11 && (uint8_t)buf[499] == (uint8_t)510 && sys_tell(f) == 511, "its bytes, in order");
	sys_close(f);
	n = slurp("B.DAT", buf, sizeof buf);
	check(n == 700 && (uint8_t)buf[7] == 0xAA && buf[8] == 8, "the written byte in place");

	/* append goes to the end whatever the position */
	f = sys_open("B.DAT", "ab", SYS_DENY_RW, 0);
	check(f >= 0 && sys_write(f, "x", 1) == 1, "append");
	sys_close(f);
	/* "wb" on a longer file starts it afresh */
	put("B.DAT", "yz", 2);
	n = slurp("B.DAT", buf, sizeof buf);
	check(n == 2 && same(buf, "yz", 2), "truncated by wb");

	/* a missing file in "ab" is made */
	f = sys_open("NEW.DAT", "ab", SYS_DENY_RW, 0);
	check(f >= 0 && sys_write(f, "q", 1) == 1, "append creates");
	sys_close(f);
	check(slurp("NEW.DAT", buf, sizeof buf) == 1, "the new file");
}

static void
errors(void)
{
	int err = SYS_OK;

	check(sys_open("NONE.DAT", "rb", SYS_DENY_NONE, &err) < 0 && err == SYS_ENOENT, "missing file");
	err = SYS_OK;
	check(sys_open("NODIR\\X.DAT", "rb", SYS_DENY_RW, &err) < 0 && err == SYS_ENOENT, "missing directory");
	err = SYS_OK;
	check(sys_open("NODIR\\X.DAT", "wb", SYS_DENY_NONE, &err) < 0 && err == SYS_ENOENT,
	      "no file made in a missing directory");
	check(sys_exists("B.DAT") && !sys_exists("NONE.DAT"), "existence");
	check(sys_read(-1, 0, 1) < 0 && sys_seek(9, 0, SYS_SEEK_SET) < 0, "bad handles");
	check(sys_sync(9) < 0 && sys_close(-1) < 0, "bad handles to sync and close");
}

/* What the bank's journal needs: a commit, a close that reports, a
 * removal that reports. */
static void
durability(void)
{
	char buf[8];
	int f = sys_open("J.JNL", "wb", SYS_DENY_NONE, 0);

	check(f >= 0 && sys_write(f, "jnl", 3) == 3, "journal write");
	check(sys_sync(f) == 0, "commit");
	/* DOSBox answers 68h without flushing its own buffers, so what
	 * the commit made durable is seen only after the close */
	check(sys_close(f) == 0, "close");
	check(slurp("J.JNL", buf, sizeof buf) == 3, "the journal's bytes");
	check(sys_remove("J.JNL") == 0 && !sys_exists("J.JNL"), "remove");
	check(sys_remove("J.JNL") != 0, "removing what is not there fails");
	/* a journal set aside replaces the older one, and only by a rename that is made */
	put("J.JNL", "new", 3);
	put("J.BAD", "old", 3);
	check(sys_rename("J.JNL", "J.BAD") == 0 && !sys_exists("J.JNL"), "rename over an older file");
	check(sys_rename("J.JNL", "J.BAD") != 0 && slurp("J.BAD", buf, sizeof buf) == 3 && same(buf, "new", 3),
	      "a rename of nothing leaves the target");
	sys_remove("J.BAD");
}

/* The heap holds 1026 bytes: door_printf's 1 KB and its size word. */
static void
heap(void)
{
	char *a = (char *)sys_malloc(300);
	char *b = (char *)sys_malloc(300);
	char *c = (char *)sys_malloc(300);
	char *d;

	check(a && b && c && a != b && b != c, "three blocks");
	sys_free(b);
	check(sys_malloc(250) == b, "a freed block is used again");
	check(sys_malloc(0x7000) == 0, "more than the heap");
	sys_free(a);
	sys_free(b);
	sys_free(c);
	a = (char *)sys_malloc(1024);
	check(a != 0, "free neighbours merge into one whole buffer");
	d = (char *)sys_malloc(1);
	check(d == 0, "nothing left beside it");
	sys_free(a);
}

static void
directories(void)
{
	char dir[80];
	int drive = sys_get_drive();

	check(drive == 2, "on C:");
	check(sys_getcwd(dir, sizeof dir) == 0 && same(dir, "\\", 2), "the root");
	check(sys_chdir("SUB") == 0 && sys_getcwd(dir, sizeof dir) == 0 && same(dir, "\\SUB", 5), "into SUB");
	check(sys_getcwd(dir, 4) != 0, "a buffer too small");
	check(sys_chdir("\\") == 0, "back");
	check(sys_chdir("NODIR") != 0, "no such directory");
	sys_set_drive(drive);
	check(sys_get_drive() == drive, "drive kept");
}

static void
time(void)
{
	SysTime t;
	uint32_t t0 = sys_ticks();

	sys_delay_ms(220);	/* four ticks and a bit */
	uint32_t dt = sys_ticks() - t0;
	check(dt >= 4 && dt <= 8, "a 220 ms delay");
	sys_time_of_day(&t);
	check(t.hour < 24 && t.minute < 60 && t.second < 60 && t.hundredths < 100, "time of day");

	/* midnight: the BIOS count goes from 1800AFh back to 0 (the count
	 * is set here as the BIOS would leave it); the ticks carry on
	 * upwards by the ticks that passed */
	pc_cli();
	pc_pokew(0x40, 0x6C, 0x00AD);
	pc_pokew(0x40, 0x6E, 0x0018);
	t0 = sys_ticks();
	pc_pokew(0x40, 0x6C, 0x0002);
	pc_pokew(0x40, 0x6E, 0x0000);
	dt = sys_ticks() - t0;
	pc_sti();
	check(dt == 5, "ticks across midnight");
	sys_delay_ms(110);
	check(sys_ticks() - t0 >= 7, "delays after midnight");
}

/* Word runs on text page 1 (B900h), which nobody shows. A901:FFF0 is
 * B900:0000, so a run from there must stop after 8 words. */
static void
far_runs(void)
{
	const uint16_t page = 0xB900, below = 0xA901;
	uint8_t cells[8] = { 'a', 1, 'b', 2, 'c', 3, 'd', 4 };
	uint8_t back[8] = {};

	pc_fillw(page, 0, 0x0720, 64);
	pc_fillw(below, 0xFFF0, 0x1F41, 100);
	check(pc_peekw(page, 14) == 0x1F41 && pc_peekw(page, 16) == 0x0720, "a fill cut at the segment's end");
	pc_putw(page, 32, cells, 4);
	pc_getw(page, 32, back, 4);
	check(same((char *)back, (char *)cells, 8), "cells out and back");
	pc_movew(page, 34, 32, 4);	/* overlapping, destination above */
	check(pc_peekw(page, 34) == 0x0161 && pc_peekw(page, 40) == 0x0464, "overlap upwards");
	pc_movew(page, 32, 34, 4);	/* and back down */
	check(pc_peekw(page, 32) == 0x0161 && pc_peekw(page, 38) == 0x0464, "overlap downwards");
	pc_fillw(page, 0, 0x0720, 64);
}

/* Int 24h as DOS calls it: AH bits 3-5 say which answers DOS allows
 * (08h Fail, 10h Retry, 20h Ignore), AL the answer (3 Fail, 1 Retry,
 * 0 Ignore, 2 Abort); an answer not allowed makes DOS abort. */
static void
critical_errors(void)
{
	static const struct {
		uint8_t ah, al;
	} cases[] = {
		{ 0x38, 3 }, { 0x08, 3 }, { 0x28, 3 },	/* Fail allowed */
		{ 0x30, 0 }, { 0x20, 0 },		/* Ignore but not Fail */
		{ 0x10, 1 }, { 0x10, 1 }, { 0x10, 1 },	/* Retry only: a few times */
		{ 0x10, 2 },				/* then Abort */
		{ 0x10, 1 },				/* and a new error is retried again */
	};
	uint32_t ours = pc_getvect(0x1B);

	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		PcRegs r = {};

		r.ax = PC_WORD(cases[i].ah, 0);
		pc_int(0x24, &r);
		check(PC_LO(r.ax) == cases[i].al, "the answer to a critical error");
	}
	/* before Abort the vectors DOS does not restore went back */
	check(pc_getvect(0x1B) != ours, "Ctrl-Break's vector given back before Abort");
	pc_setvect(0x1B, ours);
}

/* A handler that destroys EBP and the upper halves of the registers
 * the compiler keeps, as int 21h 59h and some BIOS calls do. */
extern "C" void clobber_handler(void);
__asm__(".code16\n"
	".text\n"
	".globl clobber_handler\n"
	"clobber_handler:\n"
	"\tmovl $0xDEAD0000, %ebp\n"
	"\tmovl $0xBEEF0000, %ebx\n"
	"\tmovl $0xF00D0000, %esi\n"
	"\tmovl $0xCAFE0000, %edi\n"
	"\tiret\n"
	".code16gcc\n");

static void
registers_kept(void)
{
	volatile uint32_t mark = 0x12345678;
	uint32_t before = pc_getvect(0x60);
	PcRegs r = {};

	pc_setvect(0x60, dos_far(clobber_handler));
	r.ax = 0x4242;
	r.cx = 0x0707;
	pc_int(0x60, &r);
	pc_setvect(0x60, before);
	check(r.ax == 0x4242 && r.cx == 0x0707 && mark == 0x12345678, "registers and frame kept across an int");
}

static void last(void) { say("handler registered last\n"); }
static void first(void) { say("handler registered first\n"); }

int
app_main(int argc, char **argv)
{
	check(argc == 3 && same(argv[1], "one", 4) && same(argv[2], "two", 4), "arguments");
	text_files();
	binary_files();
	errors();
	durability();
	heap();
	directories();
	time();
	far_runs();
	critical_errors();
	registers_kept();
	sys_atexit(first);
	sys_atexit(last);
	say(failures ? "checks done, some failed\n" : "checks done\n");
	return failures ? 1 : 0;
}

void
app_reset(void)
{
}
