/*
 * Files planted in the bank's directory, and the sysop's own files
 * broken: a forged or foreign HOURSTOR.JNL is never applied, written or
 * marked, but set aside as HOURSTOR.BAD and said on the console (or,
 * where it cannot be set aside, no transfer is made); a link where a
 * bank file should be is not followed; a HOURSTOR.DAT the journal's
 * offsets cannot describe is refused before the dialogue; a NUL byte
 * in a configuration file is a start-up error, never a shift of its
 * lines; text from files reaches the console with its control bytes
 * made visible.
 *
 * Rows that need a file of another owner chown it to an unprivileged
 * uid, which takes root (as in CI); elsewhere they are skipped. Until
 * the file layer refuses links and big files itself, those rows have
 * the open answer as it will (sys_table.open).
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iostream>

#include "../sim/oscalls.h"
#include "../sim/systable.h"
#include "../sim/trust.h"
#include "../src/app/bank.h"
#include "../src/door/str.h"
#include "bank_util.h"

using banktest::journal_done;
using banktest::journal_pending;
using banktest::rec;
using banktest::run_bank;
using namespace std::string_literals;

namespace {

const uid_t kOther = 60102;	/* may make files beside the bank, not write it */

const std::string kBank = rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7);
/* Bob gave Ann 30 */
const std::string kMoved = rec("Ann", 280) + rec("Bob", 70) + rec("Cy", 7);

/* The local caller Bob gives Ann 30, the whole door. */
const char kTransfer[] = "key Bob\\r\nexpect-screen Name:\nkey ann\\r\nexpect-screen Minutes:\nkey 30\\r\n"
			 "expect-screen Press [SPACE]\nkey  \n";

std::string
genuine()
{
	return banktest::journal({ { 83, kBank.substr(83, 83), kMoved.substr(83, 83) },
				   { 0, kBank.substr(0, 83), kMoved.substr(0, 83) } });
}

/* A forged journal: Cy given 32760 minutes, Ann one, nobody giving. */
std::string
sum_changed()
{
	return banktest::journal({ { 166, rec("Cy", 7), rec("Cy", 32767) }, { 0, rec("Ann", 250), rec("Ann", 251) } });
}

/* The door's configuration and kBank in dir, and `jnl` as HOURSTOR.JNL. */
void
plant(const test::ScratchDir &dir, const std::string &jnl)
{
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", kBank);
	dir.write("HOURSTOR.JNL", jnl);
}

size_t
count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

void
own(const test::ScratchDir &dir, const std::string &name, uid_t uid)
{
	ASSERT_EQ(::lchown((dir.path() + "/" + name).c_str(), uid, uid), 0) << name;
}

/* The owner the door names for a file of uid. */
std::string
owner(uid_t uid)
{
	return " (owner " + sim::user_name(uid) + ")";
}

sim::Result
run_door(const test::ScratchDir &dir, const std::string &script, std::function<void()> setup = nullptr,
	 std::function<void()> at_screen = nullptr)
{
	sim::Scenario sc;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.script = script;
	sc.args = { "DOOR.CFG", "LOCAL" };
	sc.screen_at_end = true;
	sc.setup = std::move(setup);
	sc.at_screen = std::move(at_screen);
	return sim::run(sc);
}

/* The caller reached the dialogue. */
bool
dialogue_shown(const sim::Result &r)
{
	return r.out.find("Enter the name of the user") != std::string::npos;
}

/* ---- the open as the file layer will answer it ---- */

std::string g_dir;
bool g_big;	/* HOURSTOR.DAT is 2 GB or more */

bool
named(const char *path, const char *name)
{
	std::string p = path;
	std::transform(p.begin(), p.end(), p.begin(), ::toupper);
	return p.size() >= std::strlen(name) && p.compare(p.size() - std::strlen(name), std::string::npos, name) == 0;
}

/* No link followed where SYS_NO_LINKS asks, nor another user's
 * symlink elsewhere; a big file held exclusively refused. */
int
refusing_open(const char *path, const char *mode, int share, int *err)
{
	const char *base = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
	struct stat st;
	bool there = ::lstat((g_dir + "/" + base).c_str(), &st) == 0;
	bool sym = there && S_ISLNK(st.st_mode), hard = there && S_ISREG(st.st_mode) && st.st_nlink > 1;
	int why = SYS_OK;

	if (((share & SYS_NO_LINKS) && (sym || hard)) || (sym && st.st_uid != ::geteuid()))
		why = SYS_ELINK;
	else if (g_big && named(path, "HOURSTOR.DAT") && (share & SYS_DENY_RW))
		why = SYS_EFBIG;
	if (why != SYS_OK) {
		if (err)
			*err = why;
		return -1;
	}
	return sim::sys_table_default.open(path, mode, share, err);
}

void
install_refusals(const test::ScratchDir &dir, bool big = false)
{
	g_dir = dir.path();
	g_big = big;
	sim::sys_table.open = refusing_open;
}

/* ---- a HOURSTOR.JNL not ours ---- */

struct Planted {
	const char *what;
	std::string jnl;
	uid_t owner;		/* 0: the test's own */
	std::string why;
};

void
PrintTo(const Planted &p, std::ostream *os)
{
	*os << p.what;
}

class PlantedJournal : public testing::TestWithParam<Planted> {};

/* A logon leaves the bank byte for byte as it was, a transfer makes
 * exactly the caller's transfer; the journal is set aside unchanged,
 * and said once. */
TEST_P(PlantedJournal, SetAsideNeverApplied)
{
	const Planted &c = GetParam();
	if (c.owner && ::geteuid() != 0)
		GTEST_SKIP() << "a file of another owner takes root to make";
	std::string line = "HOURSTOR.JNL" + owner(c.owner ? c.owner : ::geteuid()) + ": " + c.why +
			   "; set aside as HOURSTOR.BAD\n";
	for (bool transfer : { false, true }) {
		SCOPED_TRACE(transfer ? "a transfer" : "a logon");
		test::ScratchDir dir;
		plant(dir, c.jnl);
		if (c.owner)
			own(dir, "HOURSTOR.JNL", c.owner);
		sim::Result r = transfer ? run_door(dir, kTransfer) : run_bank(dir, "Ann", [] {
			bank_read_directory();
			bank_open_own_account();
		});
		EXPECT_EQ(r.status, 0) << r.error;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), transfer ? kMoved : kBank);
		EXPECT_EQ(dir.read("HOURSTOR.BAD"), c.jnl);
		EXPECT_EQ(count(r.console, line), 1u) << r.console;
		EXPECT_FALSE(journal_pending(dir));
		if (!transfer) {
			EXPECT_EQ(r.console, line);
			EXPECT_FALSE(dir.exists("HOURSTOR.JNL"));
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
	Forged, PlantedJournal,
	testing::Values(
		/* only a checksum guards a journal: anyone can make one */
		Planted{ "SumChanged", sum_changed(), 0, "not applied: the balances' sum changes" },
		Planted{ "NameChanged",
			 banktest::journal({ { 83, rec("Bob", 100), rec("Mallory", 70) }, { 0, rec("Ann", 250), rec("Ann", 280) } }),
			 0, "not applied: a name changes" },
		Planted{ "GiverBelowZero",
			 banktest::journal({ { 166, rec("Cy", 7), rec("Cy", -93) }, { 0, rec("Ann", 250), rec("Ann", 350) } }),
			 0, "not applied: a balance goes below 0" },
		Planted{ "OneRecord", banktest::journal({ { 166, rec("Cy", 7), rec("Cy", 32767) } }), 0,
			 "not applied: not two records" },
		/* the shape of a transfer, from a third account: only who
		 * made it tells */
		Planted{ "ThirdAccountByAnotherUser",
			 banktest::journal({ { 166, rec("Cy", 7), rec("Cy", 0) }, { 0, rec("Ann", 250), rec("Ann", 257) } }),
			 kOther, "not applied: its owner cannot write HOURSTOR.DAT" },
		/* the next entry would be written through it */
		Planted{ "DoneByAnotherUser", journal_done(genuine()), kOther, "its owner cannot write HOURSTOR.DAT" },
		Planted{ "Text", "PATH=/tmp/x\r\n", 0, "not a journal" },
		/* what a link to the bank shows where links cannot be seen */
		Planted{ "TheBanksOwnBytes", kBank, 0, "not a journal" }),
	[](const testing::TestParamInfo<Planted> &i) { return std::string(i.param.what); });

/* A journal of the door's own making is applied whoever of the bank's
 * writers left it. */
TEST(PlantedJournal, GenuineOnesStillApplied)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "a file of another owner takes root to make";
	const struct {
		const char *what;
		uid_t bank, jnl;
	} cases[] = {
		{ "root's, the bank another user's", kOther, 0 },
		{ "the bank's owner's", kOther, kOther },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank.substr(0, 83) + kMoved.substr(83));	/* died between the records */
		dir.write("HOURSTOR.JNL", genuine());
		own(dir, "HOURSTOR.DAT", c.bank);
		own(dir, "HOURSTOR.JNL", c.jnl);
		sim::Result r = run_bank(dir, "Ann", [] {
			bank_read_directory();
			bank_open_own_account();
		});
		EXPECT_EQ(r.status, 0) << c.what;
		EXPECT_EQ(r.console, "") << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
		EXPECT_FALSE(dir.exists("HOURSTOR.BAD")) << c.what;
		EXPECT_FALSE(journal_pending(dir)) << c.what;
	}
}

/* Where the journal cannot be set aside (a sticky directory, another
 * user's file) it stays as found and no transfer is made: the caller
 * hears of the file error before he types one. Said once. */
TEST(PlantedJournal, NotSetAsideNoTransfer)
{
	const std::string forged = sum_changed();
	test::ScratchDir dir;
	plant(dir, forged);
	sim::Result r = run_door(dir, "key Bob\\r\nwait 30\n", [] {
		sim::os_calls.rename = [](const char *, const char *) {
			errno = EPERM;
			return -1;
		};
	});
	std::string line = "HOURSTOR.JNL" + owner(::geteuid()) +
			   ": not applied: the balances' sum changes; remove it: until then no transfer is made\n";
	EXPECT_EQ(r.status, 1) << r.error;
	EXPECT_EQ(count(r.console, line), 1u) << r.console;
	EXPECT_NE(r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << r.out;
	EXPECT_FALSE(dialogue_shown(r)) << r.out;
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank);
	EXPECT_EQ(dir.read("HOURSTOR.JNL"), forged);
	EXPECT_FALSE(dir.exists("HOURSTOR.BAD"));
}

/* Another user's journal that the door's user may not write (0644):
 * still read and set aside, not a bank closed without a word. */
TEST(PlantedJournal, NotWritableByTheDoor)
{
	const std::string forged = sum_changed();
	test::ScratchDir dir;
	plant(dir, forged);
	sim::Result r = run_door(dir, kTransfer, [] {
		/* as for a door not run as root */
		sim::sys_table.open = [](const char *path, const char *mode, int share, int *err) {
			if (named(path, "HOURSTOR.JNL") && std::strcmp(mode, "r+b") == 0) {
				if (err)
					*err = SYS_EACCES;
				return -1;
			}
			return sim::sys_table_default.open(path, mode, share, err);
		};
	});
	EXPECT_EQ(r.status, 0) << r.error;
	EXPECT_EQ(count(r.console, "HOURSTOR.JNL" + owner(::geteuid()) +
					   ": not applied: the balances' sum changes; set aside as HOURSTOR.BAD\n"),
		  1u)
		<< r.console;
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved);
	EXPECT_EQ(dir.read("HOURSTOR.BAD"), forged);
}

/* Links where the journal should be: what they name is never written. */
TEST(PlantedJournal, LinksNotFollowed)
{
	const struct {
		const char *what;
		bool hard;
		const char *target;
	} cases[] = {
		{ "a symlink to a private file", false, "PRIVATE.TXT" },
		{ "a hard link to a private file", true, "PRIVATE.TXT" },
		{ "a symlink to the bank", false, "HOURSTOR.DAT" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		dir.write("PRIVATE.TXT", "the door user's own\n");
		std::string target = dir.path() + "/" + c.target, jnl = dir.path() + "/HOURSTOR.JNL";
		ASSERT_EQ(c.hard ? ::link(target.c_str(), jnl.c_str()) : ::symlink(target.c_str(), jnl.c_str()), 0);
		sim::Result r = run_door(dir, kTransfer, [&] { install_refusals(dir); });
		EXPECT_EQ(r.status, 0) << c.what << ": " << r.error;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kMoved) << c.what;
		EXPECT_EQ(dir.read("PRIVATE.TXT"), "the door user's own\n") << c.what;
		struct stat st;
		ASSERT_EQ(::lstat((dir.path() + "/HOURSTOR.BAD").c_str(), &st), 0) << c.what;
		EXPECT_EQ(S_ISLNK(st.st_mode), !c.hard) << c.what;
		EXPECT_EQ(count(r.console, "HOURSTOR.JNL" + owner(::geteuid()) +
						   ": a link or a file with other names, not followed; set aside as HOURSTOR.BAD\n"),
			  1u)
			<< c.what << ": " << r.console;
		EXPECT_FALSE(journal_pending(dir)) << c.what;
	}
}

/* A file planted between setting the last one aside and the transfer's
 * open of its own: checked before a byte of the entry goes into it. */
TEST(PlantedJournal, PlantedBeforeTheTransfersEntry)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "a file of another owner takes root to make";
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", kBank);
	g_dir = dir.path();
	int16_t result = -1;
	sim::Result r = run_bank(
		dir, "Bob",
		[&] {
			bank_read_directory();
			bank_open_own_account();
			ASSERT_EQ(bank_find_destination("ann"), 0);
			result = bank_transfer("ann", 30);
		},
		[] {
			sim::sys_table.open = [](const char *path, const char *mode, int share, int *err) {
				if (named(path, "HOURSTOR.JNL") && mode[0] == 'w') {
					std::string p = g_dir + "/HOURSTOR.JNL";
					FILE *f = std::fopen(p.c_str(), "wb");
					std::fputs("planted", f);
					std::fclose(f);
					(void)!::chown(p.c_str(), kOther, kOther);
					::chmod(p.c_str(), 0666);
				}
				return sim::sys_table_default.open(path, mode, share, err);
			};
		});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(result, -1);
	EXPECT_NE(r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << r.out;
	EXPECT_EQ(r.console, "HOURSTOR.JNL" + owner(kOther) +
				     ": its owner cannot write HOURSTOR.DAT; set aside as HOURSTOR.BAD\n");
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank);
	EXPECT_EQ(dir.read("HOURSTOR.BAD"), "") << "nothing of the entry written";
	EXPECT_FALSE(dir.exists("HOURSTOR.JNL"));
}

/* ---- HOURSTOR.DAT and HOURSTOR.CFG refused ---- */

/* The caller hears of the file error before the dialogue: no transfer
 * is typed, none saved that could not be completed. */
TEST(BankRefused, LinkedOrTooBigBankBeforeTheDialogue)
{
	const struct {
		const char *what;
		bool big;
		std::string line;
	} cases[] = {
		{ "another user's symlink for HOURSTOR.DAT", false,
		  "HOURSTOR.DAT" + owner(kOther) + ": a link, not followed; the bank is not used\n" },
		{ "a HOURSTOR.DAT of 2 GB", true,
		  "HOURSTOR.DAT: 2 GB or more, past what the door can address; the bank is not used\n" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		if (c.big) {
			dir.write("HOURSTOR.DAT", kBank);
		} else {
			if (::geteuid() != 0) {
				std::cout << "[ SKIPPED  ] " << c.what << ": a file of another owner takes root to make\n";
				continue;
			}
			dir.write("OTHER.TXT", "a text file of the door user's\n");
			ASSERT_EQ(::symlink((dir.path() + "/OTHER.TXT").c_str(), (dir.path() + "/HOURSTOR.DAT").c_str()), 0);
			own(dir, "HOURSTOR.DAT", kOther);
		}
		sim::Result r = run_door(dir, "key Bob\\r\nwait 30\n", [&] { install_refusals(dir, c.big); });
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(count(r.console, c.line), 1u) << c.what << ": " << r.console;
		EXPECT_NE(r.out.find("File Access Error: HOURSTOR.DAT"), std::string::npos) << c.what;
		EXPECT_EQ(r.out.find("will be completed"), std::string::npos) << c.what;
		EXPECT_FALSE(dialogue_shown(r)) << c.what;
		EXPECT_FALSE(dir.exists("HOURSTOR.JNL")) << c.what;
		if (c.big) {
			EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
		} else {
			EXPECT_EQ(dir.read("OTHER.TXT"), "a text file of the door user's\n") << c.what;
		}
	}
}

/* A limit that cannot be read is not "no limit": a link or a FIFO for
 * HOURSTOR.CFG stops the door at start-up, before any dialogue. */
TEST(BankRefused, ConfigurationNotReadIsItsError)
{
	const struct {
		const char *what;
		bool link;	/* else a FIFO */
		std::string line;
	} cases[] = {
		{ "another user's symlink", true,
		  "HOURSTOR.CFG" + owner(kOther) + ": a link, not followed; the bank is not used\n" },
		{ "a FIFO", false, "HOURSTOR.CFG: not a regular file; the bank is not used\n" },
	};
	for (const auto &c : cases) {
		if (c.link && ::geteuid() != 0) {
			std::cout << "[ SKIPPED  ] " << c.what << ": a file of another owner takes root to make\n";
			continue;
		}
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", kBank);
		dir.write("LIMIT.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n260\r\n");
		std::string cfg = dir.path() + "/HOURSTOR.CFG";
		if (c.link) {
			ASSERT_EQ(::symlink((dir.path() + "/LIMIT.CFG").c_str(), cfg.c_str()), 0);
			own(dir, "HOURSTOR.CFG", kOther);
		} else {
			ASSERT_EQ(::mkfifo(cfg.c_str(), 0644), 0);
		}
		::alarm(20);	/* a FIFO read would hang */
		sim::Result r = run_door(dir, "wait 30\n", [&] { install_refusals(dir); });
		::alarm(0);
		EXPECT_EQ(r.status, 1) << c.what << ": " << r.error;
		EXPECT_EQ(count(r.console, c.line), 1u) << c.what << ": " << r.console;
		EXPECT_FALSE(dialogue_shown(r)) << c.what;
		EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank) << c.what;
	}
}

/* ---- a NUL byte in a configuration file ---- */

/* Taken for the end of its line, a NUL byte shifted the lines after it:
 * the bank looked for, and made, in the current directory. Now the
 * start-up error, and no file made. */
TEST(ConfigurationNul, StartupErrorNamingTheLine)
{
	const std::string hcfg = "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n";
	const struct {
		const char *what;
		std::string door_cfg, hourstor_cfg;
		const char *console;
	} cases[] = {
		{ "DOOR.CFG line 3", "GAP\r\nC:\\BBS\r\nThe Test\0BBS\r\nSam Sysop\r\n0\r\n\r\nC:\\BANK\\\r\n"s, hcfg,
		  "\xFE ERROR: Line 3 of DOOR.CFG holds a NUL byte!\a\a\n" },
		{ "DOOR.CFG line 7", "GAP\r\nC:\\BBS\r\nThe Test BBS\r\nSam Sysop\r\n0\r\n\r\nC:\\BANK\\\0\r\n"s, hcfg,
		  "\xFE ERROR: Line 7 of DOOR.CFG holds a NUL byte!\a\a\n" },
		{ "HOURSTOR.CFG line 6", test::config("GAP", "C:\\BBS", "0", "C:\\BANK\\"),
		  "1\r\n2\r\n3\r\n4\r\n5\r\n30\0" "0\r\n"s,
		  "\xFE ERROR: Line 6 of C:\\BANK\\HOURSTOR.CFG holds a NUL byte!\a\a\n" },
		{ "HOURSTOR.CFG line 2", test::config("GAP", "C:\\BBS", "0", "C:\\BANK\\"),
		  "1\r\n\0\r\n3\r\n4\r\n5\r\n300\r\n"s,
		  "\xFE ERROR: Line 2 of C:\\BANK\\HOURSTOR.CFG holds a NUL byte!\a\a\n" },
	};
	for (const auto &c : cases) {
		test::ScratchDir dir;
		dir.write("door.cfg", c.door_cfg);
		dir.write("BANK/HOURSTOR.CFG", c.hourstor_cfg);
		sim::Result r = test::run(dir, "", { "door.cfg", "LOCAL" });
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(r.console, c.console) << c.what;
		EXPECT_EQ(r.count.mode_sets, 0u) << c.what << ": the door took the screen";
		EXPECT_FALSE(dir.exists("HOURSTOR.DAT")) << c.what;
		EXPECT_FALSE(dir.exists("BANK/HOURSTOR.DAT")) << c.what;
	}
}

/* HOURSTOR.CFG changed during the call: the same line, and the
 * caller's error. */
TEST(ConfigurationNul, MetDuringTheCall)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n300\r\n");
	dir.write("HOURSTOR.DAT", kBank);
	sim::Result r = run_door(dir, "key Bob\\r\nexpect-screen Name:\nscreen\nkey ann\\r\nwait 30\n", nullptr,
				 [&] { dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n3\0" "00\r\n"s); });
	EXPECT_EQ(r.status, 1) << r.error;
	EXPECT_EQ(count(r.console, "\xFE ERROR: Line 6 of HOURSTOR.CFG holds a NUL byte!\a\a\n"), 1u) << r.console;
	EXPECT_NE(r.out.find("File Access Error: HOURSTOR.CFG"), std::string::npos);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), kBank);
}

/* ---- nothing raw on the console ---- */

std::string
visible(const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	int n = str_vformat(buf, sizeof buf, fmt, ap, STR_VISIBLE);
	va_end(ap);
	return std::string(buf, (size_t)n);
}

/* Control bytes (below 20h, 7Fh) of %s and %c as \xNN; code page 437's
 * letters at 80h-9Fh, and the format's own bytes, as they are. */
TEST(ConsoleText, ArgumentsMadeVisible)
{
	EXPECT_EQ(visible("%s", "\x1B]0;owned\a"), "\\x1B]0;owned\\x07");
	EXPECT_EQ(visible("[%c]", '\n'), "[\\x0A]");
	EXPECT_EQ(visible("%s", "\x7F\x01\x1F "), "\\x7F\\x01\\x1F ");
	EXPECT_EQ(visible("%s", "\x80\x9A\xFE"), "\x80\x9A\xFE");
	EXPECT_EQ(visible("%.2s|", "\x1B\x1B\x1B"), "\\x1B\\x1B|");
	EXPECT_EQ(visible("\xFE %s!\a\a\n", "\r"), "\xFE \\x0D!\a\a\n");
	char raw[16];
	str_format(raw, sizeof raw, "%s", "\x1B[2J");
	EXPECT_STREQ(raw, "\x1B[2J") << "the caller's output is unchanged";
}

/* Names from a journal reach the console visible, one line each. */
TEST(ConsoleText, JournalNamesMadeVisible)
{
	const std::string bank = rec("Ann\n", 250) + rec("Eve\x1B]0;pwn\a", 55) + rec("Cy", 7);
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.DAT", bank);
	/* Eve gives Ann 30, but Eve changed since */
	dir.write("HOURSTOR.JNL", banktest::journal({ { 83, rec("Eve\x1B]0;pwn\a", 100), rec("Eve\x1B]0;pwn\a", 70) },
						      { 0, rec("Ann\n", 250), rec("Ann\n", 280) } }));
	sim::Result r = run_bank(dir, "Cy", [] {
		bank_read_directory();
		bank_open_own_account();
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.console, "HOURSTOR.JNL: Eve\\x1B]0;pwn\\x07 and Ann\\x0A changed since; left as found\n");
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
}

}  // namespace
