/*
 * HOURSTOR.JNL's bytes: building, checking, and where a record stands.
 */
#include "journal.h"

// Builds, checks and judges a transfer journal held as raw bytes in the caller's buffer, doing no
// file access of its own. A writer fills the entries with bank_journal_set, then seals them, and
// later flips the checksum to mark them done. A reader runs bank_journal_check first, because the
// count it returns is what bank_journal_fault and bank_journal_decide rely on to index entries.
static uint32_t
crc32(const uint8_t *p, uint16_t n)
{
	uint32_t c = 0xFFFFFFFFu;

	while (n--) {
		c ^= *p++;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
	}
	return ~c;
}

static void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++, v >>= 8)
		p[i] = (uint8_t)v;
}

static uint32_t
get32(const uint8_t *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static const uint8_t magic[4] = { 'M', 'C', 'J', '1' };

static int16_t
same(const uint8_t *a, const uint8_t *b, uint16_t n)
{
	while (n--)
		if (*a++ != *b++)
			return 0;
	return 1;
}

void
bank_journal_set(BankJournalEntry *e, uint32_t offset, const void *before, const void *after)
{
	put32(e->offset, offset);
	for (uint16_t i = 0; i < BANK_JOURNAL_RECORD; i++) {
		e->before[i] = ((const uint8_t *)before)[i];
		e->after[i] = ((const uint8_t *)after)[i];
	}
}

uint16_t
bank_journal_seal(uint8_t *j, uint16_t count)
{
	// Two entries give 8 + 2 * 170 + 4 = 352, one gives 182.
	uint16_t len = bank_journal_length(count);

	for (int i = 0; i < 4; i++)
		j[i] = magic[i];
	/* length and count are below 256 */
	put32(j + 4, len | (uint32_t)count << 16);
	// Must come last: the checksum covers the header just written and the entries, so a byte
	// altered afterwards makes the check fail.
	put32(j + len - 4, crc32(j, (uint16_t)(len - 4)));
	return len;
}

void
bank_journal_mark_done(uint8_t *j, uint16_t count)
{
	uint8_t *mark = j + bank_journal_length(count) - 4;

	// Complementing is its own inverse, so a second call would make the journal pending again.
	for (int i = 0; i < 4; i++)
		mark[i] = (uint8_t)~mark[i];
}

uint16_t
bank_journal_check(const uint8_t *j, int32_t n)
{
	uint16_t count, len;
	uint32_t at[BANK_JOURNAL_ENTRIES];

	if (n < BANK_JOURNAL_HEAD || !same(j, magic, 4))
		return 0;
	count = (uint16_t)(j[6] | j[7] << 8);
	// Bounds the count before it sizes the length and indexes at[].
	if (count < 1 || count > BANK_JOURNAL_ENTRIES)
		return 0;
	len = bank_journal_length(count);
	// n is compared with len before the checksum is fetched, so nothing past the n bytes is read.
	if ((j[4] | j[5] << 8) != len || n != len || get32(j + len - 4) != crc32(j, (uint16_t)(len - 4)))
		return 0;
	/* we write none off a record boundary, past what a seek reaches,
	 * or twice */
	for (uint16_t i = 0; i < count; i++) {
		at[i] = bank_journal_offset(bank_journal_entry(j, i));
		if (at[i] % BANK_JOURNAL_RECORD != 0 || at[i] > 0x7FFFFFFFu - BANK_JOURNAL_RECORD ||
		    (i > 0 && at[i] == at[0]))
			return 0;
	}
	return count;
}

uint32_t
bank_journal_offset(const BankJournalEntry *e)
{
	return get32(e->offset);
}

int16_t
bank_journal_begins(const uint8_t *j, int32_t n)
{
	return same(j, magic, (uint16_t)(n < 4 ? n : 4));
}

static int32_t
balance(const uint8_t *rec)
{
	// The cast restores the sign, so FF FF gives -1; the wider return type keeps differences of
	// two balances from overflowing.
	return (int16_t)(rec[81] | rec[82] << 8);
}

int16_t
bank_journal_fault(const uint8_t *j, uint16_t count)
{
	const BankJournalEntry *from = bank_journal_entry(j, 0), *to = bank_journal_entry(j, 1);
	int32_t gives;

	if (count != 2)
		return BANK_JOURNAL_NOT_TWO;
	if (!same(from->before, from->after, 81) || !same(to->before, to->after, 81))
		return BANK_JOURNAL_NAME_CHANGES;
	// A giver going from 100 to 70 gives 30, so a receiver at 5 must become 35.
	gives = balance(from->before) - balance(from->after);
	if (balance(to->after) - balance(to->before) != gives)
		return BANK_JOURNAL_SUM_CHANGES;
	if (gives < 0 || balance(from->after) < 0)
		return BANK_JOURNAL_BELOW_ZERO;
	return BANK_JOURNAL_TRANSFER;
}

const char *
bank_journal_fault_text(int16_t fault)
{
	switch (fault) {
	case BANK_JOURNAL_NOT_TWO:
		return "not two records";
	case BANK_JOURNAL_NAME_CHANGES:
		return "a name changes";
	case BANK_JOURNAL_SUM_CHANGES:
		return "the balances' sum changes";
	case BANK_JOURNAL_BELOW_ZERO:
		return "a balance goes below 0";
	default:
		return "";
	}
}

/* The record read back, got bytes of it, against its entry. */
static int16_t
record_state(const BankJournalEntry *e, const uint8_t *now, int32_t got)
{
	if (got != BANK_JOURNAL_RECORD)
		return BANK_JOURNAL_CHANGED;
	// Tested before "before", so an entry whose two images are equal counts as done.
	if (same(now, e->after, BANK_JOURNAL_RECORD))
		return BANK_JOURNAL_DONE;
	if (same(now, e->before, BANK_JOURNAL_RECORD))
		return BANK_JOURNAL_APPLY;
	return BANK_JOURNAL_CHANGED;
}

int16_t
bank_journal_decide(const uint8_t *j, uint16_t count, BankJournalRead read, void *ctx)
{
	uint8_t now[BANK_JOURNAL_RECORD];
	int16_t before_seen = 0;

	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(j, i);
		int32_t got = read(ctx, bank_journal_offset(e), now);
		int16_t s;

		// A failed read ends the decision at once, kept apart from a short read, which counts as
		// changed.
		if (got < 0)
			return -1;
		s = record_state(e, now, got);
		/* an "after" behind a "before" was never written by us */
		if (s == BANK_JOURNAL_CHANGED || (s == BANK_JOURNAL_DONE && before_seen))
			return BANK_JOURNAL_CHANGED;
		if (s == BANK_JOURNAL_APPLY)
			before_seen = 1;
	}
	// Also reached when each record already holds its "after" bytes; writing them again alters
	// nothing.
	return BANK_JOURNAL_APPLY;
}
