/*
 * The bankfile tool, its journal under faults at the operating
 * system's calls, and the sample bank the demo runs against.
 */
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <thread>
#include <vector>

#include "../sim/oscalls.h"
#include "../tools/bankjournal.h"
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

struct ToolRun {
	int status = -1;	/* -1: it did not end by itself */
	std::string out, err;	/* err empty when merged into out */
};

std::string
read_to_end(int fd)
{
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, (size_t)n);
	::close(fd);
	return text;
}

/* bankfile with an alarm: a run that hangs ends by SIGALRM (status
 * -1) and fails the test instead of holding it. As the user uid when
 * uid >= 0: a test running as root drops to him, groups and all. */
ToolRun
run_tool_as(const std::vector<std::string> &args, int uid = -1, bool merged = false)
{
	ToolRun r;
	int out[2], err[2];
	if (::pipe(out) != 0 || ::pipe(err) != 0)
		return r;
	pid_t pid = ::fork();
	if (pid == 0) {
		::dup2(out[1], 1);
		::dup2(merged ? out[1] : err[1], 2);
		for (int fd : { out[0], out[1], err[0], err[1] })
			::close(fd);
		if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid((gid_t)uid) != 0 || ::setuid((uid_t)uid) != 0))
			::_exit(126);
		std::vector<char *> argv = { (char *)BANKFILE_BINARY };
		for (const std::string &a : args)
			argv.push_back((char *)a.c_str());
		argv.push_back(nullptr);
		::alarm(20);	/* kept across the exec */
		::execv(BANKFILE_BINARY, argv.data());
		::_exit(127);
	}
	::close(out[1]);
	::close(err[1]);
	r.out = read_to_end(out[0]);	/* what a run prints on standard error is a line or two */
	r.err = read_to_end(err[0]);
	int st;
	if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st))
		r.status = WEXITSTATUS(st);
	return r;
}

std::string
run_tool_alarmed(const std::vector<std::string> &args, int *status)
{
	ToolRun r = run_tool_as(args, -1, true);
	*status = r.status;
	return r.out;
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

/* Every command waits for a node's lock, then gives up having changed
 * nothing: list's read lock contends with the node's write lock as the
 * others' write locks do. */
TEST(BankTool, WaitsForTheLockThenGivesUp)
{
	test::ScratchDir dir;
	std::string bank = dir.path() + "/HOURSTOR.DAT";
	dir.write("HOURSTOR.DAT", rec("Ann", 1));
	banktest::Holder hold(bank);
	ASSERT_TRUE(hold.held());
	const std::vector<std::string> commands[] = {
		{ "set", bank, "Ann", "2" }, { "list", bank }, { "recover", bank }, { "new", bank, "Ann=2" }
	};
	ToolRun runs[4];
	std::vector<std::thread> all;
	for (int i = 0; i < 4; i++)
		all.emplace_back([&, i] { runs[i] = run_tool_as(commands[i], -1, true); });
	for (std::thread &t : all)
		t.join();
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(runs[i].status, 1) << commands[i][0];
		EXPECT_EQ(runs[i].out, "bankfile: " + bank + ": cannot lock: held by another program\n") << commands[i][0];
	}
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
 * changed since: recover finishes the journal, or (Ann changed) leaves
 * both, as with whole reads; list reads it through them as well and
 * shows it, leaving everything as it was. */
TEST(BankTool, RecoversThroughShortReads)
{
	const struct {
		const char *what;
		const char *command;
		std::string bank, after;
		int status;
		const char *says;
	} cases[] = {
		{ "died between the records", "recover", kBank.substr(0, 83) + kMoved.substr(83), kMoved, 0,
		  "HOURSTOR.JNL: applied, and marked done:\n      83    100 -> 70     Bob\n       0    250 -> 280    Ann\n" },
		{ "died before the records", "recover", kBank, kMoved, 0, "applied, and marked done" },
		{ "Ann changed since", "recover", rec("Ann", 5) + kBank.substr(83), rec("Ann", 5) + kBank.substr(83), 3,
		  "HOURSTOR.JNL: Bob and Ann changed since; left as found" },
		{ "listed, died between the records", "list", kBank.substr(0, 83) + kMoved.substr(83),
		  kBank.substr(0, 83) + kMoved.substr(83), 0, "the door would apply it" },
		{ "listed, Ann changed since", "list", rec("Ann", 5) + kBank.substr(83), rec("Ann", 5) + kBank.substr(83), 0,
		  "its records changed since" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", c.bank);
		dir.write("HOURSTOR.JNL", bob_to_ann());
		int st;
		long syncs = -1;
		std::string out =
			run_tool_short(std::string(c.command) + " " + dir.path() + "/HOURSTOR.DAT", &st, &syncs, &dir);
		bool listed = std::string(c.command) == "list";
		EXPECT_EQ(st, c.status) << c.what << ": " << out;
		EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << out;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.after) << c.what;
		EXPECT_EQ(banktest::journal_pending(dir), listed) << c.what;
		EXPECT_TRUE(dir.exists("HOURSTOR.JNL")) << c.what << ": a journal is never deleted";
		/* the records it wrote made durable */
		EXPECT_EQ(syncs, c.status == 0 && !listed ? 1 : 0) << c.what;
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
 * journalled, and that `bankfile recover` makes it (the door would
 * not: one record is no transfer). */
TEST(BankTool, SetTellsTheTruth)
{
	const struct {
		const char *what;
		int fail_sync;	/* 1 the journal's, 2 the bank's */
		const char *says;
		bool made;
	} cases[] = {
		{ "the journal is not durable", 1, "nothing changed", false },
		{ "the bank is not durable", 2, "the change is journalled: `bankfile recover ", true },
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
		out = run_tool("recover " + dir.path() + "/HOURSTOR.DAT", &st);
		EXPECT_EQ(st, 0) << c.what << ": " << out;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.made ? rec("Ann", 250) + rec("Bob", 300) : bank) << c.what;
		EXPECT_FALSE(banktest::journal_pending(dir)) << c.what;
	}
}


/* A FIFO, a device or a directory named HOURSTOR.DAT or HOURSTOR.JNL
 * would hang bankfile under the bank's lock (a read that never ends)
 * or hand it what no bank holds: refused at once, the file named (a
 * journal with its owner, as the door names it), the status a file
 * error's, nothing changed. A journal is never followed through a
 * link, even to a device. */
TEST(BankTool, OnlyRegularFiles)
{
	auto fifo = [](const std::string &p) { return ::mkfifo(p.c_str(), 0644); };
	auto null_device = [](const std::string &p) { return ::symlink("/dev/null", p.c_str()); };
	auto zero_device = [](const std::string &p) { return ::symlink("/dev/zero", p.c_str()); };
	auto directory = [](const std::string &p) { return ::mkdir(p.c_str(), 0755); };
	const struct {
		const char *what;
		const char *name;
		std::function<int(const std::string &)> make;
		std::vector<std::string> args;	/* after the command, the bank's path */
		const char *says;	/* after the file's path */
	} cases[] = {
		{ "list, a FIFO for HOURSTOR.DAT", "HOURSTOR.DAT", fifo, { "list" }, ": not a regular file" },
		{ "set, a FIFO for HOURSTOR.DAT", "HOURSTOR.DAT", fifo, { "set", "", "Ann", "3" }, ": not a regular file" },
		{ "new, a FIFO for HOURSTOR.DAT", "HOURSTOR.DAT", fifo, { "new", "", "Ann=3" }, ": not a regular file" },
		{ "recover, a FIFO for HOURSTOR.DAT", "HOURSTOR.DAT", fifo, { "recover" }, ": not a regular file" },
		{ "list, a device for HOURSTOR.DAT", "HOURSTOR.DAT", null_device, { "list" }, ": not a regular file" },
		{ "list, a FIFO for HOURSTOR.JNL", "HOURSTOR.JNL", fifo, { "list" }, " (owner *): not a regular file" },
		{ "set, a FIFO for HOURSTOR.JNL", "HOURSTOR.JNL", fifo, { "set", "", "Ann", "3" },
		  " (owner *): not a regular file" },
		{ "new, a FIFO for HOURSTOR.JNL", "HOURSTOR.JNL", fifo, { "new", "", "Ann=3" },
		  " (owner *): not a regular file" },
		{ "recover, a FIFO for HOURSTOR.JNL", "HOURSTOR.JNL", fifo, { "recover" }, " (owner *): not a regular file" },
		{ "set, a directory for hourstor.jnl", "hourstor.jnl", directory, { "set", "", "Ann", "3" },
		  " (owner *): not a regular file" },
		{ "recover, a directory for hourstor.jnl", "hourstor.jnl", directory, { "recover" },
		  " (owner *): not a regular file" },
		{ "list, a link to a device for HOURSTOR.JNL", "HOURSTOR.JNL", zero_device, { "list" },
		  " (owner *): a link or a file with other names, not followed" },
		{ "recover, a link to a device for HOURSTOR.JNL", "HOURSTOR.JNL", zero_device, { "recover" },
		  " (owner *): a link or a file with other names, not followed" },
	};
	struct passwd *pw = ::getpwuid(::geteuid());
	std::string me = pw ? pw->pw_name : "uid " + std::to_string(::geteuid());
	for (const auto &c : cases) {
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT";
		bool dat = std::string(c.name) == "HOURSTOR.DAT";
		if (!dat)
			dir.write("HOURSTOR.DAT", kBank);
		ASSERT_EQ(c.make(dir.path() + "/" + c.name), 0) << c.what;
		std::vector<std::string> args = c.args;
		args.insert(args.begin() + 1, bank);
		if (args.size() > 2 && args[2].empty())
			args.erase(args.begin() + 2);
		int st;
		std::string out = run_tool_alarmed(args, &st);
		EXPECT_EQ(st, 1) << c.what << ": " << out;
		std::string says = c.says;
		if (says.find('*') != std::string::npos)
			says.replace(says.find('*'), 1, me);
		EXPECT_NE(out.find(dir.path() + "/" + c.name + says), std::string::npos) << c.what << ": " << out;
		if (!dat) {
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
		}
		struct stat sb;
		EXPECT_EQ(::lstat((dir.path() + "/" + c.name).c_str(), &sb), 0) << c.what << ": left where it was";
		EXPECT_FALSE(S_ISREG(sb.st_mode)) << c.what;
	}
}

/* ---- what lies beside the bank, planted by another user ---- */

/* An unprivileged user who owns neither the bank nor the door. */
constexpr uid_t kOther = 60102;

/* Rows that make a file another user's need root; elsewhere they are
 * skipped, and say so. */
bool
can_chown(const std::string &what)
{
	if (::geteuid() == 0)
		return true;
	std::printf("skipped (not root, so no file can be given to uid %u): %s\n", (unsigned)kOther, what.c_str());
	return false;
}

/* Journals over kBank (Ann 250 at 0, Bob 100 at 83, Cy 7 at 166): a
 * transfer the door could have made, and forgeries of one. */
const std::string kAnn = kBank.substr(0, 83), kBob = kBank.substr(83, 83), kCy = kBank.substr(166, 83);
const std::string kSumChanges = banktest::journal({ { 83, kBob, rec("Bob", 70) }, { 0, kAnn, rec("Ann", 32767) } });
const std::string kNameChanges =
	banktest::journal({ { 83, kBob, rec("Mallory", 70) }, { 0, kAnn, rec("Ann", 280) } });
const std::string kBelowZero = banktest::journal({ { 83, kBob, rec("Bob", -30) }, { 0, kAnn, rec("Ann", 380) } });
const std::string kOneRecord = banktest::journal({ { 0, kAnn, rec("Ann", 32767) } });
const std::string kCyToAnn = banktest::journal({ { 166, kCy, rec("Cy", 0) }, { 0, kAnn, rec("Ann", 257) } });

/* Every name in a directory with what it holds (a link: where it
 * points), to see that nothing was written, made or removed. */
std::map<std::string, std::string>
files_in(const test::ScratchDir &dir)
{
	std::map<std::string, std::string> out;
	for (auto &e : std::filesystem::directory_iterator(dir.path())) {
		std::string name = e.path().filename();
		if (e.is_symlink())
			out[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
		else if (e.is_regular_file())
			out[name] = dir.read(name);
		else
			out[name] = "(not a file)";
	}
	return out;
}

const char *const kListed = "       0    250  Ann\n      83    100  Bob\n     166      7  Cy\n3 records, 357 minutes\n";
const char *const kGenuineEntries = "      83    100 -> 70     Bob\n       0    250 -> 280    Ann\n";

/* list shows a change not finished after the records and what the door
 * would make of it, and writes nothing: the bank and the journal byte
 * for byte as they were, nothing set aside, status 0. */
TEST(BankToolList, ShowsAChangeNotFinishedAndWritesNothing)
{
	const std::string changed = rec("Ann", 5) + kBank.substr(83);
	const struct {
		const char *what;
		std::string bank, journal;
		bool others;	/* the journal belongs to kOther */
		std::string entries, last;	/* "F" the bank's path */
	} cases[] = {
		{ "a transfer", kBank, bob_to_ann(), false, kGenuineEntries,
		  "the door would apply it; `bankfile recover F` makes it now" },
		{ "the sum changes", kBank, kSumChanges, false,
		  "      83    100 -> 70     Bob\n       0    250 -> 32767  Ann\n",
		  "the door would not apply it: the balances' sum changes; `bankfile recover F` makes it" },
		{ "a name changes", kBank, kNameChanges, false,
		  "      83    100 -> 70     Bob -> Mallory\n       0    250 -> 280    Ann\n",
		  "the door would not apply it: a name changes; `bankfile recover F` makes it" },
		{ "below 0", kBank, kBelowZero, false, "      83    100 -> -30    Bob\n       0    250 -> 380    Ann\n",
		  "the door would not apply it: a balance goes below 0; `bankfile recover F` makes it" },
		{ "one record", kBank, kOneRecord, false, "       0    250 -> 32767  Ann\n",
		  "the door would not apply it: not two records; `bankfile recover F` makes it" },
		{ "a third account's, by another user", kBank, kCyToAnn, true,
		  "     166      7 -> 0      Cy\n       0    250 -> 257    Ann\n",
		  "the door would not apply it: its owner cannot write HOURSTOR.DAT; `bankfile recover F` makes it" },
		{ "a transfer, Ann changed since", changed, bob_to_ann(), false, kGenuineEntries,
		  "its records changed since: the door and `bankfile recover` leave them as found" },
		{ "the sum changes, Ann changed since", changed, kSumChanges, false,
		  "      83    100 -> 70     Bob\n       0    250 -> 32767  Ann\n",
		  "the door would not apply it: the balances' sum changes; its records changed since: "
		  "`bankfile recover` would leave them as found" },
	};
	for (const auto &c : cases) {
		if (c.others && !can_chown(c.what))
			continue;
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT";
		dir.write("HOURSTOR.DAT", c.bank);
		dir.write("HOURSTOR.JNL", c.journal);
		uid_t owner = c.others ? kOther : ::geteuid();
		ASSERT_EQ(::chown((dir.path() + "/HOURSTOR.JNL").c_str(), owner, (gid_t)-1), 0);
		auto before = files_in(dir);
		ToolRun r = run_tool_as({ "list", bank });
		EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
		std::string last = c.last;
		if (last.find('F') != std::string::npos)
			last.replace(last.find(" F`") + 1, 1, bank);
		std::string listed = c.bank == kBank ? kListed
						      : "       0      5  Ann\n      83    100  Bob\n     166      7  Cy\n"
							"3 records, 112 minutes\n";
		EXPECT_EQ(r.out, listed + dir.path() + "/HOURSTOR.JNL (owner " + test::user_name(owner) + "): a change not finished:\n" +
					 c.entries + last + "\n")
			<< c.what;
		EXPECT_EQ(r.err, "") << c.what;
		EXPECT_EQ(files_in(dir), before) << c.what << ": list wrote, made or removed a file";
	}
}

/* A journal done, or cut short before it was whole, is nothing to
 * show: the records alone. */
TEST(BankToolList, NothingPendingNothingShown)
{
	for (const std::string &j : { banktest::journal_done(bob_to_ann()), bob_to_ann().substr(0, 100), std::string() }) {
		test::ScratchDir dir;
		dir.write("HOURSTOR.DAT", kBank);
		if (!j.empty())
			dir.write("hourstor.jnl", j);
		auto before = files_in(dir);
		ToolRun r = run_tool_as({ "list", dir.path() + "/HOURSTOR.DAT" });
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, kListed);
		EXPECT_EQ(files_in(dir), before);
	}
}

/* Names (and paths) holding a terminal's control sequences reach the
 * sysop's terminal made visible: a window title, a clear screen, a
 * clipboard write (OSC 52), a CSI in UTF-8 (C2 9B) and a newline that
 * would start a forged line. One line per record, no raw control byte;
 * printable UTF-8 passes as it is. */
TEST(BankToolList, NamesReachTheTerminalVisible)
{
	test::ScratchDir top;
	std::string sub = "bank\x1B]0;x\x07";
	ASSERT_EQ(::mkdir((top.path() + "/" + sub).c_str(), 0700), 0);
	const std::string names[] = { "\x1B]0;owned\x07", "\x1B[2J", "\x1B]52;c;cm0gLXJmIH4=\x07",
				      "Eve\nsshd[1]: Accepted password for root", "\xC2\x9B" "2J", "Ren\xC3\xA9" "e" };
	std::string bank;
	for (const std::string &n : names)
		bank += rec(n, 10);
	top.write(sub + "/HOURSTOR.DAT", bank);
	top.write(sub + "/HOURSTOR.JNL", banktest::journal({ { 0, bank.substr(0, 83), rec(names[0], 0) },
							     { 83 * 3, bank.substr(83 * 3, 83), rec(names[3], 30000) } }));
	ToolRun r = run_tool_as({ "list", top.path() + "/" + sub + "/HOURSTOR.DAT" });
	EXPECT_EQ(r.status, 0) << r.err;
	/* 6 records, the total, the journal's line, its 2 entries, the door's verdict */
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11) << r.out;
	for (char raw : { '\x1B', '\x07' })
		EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
	for (const char *shown : { "  \\x1B]0;owned\\x07\n", "  \\x1B[2J\n", "  \\x1B]52;c;cm0gLXJmIH4=\\x07\n",
				   "  Eve\\x0Asshd[1]: Accepted password for root\n", "  \\xC2\\x9B2J\n", "  Ren\xC3\xA9" "e\n",
				   "/bank\\x1B]0;x\\x07/HOURSTOR.JNL (owner ", " -> 0      \\x1B]0;owned\\x07\n",
				   " -> 30000  Eve\\x0Asshd[1]: Accepted password for root\n" })
		EXPECT_NE(r.out.find(shown), std::string::npos) << shown << " in\n" << r.out;
	/* a name given to set that no record holds comes back visible too */
	r = run_tool_as({ "set", top.path() + "/" + sub + "/HOURSTOR.DAT", "\x1B[2JNobody", "1" });
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
}

/* A listing longer than a pipe holds, to a reader that has not read
 * yet (a pager): list lets the lock go before it waits on its output,
 * so a node can take the bank meanwhile; the listing is whole. */
TEST(BankToolList, ASlowReaderKeepsNoNodeOut)
{
	test::ScratchDir dir;
	std::string bank;
	for (int i = 0; i < 5000; i++)
		bank += rec("Caller " + std::to_string(i), 1);
	dir.write("HOURSTOR.DAT", bank);
	std::string path = dir.path() + "/HOURSTOR.DAT";
	int out[2];
	ASSERT_EQ(::pipe(out), 0);
	pid_t pid = ::fork();
	if (pid == 0) {
		::dup2(out[1], 1);
		::close(out[0]);
		::close(out[1]);
		::alarm(20);
		::execl(BANKFILE_BINARY, BANKFILE_BINARY, "list", path.c_str(), (char *)nullptr);
		::_exit(127);
	}
	::close(out[1]);
	int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	struct flock lk = {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	bool taken = false;
	for (int tries = 0; tries < 400 && !taken; tries++) {
		/* the listing's first bytes fill the pipe before the lock is let go */
		taken = tries > 0 && ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
		struct timespec ts = { 0, 10 * 1000000L };
		nanosleep(&ts, nullptr);
	}
	EXPECT_TRUE(taken) << "the lock was kept while the listing waited for its reader";
	::close(fd);
	std::string text = read_to_end(out[0]);
	int st = -1;
	::waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5001);
	EXPECT_NE(text.find("\n5000 records, 5000 minutes\n"), std::string::npos);
}

/* list needs no right to write: a user who can only read the bank
 * lists it (an OFD read lock on a descriptor opened to read), and a
 * journal of his own is one the door would not apply. */
TEST(BankToolList, AUserWhoCannotWriteTheBank)
{
	if (!can_chown("list as a user who cannot write the bank"))
		return;
	test::ScratchDir dir;
	ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
	std::string bank = dir.path() + "/HOURSTOR.DAT", journal = dir.path() + "/HOURSTOR.JNL";
	dir.write("HOURSTOR.DAT", kBank);
	ASSERT_EQ(::chmod(bank.c_str(), 0644), 0);
	ToolRun r = run_tool_as({ "list", bank }, (int)kOther);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, kListed);
	dir.write("HOURSTOR.JNL", bob_to_ann());
	ASSERT_EQ(::chown(journal.c_str(), kOther, kOther), 0);
	auto before = files_in(dir);
	r = run_tool_as({ "list", bank }, (int)kOther);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, std::string(kListed) + journal + " (owner " + test::user_name(kOther) + "): a change not finished:\n" +
				 kGenuineEntries + "the door would not apply it: its owner cannot write HOURSTOR.DAT; "
				 "`bankfile recover " + bank + "` makes it\n");
	EXPECT_EQ(files_in(dir), before);
	/* the same user cannot change the bank: set is refused by the system */
	::unlink(journal.c_str());
	r = run_tool_as({ "set", bank, "Ann", "1" }, (int)kOther);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "bankfile: " + bank + ": Permission denied\n");
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank);
}

/* recover is the one command that applies a journal: HOURSTOR.JNL, or
 * the one named (a HOURSTOR.BAD the door set aside), whatever its
 * shape or owner; records changed since are left as found (status 3);
 * it says what it applied, or that there was nothing to do. */
TEST(BankToolRecover, AppliesWhatTheSysopAsks)
{
	const std::string changed = rec("Ann", 5) + kBank.substr(83);
	const std::string genuine_done = banktest::journal_done(bob_to_ann());
	const struct {
		const char *what;
		std::string bank;
		const char *name;	/* the journal's file, "" none */
		std::string journal;
		bool others, named;	/* kOther's; given as JOURNAL */
		int status;
		std::string after, journal_after, out, err;	/* "J" the journal's path, "F" the bank's */
	} cases[] = {
		{ "a transfer", kBank, "HOURSTOR.JNL", bob_to_ann(), false, false, 0, kMoved, genuine_done,
		  "J: applied, and marked done:\n" + std::string(kGenuineEntries), "" },
		{ "one set aside", kBank, "HOURSTOR.BAD", bob_to_ann(), false, true, 0, kMoved, genuine_done,
		  "J: applied, and marked done:\n" + std::string(kGenuineEntries), "" },
		{ "a forged one, on the sysop's word", kBank, "HOURSTOR.BAD", kSumChanges, false, true, 0,
		  rec("Ann", 32767) + rec("Bob", 70) + kCy, banktest::journal_done(kSumChanges),
		  "J: applied, and marked done:\n      83    100 -> 70     Bob\n       0    250 -> 32767  Ann\n", "" },
		{ "another user's", kBank, "HOURSTOR.JNL", kCyToAnn, true, false, 0, rec("Ann", 257) + kBob + rec("Cy", 0),
		  banktest::journal_done(kCyToAnn),
		  "J: applied, and marked done:\n     166      7 -> 0      Cy\n       0    250 -> 257    Ann\n", "" },
		{ "Ann changed since", changed, "HOURSTOR.JNL", bob_to_ann(), false, false, 3, changed, genuine_done, "",
		  "HOURSTOR.JNL: Bob and Ann changed since; left as found\n" },
		{ "set aside, Ann changed since", changed, "HOURSTOR.BAD", bob_to_ann(), false, true, 3, changed,
		  genuine_done, "", "HOURSTOR.BAD: Bob and Ann changed since; left as found\n" },
		{ "done already", kBank, "HOURSTOR.JNL", genuine_done, false, false, 0, kBank, genuine_done,
		  "J: done already; nothing to do\n", "" },
		{ "cut short", kBank, "HOURSTOR.JNL", bob_to_ann().substr(0, 100), false, false, 0, kBank,
		  bob_to_ann().substr(0, 100), "J: no whole change in it (one cut short is never applied); nothing to do\n", "" },
		{ "cut inside its head", kBank, "HOURSTOR.JNL", bob_to_ann().substr(0, 5), false, false, 0, kBank,
		  bob_to_ann().substr(0, 5), "J: no whole change in it (one cut short is never applied); nothing to do\n", "" },
		{ "none", kBank, "", "", false, false, 0, kBank, "", "no HOURSTOR.JNL beside F; nothing to do\n", "" },
		{ "a named one not there", kBank, "", "", false, true, 1, kBank, "", "",
		  "bankfile: J: No such file or directory\n" },
	};
	for (const auto &c : cases) {
		if (c.others && !can_chown(c.what))
			continue;
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT";
		std::string jpath = dir.path() + "/" + (*c.name ? c.name : "HOURSTOR.BAD");
		dir.write("HOURSTOR.DAT", c.bank);
		if (*c.name)
			dir.write(c.name, c.journal);
		if (c.others) {
			ASSERT_EQ(::chown(jpath.c_str(), kOther, kOther), 0);
		}
		std::vector<std::string> args = { "recover", bank };
		if (c.named)
			args.push_back(jpath);
		ToolRun r = run_tool_as(args);
		auto fill = [&](std::string s) {
			for (size_t at; (at = s.find("J:")) != std::string::npos;)
				s.replace(at, 1, jpath);
			if (s.find(" F;") != std::string::npos)
				s.replace(s.find(" F;") + 1, 1, bank);
			return s;
		};
		EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
		EXPECT_EQ(r.out, fill(c.out)) << c.what;
		EXPECT_EQ(r.err, fill(c.err)) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.after) << c.what;
		if (*c.name) {
			EXPECT_EQ(dir.read(c.name), c.journal_after) << c.what;
		}
		EXPECT_EQ(dir.exists("HOURSTOR.JNL"), std::string(c.name) == "HOURSTOR.JNL") << c.what << ": none made";
	}
}

/* new refuses an account it cannot write as given, naming it (made
 * visible), and makes no file. */
TEST(BankTool, NewRefusesWhatIsNoAccount)
{
	const struct {
		std::string arg, shown;
	} cases[] = {
		{ "Ann", "Ann" },
		{ "=5", "=5" },
		{ "Ann=", "Ann=" },
		{ "Ann=x", "Ann=x" },
		{ "Ann=32768", "Ann=32768" },
		{ std::string(81, 'A') + "=1", std::string(81, 'A') + "=1" },
		{ "Ann\x1b[2J=x", "Ann\\x1B[2J=x" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT";
		ToolRun r = run_tool_as({ "new", bank, "Bob=1", c.arg });
		EXPECT_EQ(r.status, 2) << c.shown;
		EXPECT_EQ(r.err, "bankfile: '" + c.shown + "' is not NAME=MINUTES\n");
		EXPECT_FALSE(dir.exists("HOURSTOR.DAT")) << c.shown;
	}
}

/* set and new apply nothing and make nothing over a change not
 * finished, the door's or a forger's: they say so, and the bank and
 * the journal stay byte for byte (a bank new would have made is not
 * left behind). */
TEST(BankTool, SetAndNewRefuseOverAChangeNotFinished)
{
	const char *const refusal = "bankfile: HOURSTOR.JNL holds a change not finished: `bankfile list` shows it, "
				    "`bankfile recover` makes it; nothing changed\n";
	const struct {
		const char *what;
		std::vector<std::string> args;	/* after the bank's path */
		bool bank;			/* there before */
		std::string journal;
	} cases[] = {
		{ "set, a door's transfer", { "Bob", "300" }, true, bob_to_ann() },
		{ "set, a forged one", { "Bob", "300" }, true, kSumChanges },
		{ "new, a door's transfer", { "Ann=1" }, true, bob_to_ann() },
		{ "new, no bank there yet", { "Ann=1" }, false, kSumChanges },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT";
		if (c.bank)
			dir.write("HOURSTOR.DAT", kBank);
		dir.write("hourstor.jnl", c.journal);
		auto before = files_in(dir);
		std::vector<std::string> args = { c.args.size() == 2 ? "set" : "new", bank };
		args.insert(args.end(), c.args.begin(), c.args.end());
		ToolRun r = run_tool_as(args);
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(r.err, refusal) << c.what;
		EXPECT_EQ(files_in(dir), before) << c.what;
	}
}

/* HOURSTOR.JNL planted as a symbolic or hard link to a victim (a file
 * of the door user's, or the bank itself), or as a link to where no
 * file is yet: set refuses it naming it and its owner, the door's own
 * writer (update) refuses it, the door's recovery sets the link aside
 * and list only names it. Nothing is written through it, nothing made
 * where it points. */
TEST(BankTool, JournalLinksAreNeverFollowed)
{
	const char *const victim_bytes = "the door user's own file: 0600, not a journal\n";
	const struct {
		const char *what;
		const char *victim;	/* what it names, in the directory */
		bool hard, victim_there;
	} links[] = {
		{ "a symbolic link to a file", "private", false, true },
		{ "a hard link to a file", "private", true, true },
		{ "a symbolic link to the bank", "HOURSTOR.DAT", false, true },
		{ "a hard link to the bank", "HOURSTOR.DAT", true, true },
		{ "a symbolic link to no file yet", "made-through-the-link", false, false },
	};
	enum By { SET, UPDATE, RECOVER, LIST };
	for (const auto &l : links) {
		for (By by : { SET, UPDATE, RECOVER, LIST }) {
			const char *by_name[] = { "bankfile set", "update()", "recover()", "bankfile list" };
			std::string what = std::string(l.what) + ", " + by_name[by];
			test::ScratchDir dir;
			std::string bank = dir.path() + "/HOURSTOR.DAT", journal = dir.path() + "/HOURSTOR.JNL";
			std::string victim = dir.path() + "/" + l.victim;
			dir.write("HOURSTOR.DAT", kBank);
			if (l.victim != std::string("HOURSTOR.DAT") && l.victim_there) {
				dir.write(l.victim, victim_bytes);
				::chmod(victim.c_str(), 0600);
			}
			ASSERT_EQ(l.hard ? ::link(victim.c_str(), journal.c_str()) : ::symlink(victim.c_str(), journal.c_str()), 0);
			std::string said = journal + " (owner " + test::user_name(::geteuid()) + "): a link or a file with other names, not followed";
			if (by == SET || by == LIST) {
				ToolRun r = run_tool_as(by == SET ? std::vector<std::string>{ "set", bank, "Bob", "300" }
								  : std::vector<std::string>{ "list", bank });
				EXPECT_EQ(r.status, 1) << what;
				EXPECT_EQ(r.err, "bankfile: " + said + (by == SET ? "; nothing changed\n" : "\n")) << what;
			} else {
				int fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
				ASSERT_GE(fd, 0);
				if (by == UPDATE) {
					uint8_t j[BANK_JOURNAL_MAX];
					bank_journal_set(bank_journal_entry(j, 0), 83, kBob.data(), rec("Bob", 300).data());
					std::string why;
					EXPECT_EQ(bankjournal::update(fd, bank, j, 1, &why), bankjournal::NOT_MADE) << what;
					EXPECT_EQ(why, said) << what;
				} else {
					bankjournal::Outcome o = bankjournal::recover(fd, bank);
					EXPECT_TRUE(o.ok) << what << ": " << o.error;
					EXPECT_EQ(o.refused, said + "; set aside as " + dir.path() + "/HOURSTOR.BAD") << what;
					EXPECT_FALSE(dir.exists("HOURSTOR.JNL")) << what;
				}
				::close(fd);
			}
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << what;
			if (l.victim != std::string("HOURSTOR.DAT")) {
				EXPECT_EQ(dir.exists(l.victim), l.victim_there) << what;
				if (l.victim_there) {
					EXPECT_EQ(dir.read(l.victim), victim_bytes) << what;
				}
			}
		}
	}
}

/* The soak's writer finding a journal that still holds a change: it
 * changes nothing, says so, and keeps no descriptor of the journal
 * (a writer that runs for hours would run out). */
TEST(BankTool, UpdateRefusingAJournalClosesIt)
{
	test::ScratchDir dir;
	std::string bank = dir.path() + "/HOURSTOR.DAT";
	dir.write("HOURSTOR.DAT", kBank);
	dir.write("HOURSTOR.JNL", bob_to_ann());
	int fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	std::vector<std::string> before = test::open_descriptors();
	uint8_t j[BANK_JOURNAL_MAX];
	bank_journal_set(bank_journal_entry(j, 0), 83, kBob.data(), rec("Bob", 300).data());
	std::string why;
	EXPECT_EQ(bankjournal::update(fd, bank, j, 1, &why), bankjournal::NOT_MADE);
	EXPECT_EQ(why, dir.path() + "/HOURSTOR.JNL: holds a change not finished");
	EXPECT_EQ(test::open_descriptors(), before);
	::close(fd);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank);
	EXPECT_EQ(dir.read("HOURSTOR.JNL"), bob_to_ann());
}

/* HOURSTOR.DAT itself may be a link a sysop made: it is followed as the
 * kernel follows one in a directory others share (fs.protected_symlinks:
 * in a group- or world-writable directory only a link of the
 * directory's owner or of the user running), else refused; a link to
 * a link is never followed. */
TEST(BankTool, BankLinkFollowedAsTheKernelWould)
{
	const struct {
		const char *what;
		mode_t dir_mode;
		uid_t link_owner;	/* 0: root's, as the directory */
		bool chain;
		bool followed;
	} cases[] = {
		{ "another user's link in a group-writable directory", 0775, kOther, false, false },
		{ "another user's link in a world-writable directory", 0777, kOther, false, false },
		{ "the directory owner's link in a group-writable one", 0775, 0, false, true },
		{ "another user's link in a directory only its owner writes", 0755, kOther, false, true },
		{ "a link to a link", 0755, 0, true, false },
	};
	for (const auto &c : cases) {
		if (!can_chown(c.what))
			continue;
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT", victim = dir.path() + "/victim";
		dir.write("victim", "a text file of the sysop's\n");
		ASSERT_EQ(::symlink(c.chain ? (dir.path() + "/hop").c_str() : victim.c_str(), bank.c_str()), 0);
		if (c.chain) {
			ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/hop").c_str()), 0);
		}
		ASSERT_EQ(::lchown(bank.c_str(), c.link_owner, (gid_t)-1), 0);
		ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0);
		ToolRun r = run_tool_as({ "new", bank, "Ann=5" });
		if (c.followed) {
			EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
			EXPECT_EQ(dir.read("victim"), rec("Ann", 5)) << c.what;
			continue;
		}
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(r.err, "bankfile: " + bank +
					 (c.chain ? ": a link to a link, not followed\n"
						  : " (owner " + test::user_name(c.link_owner) + "): a link, not followed\n"))
			<< c.what;
		EXPECT_EQ(dir.read("victim"), "a text file of the sysop's\n") << c.what;
	}
}

/* bankfile's usage, the comment atop its source and its man page name
 * the same commands with the same arguments, and say the same of each. */
TEST(BankTool, UsageHeaderAndManPageAgree)
{
	auto collapsed = [](const std::string &s) {
		std::string out;
		for (char ch : s)
			if (!std::isspace((unsigned char)ch) || (!out.empty() && out.back() != ' '))
				out += std::isspace((unsigned char)ch) ? ' ' : ch;
		while (!out.empty() && out.back() == ' ')
			out.pop_back();
		return out;
	};
	ToolRun r = run_tool_as({});
	ASSERT_EQ(r.status, 2);
	std::vector<std::string> usage;
	std::istringstream in(r.err);
	for (std::string line; std::getline(in, line);)
		usage.push_back(collapsed(line.substr(line.find("bankfile"))));
	ASSERT_EQ(usage.size(), 4u) << r.err;

	/* the header: " *   bankfile CMD ARGS   what it does", continued
	 * below at the same column */
	std::ifstream src(std::string(SOURCE_DIR) + "/tools/bankfile.cpp");
	std::map<std::string, std::string> header;
	std::string last;
	for (std::string line; std::getline(src, line) && line != " */";) {
		if (line.compare(0, 13, " *   bankfile") == 0) {
			size_t gap = line.find("  ", 5);
			last = collapsed(line.substr(5, gap - 5));
			header[last] = collapsed(line.substr(gap));
		} else if (!last.empty() && line.size() > 10 && line.compare(0, 10, " *        ") == 0) {
			header[last] += " " + collapsed(line.substr(2));
		} else {
			last.clear();
		}
	}
	std::map<std::string, std::string> want;
	for (const std::string &u : usage)
		want[u] = header.count(u) ? header[u] : "(missing)";
	EXPECT_EQ(header, want) << "the header's commands against the usage's";

	int st;
	test::run_command("command -v groff", &st);
	if (st != 0) {
		std::printf("skipped the man page: no groff to read it with\n");
		return;
	}
	std::string man = test::run_command(std::string("groff -man -Tascii -P-cbou -rLL=300n ") + SOURCE_DIR +
						    "/man/bankfile.1 2>&1",
					    &st);
	std::string synopsis = man.substr(man.find("SYNOPSIS"), man.find("DESCRIPTION") - man.find("SYNOPSIS"));
	std::vector<std::string> listed;
	std::istringstream lines(synopsis);
	for (std::string line; std::getline(lines, line);)
		if (line.find("bankfile") != std::string::npos)
			listed.push_back(collapsed(line));
	EXPECT_EQ(listed, usage);
	std::string body = collapsed(man.substr(man.find("DESCRIPTION")));
	for (const std::string &u : usage) {
		/* "list FILE every record: ..." */
		std::string item = u.substr(std::string("bankfile ").size()) + " " + header[u];
		EXPECT_NE(body.find(item), std::string::npos) << item << "\nnot in\n" << body;
	}
}

/* ---- the tool's journal under faults at the OS's calls ---- */

enum ToolCall {
	T_OPEN, T_READ, T_PREAD, T_WRITE, T_PWRITE, T_FSYNC, T_CLOSE, T_FSTAT, T_STAT, T_FTRUNCATE, T_OPENDIR, T_RENAME
};
const char *const tool_call_names[] = { "open",	 "read",  "pread", "write",	"pwrite",  "fsync",
					"close", "fstat", "stat",  "ftruncate", "opendir", "rename" };

struct ToolFault {
	ToolCall call;
	int err;	/* 0: moves half of what was asked */
	bool harmless;	/* retried or continued: as if no fault */
};

ToolFault g_tool_fault;
long g_tool_at, g_tool_calls;

bool
tool_fault(ToolCall c)
{
	if (c != g_tool_fault.call || ++g_tool_calls != g_tool_at)
		return false;
	errno = g_tool_fault.err;
	return true;
}

size_t
tool_half(size_t n)
{
	return n > 1 ? n / 2 : n;
}

void
install_tool_faults()
{
	const sim::OsCalls &real = sim::os_calls_real;
	sim::os_calls.open = [](const char *p, int f, mode_t m) { return tool_fault(T_OPEN) ? -1 : real.open(p, f, m); };
	sim::os_calls.read = [](int fd, void *b, size_t n) {
		if (tool_fault(T_READ))
			return g_tool_fault.err ? -1 : real.read(fd, b, tool_half(n));
		return real.read(fd, b, n);
	};
	sim::os_calls.pread = [](int fd, void *b, size_t n, off_t at) {
		if (tool_fault(T_PREAD))
			return g_tool_fault.err ? -1 : real.pread(fd, b, tool_half(n), at);
		return real.pread(fd, b, n, at);
	};
	sim::os_calls.write = [](int fd, const void *b, size_t n) {
		if (tool_fault(T_WRITE))
			return g_tool_fault.err ? -1 : real.write(fd, b, tool_half(n));
		return real.write(fd, b, n);
	};
	sim::os_calls.pwrite = [](int fd, const void *b, size_t n, off_t at) {
		if (tool_fault(T_PWRITE))
			return g_tool_fault.err ? -1 : real.pwrite(fd, b, tool_half(n), at);
		return real.pwrite(fd, b, n, at);
	};
	sim::os_calls.fsync = [](int fd) { return tool_fault(T_FSYNC) ? -1 : real.fsync(fd); };
	/* the descriptor goes all the same, as close(2) releases it on Linux */
	sim::os_calls.close = [](int fd) {
		bool fail = tool_fault(T_CLOSE);
		int e = errno, r = real.close(fd);
		errno = e;
		return fail ? -1 : r;
	};
	sim::os_calls.fstat = [](int fd, struct stat *st) { return tool_fault(T_FSTAT) ? -1 : real.fstat(fd, st); };
	sim::os_calls.stat = [](const char *p, struct stat *st) { return tool_fault(T_STAT) ? -1 : real.stat(p, st); };
	sim::os_calls.ftruncate = [](int fd, off_t n) { return tool_fault(T_FTRUNCATE) ? -1 : real.ftruncate(fd, n); };
	sim::os_calls.opendir = [](const char *p) { return tool_fault(T_OPENDIR) ? nullptr : real.opendir(p); };
	sim::os_calls.rename = [](const char *from, const char *to) {
		return tool_fault(T_RENAME) ? -1 : real.rename(from, to);
	};
}

/* The number of files named HOURSTOR.JNL in any case. */
int
journals_in(const test::ScratchDir &dir)
{
	int n = 0;
	for (auto &e : std::filesystem::directory_iterator(dir.path()))
		n += strcasecmp(e.path().filename().c_str(), "HOURSTOR.JNL") == 0;
	return n;
}

/* The tool's recovery and its own change (set Bob 300), with the Nth
 * call of each kind failing or moving half, for every N the run
 * reaches: what it says is what happened, the bank is as before or as
 * after (or half done with the entry there to finish it), and the
 * next clean open puts it right; never two journals. */
TEST(BankToolJournal, EveryNthCallFailsOrMovesHalf)
{
	const ToolFault faults[] = {
		{ T_OPEN, EIO, false },	     { T_OPEN, EINTR, true },	  { T_READ, EIO, false },  { T_READ, EINTR, true },
		{ T_READ, 0, true },	     { T_PREAD, EIO, false },	  { T_PREAD, 0, true },	   { T_WRITE, ENOSPC, false },
		{ T_WRITE, 0, true },	     { T_PWRITE, ENOSPC, false }, { T_PWRITE, EINTR, true }, { T_PWRITE, 0, true },
		{ T_FSYNC, EIO, false },     { T_FSYNC, EINTR, true },	  { T_CLOSE, EIO, false }, { T_FSTAT, EIO, false },
		{ T_STAT, EIO, false },	     { T_FTRUNCATE, EIO, false }, { T_OPENDIR, EIO, false },
	};
	const std::string between = kBank.substr(0, 83) + kMoved.substr(83);
	const std::string set_bob = kBank.substr(0, 83) + rec("Bob", 300) + kBank.substr(166);
	const struct {
		const char *what;
		bool set;		/* else recovery */
		std::string bank, journal;	/* journal "" none */
		std::string after;
	} runs[] = {
		{ "recovery, died before the records", false, kBank, bob_to_ann(), kMoved },
		{ "recovery, died between the records", false, between, bob_to_ann(), kMoved },
		{ "set, no journal yet", true, kBank, "", set_bob },
		{ "set, over a journal done", true, kBank, banktest::journal_done(bob_to_ann()), set_bob },
	};
	long total = 0;
	for (const auto &run : runs) {
		for (const ToolFault &f : faults) {
			for (long n = 1;; n++) {
				std::string what = std::string(run.what) + ", " + tool_call_names[f.call] + " " +
						   (f.err ? strerrorname_np(f.err) : "moving half") + " at " + std::to_string(n);
				test::ScratchDir dir;
				std::string path = dir.path() + "/HOURSTOR.DAT";
				dir.write("HOURSTOR.DAT", run.bank);
				if (!run.journal.empty())
					dir.write("hourstor.jnl", run.journal);
				const std::vector<std::string> fds = test::open_descriptors();
				int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
				ASSERT_GE(fd, 0);
				g_tool_fault = f;
				g_tool_at = n;
				g_tool_calls = 0;
				install_tool_faults();
				bool ok;
				bankjournal::Update u = bankjournal::NOT_MADE;
				std::string why;
				if (run.set) {
					uint8_t jnl[BANK_JOURNAL_MAX];
					bank_journal_set(bank_journal_entry(jnl, 0), 83, run.bank.substr(83, 83).data(),
							 run.after.substr(83, 83).data());
					u = bankjournal::update(fd, path, jnl, 1, &why);
					ok = u == bankjournal::UPDATED;
				} else {
					bankjournal::Outcome o = bankjournal::recover(fd, path);
					ok = o.ok && o.left.empty();
					why = o.error;
				}
				sim::os_calls = sim::os_calls_real;
				::close(fd);
				bool faulted = g_tool_calls >= n;
				total++;
				std::string now = dir.read("HOURSTOR.DAT");
				bool pending = journals_in(dir) == 1 && bankjournal::pending(dir.path() + "/" +
					(dir.exists("hourstor.jnl") ? "hourstor.jnl" : "HOURSTOR.JNL"));
				if (f.harmless || !faulted) {
					EXPECT_TRUE(ok) << what << ": " << why;
				}
				if (ok) {
					EXPECT_EQ(now, run.after) << what;
					/* as the door: a mark of done that fails after the
					 * change is durable leaves an entry already applied */
					if (!run.set) {
						EXPECT_FALSE(pending) << what;
					}
				} else {
					EXPECT_FALSE(why.empty()) << what;
					if (run.set && u == bankjournal::NOT_MADE) {
						EXPECT_EQ(now, run.bank) << what;
					} else if (!run.set) {
						/* rolled forward, or the entry there to do it */
						EXPECT_TRUE(pending || now == run.after) << what;
						EXPECT_TRUE(now == run.bank || now == between || now == run.after) << what;
					}
				}
				EXPECT_LE(journals_in(dir), 1) << what;
				/* the fault gone, the next recovery puts it right: for
				 * set's own entry (one record, which the door would
				 * set aside) the one a sysop asks for */
				fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
				bankjournal::Outcome next = run.set ? bankjournal::recover_as_asked(fd, path, "")
								    : bankjournal::recover(fd, path);
				::close(fd);
				EXPECT_EQ(test::open_descriptors(), fds) << what;	/* none kept on any path */
				EXPECT_TRUE(next.ok && next.left.empty()) << what << ": " << next.error;
				std::string want = run.set && u == bankjournal::NOT_MADE ? run.bank : run.after;
				EXPECT_EQ(dir.read("HOURSTOR.DAT"), want) << what;
				if (!faulted)
					break;
			}
		}
	}
	EXPECT_GT(total, 150);
}

/* The door's recovery in the tools (the soak's Hourstore-like writer
 * uses it): a journal the door would not apply is not applied, whatever
 * the rest of it, but set aside as HOURSTOR.BAD byte for byte (an older
 * one replaced), with the door's line naming it, its owner (made
 * visible) and why; the bank used as it stands. */
TEST(BankToolJournal, RecoverSetsAForgedJournalAside)
{
	const struct {
		const char *what;
		std::string journal;
		bool others;		/* kOther's */
		bool hostile_name;	/* and the system names him with a terminal's title sequence */
		std::string why;	/* "" applied */
	} cases[] = {
		{ "a transfer", bob_to_ann(), false, false, "" },
		{ "the sum changes", kSumChanges, false, false, "not applied: the balances' sum changes" },
		{ "a name changes", kNameChanges, false, false, "not applied: a name changes" },
		{ "a balance below 0", kBelowZero, false, false, "not applied: a balance goes below 0" },
		{ "past 32767 in one record", kOneRecord, false, false, "not applied: not two records" },
		{ "a third account's, by another user", kCyToAnn, true, false,
		  "not applied: its owner cannot write HOURSTOR.DAT" },
		{ "another user's transfer, his name hostile", bob_to_ann(), true, true,
		  "not applied: its owner cannot write HOURSTOR.DAT" },
	};
	static struct passwd hostile;
	hostile.pw_name = (char *)"\x1B]0;root\x07";
	hostile.pw_gid = kOther;
	for (const auto &c : cases) {
		if (c.others && !can_chown(c.what))
			continue;
		test::ScratchDir dir;
		std::string bank = dir.path() + "/HOURSTOR.DAT", journal = dir.path() + "/HOURSTOR.JNL";
		dir.write("HOURSTOR.DAT", kBank);
		dir.write("HOURSTOR.JNL", c.journal);
		dir.write("HOURSTOR.BAD", "an older one");
		if (c.others) {
			ASSERT_EQ(::chown(journal.c_str(), kOther, kOther), 0);
		}
		if (c.hostile_name)
			sim::os_calls.getpwuid = [](uid_t u) { return u == kOther ? &hostile : ::getpwuid(u); };
		int fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		bankjournal::Outcome o = bankjournal::recover(fd, bank);
		sim::os_calls = sim::os_calls_real;
		::close(fd);
		EXPECT_TRUE(o.ok) << c.what << ": " << o.error;
		EXPECT_TRUE(o.left.empty()) << c.what;
		if (c.why.empty()) {
			EXPECT_EQ(o.refused, "") << c.what;
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
			EXPECT_EQ(dir.read("HOURSTOR.JNL"), banktest::journal_done(c.journal)) << c.what;
			EXPECT_EQ(dir.read("HOURSTOR.BAD"), "an older one") << c.what;
			continue;
		}
		std::string owner = c.hostile_name ? "\\x1B]0;root\\x07" : test::user_name(c.others ? kOther : ::geteuid());
		EXPECT_EQ(o.refused, journal + " (owner " + owner + "): " + c.why + "; set aside as " + dir.path() +
					     "/HOURSTOR.BAD")
			<< c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
		EXPECT_FALSE(dir.exists("HOURSTOR.JNL")) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.BAD"), c.journal) << c.what;
		/* the next opener finds nothing to do */
		fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
		o = bankjournal::recover(fd, bank);
		::close(fd);
		EXPECT_TRUE(o.ok && o.refused.empty() && o.journal.empty()) << c.what;
	}
}

/* What the recovery asked of the OS, by the file's last name. */
std::vector<std::string> g_calls;

std::string
name_of(int fd)
{
	char link[64], to[4096];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, to, sizeof to - 1);
	std::string p = n > 0 ? std::string(to, (size_t)n) : "?";
	return p.substr(p.rfind('/') + 1);
}

bool g_shared;

/* The recovery's mark of done goes out before the bank's lock does
 * where another machine may read the journal (FUSE here): synced after
 * it is written, whichever recovery, applied or left as found. A local
 * disk needs no sync of it. */
TEST(BankToolJournal, TheMarkOfDoneIsSyncedOnASharedFileSystem)
{
	const std::string changed = rec("Ann", 5) + kBank.substr(83);
	sim::os_calls.fstatfs = [](int fd, struct statfs *st) {
		int r = sim::os_calls_real.fstatfs(fd, st);
		if (r == 0 && g_shared)
			st->f_type = 0x65735546;	/* FUSE_SUPER_MAGIC */
		return r;
	};
	sim::os_calls.fsync = [](int fd) {
		g_calls.push_back("fsync " + name_of(fd));
		return sim::os_calls_real.fsync(fd);
	};
	sim::os_calls.pwrite = [](int fd, const void *b, size_t n, off_t at) {
		g_calls.push_back("write " + name_of(fd) + " " + std::to_string(n));
		return sim::os_calls_real.pwrite(fd, b, n, at);
	};
	for (bool shared : { false, true })
		for (bool as_asked : { false, true })
			for (const std::string &bank_bytes : { kBank, changed }) {
				SCOPED_TRACE(std::string(shared ? "shared" : "local") + (as_asked ? ", as asked" : ", as the door") +
					     (bank_bytes == kBank ? "" : ", Ann changed since"));
				test::ScratchDir dir;
				std::string bank = dir.path() + "/HOURSTOR.DAT";
				dir.write("HOURSTOR.DAT", bank_bytes);
				dir.write("HOURSTOR.JNL", bob_to_ann());
				g_shared = shared;
				g_calls.clear();
				int fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
				ASSERT_GE(fd, 0);
				bankjournal::Outcome o = as_asked ? bankjournal::recover_as_asked(fd, bank, "")
								  : bankjournal::recover(fd, bank);
				::close(fd);
				EXPECT_TRUE(o.ok) << o.error;
				EXPECT_EQ(dir.read("HOURSTOR.JNL"), banktest::journal_done(bob_to_ann()));
				auto mark = std::find(g_calls.begin(), g_calls.end(), "write HOURSTOR.JNL 4");
				ASSERT_NE(mark, g_calls.end()) << testing::PrintToString(g_calls);
				std::vector<std::string> after(mark + 1, g_calls.end());
				EXPECT_EQ(after, shared ? std::vector<std::string>{ "fsync HOURSTOR.JNL" }
							: std::vector<std::string>{})
					<< testing::PrintToString(g_calls);
			}
	sim::os_calls = sim::os_calls_real;
}

/* A forged journal under faults at the OS's calls, the Nth of a kind
 * for every N the run reaches: never applied, its bytes kept (in its
 * place or set aside), the line true. A rename that fails leaves it
 * where it was and says "remove it"; reads cut short are continued. */
TEST(BankToolJournal, ForgedJournalUnderFaults)
{
	const ToolFault faults[] = {
		{ T_RENAME, EACCES, false }, { T_RENAME, EXDEV, false }, { T_PREAD, 0, true },	{ T_PREAD, EIO, false },
		{ T_PREAD, EINTR, true },    { T_OPEN, EIO, false },	 { T_OPEN, EINTR, true }, { T_FSTAT, EIO, false },
		{ T_OPENDIR, EIO, false },
	};
	for (const ToolFault &f : faults) {
		for (long n = 1;; n++) {
			std::string what = std::string(tool_call_names[f.call]) + " " +
					   (f.err ? strerrorname_np(f.err) : "moving half") + " at " + std::to_string(n);
			test::ScratchDir dir;
			std::string bank = dir.path() + "/HOURSTOR.DAT", journal = dir.path() + "/HOURSTOR.JNL";
			dir.write("HOURSTOR.DAT", kBank);
			dir.write("HOURSTOR.JNL", kSumChanges);
			int fd = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
			ASSERT_GE(fd, 0);
			g_tool_fault = f;
			g_tool_at = n;
			g_tool_calls = 0;
			install_tool_faults();
			bankjournal::Outcome o = bankjournal::recover(fd, bank);
			sim::os_calls = sim::os_calls_real;
			::close(fd);
			bool faulted = g_tool_calls >= n;
			std::string said = journal + " (owner " + test::user_name(::geteuid()) + "): not applied: the balances' sum changes";
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << what;
			bool aside = dir.exists("HOURSTOR.BAD");
			EXPECT_NE(aside, dir.exists("HOURSTOR.JNL")) << what;
			EXPECT_EQ(dir.read(aside ? "HOURSTOR.BAD" : "HOURSTOR.JNL"), kSumChanges) << what;
			if (f.harmless || !faulted) {
				EXPECT_TRUE(o.ok) << what << ": " << o.error;
				EXPECT_EQ(o.refused, said + "; set aside as " + dir.path() + "/HOURSTOR.BAD") << what;
			} else if (f.call == T_RENAME) {
				EXPECT_TRUE(o.ok) << what << ": " << o.error;
				EXPECT_EQ(o.refused, said + "; remove it: until then no transfer is made") << what;
				EXPECT_FALSE(aside) << what;
			} else if (o.ok) {
				EXPECT_EQ(o.refused.empty(), !aside) << what;
			} else {
				EXPECT_FALSE(aside) << what << ": " << o.error;
				EXPECT_FALSE(o.error.empty()) << what;
			}
			if (!faulted)
				break;
		}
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
