/*
 * The bankfile tool, its journal under faults at the operating
 * system's calls, and the sample bank the demo runs against.
 */
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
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

/* bankfile with an alarm: a run that hangs ends by SIGALRM (status
 * -1) and fails the test instead of holding it. */
std::string
run_tool_alarmed(const std::vector<std::string> &args, int *status)
{
	int out[2];
	*status = -1;
	if (::pipe(out) != 0)
		return "";
	pid_t pid = ::fork();
	if (pid == 0) {
		::dup2(out[1], 1);
		::dup2(out[1], 2);
		::close(out[0]);
		::close(out[1]);
		std::vector<char *> argv = { (char *)BANKFILE_BINARY };
		for (const std::string &a : args)
			argv.push_back((char *)a.c_str());
		argv.push_back(nullptr);
		::alarm(20);	/* kept across the exec */
		::execv(BANKFILE_BINARY, argv.data());
		::_exit(127);
	}
	::close(out[1]);
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
		text.append(buf, (size_t)n);
	::close(out[0]);
	int st;
	if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st))
		*status = WEXITSTATUS(st);
	return text;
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
