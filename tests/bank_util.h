/*
 * bank_util.h - what the bank tests share: records as stored, the
 * bank read back, and the bank layer run on the sim without the
 * dialogue.
 */
#ifndef TESTS_BANK_UTIL_H
#define TESTS_BANK_UTIL_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../src/app/journal.h"
#include "harness.h"

namespace banktest {

/* One stored record: the name NUL-padded to 81 bytes, the balance
 * little-endian. `pad` fills the bytes after the NUL. */
inline std::string
rec(const std::string &name, int16_t balance, char pad = '\0')
{
	std::string r(83, pad);
	for (size_t i = 0; i < name.size() && i < 81; i++)
		r[i] = name[i];
	if (name.size() < 81)
		r[name.size()] = '\0';
	r[81] = (char)(balance & 0xFF);
	r[82] = (char)((uint16_t)balance >> 8);
	return r;
}

struct Account {
	std::string name;
	int16_t balance;
	bool operator==(const Account &o) const { return name == o.name && balance == o.balance; }
};

/* How a failing check shows an account: not as a dump of its bytes. */
inline void
PrintTo(const Account &a, std::ostream *os)
{
	*os << "{ \"" << a.name << "\", " << a.balance << " }";
}

/* The whole records of a bank file. */
inline std::vector<Account>
accounts(const std::string &bytes)
{
	std::vector<Account> out;
	for (size_t at = 0; at + 83 <= bytes.size(); at += 83) {
		const char *p = bytes.data() + at;
		size_t n = 0;
		while (n < 81 && p[n])
			n++;
		int16_t bal = (int16_t)((uint8_t)p[81] | (uint8_t)p[82] << 8);
		out.push_back({ std::string(p, n), bal });
	}
	return out;
}

inline long
total(const std::string &bytes)
{
	long sum = 0;
	for (const Account &a : accounts(bytes))
		sum += a.balance;
	return sum;
}

/* One journal entry: the record at `offset` as it stood and as it becomes. */
struct JournalEntry {
	uint32_t offset;
	std::string before, after;
};

/* HOURSTOR.JNL's bytes for these entries, as the door writes them. */
inline std::string
journal(const std::vector<JournalEntry> &entries)
{
	uint8_t out[BANK_JOURNAL_MAX] = {};
	for (size_t i = 0; i < entries.size(); i++)
		bank_journal_set(bank_journal_entry(out, (uint16_t)i), entries[i].offset, entries[i].before.data(),
				 entries[i].after.data());
	uint16_t n = bank_journal_seal(out, (uint16_t)entries.size());
	return std::string((const char *)out, n);
}

/* The same journal marked done, as a finished transfer leaves it. */
inline std::string
journal_done(std::string j)
{
	bank_journal_mark_done((uint8_t *)&j[0], (uint16_t)((j.size() - 12) / sizeof(BankJournalEntry)));
	return j;
}

/* HOURSTOR.JNL (by that name) holds an entry that the next opener
 * would act on. */
inline bool
journal_pending(const test::ScratchDir &dir, const std::string &name = "HOURSTOR.JNL")
{
	if (!dir.exists(name))
		return false;
	std::string j = dir.read(name);
	return bank_journal_check((const uint8_t *)j.data(), (int32_t)j.size()) != 0;
}

/* The bank layer on the sim: `body` runs as the program, with the
 * caller `user`, argument 1 "DOOR.CFG" in `dir`. The status is the
 * exit status (1 after the failure path). */
sim::Result run_bank(const test::ScratchDir &dir, const std::string &user, std::function<void()> body,
		     std::function<void()> before = nullptr);

/* Holds HOURSTOR.DAT as another node would (OFD write lock on an
 * O_RDWR descriptor) until released. */
class Holder {
public:
	explicit Holder(const std::string &path);
	~Holder() { release(); }
	bool held() const { return fd_ >= 0; }
	void release();

private:
	int fd_ = -1;
};

}  // namespace banktest

#endif
