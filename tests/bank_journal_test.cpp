/*
 * HOURSTOR.JNL: what the next opener makes of a journal an earlier run
 * left (rolled forward whole when the records stand as our writes in
 * their order could have left them, else both left and named; a done,
 * torn or damaged one left alone; twice the same as once), the bankfile
 * tool doing the same, the calls a transfer and a recovery make and in
 * what order, the truth told once the journal is durable, and a real
 * door process killed before, half-way through and after each write
 * into the bank directory: the next run leaves the starting balances
 * or the transferred ones, never anything else.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../src/app/bank.h"
#include "../sim/systable.h"
#include "../src/app/journal.h"
#include "bank_util.h"

using banktest::accounts;
using banktest::journal_done;
using banktest::journal_pending;
using banktest::rec;
using banktest::run_bank;

namespace {

const std::string kBank = rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7);
const std::string kMoved = rec("Ann", 280) + rec("Bob", 70) + rec("Cy", 7);

/* The journal of Bob giving Ann 30: Bob's record (83) first. */
std::string
journal(const std::string &bank = kBank, const std::string &moved = kMoved)
{
	return banktest::journal({ { 83, bank.substr(83, 83), moved.substr(83, 83) },
				   { 0, bank.substr(0, 83), moved.substr(0, 83) } });
}

sim::Result
open_bank(const test::ScratchDir &dir)
{
	/* Ann's record is first in every case: nothing is appended */
	return run_bank(dir, "Ann", [] {
		bank_read_directory();
		bank_open_own_account();
	});
}

/* Bob gives Ann 30 through the door's calls, the machine's file
 * calls set by `fault`; the transfer's result in *result. */
sim::Result
bob_gives_ann_30(const test::ScratchDir &dir, int16_t *result, const std::function<void()> &fault)
{
	*result = -1;
	return run_bank(
		dir, "Bob",
		[result] {
			bank_read_directory();
			bank_open_own_account();
			ASSERT_EQ(bank_find_destination("ann"), 0);
			*result = bank_transfer("ann", 30);
		},
		fault);
}

struct RecoveryCase {
	const char *what;
	std::string bank;	/* as the run that died left it */
	std::string jnl;
	std::string after;	/* once the next opener is done */
	std::string console;	/* a line it must show, or "" for none */
};

class Recovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, NextOpenerFinishesOrDrops)
{
	const RecoveryCase &c = GetParam();
	for (int round = 0; round < 2; round++) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", c.bank);
		dir.write("HOURSTOR.JNL", c.jnl);
		sim::Result r = open_bank(dir);
		EXPECT_EQ(r.status, 0) << c.what;
		/* the second round: a crash during recovery left the journal,
		 * and the next opener meets it again */
		if (round == 1) {
			dir.write("HOURSTOR.JNL", c.jnl);
			r = open_bank(dir);
			EXPECT_EQ(r.status, 0) << c.what;
		}
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.after) << c.what << " round " << round;
		EXPECT_FALSE(journal_pending(dir)) << c.what;
		if (c.console.empty()) {
			EXPECT_EQ(r.console, "") << c.what;
		} else {
			EXPECT_NE(r.console.find(c.console), std::string::npos) << c.what << ": " << r.console;
		}
	}
}

std::string
cut(const std::string &s, size_t n)
{
	return s.substr(0, n);
}

std::string
flipped(std::string s, size_t at)
{
	s[at] = (char)(s[at] ^ 1);
	return s;
}

INSTANTIATE_TEST_SUITE_P(
	Journal, Recovery,
	testing::Values(
		RecoveryCase{ "died before the first record", kBank, journal(), kMoved, "" },
		RecoveryCase{ "died between the records", cut(kMoved, 166) + kBank.substr(166), journal(), kMoved, "" },
		RecoveryCase{ "died after both records", kMoved, journal(), kMoved, "" },
		RecoveryCase{ "died while writing the journal", kBank, cut(journal(), 200), kBank, "" },
		RecoveryCase{ "an empty journal", kBank, "", kBank, "" },
		RecoveryCase{ "a damaged journal", kBank, flipped(journal(), 100), kBank, "" },
		RecoveryCase{ "a journal with bytes after it", kBank, journal() + "x", kBank, "" },
		/* the previous version's journal, left by a run that died, is
		 * the cases above; one marked done is ours after a transfer */
		RecoveryCase{ "a journal marked done, over the balances before", kBank, journal_done(journal()), kBank, "" },
		RecoveryCase{ "a journal marked done, over a later change", rec("Ann", 9) + kMoved.substr(83),
			      journal_done(journal()), rec("Ann", 9) + kMoved.substr(83), "" },
		/* an entry whose checksum holds but whose offset is off a
		 * record boundary: its "before" bytes are there, mid-record */
		RecoveryCase{ "an entry off a record boundary", kBank,
			      banktest::journal({ { 83, kBank.substr(83, 83), kMoved.substr(83, 83) },
						  { 40, kBank.substr(40, 83), std::string(83, 'X') } }),
			      kBank, "" },
		RecoveryCase{ "two entries for one record", kBank,
			      banktest::journal({ { 83, kBank.substr(83, 83), kMoved.substr(83, 83) },
						  { 83, kMoved.substr(83, 83), kBank.substr(83, 83) } }),
			      kBank, "" },
		/* Bob (the caller, written first) and Ann: any pair our writes
		 * in that order cannot leave is someone else's change */
		RecoveryCase{ "Ann changed by Hourstore since", rec("Ann", 5) + kBank.substr(83), journal(),
			      rec("Ann", 5) + kBank.substr(83), "HOURSTOR.JNL: Bob and Ann changed since; left as found" },
		RecoveryCase{ "Bob changed since, Ann as she stood", rec("Ann", 250) + rec("Bob", 55) + rec("Cy", 7),
			      journal(), rec("Ann", 250) + rec("Bob", 55) + rec("Cy", 7),
			      "HOURSTOR.JNL: Bob and Ann changed since; left as found" },
		RecoveryCase{ "Bob debited, Ann changed since", rec("Ann", 5) + kMoved.substr(83), journal(),
			      rec("Ann", 5) + kMoved.substr(83), "HOURSTOR.JNL: Bob and Ann changed since; left as found" },
		/* a whole transfer's journal, then a deposit that brings Bob
		 * back to his balance before: not a transfer to make again */
		RecoveryCase{ "Ann credited, Bob back to his balance before", rec("Ann", 280) + rec("Bob", 100) + rec("Cy", 7),
			      journal(), rec("Ann", 280) + rec("Bob", 100) + rec("Cy", 7),
			      "HOURSTOR.JNL: Bob and Ann changed since; left as found" },
		RecoveryCase{ "the bank cut short since", cut(kBank, 100), journal(), cut(kBank, 100),
			      "HOURSTOR.JNL: Bob and Ann changed since; left as found" }),
	[](const testing::TestParamInfo<RecoveryCase> &i) {
		std::string n;
		for (const char *p = i.param.what; *p; p++)
			n += std::isalnum((unsigned char)*p) ? *p : '_';
		return n;
	});

/* A search for a destination opens the file for reading; a journal
 * there is still finished first. */
TEST(Journal, DestinationSearchRecoversFirst)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", kBank);
	dir.write("HOURSTOR.JNL", journal());
	int16_t found = -1;
	int16_t balance = 0;
	sim::Result r = run_bank(dir, "Cy", [&] {
		bank_read_directory();
		found = bank_find_destination("ann");
		balance = bank_state.destination.balance;
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(found, 0);
	EXPECT_EQ(balance, 280);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved);
	EXPECT_FALSE(journal_pending(dir));
}

/* bankfile recover finishes the entry under its lock as the door does;
 * a record left as it stood is named, and the status says so. */
TEST(Journal, BankfileRecovers)
{
	for (bool changed : { false, true }) {
		test::ScratchDir dir;
		std::string start = changed ? rec("Ann", 5) + kBank.substr(83) : kBank;
		dir.write("HOURSTOR.DAT", start);
		dir.write("hourstor.jnl", journal());
		int status = -1;
		std::string out = test::run_command(std::string(BANKFILE_BINARY) + " recover " + dir.path() +
							    "/HOURSTOR.DAT 2>&1",
						    &status);
		EXPECT_EQ(status, changed ? 3 : 0) << out;
		EXPECT_FALSE(journal_pending(dir, "hourstor.jnl"));
		if (changed) {
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), start);
			EXPECT_NE(out.find("HOURSTOR.JNL: Bob and Ann changed since; left as found"), std::string::npos)
				<< out;
		} else {
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved);
			EXPECT_NE(out.find("250 -> 280    Ann"), std::string::npos) << out;
		}
	}
}

/* ---- a journal that cannot be made ---- */

enum JournalFault { JNL_REFUSED, JNL_SHORT, JNL_NOT_DURABLE, JNL_CLOSE_FAILS };
JournalFault g_jnl_fault;
int g_jnl_handle = -1;

bool
is_journal(const char *path)
{
	std::string p = path;
	std::transform(p.begin(), p.end(), p.begin(), ::toupper);
	return p.size() >= 12 && p.compare(p.size() - 12, 12, "HOURSTOR.JNL") == 0;
}

int
jnl_open(const char *path, const char *mode, int share, int *err)
{
	if (is_journal(path) && mode[0] == 'w' && g_jnl_fault == JNL_REFUSED) {
		if (err)
			*err = SYS_EACCES;	/* a read-only directory */
		return -1;
	}
	int f = sim::sys_table_default.open(path, mode, share, err);
	if (is_journal(path) && mode[0] == 'w')
		g_jnl_handle = f;
	return f;
}

int32_t
jnl_write(int f, const void *buf, int32_t n)
{
	if (f == g_jnl_handle && g_jnl_fault == JNL_SHORT)
		return sim::sys_table_default.write(f, buf, n / 2);	/* the disk is full */
	return sim::sys_table_default.write(f, buf, n);
}

int
jnl_sync(int f)
{
	return f == g_jnl_handle && g_jnl_fault == JNL_NOT_DURABLE ? -1 : sim::sys_table_default.sync(f);
}

int
jnl_close(int f)
{
	int r = sim::sys_table_default.close(f);
	if (f == g_jnl_handle) {
		g_jnl_handle = -1;
		if (g_jnl_fault == JNL_CLOSE_FAILS)
			return -1;
	}
	return r;
}

/* Without a durable journal there is no transfer: the bank's error,
 * status 1, HOURSTOR.DAT as it was and no entry that could roll
 * forward. The journal's close comes once the transfer is whole (its
 * entry marked done): a failure there changes nothing. */
TEST(Journal, NoJournalNoTransfer)
{
	const struct {
		const char *what;
		JournalFault fault;
		bool made;
	} cases[] = {
		{ "the directory is read-only", JNL_REFUSED, false },
		{ "the disk is full", JNL_SHORT, false },
		{ "the journal cannot be made durable", JNL_NOT_DURABLE, false },
		{ "the journal's close fails", JNL_CLOSE_FAILS, true },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		g_jnl_fault = c.fault;
		int16_t result;
		sim::Result r = bob_gives_ann_30(dir, &result, [] {
			sim::sys_table.open = jnl_open;
			sim::sys_table.write = jnl_write;
			sim::sys_table.sync = jnl_sync;
			sim::sys_table.close = jnl_close;
		});
		EXPECT_FALSE(journal_pending(dir)) << c.what;
		if (c.made) {
			EXPECT_EQ(r.status, 0) << c.what;
			EXPECT_EQ(result, BANK_TRANSFERRED) << c.what;
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
			continue;
		}
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(result, -1) << c.what;
		EXPECT_NE(r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
		/* and nothing rolls forward later */
		EXPECT_EQ(open_bank(dir).status, 0) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
	}
}

/* ---- the calls, in order, and faults among them ---- */

/* Each open, write, sync and remove of the bank's two files, as
 * "write JNL 352"; a call named in g_fail fails (as the machine
 * reports a failure): its first time, or its Nth for "CALL@N". */
std::vector<std::string> g_calls;
std::map<int, std::string> g_handle_file;
std::vector<std::string> g_fail;

std::string
file_kind(const char *path)
{
	std::string p = path;
	std::transform(p.begin(), p.end(), p.begin(), ::toupper);
	return is_journal(path) ? "JNL" : p.find("HOURSTOR.DAT") != std::string::npos ? "DAT" : "";
}

/* Logs "OP FILE ARG" for one of the two files (file "" is another);
 * true when that call is to fail. */
bool
log_call(const std::string &op, const std::string &file, const std::string &arg = "")
{
	if (file.empty())
		return false;
	std::string call = op + " " + file + (arg.empty() ? "" : " " + arg);
	g_calls.push_back(call);
	long nth = std::count(g_calls.begin(), g_calls.end(), call);
	for (const std::string &f : g_fail)
		if (f == call + (nth == 1 ? "" : "@" + std::to_string(nth)))
			return true;
	return false;
}

int
t_open(const char *path, const char *mode, int share, int *err)
{
	if (log_call("open", file_kind(path), mode)) {
		if (err)
			*err = SYS_EACCES;
		return -1;
	}
	int f = sim::sys_table_default.open(path, mode, share, err);
	if (f >= 0)
		g_handle_file[f] = file_kind(path);
	return f;
}

int32_t
t_write(int f, const void *buf, int32_t n)
{
	return log_call("write", g_handle_file[f], std::to_string(n)) ? -1 : sim::sys_table_default.write(f, buf, n);
}

int
t_sync(int f)
{
	return log_call("sync", g_handle_file[f]) ? -1 : sim::sys_table_default.sync(f);
}

int
t_remove(const char *path)
{
	return log_call("remove", file_kind(path)) ? -1 : sim::sys_table_default.remove(path);
}

void
install_trace()
{
	g_calls.clear();
	g_handle_file.clear();
	sim::sys_table.open = t_open;
	sim::sys_table.write = t_write;
	sim::sys_table.sync = t_sync;
	sim::sys_table.remove = t_remove;
}

/* Bob gives Ann 30 with the calls traced, the bank layer called
 * directly (no search before: one open of HOURSTOR.DAT). */
sim::Result
traced_transfer(const test::ScratchDir &dir, int16_t *result)
{
	*result = -1;
	return run_bank(
		dir, "Bob",
		[result] {
			bank_read_directory();
			*result = bank_transfer("ann", 30);
		},
		install_trace);
}

using Calls = std::vector<std::string>;

/* A transfer: two syncs, nothing removed, the journal written over
 * the last entry in place and marked done after the bank's sync. A
 * journal file made anew is the only other way (its directory synced
 * inside that sync). */
TEST(Journal, TwoSyncsATransfer)
{
	/* one open of the journal, by the recovery, for the entry too */
	const Calls in_place = { "open DAT r+b", "open JNL r+b", "write JNL 352", "sync JNL",
				 "write DAT 83", "write DAT 83", "sync DAT",	  "write JNL 4" };
	Calls anew = in_place;
	anew.insert(anew.begin() + 2, "open JNL wb");
	const struct {
		const char *what;
		std::string jnl;	/* "-" none */
		Calls calls;
	} cases[] = {
		{ "the last transfer's journal", journal_done(journal()), in_place },
		{ "no journal yet", "-", anew },
		{ "a journal cut short", journal().substr(0, 100), anew },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		if (c.jnl != "-")
			dir.write("HOURSTOR.JNL", c.jnl);
		g_fail.clear();
		int16_t result;
		sim::Result r = traced_transfer(dir, &result);
		EXPECT_EQ(r.status, 0) << c.what;
		EXPECT_EQ(result, BANK_TRANSFERRED) << c.what;
		EXPECT_EQ(g_calls, c.calls) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.JNL"), journal_done(journal(kBank, kMoved))) << c.what;
	}
}

/* Recovery makes the records it wrote durable before it marks the
 * entry done, and a mark it cannot make is a failure: the bank is not
 * used, the entry stays for the next opener, who finishes it. */
TEST(Journal, RecoverySyncsThenMarks)
{
	const Calls recovered = { "open DAT r+b", "open JNL r+b", "write DAT 83", "write DAT 83", "sync DAT", "write JNL 4" };
	const struct {
		const char *what;
		std::vector<std::string> fail;
		int status;
	} cases[] = {
		{ "as it should", {}, 0 },
		{ "the journal cannot be opened", { "open JNL r+b" }, 1 },
		{ "the mark cannot be written", { "write JNL 4" }, 1 },
		{ "the records cannot be made durable", { "sync DAT" }, 1 },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank.substr(0, 83) + kMoved.substr(83));	/* died between the records */
		dir.write("HOURSTOR.JNL", journal());
		g_fail = c.fail;
		sim::Result r = run_bank(
			dir, "Ann",
			[] {
				bank_read_directory();
				bank_open_own_account();
			},
			install_trace);
		g_fail.clear();
		EXPECT_EQ(r.status, c.status) << c.what;
		if (c.status == 0) {
			EXPECT_EQ(g_calls, recovered) << c.what;
			EXPECT_FALSE(journal_pending(dir)) << c.what;
		} else {
			EXPECT_NE(r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << c.what;
			EXPECT_TRUE(journal_pending(dir)) << c.what;
			EXPECT_EQ(open_bank(dir).status, 0) << c.what;
			EXPECT_FALSE(journal_pending(dir)) << c.what;
		}
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
	}
}

/* Once the journal is durable the transfer is made: a write or sync of
 * HOURSTOR.DAT that fails then tells the caller it will be completed
 * (never "File Access Error"), and the next opener completes it. So
 * does a journal whose sync failed and that could not be marked void. */
TEST(Journal, DurableJournalTellsTheTruth)
{
	const struct {
		const char *what;
		std::vector<std::string> fail;
		bool made;	/* else nothing, now or later */
	} cases[] = {
		{ "the caller's record cannot be written", { "write DAT 83" }, true },
		{ "the destination's record cannot be written", { "write DAT 83@2" }, true },
		{ "the bank cannot be made durable", { "sync DAT" }, true },
		{ "the journal cannot be made durable", { "sync JNL" }, false },
		{ "nor made durable, nor marked void", { "sync JNL", "write JNL 4" }, true },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		g_fail = c.fail;
		int16_t result;
		sim::Result r = traced_transfer(dir, &result);
		g_fail.clear();
		bool saved = r.out.find("Your transfer is saved and will be completed.") != std::string::npos;
		bool failed = r.out.find("File Access Error: HOURSTOR.DAT") != std::string::npos;
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(saved, c.made) << c.what << ": " << r.out;
		EXPECT_EQ(failed, !c.made) << c.what << ": " << r.out;
		EXPECT_EQ(journal_pending(dir), c.made) << c.what;
		EXPECT_EQ(open_bank(dir).status, 0) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), c.made ? kMoved : kBank) << c.what;
		EXPECT_FALSE(journal_pending(dir)) << c.what;
	}
}

/* ---- signals during the update ---- */

int g_writes, g_removes, g_writes_at_signal = -1, g_removes_at_signal = -1;

void
on_term(int)
{
	g_writes_at_signal = g_writes;
	g_removes_at_signal = g_removes;
}

int32_t
write_then_term(int f, const void *buf, int32_t n)
{
	int32_t r = sim::sys_table_default.write(f, buf, n);
	if (++g_writes == 2)
		::raise(SIGTERM);	/* the caller's record just written */
	return r;
}

int
counted_remove(const char *path)
{
	g_removes++;
	return sim::sys_table_default.remove(path);
}

/* A termination signal in the middle of the writes waits until the
 * transfer is whole and the bank let go. */
TEST(Journal, TermSignalWaitsForTheWrites)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", kBank);
	struct sigaction sa = {}, old;
	sa.sa_handler = on_term;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(::sigaction(SIGTERM, &sa, &old), 0);
	g_writes = g_removes = 0;
	int16_t result;
	sim::Result r = bob_gives_ann_30(dir, &result, [] {
		sim::sys_table.write = write_then_term;
		sim::sys_table.remove = counted_remove;
	});
	::sigaction(SIGTERM, &old, nullptr);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(result, BANK_TRANSFERRED);
	EXPECT_EQ(g_writes_at_signal, 4) << "journal, both records and the journal's mark of done written first";
	EXPECT_EQ(g_removes_at_signal, 0) << "the journal stays";
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved);
}

/* A removal has a kill point before the unlink and one after the
 * directory's sync: killed at the first the file is there, at the
 * second gone, past both the call is done. In a child: the kill is
 * for real. */
TEST(Journal, KilledAroundARemoval)
{
	const struct {
		long point;
		bool killed, there;
	} cases[] = { { 1, true, true }, { 2, true, false }, { 3, false, false } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.point);
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		dir.write("GONE.TXT", "x");
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			int removed = -1;
			run_bank(dir, "Ann", [&] {
				sim::set_kill_point(c.point);
				removed = sys_remove("GONE.TXT");
				sim::set_kill_point(0);
			});
			_exit(removed == 0 ? 0 : 1);
		}
		int st = 0;
		ASSERT_EQ(waitpid(pid, &st, 0), pid);
		if (c.killed)
			EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
		else
			EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
		EXPECT_EQ(dir.exists("GONE.TXT"), c.there);
	}
}

/* ---- a real door process killed ---- */

struct KillCase {
	const char *what;
	std::string user;
	std::string script;
	std::string bank;
	std::vector<std::string> outcomes;	/* what the bank may be afterwards */
};

int
run_sim(const test::ScratchDir &dir, const std::string &script, long kill_at)
{
	dir.write("s.txt", script);
	std::string cmd = std::string(SIM_BINARY) + (kill_at ? " --kill-at " + std::to_string(kill_at) : "") +
			  " --dir " + dir.path() + " --script " + dir.path() + "/s.txt -- DOOR.CFG LOCAL";
	int status = -1;
	test::run_command(cmd + " >/dev/null 2>&1; exit $?", &status);
	return status;
}

TEST(Journal, KilledDoorProcess)
{
	const std::string transfer =
		"key Bob\\r\nexpect-screen Name:\nkey ann\\r\nexpect-screen Minutes:\nkey 30\\r\n"
		"expect-screen Press [SPACE]\nkey  \n";
	const std::string cancel = "key Cy\\r\nexpect-screen Name:\nkey \\r\nexpect-screen Press [SPACE]\nkey  \n";
	const KillCase cases[] = {
		{ "a transfer", "Bob", transfer, kBank, { kBank, kMoved } },
		{ "a new caller's record", "Dee", "key Dee\\r\nexpect-screen Name:\nkey \\r\nkey  \n",
		  kBank + "torn", { kBank + rec("Dee", 0) } },
	};
	for (const KillCase &c : cases) {
		long killed = 0;
		for (long n = 1; n < 100; n++) {
			test::ScratchDir dir;
			dir.write("DOOR.CFG", test::config());
			dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
			dir.write("HOURSTOR.DAT", c.bank);
			int status = run_sim(dir, c.script, n);
			std::string what = std::string(c.what) + ", killed at point " + std::to_string(n);
			if (status == 0)
				break;	/* every point passed */
			ASSERT_EQ(status, 128 + SIGKILL) << what;
			killed++;
			/* the next door: the same caller again for a new record
			 * (nobody else would append it), else one who cancels */
			std::string again = c.user == "Dee" ? c.script : cancel;
			EXPECT_EQ(run_sim(dir, again, 0), 0) << what;
			std::string file = dir.read("HOURSTOR.DAT");
			EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), file), c.outcomes.end())
				<< what << ": " << testing::PrintToString(accounts(file).size()) << " records";
			EXPECT_FALSE(journal_pending(dir)) << what;
		}
		/* journal write, its sync, two records, the bank's sync, the
		 * mark of done: each before, after and (writes) half-way */
		EXPECT_GE(killed, c.user == "Dee" ? 3 : 15) << c.what;
	}
}

}  // namespace
