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
 *                  (SYS_KEEP: where the machine can, the file stays
 *                  open unlocked between operations; the lock, which
 *                  is what others see, is taken and let go as the
 *                  open and close would)
 *   missing        the caller's own account creates the file (empty),
 *                  then opens it as usual; a search finds nothing
 *   busy           another holder: nap BANK_BUSY_NAP_MS and try again,
 *                  BANK_BUSY_TRIES times (BANK_BUSY_TRIES_REMOTE on a
 *                  drive other machines share), then the failure path
 *   lost           a call cut by a passing loss of the file system
 *                  (sys_lost): the operation starts over from its open,
 *                  for the time a shared drive's busy wait takes, then
 *                  the failure path; from the durable journal on, the
 *                  failure path at once (the next opener finishes)
 *   scan           one pass from the start, in blocks, each record's
 *                  offset and the file's size kept with what it found
 *   own account    one open: scan for the exact name; none found, so
 *                  append an empty record at the last whole-record
 *                  boundary (a torn tail is replaced, never built on)
 *   transfer       one open: read, check, journal, write, close.
 *                    read     the two records where the logon and the
 *                             search found them, while the file is as
 *                             long and each is as it was then; else
 *                             scan for both as they stand now
 *                    check    both found (else the failure path), the
 *                             limit rule on those balances (else cancel)
 *                    journal  HOURSTOR.JNL: both records before and
 *                             after, written over the last entry in
 *                             place and made durable (one sync; the
 *                             directory's only when the file is new);
 *                             if it cannot be, nothing is written and
 *                             the entry cannot roll forward (the
 *                             failure path)
 *                    write    own record, then destination's, in place;
 *                             the file made durable (the second sync),
 *                             the entry marked done (no sync: a mark
 *                             lost only has the next opener write the
 *                             same bytes again). From the durable
 *                             journal on the transfer is made: a write
 *                             that fails leaves the entry for the next
 *                             opener, and the caller is told so.
 *   recovery       every open, once the hold is ours (HOURSTOR.JNL opened
 *                  once, its handle kept for the transfer's entry): an
 *                  entry done, or not whole (never acted on), is left;
 *                  a whole one is applied whole or not at all. The
 *                  records are written in entry order, so only
 *                  (before, before), (after, before) and (after,
 *                  after) can be ours: then both
 *                  get their "after" bytes and are made durable before
 *                  the entry is marked done. Any other pair means
 *                  someone else changed one since: both are left as
 *                  they are and named in one line on the console, and
 *                  the entry is marked done. A journal that cannot be
 *                  read, or marked, is a failure: the bank is not used.
 *                  Doing it twice is doing it once, so a crash during
 *                  recovery is recovered too.
 *
 * HOURSTOR.CFG and the configuration file deny nobody anything.
 */
#include "../pc/sys.h"
#include "../comm/port.h"
#include "../door/door.h"
#include "../door/output.h"
#include "../door/str.h"
#include "bank.h"
#include "journal.h"

BankState bank_state;

/* Whole sectors from sector-aligned offsets: DOS reads those straight
 * into the buffer, without its own sector buffers between. Elsewhere
 * 64 KB a read: on a network file system each read is a round trip.
 * The DOS build takes three sectors, for room in its one segment. */
#ifndef BLOCK_BYTES
#define BLOCK_BYTES	65536
#endif

/* Whether files here have owners and links (POSIX). DOS shows neither:
 * its build leaves out the checks that could never fire there, for
 * room in its one segment. */
#ifndef BANK_OWNERS
#define BANK_OWNERS	1
#endif

/* Whether a file system here may lose the bank for a moment (sys_lost).
 * DOS tells no such loss: its build leaves the retry out, as above. */
#ifndef BANK_LOSSES
#define BANK_LOSSES	1
#endif

/* an offset in the block: 16 bits where they reach */
#if BLOCK_BYTES + BANK_RECORD_SIZE > 32767
typedef int32_t block_index;
#else
typedef int16_t block_index;
#endif

typedef struct RecordBlock {
	int32_t start;		/* the file's offset of bytes[0] */
	block_index have;	/* bytes in the buffer */
	block_index next;	/* offset of the next record in it */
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

/* HOURSTOR.JNL as the last recovery found it: there, holding one
 * two-entry journal's bytes, so the next entry goes over it in place;
 * and its handle when it had nothing to finish, kept until the bank is
 * closed (-1 none): one open of it for each hold of the bank. */
static int16_t journal_in_place;
static int journal_file = -1;
/* NOTE: a journal we may neither use nor set aside is met at every
 * open; the sysop is told once. */
static int16_t journal_stuck_said;
static int16_t journal_unread_said;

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
	journal_in_place = 0;
	journal_file = -1;
	journal_stuck_said = 0;
	journal_unread_said = 0;
}

/* ---- text lines ---- */

/* LINE_NUL: a NUL byte in the line, said (the line's text stops there;
 * the file is not what its writer meant) */
enum { LINE_END, LINE_WHOLE, LINE_CUT, LINE_FAILED, LINE_NUL };

/* One whole line into buf (cut to fit, line end removed), so a long
 * line never counts as two. LINE_CUT when it did not fit, LINE_FAILED
 * when a read failed (which is not the end of the file). A NUL byte
 * among its bytes sets *nul: the text stops there, the line does not. */
static int16_t
read_text_line(int f, char *buf, int size, int16_t *nul)
{
	char rest[64];
	char *p = buf;
	int n;
	int16_t r = LINE_WHOLE;

	for (;;) {
		n = sys_gets(p, size, f);
		if (!n)
			return !sys_eof(f) ? (int16_t)LINE_FAILED : p == buf ? (int16_t)LINE_END : r;
		if (str_len(p) < (unsigned)n)
			*nul = 1;
		if (p[n - 1] == '\n') {
			p[n - 1] = '\0';
			/* a rest that is the line end alone cut nothing */
			return p != buf && n > 1 ? (int16_t)LINE_CUT : r;
		}
		if (p != buf)
			r = LINE_CUT;
		p = rest;
		size = sizeof rest;
	}
}

/* Line `which` (1-based) of a text file, "" when it has fewer lines or
 * cannot be opened (*err says why); the line's read_text_line result,
 * or LINE_NUL for a NUL byte in it or a line before it: said on the
 * console with the file's path. With `keep`, the file is left open
 * there at its start (-1 when it is not). */
static int16_t
read_nth_line(const char *path, int16_t which, char *buf, int size, int *err, int share, int *keep)
{
	int f = sys_open(path, "r", share, err);
	int16_t i, r = LINE_END, nul = 0;

	buf[0] = '\0';
	if (f < 0)
		return LINE_END;
	for (i = 1; i <= which; i++) {
		r = read_text_line(f, buf, size, &nul);
		if (nul) {
			config_line_error(i, path, "holds a NUL byte");
			r = LINE_NUL;
		}
		if (r >= LINE_FAILED || r == LINE_END) {
			buf[0] = '\0';
			break;
		}
	}
	if (keep && sys_seek(f, 0, SYS_SEEK_SET) == 0)
		*keep = f;
	else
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

static const char bank_unused[] = "the bank is not used";

/* One line to the sysop about a bank file: "{path} (owner X): {why};
 * {then}", each in two pieces. The owner is that of the name owner_of
 * (none: 0), left out where the machine names none. */
static void
say_file(const char *path, const char *owner_of, const char *why, const char *why_more, const char *then,
	 const char *then_more)
{
	char who[40];

	if (!BANK_OWNERS) {
		con_printf("%s: %s%s; %s%s\n", path, why, why_more, then, then_more);
		return;
	}
	who[0] = '\0';
	if (owner_of)
		sys_owner(owner_of, who, sizeof who);
	con_printf("%s%s%s%s: %s%s; %s%s\n", path, who[0] ? " (owner " : "", who, who[0] ? ")" : "", why, why_more,
		   then, then_more);
}

/* What the file layer refused would hang us, lie to us or hand the
 * bank to whoever made the link: the sysop is told which and why,
 * beside the caller's error. 1 when it was one of those. */
static int16_t
say_refused(const char *path, int err)
{
	static const char *const why[] = {
		"not a regular file",				/* SYS_ENOTFILE */
		BANK_OWNERS ? "a link, not followed" : "",	/* SYS_ELINK */
		"2 GB or more, past what the door can address",	/* SYS_EFBIG */
	};

	if (err < SYS_ENOTFILE || err > SYS_EFBIG)
		return 0;
	say_file(path, err == SYS_ELINK ? path : 0, why[err - SYS_ENOTFILE], "", bank_unused, "");
	return 1;
}

/* The bank let go, and the journal's handle with it. */
static void
dat_close(int f)
{
	if (journal_file >= 0)
		sys_close(journal_file);
	journal_file = -1;
	sys_close(f);
}

/* Every open is for reading and writing, the searches' too: the hold
 * is read-write underneath on every machine, and whoever opens may
 * have a journal to finish. */
static int16_t
dat_open(int *f)
{
	char path[BANK_PATH_SIZE];
	int err;
	uint16_t tries, bound = BANK_BUSY_TRIES;

	bank_path(path, "HOURSTOR.DAT");
	for (tries = 0;; tries++) {
		*f = sys_open(path, "r+b", SYS_DENY_RW | SYS_KEEP, &err);
		if (*f >= 0) {
			if (journal_recover(*f))
				return DAT_OK;
			dat_close(*f);
			return DAT_FAILED;
		}
		if (err == SYS_ENOENT)
			return DAT_MISSING;
		if (err != SYS_EBUSY) {
			say_refused(path, err);
			return DAT_FAILED;
		}
		if (tries == 0 && sys_remote(path))
			bound = BANK_BUSY_TRIES_REMOTE;
		if (tries == bound)
			return DAT_BUSY;
		/* a wait like any other: a caller gone (SIGTERM on a line
		 * too) ends the call, as a lost carrier does */
		if (!com_carrier())
			sys_exit(0);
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
		if (g >= 0) {
			sys_close(g);
		} else if (err != SYS_EBUSY) {
			say_refused(path, err);
			return DAT_FAILED;
		}
	}
	return DAT_FAILED;
}

/* 1 a whole record, 0 the end (a short tail is not a record), -1 a
 * read error. Records come out of block reads, hundreds at a time:
 * one read per block, not one per record; *r points into the block
 * until the next call, *at is its offset. A scan starts with
 * records_begin() at the file's start; at its end the file's size is
 * start + have. */
static void
records_begin(void)
{
	dat_buffer.block.start = 0;
	dat_buffer.block.have = 0;
	dat_buffer.block.next = 0;
	dat_buffer.block.ended = 0;
}

static int16_t
read_record(int f, const BankRecord **r, int32_t *at)
{
	RecordBlock *b = &dat_buffer.block;

	if (b->have - b->next < BANK_RECORD_SIZE) {
		block_index left = (block_index)(b->have - b->next);
		int32_t n;

		if (b->ended)
			return 0;
		for (block_index i = 0; i < left; i++)
			b->bytes[i] = b->bytes[b->next + i];
		n = sys_read(f, b->bytes + left, BLOCK_BYTES);
		if (n < 0)
			return -1;
		b->start += b->next;
		b->have = (block_index)(left + n);
		b->next = 0;
		b->ended = n < BLOCK_BYTES;	/* the end of the file */
		if (b->have < BANK_RECORD_SIZE)
			return 0;
	}
	/* records are byte-aligned: one may be used where it lies */
	*r = (const BankRecord *)(b->bytes + b->next);
	*at = b->start + b->next;
	b->next = (block_index)(b->next + BANK_RECORD_SIZE);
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

static int32_t
file_size(int f)
{
	return sys_seek(f, 0, SYS_SEEK_END) == 0 ? sys_tell(f) : -1;
}

/* One pass over HOURSTOR.DAT held as f, from its start, until the
 * first record named own (exactly) and the first named dest (a-z as
 * A-Z) are found; a null name is not looked for. Each found goes into
 * bank_state with its offset and the file's size. An own not found
 * gets the offset where it is to be added: past the last whole record.
 * 1 every name found, 0 not, -1 a call failed. */
static int16_t
bank_scan(int f, const char *own, const char *dest)
{
	BankState *b = &bank_state;
	RecordBlock *block = &dat_buffer.block;
	const BankRecord *r;
	int32_t at, size;
	int16_t n = 1, wanted = 0;

	records_begin();
	while ((own || dest) && (n = read_record(f, &r, &at)) > 0) {
		if (own && name_matches(r, own, 0)) {
			b->own = *r;
			b->own_at = at;
			wanted |= 1;
			own = 0;
		}
		if (dest && name_matches(r, dest, 1)) {
			b->destination = *r;
			b->destination_at = at;
			wanted |= 2;
			dest = 0;
		}
	}
	if (own)
		b->own_at = block->start + block->next;
	/* read to its end, or asked */
	size = n > 0 ? file_size(f) : block->start + block->have;
	if (n < 0 || size < 0)
		return -1;
	if (wanted & 1)
		b->own_size = size;
	if (wanted & 2)
		b->destination_size = size;
	return !own && !dest;
}

/* ---- the journal ---- */

static void
journal_path(char *path)
{
	bank_path(path, "HOURSTOR.JNL");
}

/* Marks the journal of count entries in the buffer done, through
 * handle j (none when below 0), which it closes. 1 when the mark is
 * written. */
static int16_t
journal_mark_done(int j, uint16_t count)
{
	uint16_t at = (uint16_t)(bank_journal_length(count) - 4);
	int16_t ok;

	if (j < 0)
		return 0;
	bank_journal_mark_done(dat_buffer.journal, count);
	ok = sys_seek(j, at, SYS_SEEK_SET) == 0 && sys_write(j, dat_buffer.journal + at, 4) == 4;
	return (int16_t)(sys_close(j) == 0 && ok);
}

static int32_t
record_at(void *f, uint32_t at, uint8_t *buf)
{
	if (sys_seek(*(int *)f, (int32_t)at, SYS_SEEK_SET) != 0)
		return -1;
	return sys_read(*(int *)f, buf, BANK_RECORD_SIZE);
}

static const char not_applied[] = "not applied: ";

/* Whether HOURSTOR.JNL (at path) is ours to act on, HOURSTOR.DAT held
 * as f: open as j (-1: the open failed, with err), n bytes of it read,
 * count its entries not done. -1 when it is, or no refusal (a missing
 * journal, an error). Else it is refused: never truncated, written or
 * marked. It is closed and set aside as HOURSTOR.BAD where we may, so
 * the bank is used as it stands: 1. Where not, 0: no transfer is made
 * until the sysop removes it; 0 too when who made it cannot be told. */
static int16_t
journal_vet(const char *path, int j, int err, int f, int32_t n, uint16_t count)
{
	char bad[BANK_PATH_SIZE];
	const char *why = 0, *more = "";
	int16_t fault, aside;
	int trust;

	if (j < 0) {
		if (BANK_OWNERS && err == SYS_ELINK)
			why = "a link or a file with other names, not followed";
		else if (err == SYS_ENOTFILE)
			why = "not a regular file";
	} else if (!bank_journal_begins(dat_buffer.journal, n)) {
		/* where links cannot be seen (DOS), what a planted one names
		 * (the bank itself, a private file) is no journal */
		why = "not a journal";
	} else if (BANK_OWNERS && (trust = sys_may_write(j, f)) != 1) {
		if (trust < 0) {
			/* who made it cannot be told now: left for the next run */
			sys_close(j);
			return 0;
		}
		why = count ? not_applied : "";
		more = "its owner cannot write HOURSTOR.DAT";
	} else if (count && (fault = bank_journal_fault(dat_buffer.journal, count)) != 0) {
		why = not_applied;
		more = bank_journal_fault_text(fault);
	}
	if (!why)
		return -1;
	if (j >= 0)
		sys_close(j);
	bank_path(bad, "HOURSTOR.BAD");
	aside = sys_rename(path, bad) == 0;
	if (aside || !journal_stuck_said)
		say_file(path, aside ? bad : path, why, more,
			 aside ? "set aside as " : "remove it: until then no transfer is made", aside ? bad : "");
	journal_stuck_said = !aside;
	return aside;
}

/* With HOURSTOR.DAT held as f: 1 no journal or it is dealt with, 0 a
 * failure (the journal stays for the next opener). Anyone who may
 * make files beside the bank may make a journal, and its checksum
 * proves nothing: it is acted on only when it is a journal, its owner
 * could have written HOURSTOR.DAT himself, and what it would apply is
 * a transfer the door could have made. */
static int16_t
journal_recover(int f)
{
	char path[BANK_PATH_SIZE];
	int32_t n = 0;
	uint16_t count;
	int16_t v;
	int j, err;

	journal_in_place = 0;
	journal_path(path);
	/* for writing too: a transfer's entry goes over it through this handle */
	j = sys_open(path, "r+b", SYS_DENY_NONE | SYS_NO_LINKS | SYS_KEEP, &err);
	/* one we may not write (another user's) is read all the same: a
	 * planted file must not close the bank without a word */
	if (j < 0 && err == SYS_EACCES)
		j = sys_open(path, "rb", SYS_DENY_NONE | SYS_NO_LINKS | SYS_KEEP, &err);
	if (j >= 0)
		n = sys_read(j, dat_buffer.journal, sizeof dat_buffer.journal);
	if (n < 0) {
		sys_close(j);
		/* not the same as torn: it may be whole, so it stays; said
		 * once, however often a passing loss has it tried again */
		if (!journal_unread_said)
			say_file(path, 0, "cannot be read", "", "left for the next run, ", bank_unused);
		journal_unread_said = 1;
		return 0;
	}
	/* done, or cut short before any record was touched */
	count = bank_journal_check(dat_buffer.journal, n);
	v = journal_vet(path, j, err, f, n, count);
	if (v >= 0)
		return v;
	if (j < 0)
		return err == SYS_ENOENT;
	journal_in_place = n == bank_journal_length(BANK_JOURNAL_ENTRIES);
	if (!count) {
		journal_file = j;
		return 1;
	}
	switch (bank_journal_decide(dat_buffer.journal, count, record_at, &f)) {
	case BANK_JOURNAL_APPLY:
		for (uint16_t i = 0; i < count; i++) {
			const BankJournalEntry *e = bank_journal_entry(dat_buffer.journal, i);

			if (!write_record(f, (int32_t)bank_journal_offset(e), (const BankRecord *)e->after)) {
				sys_close(j);
				return 0;
			}
		}
		/* durable before the entry that would redo them is marked */
		if (sys_sync(f) != 0) {
			sys_close(j);
			return 0;
		}
		break;
	case BANK_JOURNAL_CHANGED:
		/* Hourstore or the sysop changed one since: both left, and said */
		con_printf("HOURSTOR.JNL: %.80s%s%.80s changed since; left as found\n",
			   (const char *)bank_journal_entry(dat_buffer.journal, 0)->before, count > 1 ? " and " : "",
			   count > 1 ? (const char *)bank_journal_entry(dat_buffer.journal, 1)->before : "");
		break;
	default:
		sys_close(j);
		return 0;
	}
	return journal_mark_done(j, count) && sys_seek(f, 0, SYS_SEEK_SET) == 0;
}

/* The intent of moving amount from own (at own_at) to dest (at
 * dest_at) in HOURSTOR.DAT held as f, durable before any record
 * changes. The journal's handle when it is: the records to write are
 * then its "after" bytes, journal_after(0) and (1). -1 when not, with
 * no entry left that can roll forward; -2 when an entry that could not
 * be made durable could not be undone either, so the transfer stands. */
static int
journal_write(int f, int32_t own_at, const BankRecord *own, int32_t dest_at, const BankRecord *dest, int16_t amount)
{
	char path[BANK_PATH_SIZE];
	BankJournalEntry *e = bank_journal_entry(dat_buffer.journal, 0);
	uint16_t len;
	int16_t whole;
	int j = journal_file, err;

	journal_file = -1;
	bank_journal_set(&e[0], (uint32_t)own_at, own, own);
	bank_journal_set(&e[1], (uint32_t)dest_at, dest, dest);
	((BankRecord *)e[0].after)->balance = (int16_t)(own->balance - amount);
	((BankRecord *)e[1].after)->balance = (int16_t)(dest->balance + amount);
	len = bank_journal_seal(dat_buffer.journal, 2);
	journal_path(path);
	/* over the last entry, through the recovery's handle; a new file,
	 * or one of another length, anew */
	if (j >= 0 && (!journal_in_place || sys_seek(j, 0, SYS_SEEK_SET) != 0)) {
		sys_close(j);
		j = -1;
	}
	if (j < 0) {
		j = sys_open(path, "wb", SYS_DENY_NONE | SYS_NO_LINKS, &err);
		/* not the file recovery checked: one made since, by whoever */
		if ((BANK_OWNERS && journal_vet(path, j, err, f, 0, 0) >= 0) || j < 0)
			return -1;
	}
	whole = sys_write(j, dat_buffer.journal, len) == len;
	if (whole && sys_sync(j) == 0)
		return j;
	/* not durable: it must not roll forward later */
	if (journal_mark_done(j, 2))
		return -1;
	return whole ? -2 : -1;
}

static const BankRecord *
journal_after(uint16_t i)
{
	return (const BankRecord *)bank_journal_entry(dat_buffer.journal, i)->after;
}

/* ---- the failure path ---- */

/* The file is closed first: nobody waits on us while the caller reads. */
[[noreturn]] static void
bank_fail_with(int f, const char *text)
{
	if (f >= 0)
		dat_close(f);
	door_set_color(12, 0);
	door_clear_screen();
	door_puts(text);
	if (com_carrier())	/* nobody to wait for after a hang-up */
		sys_sleep(3);
	sys_exit(1);
}

[[noreturn]] static void
bank_fail(int f)
{
	bank_fail_with(f, "File Access Error: HOURSTOR.DAT\n");
}

/* After the journal is durable the transfer is made, by us or by the
 * next opener: never "failed". */
[[noreturn]] static void
bank_fail_pending(int f)
{
	bank_fail_with(f, "Your transfer is saved and will be completed.\n");
}

/* A network file system may lose the bank for a moment (a server that
 * restarts, a cable put back): an operation cut by such a loss starts
 * over, from a fresh open, for as long as a busy bank is waited for on
 * a shared drive; each call may itself have waited, so the wait is
 * timed, not counted. Ticks are 18.2 a second. */
#define BANK_LOST_TICKS	((uint32_t)BANK_BUSY_TRIES_REMOTE * BANK_BUSY_NAP_MS * 182 / 10000)

typedef struct BankTry {
	uint32_t since;		/* tick of the first loss */
	int16_t lost;		/* a loss was met */
} BankTry;

/* After a try that failed, the bank let go: back after a nap when the
 * operation may start over, else the failure path. */
static void
bank_again(BankTry *t)
{
	uint32_t now;

	if (!BANK_LOSSES || !sys_lost())
		bank_fail(-1);
	now = sys_ticks();
	if (!t->lost) {
		t->lost = 1;
		t->since = now;
	}
	if (now - t->since > BANK_LOST_TICKS)
		bank_fail(-1);
	if (!com_carrier())
		sys_exit(0);
	sys_nap_ms(BANK_BUSY_NAP_MS);
}

/* ---- the operations ---- */

/* HOURSTOR.CFG's line 6, into the block's buffer (no scan is under
 * way). A file that cannot be opened sets no limit; one that cannot be
 * read, or a link not to be followed, is not taken for one without the
 * line: the caller's error. A NUL byte in lines 1-6, or a link or
 * FIFO for the file, is the start-up error; met later (the file
 * changed during the call), the caller's error too. */
static char *
bank_config_line(int16_t at_start)
{
	char path[BANK_PATH_SIZE];
	char *line = (char *)dat_buffer.journal;
	int err;
	int16_t r;

	bank_path(path, "HOURSTOR.CFG");
	/* read again for every name typed: kept open for the run */
	r = read_nth_line(path, 6, line, DOOR_LINE_SIZE, &err, SYS_DENY_NONE | SYS_KEEP, 0);
	if (at_start) {
		/* a read that failed may pass; what is no file will not */
		if (r == LINE_NUL || say_refused(path, err))
			sys_exit(1);
	} else if (r >= LINE_FAILED || say_refused(path, err)) {
		bank_fail_with(-1, "File Access Error: HOURSTOR.CFG\n");
	}
	return line;
}

void
bank_read_directory(void)
{
	DoorContext *d = &door_ctx;
	char *dir = bank_state.bank_directory;
	int16_t got = LINE_END;
	unsigned n;
	int err;

	dir[0] = '\0';
	if (d->arg_count >= 2) {
		/* named as the door names it, in any message */
		str_upper(d->arg_vector[1]);
		/* left open for the door's own lines 1-5: one open of it a run */
		got = read_nth_line(d->arg_vector[1], 7, dir, DOOR_LINE_SIZE, &err, SYS_DENY_NONE, &d->input_file);
	}
	/* a line not read is not an empty line: the bank would be looked
	 * for (and made) in the wrong place; a NUL would have shifted it */
	if (got == LINE_NUL)
		sys_exit(1);
	if (got == LINE_FAILED)
		config_read_failed(d->arg_vector[1]);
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
	bank_config_line(1);
}

/* A transfer makes its journal beside HOURSTOR.DAT before it touches a
 * record: a directory refusing it would fail the caller only after the
 * whole dialogue. */
void
bank_check_directory(void)
{
	const char *dir = bank_state.bank_directory;
	char name[DOOR_SHOWN_SIZE] = "", why[160];
	int found;

	if (SYS_DOS_ONLY || (found = sys_real_name(dir, name, sizeof name)) == SYS_NAMED_DOS)
		return;
	if (dir[0] && found != SYS_NAMED_DIR) {
		config_line_text(7, name, sizeof name);
		con_printf("\xFE ERROR: the bank directory (line 7) %s is not there\a\a\n", name);
		sys_exit(1);
	}
	if (sys_dir_writable(dir, why, sizeof why) != 0) {
		con_printf("\xFE ERROR: the bank directory (line 7) %s cannot be written (%s), and a transfer makes its "
			   "journal HOURSTOR.JNL there\a\a\n", name, why);
		sys_exit(1);
	}
}

/* Each operation is tried until it is done, a try met a failure that
 * was no passing loss, or the wait for one ran out (bank_again). A
 * try that fails lets the bank go first. */

/* 1 done, 0 a call failed. */
static int16_t
own_account_try(void)
{
	BankState *b = &bank_state;
	int16_t n;
	int f;

	if (dat_open_update(&f) != DAT_OK)
		return 0;
	n = bank_scan(f, door_ctx.user_name, 0);
	if (n == 0) {
		BankRecord *rec = &b->own;

		for (unsigned i = 0; i < sizeof *rec; i++)
			((char *)rec)[i] = 0;
		str_copy(rec->name, door_ctx.user_name, sizeof rec->name);
		n = write_record(f, b->own_at, rec) ? 1 : -1;
		b->own_size = b->own_at + BANK_RECORD_SIZE;
	}
	dat_close(f);
	return n > 0;
}

void
bank_open_own_account(void)
{
	BankTry t = { 0, 0 };

	while (!own_account_try())
		bank_again(&t);
}

/* 0 found, 1 none, -1 a call failed. */
static int16_t
destination_try(const char *name)
{
	int16_t r, n;
	int f;

	/* "no such account" only when there is no bank or all of it was
	 * read: a file that would not open or read is the bank's failure */
	r = dat_open(&f);
	if (r == DAT_MISSING)
		return 1;
	if (r != DAT_OK)
		return -1;
	n = bank_scan(f, 0, name);
	dat_close(f);
	return n < 0 ? -1 : !n;
}

int16_t
bank_find_destination(const char *name)
{
	BankTry t = { 0, 0 };
	int16_t r;

	while ((r = destination_try(name)) < 0)
		bank_again(&t);
	return r;
}

void
bank_read_max_balance(void)
{
	const char *line = bank_config_line(0);
	int32_t v;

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

/* 1 when the record at offset at in HOURSTOR.DAT held as f is still
 * *r byte for byte, named name, and was found in a file of the size it
 * has now: a record moved, renamed or changed since (a duplicate now
 * where the first stood) has the file read again, 0. -1 a call failed. */
static int16_t
reread(int f, int32_t at, int16_t same_size, const BankRecord *r, const char *name, int16_t ignore_case)
{
	BankRecord now;
	int32_t got;

	if (!same_size)
		return 0;
	got = record_at(&f, (uint32_t)at, (uint8_t *)&now);
	if (got < 0)
		return -1;
	if (got != BANK_RECORD_SIZE || !name_matches(&now, name, ignore_case))
		return 0;
	for (unsigned i = 0; i < sizeof now; i++)
		if (((const char *)&now)[i] != ((const char *)r)[i])
			return 0;
	return 1;
}

/* A transfer's result, or -1 a call failed before anything could
 * roll forward. */
static int16_t
transfer_try(const char *name, int16_t amount)
{
	BankState *b = &bank_state;
	const char *user = door_ctx.user_name;
	int32_t size;
	int16_t n = -1;
	int f, j;

	if (dat_open(&f) != DAT_OK)
		return -1;
	/* the two records where the logon and the search found them */
	size = file_size(f);
	if (size >= 0)
		n = reread(f, b->own_at, b->own_size == size, &b->own, user, 0);
	if (n > 0)
		n = reread(f, b->destination_at, b->destination_size == size, &b->destination, name, 1);
	if (n == 0)
		n = sys_seek(f, 0, SYS_SEEK_SET) == 0 ? bank_scan(f, user, name) : -1;
	if (n < 0) {
		dat_close(f);
		return -1;
	}
	/* one of them gone since */
	if (n == 0)
		bank_fail(f);
	if (amount < 1 || amount > bank_max_transfer(b->own.balance, b->destination.balance, b->max_balance)) {
		dat_close(f);
		return BANK_CANCELLED;
	}
	j = journal_write(f, b->own_at, &b->own, b->destination_at, &b->destination, amount);
	if (j == -1) {
		dat_close(f);
		return -1;
	}
	if (j == -2)
		bank_fail_pending(f);
	/* from here a failure leaves the entry: the next opener finishes */
	if (!write_record(f, b->own_at, journal_after(0)) || !write_record(f, b->destination_at, journal_after(1)) ||
	    sys_sync(f) != 0) {
		sys_close(j);
		bank_fail_pending(f);
	}
	b->own = *journal_after(0);
	b->destination = *journal_after(1);
	/* the transfer is whole and durable; a mark that fails leaves an
	 * entry the next opener finds already applied */
	journal_mark_done(j, 2);
	dat_close(f);
	return BANK_TRANSFERRED;
}

int16_t
bank_transfer(const char *name, int16_t amount)
{
	BankTry t = { 0, 0 };
	int16_t r;

	/* minutes taken from and given to one record would come from nowhere */
	if (str_icmp(name, door_ctx.user_name) == 0)
		return BANK_CANCELLED;
	while ((r = transfer_try(name, amount)) < 0)
		bank_again(&t);
	return r;
}
