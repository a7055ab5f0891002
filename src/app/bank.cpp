/*
 * The bank files: where they lie, the caller's account, the
 * destination's, the maximum balance, and the transfer itself.
 *
 * Divisions: text lines; HOURSTOR.DAT open, records and names; the
 * failure path; the operations.
 *
 * HOURSTOR.DAT is shared with other nodes and with Hourstore, so:
 *
 *   every open     exclusive (SYS_DENY_RW), for one operation, closed
 *                  before the operation returns or reports an error
 *   missing        the caller's own account creates the file (empty),
 *                  then opens it as usual; a search finds nothing
 *   busy           another holder: nap BANK_BUSY_NAP_MS and try again,
 *                  BANK_BUSY_TRIES times, then the failure path
 *   own account    one open: scan for the exact name; none found, so
 *                  append an empty record at the last whole-record
 *                  boundary (a torn tail is replaced, never built on)
 *   transfer       one open: read, check, journal, write, close.
 *                    read     find both records as they stand now
 *                    check    both found (else the failure path), the
 *                             limit rule on those balances (else cancel)
 *                    journal  HOURSTOR.JNL: both records before and
 *                             after, made durable; if it cannot be,
 *                             nothing is written (the failure path)
 *                    write    own record, then destination's, in place;
 *                             the file made durable, the journal removed
 *   recovery       every open, once the hold is ours: a journal that is
 *                  not whole was never acted on and goes; a whole one is
 *                  rolled forward record by record (a record still as
 *                  it stood gets its new bytes, one already new is left,
 *                  one changed since by someone else is left and named
 *                  on the console), then goes. Doing it twice is doing
 *                  it once, so a crash during recovery is recovered too.
 *
 * HOURSTOR.CFG and the configuration file deny nobody anything.
 */
#include "../pc/sys.h"
#include "../door/door.h"
#include "../door/output.h"
#include "../door/str.h"
#include "bank.h"
#include "journal.h"

BankState bank_state;

/* Whole sectors from sector-aligned offsets: DOS reads those straight
 * into the buffer, without its own sector buffers between. */
#define BLOCK_BYTES	4096

typedef struct RecordBlock {
	int16_t have;		/* bytes in the buffer */
	int16_t next;		/* offset of the next record in it */
	int16_t ended;		/* the last read came short: nothing follows */
	/* a record cut by the block's end, moved to the front, then a block */
	uint8_t bytes[BANK_RECORD_SIZE + BLOCK_BYTES];
} RecordBlock;

/* The journal's bytes share the block's buffer: a journal is read
 * before a scan begins and built after the scan's records are copied
 * out, never during one. */
static union {
	RecordBlock block;			/* during a scan */
	uint8_t journal[BANK_JOURNAL_MAX + 1];	/* HOURSTOR.JNL, read or to write */
} dat_buffer;

enum { DAT_OK, DAT_MISSING, DAT_BUSY, DAT_FAILED };

void
bank_reset(void)
{
	BankState *b = &bank_state;
	char *p = (char *)b;

	for (unsigned i = 0; i < sizeof *b; i++)
		p[i] = 0;
	p = (char *)&dat_buffer;
	for (unsigned i = 0; i < sizeof dat_buffer; i++)
		p[i] = 0;
}

/* ---- text lines ---- */

enum { LINE_END, LINE_WHOLE, LINE_CUT };

/* One whole line into buf (cut to fit, line end removed), so a long
 * line never counts as two. LINE_CUT when it did not fit. */
static int16_t
read_text_line(int f, char *buf, int size)
{
	char rest[64];
	unsigned n;
	int16_t r = LINE_WHOLE;

	if (!sys_gets(buf, size, f))
		return LINE_END;
	n = str_len(buf);
	if (n > 0 && buf[n - 1] == '\n') {
		buf[n - 1] = '\0';
		return LINE_WHOLE;
	}
	while (sys_gets(rest, sizeof rest, f)) {
		n = str_len(rest);
		if (n > 0 && rest[n - 1] == '\n') {
			if (n > 1)
				r = LINE_CUT;
			break;
		}
		r = LINE_CUT;
	}
	return r;
}

/* Line `which` (1-based) of a text file, "" when it has fewer lines or
 * cannot be opened; the line's read_text_line result. */
static int16_t
read_nth_line(const char *path, int16_t which, char *buf, int size)
{
	int f = sys_open(path, "r", SYS_DENY_NONE, 0);
	int16_t i, r = LINE_END;

	buf[0] = '\0';
	if (f < 0)
		return LINE_END;
	for (i = 1; i <= which; i++) {
		r = read_text_line(f, buf, size);
		if (r == LINE_END) {
			buf[0] = '\0';
			break;
		}
	}
	sys_close(f);
	return r;
}

[[noreturn]] static void bank_fail(int f);

/* bank_directory leaves room for each file name after a whole line
 * 7, so a join that does not fit is a broken invariant: never cut. */
static void
bank_path(char *path, const char *file)
{
	if (!str_join(path, BANK_PATH_SIZE, bank_state.bank_directory, file))
		bank_fail(-1);
}

/* ---- HOURSTOR.DAT: open, records, names ---- */

static int16_t journal_recover(int f);

/* Every open is for reading and writing, the searches' too: the hold
 * is read-write underneath on every machine, and whoever opens may
 * have a journal to finish. */
static int16_t
dat_open(int *f)
{
	char path[BANK_PATH_SIZE];
	int err;
	uint16_t tries;

	bank_path(path, "HOURSTOR.DAT");
	for (tries = 0;; tries++) {
		*f = sys_open(path, "r+b", SYS_DENY_RW, &err);
		if (*f >= 0) {
			if (!journal_recover(*f))
				bank_fail(*f);
			return DAT_OK;
		}
		if (err == SYS_ENOENT)
			return DAT_MISSING;
		if (err != SYS_EBUSY)
			return DAT_FAILED;
		if (tries == BANK_BUSY_TRIES)
			return DAT_BUSY;
		sys_nap_ms(BANK_BUSY_NAP_MS);
	}
}

/* For reading and writing, creating an empty file when there is none.
 * "ab" creates without ever truncating what another node just made. */
static int16_t
dat_open_update(int *f)
{
	char path[BANK_PATH_SIZE];
	int16_t r;
	int g, err;

	for (int16_t round = 0; round < 3; round++) {
		r = dat_open(f);
		if (r != DAT_MISSING)
			return r;
		bank_path(path, "HOURSTOR.DAT");
		g = sys_open(path, "ab", SYS_DENY_RW, &err);
		if (g >= 0)
			sys_close(g);
		else if (err != SYS_EBUSY)
			return DAT_FAILED;
	}
	return DAT_FAILED;
}

/* 1 a whole record, 0 the end (a short tail is not a record), -1 a
 * read error. Records come out of block reads, some fifty at a time:
 * one DOS read per block, not one per record; *r points into the
 * block until the next call. A scan starts with records_begin() after
 * its open. */
static void
records_begin(void)
{
	dat_buffer.block.have = 0;
	dat_buffer.block.next = 0;
	dat_buffer.block.ended = 0;
}

static int16_t
read_record(int f, const BankRecord **r)
{
	RecordBlock *b = &dat_buffer.block;

	if (b->have - b->next < BANK_RECORD_SIZE) {
		int16_t left = (int16_t)(b->have - b->next);
		int32_t n;

		if (b->ended)
			return 0;
		for (int16_t i = 0; i < left; i++)
			b->bytes[i] = b->bytes[b->next + i];
		n = sys_read(f, b->bytes + left, BLOCK_BYTES);
		if (n < 0)
			return -1;
		b->have = (int16_t)(left + n);
		b->next = 0;
		b->ended = n < BLOCK_BYTES;	/* the end of the file */
		if (b->have < BANK_RECORD_SIZE)
			return 0;
	}
	/* records are byte-aligned: one may be used where it lies */
	*r = (const BankRecord *)(b->bytes + b->next);
	b->next = (int16_t)(b->next + BANK_RECORD_SIZE);
	return 1;
}

static int16_t
write_record(int f, int32_t at, const BankRecord *r)
{
	if (sys_seek(f, at, SYS_SEEK_SET) != 0)
		return 0;
	return sys_write(f, r, BANK_RECORD_SIZE) == BANK_RECORD_SIZE;
}

/* The stored name against s, within the record's 81 bytes: a name
 * without its NUL matches nothing. ignore_case takes a-z as A-Z. */
static int16_t
name_matches(const BankRecord *r, const char *s, int16_t ignore_case)
{
	for (unsigned i = 0; i < BANK_NAME_SIZE; i++) {
		char a = r->name[i], c = s[i];

		if (ignore_case) {
			/* folded here: this runs for every record of a scan */
			a = (char)(a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a);
			c = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
		}
		if (a != c)
			return 0;
		if (a == '\0')
			return 1;
	}
	return 0;
}

/* ---- the journal ---- */

static void
journal_path(char *path)
{
	bank_path(path, "HOURSTOR.JNL");
}

/* With HOURSTOR.DAT held as f: 1 no journal or it is dealt with, 0 a
 * failure (the journal stays for the next opener). */
static int16_t
journal_recover(int f)
{
	char path[BANK_PATH_SIZE];
	int16_t wrote = 0;
	int32_t n;
	uint16_t count;
	int j, err;

	journal_path(path);
	j = sys_open(path, "rb", SYS_DENY_NONE, &err);
	if (j < 0)
		return err == SYS_ENOENT;
	n = sys_read(j, dat_buffer.journal, sizeof dat_buffer.journal);
	sys_close(j);
	if (n < 0)
		return 0;
	/* one not whole was cut short before any record was touched */
	count = bank_journal_check(dat_buffer.journal, n);
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(dat_buffer.journal, i);
		uint32_t at = bank_journal_offset(e);
		BankRecord now = {};
		int32_t got;

		if (at > 0x7FFFFFFFu - BANK_RECORD_SIZE || sys_seek(f, (int32_t)at, SYS_SEEK_SET) != 0)
			return 0;
		got = sys_read(f, &now, BANK_RECORD_SIZE);
		if (got < 0)
			return 0;
		switch (bank_journal_state(e, (const uint8_t *)&now, got)) {
		case BANK_JOURNAL_APPLY:
			if (!write_record(f, (int32_t)at, (const BankRecord *)e->after))
				return 0;
			wrote = 1;
			break;
		case BANK_JOURNAL_CHANGED:
			/* Hourstore or the sysop changed it since: left, and said */
			now.name[BANK_NAME_SIZE - 1] = '\0';
			con_printf("HOURSTOR.JNL: record at %lu (%s) changed since; left as it is\n",
				   (unsigned long)at, now.name);
			break;
		}
	}
	if (wrote && sys_sync(f) != 0)
		return 0;
	if (count && sys_seek(f, 0, SYS_SEEK_SET) != 0)
		return 0;
	/* one that another node removed meanwhile is dealt with too */
	return sys_remove(path) == 0 || !sys_exists(path);
}

/* The intent of moving amount from own (at own_at) to dest (at
 * dest_at), durable before any record changes. 1 when it is: the
 * records to write are then its "after" bytes, journal_after(0) and
 * (1). 0 when not, with no whole journal left behind. */
static int16_t
journal_write(int32_t own_at, const BankRecord *own, int32_t dest_at, const BankRecord *dest, int16_t amount)
{
	char path[BANK_PATH_SIZE];
	BankJournalEntry *e = bank_journal_entry(dat_buffer.journal, 0);
	uint16_t len;
	int16_t ok;
	int j;

	bank_journal_set(&e[0], (uint32_t)own_at, own, own);
	bank_journal_set(&e[1], (uint32_t)dest_at, dest, dest);
	((BankRecord *)e[0].after)->balance = (int16_t)(own->balance - amount);
	((BankRecord *)e[1].after)->balance = (int16_t)(dest->balance + amount);
	len = bank_journal_seal(dat_buffer.journal, 2);
	journal_path(path);
	j = sys_open(path, "wb", SYS_DENY_NONE, 0);
	if (j < 0)
		return 0;
	ok = sys_write(j, dat_buffer.journal, len) == len;
	ok = ok && sys_sync(j) == 0;
	ok = sys_close(j) == 0 && ok;
	if (!ok)
		sys_remove(path);
	return ok;
}

static const BankRecord *
journal_after(uint16_t i)
{
	return (const BankRecord *)bank_journal_entry(dat_buffer.journal, i)->after;
}

/* ---- the failure path ---- */

/* The file is closed first: nobody waits on us while the caller reads. */
[[noreturn]] static void
bank_fail(int f)
{
	if (f >= 0)
		sys_close(f);
	door_set_color(12, 0);
	door_clear_screen();
	door_printf("File Access Error: HOURSTOR.DAT\n");
	sys_sleep(3);
	sys_exit(1);
}

/* ---- the operations ---- */

void
bank_read_directory(void)
{
	DoorContext *d = &door_ctx;
	char *dir = bank_state.bank_directory;
	int16_t got = LINE_END;
	unsigned n;

	dir[0] = '\0';
	if (d->arg_count >= 2)
		got = read_nth_line(d->arg_vector[1], 7, dir, DOOR_LINE_SIZE);
	for (n = 0; dir[n]; n++) {
		unsigned char c = (unsigned char)dir[n];

		if (c < 33 || c > 127) {
			dir[n] = '\0';
			break;
		}
	}
	/* a directory cut to fit would name some other place */
	if (got == LINE_CUT && n == DOOR_LINE_SIZE - 1)
		config_line_too_long(7);
	/* C:\DOORS\HOURSTOR means the directory, not a name prefix;
	 * bank_directory has room for it after a whole line */
	if (n > 0 && dir[n - 1] != '\\' && dir[n - 1] != '/' && dir[n - 1] != ':')
		str_append_char(dir, '\\');
}

void
bank_open_own_account(void)
{
	BankState *b = &bank_state;
	const char *user = door_ctx.user_name;
	BankRecord rec;
	const BankRecord *found;
	int32_t at = 0;
	int16_t n;
	int f;

	if (dat_open_update(&f) != DAT_OK)
		bank_fail(-1);
	records_begin();
	while ((n = read_record(f, &found)) > 0) {
		if (name_matches(found, user, 0)) {
			b->own = *found;
			sys_close(f);
			return;
		}
		at += BANK_RECORD_SIZE;
	}
	if (n < 0)
		bank_fail(f);
	for (unsigned i = 0; i < sizeof rec; i++)
		((char *)&rec)[i] = 0;
	str_copy(rec.name, user, sizeof rec.name);
	rec.balance = 0;
	if (!write_record(f, at, &rec))
		bank_fail(f);
	sys_close(f);
	b->own = rec;
}

int16_t
bank_find_destination(const char *name)
{
	const BankRecord *rec = 0;
	int16_t r, n;
	int f;

	r = dat_open(&f);
	if (r == DAT_BUSY)
		bank_fail(-1);
	if (r != DAT_OK)
		return 1;
	records_begin();
	while ((n = read_record(f, &rec)) > 0)
		if (name_matches(rec, name, 1))
			break;
	if (n > 0)
		bank_state.destination = *rec;
	sys_close(f);
	if (n <= 0)
		return 1;
	return 0;
}

void
bank_read_max_balance(void)
{
	char path[BANK_PATH_SIZE];
	char line[DOOR_LINE_SIZE];
	int32_t v;

	bank_path(path, "HOURSTOR.CFG");
	read_nth_line(path, 6, line, sizeof line);
	v = str_to_long(line);
	/* clamped, not wrapped: 70000 must not become a limit of 4464 */
	if (v > 32767)
		v = 32767;
	if (v < -32768)
		v = -32768;
	bank_state.max_balance = (int16_t)v;
}

int16_t
bank_max_transfer(int16_t own, int16_t dest, int16_t max_balance)
{
	int32_t room;

	if (max_balance > 0 && dest >= max_balance)
		return 0;
	/* no limit still stops at what 16 bits can hold; a caller below 0
	 * is shown his own balance, so every amount is refused */
	room = (max_balance > 0 ? (int32_t)max_balance : 32767) - dest;
	return (int16_t)(own < room ? own : room);
}

int16_t
bank_transfer(const char *name, int16_t amount)
{
	BankState *b = &bank_state;
	const char *user = door_ctx.user_name;
	BankRecord own = {}, dest = {};
	const BankRecord *rec;
	int32_t at = 0, own_at = -1, dest_at = -1;
	int f;

	/* minutes taken from and given to one record would come from nowhere */
	if (str_icmp(name, user) == 0)
		return BANK_CANCELLED;
	if (dat_open(&f) != DAT_OK)
		bank_fail(-1);
	records_begin();
	while ((own_at < 0 || dest_at < 0) && read_record(f, &rec) > 0) {
		if (own_at < 0 && name_matches(rec, user, 0))
			own = *rec, own_at = at;
		if (dest_at < 0 && name_matches(rec, name, 1))
			dest = *rec, dest_at = at;
		at += BANK_RECORD_SIZE;
	}
	/* a read error ends the scan too: nothing is written then */
	if (own_at < 0 || dest_at < 0)
		bank_fail(f);
	if (amount < 1 || amount > bank_max_transfer(own.balance, dest.balance, b->max_balance)) {
		sys_close(f);
		return BANK_CANCELLED;
	}
	if (!journal_write(own_at, &own, dest_at, &dest, amount))
		bank_fail(f);
	/* from here a failure leaves the journal: the next opener finishes */
	if (!write_record(f, own_at, journal_after(0)) || !write_record(f, dest_at, journal_after(1)) ||
	    sys_sync(f) != 0)
		bank_fail(f);
	b->own = *journal_after(0);
	b->destination = *journal_after(1);
	/* the transfer is whole now; a journal left over is finished
	 * (found done) by the next opener */
	char path[BANK_PATH_SIZE];
	journal_path(path);
	sys_remove(path);
	sys_close(f);
	return BANK_TRANSFERRED;
}
