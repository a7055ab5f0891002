/*
 * journal.h - HOURSTOR.JNL, the intent record of one transfer.
 *
 * Written and made durable before the first record of HOURSTOR.DAT is
 * touched, removed once both records and the file are durable. Whoever
 * opens HOURSTOR.DAT next and finds it finishes the transfer, so a
 * process that dies half-way loses no minute and makes none.
 *
 *   offset  size
 *   0       4      magic "MCJ1"
 *   4       2      length of the whole journal, little-endian
 *   6       2      number of entries (1 or 2)
 *   8       170    each entry: offset in HOURSTOR.DAT (4, little-endian),
 *                  the 83 bytes as they stood, the 83 bytes as they become
 *   ...     4      CRC-32 of every byte before it
 *
 * Freestanding and free of sys.h: the bankfile tool shares it.
 */
#ifndef APP_JOURNAL_H
#define APP_JOURNAL_H

#include <stdint.h>

#define BANK_JOURNAL_RECORD	83
#define BANK_JOURNAL_ENTRIES	2
#define BANK_JOURNAL_ENTRY_SIZE	(4 + 2 * BANK_JOURNAL_RECORD)
#define BANK_JOURNAL_MAX	(8 + BANK_JOURNAL_ENTRIES * BANK_JOURNAL_ENTRY_SIZE + 4)

typedef struct BankJournalEntry {
	uint32_t offset;			/* of the record in HOURSTOR.DAT */
	uint8_t before[BANK_JOURNAL_RECORD];	/* the record as it stood */
	uint8_t after[BANK_JOURNAL_RECORD];	/* the record as it becomes */
} BankJournalEntry;

typedef struct BankJournal {
	uint16_t count;				/* entries in use */
	BankJournalEntry entry[BANK_JOURNAL_ENTRIES];
} BankJournal;

/* Where a record stands against its entry. */
enum { BANK_JOURNAL_APPLY, BANK_JOURNAL_DONE, BANK_JOURNAL_CHANGED };

/* The journal's bytes into out (BANK_JOURNAL_MAX bytes); their count. */
uint16_t bank_journal_encode(const BankJournal *j, uint8_t *out);
/* 1 when the n bytes are one whole journal (then in *j), 0 when they
 * were never completed or are damaged. */
int16_t bank_journal_decode(const uint8_t *in, int32_t n, BankJournal *j);
/* The record read back (got bytes of it) holds the "before" bytes:
 * APPLY; the "after" bytes: DONE; anything else: CHANGED. */
int16_t bank_journal_state(const BankJournalEntry *e, const uint8_t *now, int32_t got);

#endif
