/*
 * The simulated PC's own contracts: DOS paths, share modes, text-mode
 * reads, the script runner and the minutecourier-sim command.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "../sim/dosfs.h"
#include "../sim/machine.h"
#include "../src/door/render.h"
#include "../src/pc/pc.h"
#include "../src/pc/sys.h"
#include "../src/screen/screen.h"
#include "harness.h"

namespace {

/* Runs `f` inside a machine whose C: is `dir`. */
void
in_dir(const test::ScratchDir &dir, int (*f)(int, char **))
{
	sim::Scenario sc;
	sc.dir = dir.path();
	sim::run_entry(sc, f);
}

/* The serial board and the 8259s catch up only when something of theirs
 * may have changed: the renderer's video BIOS calls and text-buffer
 * stores cost them nothing, while a port touched, STI or time passing
 * brings them up to now at the next entry. */
TEST(Machine, DevicesCatchUpOnlyWhenTheyMayHaveChanged)
{
	const struct {
		const char *title;
		void (*act)();
		bool catches_up;
	} cases[] = {
		{ "4 KB through the renderer", [] {
			 std::string s;
			 for (int i = 0; i < 100; i++)
				 s += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\n";
			 for (char c : s)
				 render_putc((uint8_t)c);
		 }, false },
		{ "a cursor read", [] {
			 PcRegs r = {};
			 r.ax = 0x0300;
			 pc_int(0x10, &r);
		 }, false },
		{ "a UART's line status read", [] { pc_inb(0x3FD); }, true },
		{ "the mask register written", [] { pc_outb(0x21, 0xB8); }, true },
		{ "STI", [] { pc_sti(); }, true },
		{ "a tick of idling", [] { sim::pc.idle_tick(); }, true },
	};
	for (auto &c : cases) {
		sim::reset_bare();
		scr_init();
		render_putc(' ');	/* the first entry catches up after the reset */
		unsigned before = sim::pc.count.catch_ups;
		c.act();
		render_putc(' ');	/* the next entry */
		EXPECT_EQ(sim::pc.count.catch_ups > before, c.catches_up) << c.title;
	}
}

/* Runs in one process start from nothing: a second run of the same call
 * ends as the first did, at the same moment, its exit handlers its own
 * (none of the first run's again). */
TEST(Machine, ASecondRunIsTheFirstAgain)
{
	sim::Result r[2];
	for (sim::Result &one : r) {
		test::ScratchDir dir;
		dir.write("DOOR.CFG", test::config());
		dir.write("HOURSTOR.DAT", "");
		dir.write("HOURSTOR.CFG", "a\r\nb\r\nc\r\nd\r\ne\r\n300\r\n");
		one = test::run(dir, "key Bob Smith\\r\nexpect-screen Name:\nkey \\r\nexpect-screen SPACE\nkey \\x20\n", { "door.cfg", "LOCAL" });
	}
	EXPECT_EQ(r[0].status, 0) << r[0].error;
	EXPECT_EQ(r[1].status, r[0].status);
	EXPECT_EQ(r[1].out, r[0].out);
	EXPECT_EQ(r[1].elapsed_us, r[0].elapsed_us);
}

TEST(DosPaths, MatchedWithoutRegardToCase)
{
	test::ScratchDir dir;
	dir.write("bbs/node1/door.sys", "x");
	dir.write("Bank/HOURSTOR.DAT", "y");
	static std::string root;
	root = dir.path();
	in_dir(dir, [](int, char **) -> int {
		struct {
			const char *dos;
			const char *host;	/* under the scenario directory */
			int err;
		} cases[] = {
			{ "C:\\BBS\\NODE1\\DOOR.SYS", "/bbs/node1/door.sys", SYS_OK },
			{ "c:/bbs/NODE1/Door.Sys", "/bbs/node1/door.sys", SYS_OK },
			{ "BBS\\NODE1\\DOOR.SYS", "/bbs/node1/door.sys", SYS_OK },	/* relative */
			{ "\\BANK\\hourstor.dat", "/Bank/HOURSTOR.DAT", SYS_OK },
			{ "BANK\\NEW.DAT", "/Bank/NEW.DAT", SYS_OK },	/* new names as given */
			{ "BBS\\..\\BANK\\.\\HOURSTOR.DAT", "/Bank/HOURSTOR.DAT", SYS_OK },
			{ "C:\\..\\..\\BANK", "/Bank", SYS_OK },	/* no higher than the root */
			{ "D:\\DOOR.SYS", "", SYS_EIO },	/* unmapped drive */
		};
		for (auto &c : cases) {
			std::string host;
			int err = sim::fs.resolve(c.dos, &host);
			EXPECT_EQ(err, c.err) << c.dos;
			if (err == SYS_OK) {
				EXPECT_EQ(host, root + c.host) << c.dos;
			}
		}
		EXPECT_EQ(sys_exists("C:\\BBS\\NODE1\\DOOR.SYS"), 1);
		EXPECT_EQ(sys_exists("C:\\BBS\\NODE1\\DORINFO1.DEF"), 0);
		EXPECT_EQ(sys_exists("D:\\X"), 0);
		return 0;
	});
}

TEST(DosPaths, CurrentDirectoryFollowsChdir)
{
	test::ScratchDir dir;
	dir.write("bbs/node1/x", "");
	in_dir(dir, [](int, char **) -> int {
		char buf[80];
		EXPECT_EQ(sys_getcwd(buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "\\");
		EXPECT_EQ(sys_chdir("bbs\\NODE1"), 0);
		EXPECT_EQ(sys_getcwd(buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "\\bbs\\node1");
		EXPECT_EQ(sys_exists("X"), 1);
		EXPECT_EQ(sys_chdir("C:\\NOPE"), -1);
		EXPECT_EQ(sys_get_drive(), 2);
		return 0;
	});
}

TEST(ShareModes, DenyReadWriteContends)
{
	test::ScratchDir dir;
	dir.write("HOURSTOR.DAT", std::string(83, 'a'));
	static std::string path;
	path = dir.path() + "/HOURSTOR.DAT";
	in_dir(dir, [](int, char **) -> int {
		int err;
		int a = sys_open("HOURSTOR.DAT", "rb", SYS_DENY_RW, &err);
		EXPECT_GE(a, 0);
		/* a second open in this process is refused as busy, not missing */
		EXPECT_EQ(sys_open("hourstor.dat", "r+b", SYS_DENY_RW, &err), -1);
		EXPECT_EQ(err, SYS_EBUSY);
		EXPECT_EQ(sys_open("NONE.DAT", "rb", SYS_DENY_RW, &err), -1);
		EXPECT_EQ(err, SYS_ENOENT);
		/* another process's POSIX lock sees it too */
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(path.c_str(), O_RDWR);
			struct flock lk = {};
			lk.l_type = F_WRLCK;
			_exit(fcntl(fd, F_SETLK, &lk) == 0 ? 0 : 3);
		}
		int status;
		waitpid(pid, &status, 0);
		EXPECT_EQ(WEXITSTATUS(status), 3);
		sys_close(a);
		int b = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
		EXPECT_GE(b, 0);
		/* files left open are closed by the harness at exit */
		return 0;
	});
	in_dir(dir, [](int, char **) -> int {
		int err;
		int a = sys_open("HOURSTOR.DAT", "rb", SYS_DENY_RW, &err);
		EXPECT_GE(a, 0) << err;
		return 0;
	});
}

TEST(TextMode, ReadsAsDosDoes)
{
	test::ScratchDir dir;
	dir.write("t.txt", "one\r\ntwo\nthree\r\r\nlast\x1A" "after\n");
	in_dir(dir, [](int, char **) -> int {
		char buf[16];
		int f = sys_open("T.TXT", "r", SYS_DENY_NONE, nullptr);
		std::vector<std::string> got;
		while (sys_gets(buf, sizeof buf, f))
			got.push_back(buf);
		EXPECT_EQ(got, (std::vector<std::string>{ "one\n", "two\n", "three\r\n", "last" }));
		EXPECT_TRUE(sys_eof(f));
		sys_close(f);
		/* binary mode keeps every byte; a long line comes in pieces */
		f = sys_open("T.TXT", "rb", SYS_DENY_NONE, nullptr);
		EXPECT_EQ(sys_gets(buf, 4, f), 3);
		EXPECT_STREQ(buf, "one");
		EXPECT_EQ(sys_gets(buf, sizeof buf, f), 2);
		EXPECT_STREQ(buf, "\r\n");
		EXPECT_EQ(sys_tell(f), 5);
		EXPECT_EQ(sys_seek(f, -2, SYS_SEEK_END), 0);
		EXPECT_EQ(sys_read(f, buf, 10), 2);
		EXPECT_TRUE(sys_eof(f));
		sys_close(f);
		return 0;
	});
}

/* A scenario's clock as seconds since 1970-01-01 00:00 (the machine's
 * local time, no zone); the expected values are `date -u -d TEXT +%s`. */
TEST(Script, ClockTextAsSecondsSince1970)
{
	const struct {
		const char *text;
		int64_t want;	/* -1: refused */
	} cases[] = {
		{ "1980-01-01 00:00:00", 315532800 },	{ "2000-03-01 00:00:00", 951868800 },
		{ "2024-02-29 12:00:00", 1709208000 },	{ "2026-12-31 23:59:59", 1798761599 },
		{ "2100-03-01 00:00:00", 4107542400 },	{ "1979-12-31 23:59:59", -1 },
		{ "2026-13-01 00:00:00", -1 },		{ "2026-01-01 24:00:00", -1 },
		{ "2026-01-01 12:00", -1 },		{ "2026-01-01 12:00:00x", -1 },
	};
	for (const auto &c : cases) {
		int64_t got = -1;
		EXPECT_EQ(sim::parse_clock(c.text, &got), c.want >= 0) << c.text;
		if (c.want >= 0) {
			EXPECT_EQ(got, c.want) << c.text;
		}
	}
}

TEST(Script, ErrorsAndLimits)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config());
	struct {
		const char *script;
		int status;
		const char *why;
	} cases[] = {
		{ "jump 3\n", 2, "script:1: unknown step 'jump'" },
		{ "key {F13}\n", 2, "script:1: unknown key {F13}" },
		{ "\n# note\nwait x\n", 2, "script:3: wait wants a number of seconds" },
		/* found by the script fuzzer: converted before the check */
		{ "wait -1\n", 2, "script:1: wait wants a number of seconds" },
		{ "wait inf\n", 2, "script:1: wait wants a number of seconds" },
		{ "wait 1e300\n", 2, "script:1: wait wants a number of seconds" },
		{ "expect-console Nobody\n", 99, "script:1: expect-console Nobody: not seen within 60 s" },
	};
	for (auto &c : cases) {
		sim::Result r = test::run(dir, c.script, { "door.cfg", "local" });
		EXPECT_EQ(r.status, c.status) << c.script;
		EXPECT_EQ(r.error.substr(0, std::string(c.why).size()), c.why) << c.script;
	}
	/* a program that waits for ever */
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.script = "key Al\\r\n";
	sim::Result r = sim::run_entry(sc, [](int, char **) -> int {
		for (;;)
			sys_sleep(60);
	});
	EXPECT_EQ(r.status, 98);
	EXPECT_EQ(r.error, "24 virtual hours passed");
}

TEST(Script, KeysHoldWhileTheBufferIsFull)
{
	test::ScratchDir dir;
	sim::Scenario sc;
	sc.dir = dir.path();
	sc.script = "key abcdefghijklmnopqrstuvwxyz\n";
	static std::string got;
	got.clear();
	sim::Result r = sim::run_entry(sc, [](int, char **) {
		sys_sleep(5);		/* 15 keys fit; the rest wait */
		PcRegs regs;
		do {
			regs = PcRegs{};
			regs.ax = 0x0100;
			pc_int(0x16, &regs);
			if (!(regs.flags & PC_FLAG_ZERO)) {
				regs.ax = 0;
				pc_int(0x16, &regs);
				got += (char)PC_LO(regs.ax);
			}
		} while (got.size() < 26);
		return 0;
	});
	EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxyz");
	EXPECT_LT(r.elapsed_us, 7 * sim::US_PER_S);
}


TEST(SimCommand, DumpFormat)
{
	test::ScratchDir dir;
	dir.write("door.cfg", test::config());
	dir.write("s.txt", "key Zed\\r\nexpect-screen Zed\n");
	int status;
	std::string out = test::run_command(std::string(SIM_BINARY) + " --dir " + dir.path() + " --script " + dir.path() +
					      "/s.txt --screen --attrs -- door.cfg LOCAL 2>/dev/null",
				      &status);
	EXPECT_EQ(status, 0);	/* the door ends the idle call by itself */
	/* the console as UTF-8 text, then the dump */
	std::string head = "\u25A0 Local Logon\n\u25A0 Please enter your name: Zed\n--- screen ---\n";
	ASSERT_EQ(out.substr(0, head.size()), head);
	std::istringstream in(out.substr(head.size()));
	std::string text, attrs;
	for (int row = 1; row <= 25; row++) {
		ASSERT_TRUE(std::getline(in, text) && std::getline(in, attrs)) << row;
		size_t cells = 0;
		for (unsigned char c : text)
			cells += (c & 0xC0) != 0x80;	/* UTF-8 lead bytes */
		EXPECT_EQ(cells, 80u) << row;
		EXPECT_EQ(attrs.size(), 160u) << row;
		EXPECT_EQ(attrs.find_first_not_of("0123456789abcdef"), std::string::npos);
		if (row == 24) {
			EXPECT_EQ(text.substr(0, 4), " Zed");
			EXPECT_EQ(attrs.substr(0, 4), "7070");
		}
	}
	EXPECT_FALSE(std::getline(in, text));
	test::run_command(std::string(SIM_BINARY) + " --video ega -- door.cfg 2>/dev/null", &status);
	EXPECT_EQ(status, 2);
}

}  // namespace
