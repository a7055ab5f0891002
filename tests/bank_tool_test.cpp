/*
 * The bankfile tool, and the sample bank the demo runs against.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bank_util.h"

using banktest::Account;
using banktest::accounts;
using banktest::rec;

namespace {

std::string
run_tool(const std::string &args, int *status)
{
	return test::run_command(std::string(BANKFILE_BINARY) + " " + args + " 2>&1", status);
}

TEST(BankTool, NewSetList)
{
	test::ScratchDir dir;
	std::string f = dir.path() + "/HOURSTOR.DAT";
	int st;
	run_tool("new " + f + " 'Ann Lee=45' 'Bob=-3'", &st);
	EXPECT_EQ(st, 0);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann Lee", 45) + rec("Bob", -3));
	dir.write("HOURSTOR.DAT", dir.read("HOURSTOR.DAT") + "torn");
	run_tool("set " + f + " Bob 7", &st);
	EXPECT_EQ(st, 0);
	std::string torn = rec("Ann Lee", 45) + rec("Bob", 7) + "torn";
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), torn);
	EXPECT_EQ(run_tool("list " + f, &st),
		  "       0     45  Ann Lee\n      83      7  Bob\n     166  a torn tail of 4 bytes\n2 records, 52 minutes\n");
	/* set changes accounts, it never makes one: a typo is refused */
	for (const char *name : { "'Cy Young'", "bob", "'Ann'" }) {
		std::string out = run_tool("set " + f + " " + name + " 300", &st);
		EXPECT_EQ(st, 1) << name;
		EXPECT_NE(out.find("no such account"), std::string::npos) << out;
	}
	std::string out = run_tool("set " + f + " Bob 40000", &st);
	EXPECT_EQ(st, 2);
	EXPECT_NE(out.find("-32768 to 32767"), std::string::npos) << out;
	out = run_tool("set " + f + " Bob 7x", &st);
	EXPECT_EQ(st, 2);
	EXPECT_NE(out.find("'7x' is not a number"), std::string::npos) << out;
	run_tool("new " + f + " nominutes", &st);
	EXPECT_EQ(st, 2);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), torn);
	run_tool("set " + dir.path() + "/NONE.DAT Bob 1", &st);
	EXPECT_EQ(st, 1);
	EXPECT_FALSE(dir.exists("NONE.DAT"));
}

TEST(BankTool, WaitsForTheLockThenGivesUp)
{
	test::ScratchDir dir;
	dir.write("HOURSTOR.DAT", rec("Ann", 1));
	banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
	ASSERT_TRUE(hold.held());
	int st;
	std::string out = run_tool("set " + dir.path() + "/HOURSTOR.DAT Ann 2", &st);
	EXPECT_EQ(st, 1);
	EXPECT_NE(out.find("held by another program"), std::string::npos) << out;
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), rec("Ann", 1));
}

/* bankfile with every read and write on the bank's files moving one
 * byte at most, each after an interrupted try (tests/preload). */
std::string
run_tool_short(const std::string &args, int *status, long *syncs = nullptr, const test::ScratchDir *dir = nullptr,
	       int fail_sync = 0)
{
	std::string report = dir ? dir->path() + "/syncs" : "/dev/null";
	std::string out = test::run_command("ASAN_OPTIONS=verify_asan_link_order=0 SHORTIO_FAIL_SYNC=" +
						    std::to_string(fail_sync) + " SHORTIO_REPORT=" + report +
						    " LD_PRELOAD=" + SHORTIO_LIBRARY + " " + BANKFILE_BINARY + " " + args +
						    " 2>&1",
					    status);
	if (syncs && dir)
		*syncs = std::stol("0" + dir->read("syncs"));
	return out;
}

const std::string kBank = rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7);
const std::string kMoved = rec("Ann", 280) + rec("Bob", 70) + rec("Cy", 7);

/* Bob (83) gave Ann (0) 30. */
std::string
bob_to_ann()
{
	return banktest::journal({ { 83, kBank.substr(83, 83), kMoved.substr(83, 83) },
				   { 0, kBank.substr(0, 83), kMoved.substr(0, 83) } });
}

/* Short and interrupted reads are no end of the journal and no record
 * changed since: the journal is finished, or (Ann changed) both are
 * left, as with whole reads. */
TEST(BankTool, RecoversThroughShortReads)
{
	const struct {
		const char *what;
		std::string bank, after;
		int status;
	} cases[] = {
		{ "died between the records", kBank.substr(0, 83) + kMoved.substr(83), kMoved, 0 },
		{ "died before the records", kBank, kMoved, 0 },
		{ "Ann changed since", rec("Ann", 5) + kBank.substr(83), rec("Ann", 5) + kBank.substr(83), 3 },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", c.bank);
		dir.write("HOURSTOR.JNL", bob_to_ann());
		int st;
		long syncs = -1;
		std::string out = run_tool_short("list " + dir.path() + "/HOURSTOR.DAT", &st, &syncs, &dir);
		EXPECT_EQ(st, c.status) << c.what << ": " << out;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.after) << c.what;
		EXPECT_FALSE(banktest::journal_pending(dir)) << c.what;
		EXPECT_TRUE(dir.exists("HOURSTOR.JNL")) << c.what << ": a journal is never deleted";
		/* the records it wrote made durable */
		EXPECT_EQ(syncs, c.status == 0 ? 1 : 0) << c.what;
	}
}

/* set, through short writes: exactly the value asked for, made as the
 * door makes a transfer: journalled (the entry is there, marked done,
 * holding the record before and after), synced (the journal, then the
 * bank) and every other byte of the record kept. */
TEST(BankTool, SetJournalsAndSyncs)
{
	test::ScratchDir dir;
	std::string bank = rec("Ann", 250) + rec("Bob", 100, 'p') + rec("Cy", 7);
	dir.write("HOURSTOR.DAT", bank);
	dir.write("HOURSTOR.JNL", banktest::journal_done(bob_to_ann()));
	int st;
	long syncs = -1;
	std::string out = run_tool_short("set " + dir.path() + "/HOURSTOR.DAT Bob 300", &st, &syncs, &dir);
	EXPECT_EQ(st, 0) << out;
	std::string now = rec("Bob", 300, 'p');
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank.substr(0, 83) + now + bank.substr(166));
	EXPECT_EQ(syncs, 2);
	EXPECT_FALSE(banktest::journal_pending(dir));
	/* the mark undone, the entry is bankfile's own */
	EXPECT_EQ(banktest::journal_done(dir.read("HOURSTOR.JNL")), banktest::journal({ { 83, bank.substr(83, 83), now } }));
}

/* set whose journal cannot be made durable changes nothing, now or
 * later; set whose bank cannot be made durable says its change is
 * journalled, and the next opener makes it. */
TEST(BankTool, SetTellsTheTruth)
{
	const struct {
		const char *what;
		int fail_sync;	/* 1 the journal's, 2 the bank's */
		const char *says;
		bool made;
	} cases[] = {
		{ "the journal is not durable", 1, "nothing changed", false },
		{ "the bank is not durable", 2, "the change is journalled and the next opener makes it", true },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		std::string bank = rec("Ann", 250) + rec("Bob", 100);
		dir.write("HOURSTOR.DAT", bank);
		int st;
		long syncs;
		std::string out = run_tool_short("set " + dir.path() + "/HOURSTOR.DAT Bob 300", &st, &syncs, &dir, c.fail_sync);
		EXPECT_EQ(st, 1) << c.what;
		EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << out;
		EXPECT_EQ(banktest::journal_pending(dir), c.made) << c.what;
		out = run_tool("list " + dir.path() + "/HOURSTOR.DAT", &st);
		EXPECT_EQ(st, 0) << c.what << ": " << out;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.made ? rec("Ann", 250) + rec("Bob", 300) : bank) << c.what;
		EXPECT_FALSE(banktest::journal_pending(dir)) << c.what;
	}
}

/* The demo: the samples as shipped, a local logon, one transfer. */
TEST(BankSamples, DemoTransfer)
{
	test::ScratchDir dir;
	for (auto &e : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/samples"))
		std::filesystem::copy_file(e.path(), std::filesystem::path(dir.path()) / e.path().filename());
	std::string before = dir.read("HOURSTOR.DAT");
	ASSERT_EQ(before.size() % 83, 0u);
	sim::Result r = test::run(dir,
				  "key Sam Sysop\\r\nexpect-screen 120 mins\nkey bob baker\\r\n"
				  "expect-screen Minutes: (0 to 50)\nkey 50\\r\nexpect-screen Transfer Successful!\nkey  \n",
				  { "DOOR.CFG", "LOCAL" });
	EXPECT_EQ(r.error, "");
	EXPECT_EQ(r.status, 0);
	auto after = accounts(dir.read("HOURSTOR.DAT"));
	ASSERT_EQ(after.size(), 5u);
	EXPECT_EQ(after[0], (Account{ "Sam Sysop", 70 }));
	EXPECT_EQ(after[2], (Account{ "Bob Baker", 300 }));
}

}  // namespace
