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
