/*
 * bank.h - Hourstore's files: HOURSTOR.DAT, the accounts, and
 * HOURSTOR.CFG, whose line 6 is the largest balance an account may
 * reach through a transfer.
 */
#ifndef APP_BANK_H
#define APP_BANK_H

#include <stdint.h>

#include "../door/door.h"

#define BANK_NAME_SIZE		81	/* 80 characters and the NUL */
#define BANK_RECORD_SIZE	83
/* Configuration line 7 whole and the backslash we may append: a
 * path is never cut. */
#define BANK_DIR_SIZE		DOOR_DIR_SIZE
#define BANK_PATH_SIZE		(BANK_DIR_SIZE + 13)

/* A busy HOURSTOR.DAT is tried again after a nap, for about 2 s; on
 * a drive other machines share, where each operation under the lock
 * takes some twenty times longer, for about 10 s. An operation cut by
 * a loss of the file system (sys_lost) starts over within that 10 s. */
#define BANK_BUSY_NAP_MS	20
#define BANK_BUSY_TRIES		100
#define BANK_BUSY_TRIES_REMOTE	500

/* One account as stored, byte for byte (all our machines are
 * little-endian, as the file is). Other programs read this layout. */
typedef struct __attribute__((packed)) BankRecord {
	char name[BANK_NAME_SIZE];	/* NUL-terminated; bytes after the NUL kept as found */
	int16_t balance;		/* banked minutes */
} BankRecord;

static_assert(sizeof(BankRecord) == BANK_RECORD_SIZE, "the stored record is 83 bytes");

typedef struct BankState {
	char bank_directory[BANK_DIR_SIZE];	/* prefix of both file names, "" = here */
	BankRecord own;			/* the caller's record as last read or written */
	BankRecord destination;		/* the destination's record as last read or written */
	/* Where each was found, and HOURSTOR.DAT's size then (0: not
	 * found): a transfer rereads only these two records while the
	 * file is that long. */
	int32_t own_at, own_size;
	int32_t destination_at, destination_size;
	int16_t max_balance;		/* from HOURSTOR.CFG; 0 or less = no limit */
} BankState;

extern BankState bank_state;

/* What a transfer came to. */
enum { BANK_TRANSFERRED = 0, BANK_CANCELLED = 1 };

void bank_reset(void);
/* Line 7 of the configuration file into bank_directory; HOURSTOR.CFG
 * there read once too: a NUL byte in either is a start-up error. */
void bank_read_directory(void);
/* A start-up check, on a machine that can tell: the directory is there
 * and the door may make the journal in it. */
void bank_check_directory(void);
/* Finds the caller's record or appends an empty one. */
void bank_open_own_account(void);
/* 0 when an account of that name exists (destination then holds it),
 * 1 when there is none. */
int16_t bank_find_destination(const char *name);
void bank_read_max_balance(void);

/* The largest amount that may move from balance own to balance dest
 * under maximum max_balance. */
int16_t bank_max_transfer(int16_t own, int16_t dest, int16_t max_balance);
/* Moves amount minutes from the caller's record to the first record
 * named `name`, as one update of the file as it stands now; own and
 * destination then hold the new balances. BANK_CANCELLED (nothing
 * written) when the limit no longer allows it or the destination is
 * the caller's own account. */
int16_t bank_transfer(const char *name, int16_t amount);

#endif
