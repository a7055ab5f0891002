/*
 * How the bank is read: a logon and a search each pass over
 * HOURSTOR.DAT once, in reads of 64 KB, and the transfer after them
 * rereads only the two records they found, where they found them. A
 * change made since by another program (a record moved, renamed or
 * rewritten, the file of another size) has the transfer read the
 * file again: the minutes go to the first record of the name as the
 * file stands, never to a duplicate behind it, never to a record of
 * another name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../sim/oscalls.h"
#include "../src/app/bank.h"
#include "bank_util.h"

using banktest::rec;
using banktest::run_bank;

namespace {

const sim::OsCalls &real = sim::os_calls_real;

/* The reads of HOURSTOR.DAT made in each operation: bytes asked, got. */
struct Read {
	size_t asked;
	ssize_t got;
};
std::map<int, std::string> g_path;
std::map<std::string, std::vector<Read>> g_reads;
std::string g_op;

int
r_open(const char *path, int flags, mode_t mode)
{
	int fd = real.open(path, flags, mode);
	if (fd >= 0)
		g_path[fd] = path;
	return fd;
}

ssize_t
r_read(int fd, void *buf, size_t n)
{
	ssize_t got = real.read(fd, buf, n);
	const std::string &p = g_path[fd];
	if (p.size() >= 12 && p.compare(p.size() - 12, 12, "HOURSTOR.DAT") == 0)
		g_reads[g_op].push_back({ n, got });
	return got;
}

/* 2,000 accounts, Ann's at 1500, Bob's at 1900, a second Bob behind it. */
std::string
big_bank()
{
	std::string bank;
	for (int i = 0; i < 2000; i++) {
		char name[16];
		snprintf(name, sizeof name, "Caller %04d", i);
		bank += rec(i == 1500 ? "Ann" : i == 1900 || i == 1901 ? "Bob" : name, (int16_t)(i == 1901 ? 9 : 100));
	}
	return bank;
}

const std::string kBank = big_bank();
const size_t kAnn = 1500 * 83, kBob = 1900 * 83;

std::string
with(std::string bank, size_t at, const std::string &r)
{
	return bank.replace(at, 83, r);
}

struct Outcome {
	sim::Result r;
	int16_t found = -1, result = -1;
};

/* Ann logs on, finds "bob", then `change` is made to the file by
 * someone else, then Ann gives 30 to "bob". */
Outcome
run_dialogue(const test::ScratchDir &dir, const std::function<std::string(std::string)> &change)
{
	Outcome o;
	g_reads.clear();
	o.r = run_bank(
		dir, "Ann",
		[&] {
			bank_read_directory();
			bank_read_max_balance();
			g_op = "logon";
			bank_open_own_account();
			g_op = "search";
			o.found = bank_find_destination("bob");
			dir.write("HOURSTOR.DAT", change(dir.read("HOURSTOR.DAT")));
			g_op = "transfer";
			o.result = bank_transfer("bob", 30);
		},
		[] {
			g_path.clear();
			sim::os_calls.open = r_open;
			sim::os_calls.read = r_read;
		});
	return o;
}

size_t
bytes_got(const std::vector<Read> &reads)
{
	size_t n = 0;
	for (const Read &r : reads)
		n += r.got > 0 ? (size_t)r.got : 0;
	return n;
}

void
door_files(const test::ScratchDir &dir)
{
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n");
	dir.write("HOURSTOR.DAT", kBank);
}

TEST(BankScan, OnePassInLargeReadsThenTwoRecords)
{
	test::ScratchDir dir;
	door_files(dir);
	Outcome o = run_dialogue(dir, [](std::string b) { return b; });
	EXPECT_EQ(o.r.status, 0);
	EXPECT_EQ(o.found, 0);
	EXPECT_EQ(o.result, BANK_TRANSFERRED);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), with(with(kBank, kAnn, rec("Ann", 70)), kBob, rec("Bob", 130)));
	for (const char *op : { "logon", "search" }) {
		const std::vector<Read> &reads = g_reads[op];
		ASSERT_FALSE(reads.empty()) << op;
		/* 64 KB each; less only to see that a short one met the end */
		for (size_t i = 0; i < reads.size(); i++)
			if (reads[i].asked < 65536) {
				EXPECT_TRUE(i > 0 && reads[i - 1].got < (ssize_t)reads[i - 1].asked) << op;
				EXPECT_EQ(reads[i].got, 0) << op;
			}
		/* up to the block that holds the record, each byte once */
		EXPECT_LE(bytes_got(reads), kBank.size()) << op;
		EXPECT_LE(reads.size(), kBank.size() / 65536 + 2) << op;
	}
	/* the two records, each with no more than one read */
	EXPECT_LE(g_reads["transfer"].size(), 2u);
	EXPECT_LE(bytes_got(g_reads["transfer"]), 2 * 4096u);
}

TEST(BankScan, AChangeSinceTheSearchHasTheFileReadAgain)
{
	const std::string after_plain = with(with(kBank, kAnn, rec("Ann", 70)), kBob, rec("Bob", 130));
	const struct {
		const char *what;
		std::function<std::string(std::string)> change;
		std::string after;	/* "" : nothing written, the file error */
	} cases[] = {
		/* the same accounts one place earlier: the file is shorter */
		{ "a record before both removed", [](std::string b) { return b.erase(0, 83); },
		  after_plain.substr(83) },
		/* the same size, Ann where she was: the second Bob now stands
		 * where the first did */
		{ "one removed between them, one added at the end",
		  [](std::string b) { return b.erase(1600 * 83, 83) + rec("Late", 1); },
		  std::string(after_plain).erase(1600 * 83, 83) + rec("Late", 1) },
		{ "Ann's balance changed by Hourstore", [](std::string b) { return with(b, kAnn, rec("Ann", 50)); },
		  with(with(kBank, kAnn, rec("Ann", 20)), kBob, rec("Bob", 130)) },
		/* the first Bob renamed: the second is the first now */
		{ "the first Bob renamed", [](std::string b) { return with(b, kBob, rec("Rob", 100)); },
		  with(with(with(kBank, kAnn, rec("Ann", 70)), kBob, rec("Rob", 100)), kBob + 83, rec("Bob", 39)) },
		{ "both Bobs removed", [](std::string b) { return b.erase(kBob, 2 * 83); }, "" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		door_files(dir);
		Outcome o = run_dialogue(dir, c.change);
		std::string file = dir.read("HOURSTOR.DAT");
		EXPECT_EQ(o.found, 0) << c.what;
		if (c.after.empty()) {
			EXPECT_EQ(o.r.status, 1) << c.what;
			EXPECT_NE(o.r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << c.what;
			EXPECT_EQ(file, c.change(kBank)) << c.what;
			continue;
		}
		EXPECT_EQ(o.r.status, 0) << c.what;
		EXPECT_EQ(o.result, BANK_TRANSFERRED) << c.what;
		EXPECT_TRUE(file == c.after) << c.what << ": " << banktest::accounts(file).size() << " records";
		/* read again, whole up to the second record */
		EXPECT_GT(bytes_got(g_reads["transfer"]), kAnn) << c.what;
	}
}

}  // namespace
