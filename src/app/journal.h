/*
 * journal.h - HOURSTOR.JNL, the intent record of one transfer.
 *
 * Written and made durable before the first record of HOURSTOR.DAT is
 * touched; once the records and the file are durable it is marked
 * done, in place, and the file stays for the next transfer. Whoever
 * opens HOURSTOR.DAT next and finds an entry not done finishes it, so
 * a process that dies half-way loses no minute and makes none.
 *
 *   offset  size
 *   0       4      magic "MCJ1"
 *   4       2      length of the whole journal, little-endian
 *   6       2      number of entries (1 or 2), in the order their
 *                  records are written
 *   8       170    each entry: offset in HOURSTOR.DAT (4, little-endian),
 *                  the 83 bytes as they stood, the 83 bytes as they become
 *   ...     4      CRC-32 of every byte before it; done: its complement
 *
 * The mark is the checksum itself, so a later entry torn half-way over
 * a done one can never bring the old one back. A journal of the
 * previous version (removed once done) reads the same.
 *
 * The journal is handled as those bytes, in place: the DOS image has
 * no room for a second copy. Freestanding and free of sys.h: the
 * bankfile tool shares it.
 */
#ifndef APP_JOURNAL_H
#define APP_JOURNAL_H

#include <stdint.h>

#define BANK_JOURNAL_RECORD	83
#define BANK_JOURNAL_ENTRIES	2
#define BANK_JOURNAL_HEAD	8
#define BANK_JOURNAL_MAX	(BANK_JOURNAL_HEAD + BANK_JOURNAL_ENTRIES * (int)sizeof(BankJournalEntry) + 4)

typedef struct __attribute__((packed)) BankJournalEntry {
	uint8_t offset[4];			/* of the record in HOURSTOR.DAT */
	uint8_t before[BANK_JOURNAL_RECORD];	/* the record as it stood */
	uint8_t after[BANK_JOURNAL_RECORD];	/* the record as it becomes */
} BankJournalEntry;

/* Where a record stands against its entry (its "before" bytes: APPLY,
 * its "after" bytes: DONE, else CHANGED), and what recovery makes of
 * a whole journal. */
enum { BANK_JOURNAL_APPLY, BANK_JOURNAL_DONE, BANK_JOURNAL_CHANGED };

/* Entry i of the journal whose bytes are j. */
static inline BankJournalEntry *
bank_journal_entry(uint8_t *j, uint16_t i)
{
	return (BankJournalEntry *)(j + BANK_JOURNAL_HEAD) + i;
}

static inline const BankJournalEntry *
bank_journal_entry(const uint8_t *j, uint16_t i)
{
	return (const BankJournalEntry *)(j + BANK_JOURNAL_HEAD) + i;
}

/* The length of a journal of count entries; its mark of done is the
 * last 4 bytes. */
static inline uint16_t
bank_journal_length(uint16_t count)
{
	return (uint16_t)(BANK_JOURNAL_HEAD + count * sizeof(BankJournalEntry) + 4);
}

/* Fills an entry: the record at offset, as it stands and as it becomes. */
void bank_journal_set(BankJournalEntry *e, uint32_t offset, const void *before, const void *after);
/* Completes the journal of `count` filled entries in j (magic,
 * length, count, checksum); its length. */
uint16_t bank_journal_seal(uint8_t *j, uint16_t count);
/* Turns the whole journal of count entries in j into one marked done. */
void bank_journal_mark_done(uint8_t *j, uint16_t count);
/* The number of entries when the n bytes at j are one whole journal
 * not done, 0 when it is done, was never completed or is damaged. */
uint16_t bank_journal_check(const uint8_t *j, int32_t n);
uint32_t bank_journal_offset(const BankJournalEntry *e);
/* 1 when the n bytes at j are none, or begin as a journal does (its
 * magic, or as much of it as there is): a journal, whole or torn. */
int16_t bank_journal_begins(const uint8_t *j, int32_t n);

/* Why a whole journal not done is no transfer the door could have
 * written, so that nothing of it may be applied: a transfer moves
 * minutes from its first record (never below 0) to its second, both
 * names as they were, the sum of the two balances kept. */
enum {
	BANK_JOURNAL_TRANSFER = 0,	/* it is one */
	BANK_JOURNAL_NOT_TWO,		/* not two records */
	BANK_JOURNAL_NAME_CHANGES,	/* a record's name would change */
	BANK_JOURNAL_SUM_CHANGES,	/* minutes would be made or lost */
	BANK_JOURNAL_BELOW_ZERO,	/* the giver would go below 0, or be given */
};
int16_t bank_journal_fault(const uint8_t *j, uint16_t count);
/* The fault as the console says it ("the balances' sum changes"). */
const char *bank_journal_fault_text(int16_t fault);

/* Reads the record at offset at into buf (83 bytes): the bytes got,
 * -1 when the read failed. */
typedef int32_t (*BankJournalRead)(void *ctx, uint32_t at, uint8_t *buf);
/* What recovery does with the whole journal of count entries in j,
 * reading each record through read. The records are written in entry
 * order, so only "after" for the first ones and "before" for the rest
 * can be our own writes cut short: APPLY, every record gets its
 * "after" bytes. Anything else means another program changed one of
 * them since: CHANGED, all are left as they are. -1 when a read failed. */
int16_t bank_journal_decide(const uint8_t *j, uint16_t count, BankJournalRead read, void *ctx);

#endif
