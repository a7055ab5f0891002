/*
 * HOURSTOR.JNL's bytes: encoding, checking, and where a record stands.
 */
#include "journal.h"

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
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static void
put32(uint8_t *p, uint32_t v)
{
	put16(p, (uint16_t)v);
	put16(p + 2, (uint16_t)(v >> 16));
}

static uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t
get32(const uint8_t *p)
{
	return get16(p) | (uint32_t)get16(p + 2) << 16;
}

static const uint8_t magic[4] = { 'M', 'C', 'J', '1' };

static void
copy(uint8_t *to, const uint8_t *from, uint16_t n)
{
	while (n--)
		*to++ = *from++;
}

static int16_t
same(const uint8_t *a, const uint8_t *b, uint16_t n)
{
	while (n--)
		if (*a++ != *b++)
			return 0;
	return 1;
}

uint16_t
bank_journal_encode(const BankJournal *j, uint8_t *out)
{
	uint16_t count = j->count > BANK_JOURNAL_ENTRIES ? BANK_JOURNAL_ENTRIES : j->count;
	uint16_t len = (uint16_t)(8 + count * BANK_JOURNAL_ENTRY_SIZE + 4);
	uint8_t *p = out + 8;

	copy(out, magic, 4);
	put16(out + 4, len);
	put16(out + 6, count);
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = &j->entry[i];

		put32(p, e->offset);
		copy(p + 4, e->before, BANK_JOURNAL_RECORD);
		copy(p + 4 + BANK_JOURNAL_RECORD, e->after, BANK_JOURNAL_RECORD);
		p += BANK_JOURNAL_ENTRY_SIZE;
	}
	put32(p, crc32(out, (uint16_t)(len - 4)));
	return len;
}

int16_t
bank_journal_decode(const uint8_t *in, int32_t n, BankJournal *j)
{
	uint16_t len, count;
	const uint8_t *p = in + 8;

	if (n < 8 || !same(in, magic, 4))
		return 0;
	len = get16(in + 4);
	count = get16(in + 6);
	if (count < 1 || count > BANK_JOURNAL_ENTRIES || len != 8 + count * BANK_JOURNAL_ENTRY_SIZE + 4 ||
	    n != (int32_t)len)
		return 0;
	if (get32(in + len - 4) != crc32(in, (uint16_t)(len - 4)))
		return 0;
	j->count = count;
	for (uint16_t i = 0; i < count; i++) {
		BankJournalEntry *e = &j->entry[i];

		e->offset = get32(p);
		if (e->offset % BANK_JOURNAL_RECORD != 0)
			return 0;	/* we write none off a record boundary */
		copy(e->before, p + 4, BANK_JOURNAL_RECORD);
		copy(e->after, p + 4 + BANK_JOURNAL_RECORD, BANK_JOURNAL_RECORD);
		p += BANK_JOURNAL_ENTRY_SIZE;
	}
	return 1;
}

int16_t
bank_journal_state(const BankJournalEntry *e, const uint8_t *now, int32_t got)
{
	if (got != BANK_JOURNAL_RECORD)
		return BANK_JOURNAL_CHANGED;
	if (same(now, e->after, BANK_JOURNAL_RECORD))
		return BANK_JOURNAL_DONE;
	if (same(now, e->before, BANK_JOURNAL_RECORD))
		return BANK_JOURNAL_APPLY;
	return BANK_JOURNAL_CHANGED;
}
