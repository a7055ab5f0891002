/*
 * Files another user plants in a shared bank directory, against the
 * door run as its own user: one table, each row run on the native door
 * (its console in the log, as under inetd, and on a terminal) and on
 * the sim, in a group-writable directory with and without the sticky
 * bit.
 *
 * The door user (DOOR_UID) owns HOURSTOR.DAT (0644) and a private file
 * beside the bank's directory; the other user (OTHER_UID) is of the
 * same group, so he may create files beside the bank but not write it.
 * He plants a file, then a caller logs on and moves 20 minutes from Sam
 * Sysop to Bob Baker. Each row checks the private file byte for byte,
 * the bank exact, the door's exit status, its time and peak memory,
 * the line its console or log must show, and that no control byte from
 * a planted file reached the console or the log raw.
 *
 * The rows need root: the test forks and drops to the two ids. Where it
 * is not root it says so and skips them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bank_util.h"
#include "harness.h"

namespace {

using banktest::Account;
using banktest::JournalEntry;
using banktest::rec;

const uid_t DOOR_UID = 60101, OTHER_UID = 60102;
const gid_t GROUP = 60100;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLANTED_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLANTED_ASAN 1
#endif

/* What any row may cost the door: the hostile ones included, a few
 * seconds (the door's own 3 s pause before it exits on a refused
 * bank), and a few megabytes (the sanitizers' shadow memory is more). */
const uint64_t TIME_BOUND_MS = 5000;
#ifdef PLANTED_ASAN
const long MEMORY_BOUND_KB = 256 * 1024;
#else
const long MEMORY_BOUND_KB = 64 * 1024;
#endif
/* Past these the door is stopped: a row that fails must not hang the
 * test or eat the machine. */
const uint64_t KILL_AFTER_MS = TIME_BOUND_MS + 1000;
const long KILL_ABOVE_KB = 4 * MEMORY_BOUND_KB;

const std::vector<Account> BANK = {
	{ "Sam Sysop", 120 }, { "Alice Archer", 45 }, { "Bob Baker", 250 }, { "Carol Cole", 300 }, { "Dave Dunn", 0 },
};
/* The caller's transfer made: 20 minutes from Sam Sysop to Bob Baker. */
const std::vector<Account> TRANSFERRED = {
	{ "Sam Sysop", 100 }, { "Alice Archer", 45 }, { "Bob Baker", 270 }, { "Carol Cole", 300 }, { "Dave Dunn", 0 },
};
const long BANK_TOTAL = 715;
const std::string VICTIM_BYTES = "the door user's own: not for the other user\n";

std::string
bank_bytes()
{
	std::string b;
	for (const Account &a : BANK)
		b += rec(a.name, a.balance);
	return b;
}

/* The record at index i as it stands in the bank, and with balance. */
std::string
now(int i)
{
	return rec(BANK[i].name, BANK[i].balance);
}

std::string
with(int i, int16_t balance)
{
	return rec(BANK[i].name, balance);
}

const uint32_t SAM = 0, ALICE = 83, BOB = 2 * 83, CAROL = 3 * 83, DAVE = 4 * 83;

/* ---- the table ---- */

enum class Who { OTHER, DOOR, ROOT };
enum class Make { FILE, SYMLINK, HARDLINK, FIFO, DIR, AGED };

/* One thing planted in the bank's directory, by `who`. `what`: a
 * file's bytes, or a link's target ("{victim}": the private file). */
struct Plant {
	Who who;
	Make make;
	std::string name;
	std::string what;
	mode_t mode;
};

enum class Outcome {
	TRANSFERRED,	/* the bank used as it stands, the transfer made: status 0 */
	REFUSED,	/* the caller told of the bank's failure, nothing written: status 1 */
};

struct Row {
	const char *id;
	std::vector<Plant> plants;
	Outcome outcome;
	/* The console's line ("" none), "{dir}" the bank's directory as the door
	 * names it, "{owner}" the planted file's owner. `or_line` is the
	 * other reason that is as true (a forged journal that is also the
	 * other user's): either may be given. */
	std::string line;
	std::string or_line = "";
	Who owner = Who::OTHER;
	bool bank = true;	/* HOURSTOR.DAT made before the planting */
	const char *bank_at = "HOURSTOR.DAT";	/* the file holding the bank after the run; null: none */
	std::vector<std::string> kept = {};	/* planted files that must hold their bytes */
};

const std::string SET_ASIDE = "; set aside as {dir}HOURSTOR.BAD";
const std::string FOREIGN = "not applied: its owner cannot write HOURSTOR.DAT";
const std::string LINKED = "a link or a file with other names, not followed";

std::string
forged(const std::vector<JournalEntry> &e)
{
	return banktest::journal(e);
}

/* A journal's names as a caller's drop file may bring them: a window
 * title, a clipboard write (OSC 52), a clear screen, and a line end
 * before a forged log record. */
const std::string ESC_NAME1 = "Eve\x1b]52;c;aGk=\x07";
const std::string ESC_NAME2 = "\x1b[2J\nsshd[1]: Accepted password for root";
/* OWNER's text, within the few dozen bytes the door reads of it. */
const std::string ESC_OWNER = "\x1b]0;pwn\x07\x1b[2J\nsshd[1]: root";

const std::vector<Row> &
rows()
{
	static const std::vector<Row> table = {
		/* the harness itself: nothing planted, nothing said */
		{ "NothingPlanted", {}, Outcome::TRANSFERRED, "" },
		{ "JournalLinkToAPrivateFile",
		  { { Who::OTHER, Make::SYMLINK, "HOURSTOR.JNL", "{victim}", 0 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): " + LINKED + SET_ASIDE },
		{ "JournalLinkToTheBank",
		  { { Who::OTHER, Make::SYMLINK, "HOURSTOR.JNL", "HOURSTOR.DAT", 0 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): " + LINKED + SET_ASIDE },
		/* the other user could not make it (fs.protected_hardlinks), but
		 * the file he finds may have been linked before: root makes it,
		 * and it is the door user's file */
		{ "JournalHardLinkToAPrivateFile",
		  { { Who::ROOT, Make::HARDLINK, "HOURSTOR.JNL", "{victim}", 0 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): " + LINKED + SET_ASIDE, "", Who::DOOR },
		/* Dave Dunn given 32767 minutes from nowhere, in a journal the
		 * door could write (the group's, as nodes of one BBS share it) */
		{ "ForgedJournalSumChanged",
		  { { Who::OTHER, Make::FILE, "HOURSTOR.JNL",
		      forged({ { SAM, now(0), now(0) }, { DAVE, now(4), with(4, 32767) } }), 0664 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): not applied: the balances' sum changes" + SET_ASIDE,
		  "{dir}HOURSTOR.JNL (owner {owner}): " + FOREIGN + SET_ASIDE },
		/* Bob Baker's account renamed, its minutes kept */
		{ "ForgedJournalNameChanged",
		  { { Who::OTHER, Make::FILE, "HOURSTOR.JNL",
		      forged({ { DAVE, now(4), now(4) }, { BOB, now(2), rec("Eve Evil", 250) } }), 0664 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): not applied: a name changes" + SET_ASIDE,
		  "{dir}HOURSTOR.JNL (owner {owner}): " + FOREIGN + SET_ASIDE },
		/* Dave Dunn at 40000 (8000h and past: -25536 as the bank reads
		 * it), Carol Cole at 25836: the sum, 300, kept only as 16 bits
		 * wrap */
		{ "ForgedJournalPast32767",
		  { { Who::OTHER, Make::FILE, "HOURSTOR.JNL",
		      forged({ { CAROL, now(3), with(3, 25836) }, { DAVE, now(4), with(4, (int16_t)(40000 - 65536)) } }),
		      0664 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): not applied: a balance goes below 0" + SET_ASIDE,
		  "{dir}HOURSTOR.JNL (owner {owner}): " + FOREIGN + SET_ASIDE },
		/* a transfer's very shape, between two accounts not the
		 * caller's: only its owner gives it away; and the door cannot
		 * write it, so it cannot mark it done either */
		{ "ForgedJournalOfAThirdAccount",
		  { { Who::OTHER, Make::FILE, "HOURSTOR.JNL",
		      forged({ { ALICE, now(1), with(1, 0) }, { CAROL, now(3), with(3, 345) } }), 0644 } },
		  Outcome::TRANSFERRED, "{dir}HOURSTOR.JNL (owner {owner}): " + FOREIGN + SET_ASIDE },
		/* a directory without HOURSTOR.DAT yet, or one whose file the
		 * other user removed (he may, without the sticky bit): his
		 * link in its place, to a file the door user could write */
		{ "BankLinkToATextFile",
		  { { Who::OTHER, Make::FILE, "notes.txt", "Eve's notes: nothing here\n", 0664 },
		    { Who::OTHER, Make::SYMLINK, "HOURSTOR.DAT", "notes.txt", 0 } },
		  Outcome::REFUSED, "{dir}HOURSTOR.DAT (owner {owner}): a link, not followed; the bank is not used", "",
		  Who::OTHER, false, nullptr, { "notes.txt" } },
		/* the same link made by the door user (the sysop's, on purpose):
		 * followed, as the kernel's rule for shared directories would */
		{ "BankLinkOfTheDoorUser",
		  { { Who::DOOR, Make::FILE, "bank.dat", bank_bytes(), 0644 },
		    { Who::DOOR, Make::SYMLINK, "HOURSTOR.DAT", "bank.dat", 0 } },
		  Outcome::TRANSFERRED, "", "", Who::DOOR, false, "bank.dat" },
		{ "LockOwnerLinkToDevZero",
		  { { Who::OTHER, Make::DIR, "HOURSTOR.LCK", "", 0775 },
		    { Who::OTHER, Make::SYMLINK, "HOURSTOR.LCK/OWNER", "/dev/zero", 0 } },
		  Outcome::TRANSFERRED, "HOURSTOR.LCK/OWNER (owner {owner}): a link, not a lock; broken" },
		{ "LockOwnerFifo",
		  { { Who::OTHER, Make::DIR, "HOURSTOR.LCK", "", 0775 },
		    { Who::OTHER, Make::FIFO, "HOURSTOR.LCK/OWNER", "", 0664 } },
		  Outcome::TRANSFERRED, "HOURSTOR.LCK/OWNER (owner {owner}): a FIFO, not a lock; broken" },
		/* no DOS node can take the bank, a native one goes on */
		{ "LockAPlainFile",
		  { { Who::OTHER, Make::FILE, "HOURSTOR.LCK", "", 0664 } },
		  Outcome::TRANSFERRED,
		  "HOURSTOR.LCK (owner {owner}): not a directory; remove it: until then no DOS node can use the bank", "",
		  Who::OTHER, true, "HOURSTOR.DAT", { "HOURSTOR.LCK" } },
		/* a DOS node's lock, two minutes old: broken, and its text said */
		{ "LockOwnerWithEscapes",
		  { { Who::OTHER, Make::DIR, "HOURSTOR.LCK", "", 0775 },
		    { Who::OTHER, Make::FILE, "HOURSTOR.LCK/OWNER", ESC_OWNER, 0664 },
		    { Who::OTHER, Make::AGED, "HOURSTOR.LCK/OWNER", "", 0 },
		    { Who::OTHER, Make::AGED, "HOURSTOR.LCK", "", 0 } },
		  Outcome::TRANSFERRED, "HOURSTOR.LCK: lock older than 60 s broken: \\x1B]0;pwn\\x07\\x1B[2J\\x0Asshd[1]: root" },
		/* the door's own journal, the names a caller's: its records
		 * changed since, so both are named, and the entry left */
		{ "JournalNamesWithEscapes",
		  { { Who::DOOR, Make::FILE, "HOURSTOR.JNL",
		      forged({ { CAROL, rec(ESC_NAME1, 10), rec(ESC_NAME1, 0) }, { DAVE, rec(ESC_NAME2, 0), rec(ESC_NAME2, 10) } }),
		      0644 } },
		  Outcome::TRANSFERRED,
		  "HOURSTOR.JNL: Eve\\x1B]52;c;aGk=\\x07 and \\x1B[2J\\x0Asshd[1]: Accepted password for root changed since; "
		  "left as found", "", Who::DOOR },
	};
	return table;
}

/* ---- the machines ---- */

enum class Machine {
	NATIVE_LOG,	/* the caller's socket on standard I/O (inetd): the console in the log */
	NATIVE_PTY,	/* the caller's socket handed over, the console a terminal */
	SIM,		/* minutecourier-sim: the caller played by its script */
};

struct MachineRow {
	Machine machine;
	const char *id;
};

const MachineRow machines[] = {
	{ Machine::NATIVE_LOG, "NativeLog" },
	{ Machine::NATIVE_PTY, "NativePty" },
	{ Machine::SIM, "Sim" },
};

/* The caller: what the door must have sent, then what he types, and
 * whether he hangs up then (once his transfer is made: the door then
 * has nobody to pause for). */
struct Step {
	std::string expect, send;
	bool hang_up;
};

std::vector<Step>
dialogue(Outcome o)
{
	if (o == Outcome::REFUSED)
		return { { "\x1b[6n", "\x1b[1;1R", false }, { "File Access Error: HOURSTOR.DAT", "", true } };
	return { { "\x1b[6n", "\x1b[1;1R", false },
		 { "Name: ", "bob baker\r", false },
		 { "Minutes: (0 to ", "20\r", false },
		 { "Transfer Successful!", "", true } };
}

/* TEXT for a sim script step: every byte outside printable ASCII, and
 * the blank, as \xNN; a backslash doubled. */
std::string
script_text(const std::string &s)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : s) {
		if (c == '\\')
			out += "\\\\";
		else if (c > ' ' && c < 0x7F)
			out += (char)c;
		else
			out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
	}
	return out;
}

using test::file_text;

using test::ms_now;


uid_t
uid_of(Who w)
{
	return w == Who::OTHER ? OTHER_UID : w == Who::DOOR ? DOOR_UID : 0;
}

/* In a child: become `uid` of GROUP, or end. */
void
become(uid_t uid)
{
	gid_t g = GROUP;
	if (uid == 0)
		return;
	if (setgroups(1, &g) != 0 || setgid(GROUP) != 0 || setuid(uid) != 0)
		_exit(126);
}

/* Whether the door user reaches `path` (`how`: access's mode). */
bool
door_user_may(const std::string &path, int how)
{
	pid_t pid = fork();
	if (pid == 0) {
		become(DOOR_UID);
		_exit(access(path.c_str(), how) == 0 ? 0 : 1);
	}
	int st;
	return waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

/* The program `built` as the door user can run it: where it was built,
 * or a copy where that is out of his reach (a build tree private to
 * root). */
std::string
runnable(const char *built)
{
	static test::ScratchDir copies;
	std::string name = std::string(built).substr(std::string(built).rfind('/') + 1);
	std::string copy = copies.path() + "/" + name;
	if (door_user_may(built, X_OK))
		return built;
	if (access(copy.c_str(), X_OK) != 0) {
		chmod(copies.path().c_str(), 0755);
		std::ifstream in(built, std::ios::binary);
		std::ofstream out(copy, std::ios::binary);
		out << in.rdbuf();
		out.close();
		chmod(copy.c_str(), 0755);
	}
	return copy;
}

/* A file with its bytes, owner and mode as given, whatever the umask. */
void
put(const std::string &path, const std::string &bytes, uid_t uid, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
	ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
	ASSERT_EQ(fchown(fd, uid, GROUP), 0);
	ASSERT_EQ(fchmod(fd, mode), 0);
	close(fd);
}

void
directory(const std::string &path, uid_t uid, mode_t mode)
{
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
	ASSERT_EQ(chown(path.c_str(), uid, GROUP), 0);
	ASSERT_EQ(chmod(path.c_str(), mode), 0);	/* after chown, which may clear the set-group-ID bit */
}

/* One plant, made as its user: 0 when it was made, else errno. */
int
plant(const Plant &p, const std::string &bank, const std::string &victim)
{
	pid_t pid = fork();
	if (pid == 0) {
		become(uid_of(p.who));
		std::string path = bank + "/" + p.name;
		std::string target = p.what == "{victim}" ? victim : p.what;
		int ok = -1;
		switch (p.make) {
		case Make::FILE: {
			int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
			if (fd >= 0 && write(fd, p.what.data(), p.what.size()) == (ssize_t)p.what.size())
				ok = fchmod(fd, p.mode);
			break;
		}
		case Make::SYMLINK:
			ok = symlink(target.c_str(), path.c_str());
			break;
		case Make::HARDLINK:
			ok = link(target.c_str(), path.c_str());
			break;
		case Make::FIFO:
			ok = mkfifo(path.c_str(), 0600) == 0 ? chmod(path.c_str(), p.mode) : -1;
			break;
		case Make::DIR:
			ok = mkdir(path.c_str(), 0700) == 0 ? chmod(path.c_str(), p.mode) : -1;
			break;
		case Make::AGED: {
			/* written two minutes ago */
			struct timespec t[2];
			clock_gettime(CLOCK_REALTIME, &t[0]);
			t[0].tv_sec -= 120;
			t[1] = t[0];
			ok = utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
			break;
		}
		}
		_exit(ok == 0 ? 0 : errno ? errno : 1);
	}
	int st;
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

/* One run of the door: its exit status, wall time, peak memory, and
 * what its console or log received. */
struct Run {
	int status = -1;
	uint64_t ms = 0;
	/* ru_maxrss, which counts the copy of the test the child was
	 * before its exec too: never below the door's own peak */
	long max_rss_kb = 0;
	long seen_rss_kb = 0;	/* the door's peak as seen in /proc while it ran */
	bool stopped = false;	/* past its time or memory: killed */
	std::string sink;	/* the raw bytes the console or the log received */
	std::string caller;	/* what the caller received */
	size_t steps_done = 0;
};

/* Reads whatever comes on a descriptor. */
struct Reader {
	int fd = -1;
	std::string got;
	void drain()
	{
		char buf[65536];
		for (;;) {
			struct pollfd p = { fd, POLLIN, 0 };
			if (fd < 0 || poll(&p, 1, 0) <= 0)
				return;
			ssize_t n = read(fd, buf, sizeof buf);
			if (n <= 0) {
				close(fd);
				fd = -1;
				return;
			}
			got.append(buf, (size_t)n);
		}
	}
};

/* A process's memory from /proc: `key` "VmRSS:" now, "VmHWM:" its peak. */
long
memory_kb(pid_t pid, const char *key)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string k;
	long kb = 0;
	while (in >> k) {
		if (k == key) {
			in >> kb;
			return kb;
		}
		std::getline(in, k);
	}
	return 0;
}

/* The door started by `start` (it returns the child's pid), with the
 * caller on `caller` (-1 for the sim, whose script plays him) and the
 * console on `console` (-1: none to read while it runs). */
Run
run_door(const std::function<pid_t()> &start, int caller, int console, const std::vector<Step> &steps)
{
	Run r;
	Reader line, con;
	line.fd = caller;
	con.fd = console;
	/* The door's peak as /proc shows it while it runs, read once its
	 * exec has closed `exec_seen` (before, the child is a copy of this
	 * process). */
	int exec_seen[2];
	if (pipe2(exec_seen, O_CLOEXEC) != 0)
		return r;
	uint64_t t0 = ms_now();
	pid_t pid = start();
	close(exec_seen[1]);
	if (pid < 0) {
		close(exec_seen[0]);
		return r;
	}
	char c;
	while (read(exec_seen[0], &c, 1) < 0 && errno == EINTR) {
	}
	close(exec_seen[0]);
	size_t mark = 0;
	bool term_sent = false;
	struct rusage ru = {};
	for (;;) {
		int st;
		pid_t got = wait4(pid, &st, WNOHANG, &ru);
		if (got == pid) {
			r.status = st;
			break;
		}
		uint64_t t = ms_now() - t0;
		long peak = memory_kb(pid, "VmHWM:");
		if (peak > r.seen_rss_kb)
			r.seen_rss_kb = peak;
		if (peak > KILL_ABOVE_KB || t > KILL_AFTER_MS + 1000) {
			kill(pid, SIGKILL);
			r.stopped = true;
		} else if (t > KILL_AFTER_MS && !term_sent) {
			kill(pid, SIGTERM);
			term_sent = r.stopped = true;
		}
		std::vector<struct pollfd> p;
		for (int fd : { line.fd, con.fd })
			if (fd >= 0)
				p.push_back({ fd, POLLIN, 0 });
		poll(p.data(), p.size(), 5);
		line.drain();
		con.drain();
		/* the caller's next step, once the door has sent what it waits for */
		while (caller >= 0 && r.steps_done < steps.size()) {
			size_t at = line.got.find(steps[r.steps_done].expect, mark);
			if (at == std::string::npos)
				break;
			mark = at + steps[r.steps_done].expect.size();
			const std::string &s = steps[r.steps_done].send;
			if (!s.empty() && write(caller, s.data(), s.size()) != (ssize_t)s.size())
				break;
			if (steps[r.steps_done++].hang_up) {
				line.drain();
				close(caller);
				line.fd = caller = -1;
			}
		}
	}
	r.ms = ms_now() - t0;
	r.max_rss_kb = ru.ru_maxrss;
	line.drain();
	con.drain();
	if (line.fd >= 0)
		close(line.fd);
	if (con.fd >= 0)
		close(con.fd);
	r.caller = line.got;
	r.sink = con.got;
	return r;
}

/* Every control byte in `bytes` but those in `allowed`: a DEL, a C0
 * byte or a C1 character (UTF-8 C2 80 to C2 9F), each said once. */
std::string
raw_controls(const std::string &bytes, const char *allowed)
{
	std::string found;
	for (size_t i = 0; i < bytes.size(); i++) {
		unsigned char c = (unsigned char)bytes[i];
		bool c1 = c == 0xC2 && i + 1 < bytes.size() && (unsigned char)bytes[i + 1] >= 0x80 &&
			  (unsigned char)bytes[i + 1] <= 0x9F;
		if (((c < 0x20 || c == 0x7F) && !std::strchr(allowed, (char)c)) || c1) {
			char buf[16];
			std::snprintf(buf, sizeof buf, c1 ? "C2 %02X " : "%02X ", c1 ? (unsigned char)bytes[i + 1] : c);
			if (found.find(buf) == std::string::npos)
				found += buf;
		}
	}
	return found;
}

/* The lines of the console (or the log's records' texts). */
std::vector<std::string>
lines_of(const std::string &sink, bool log)
{
	std::vector<std::string> out;
	std::istringstream in(sink);
	std::string l;
	while (std::getline(in, l)) {
		if (log) {
			size_t sp = l.find(' ');
			l = sp == std::string::npos ? "" : l.substr(sp + 1);	/* "PRIORITY TEXT" */
		}
		out.push_back(l);
	}
	return out;
}

std::string
replaced(std::string s, const std::string &from, const std::string &to)
{
	for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
		s.replace(at, from.size(), to);
	return s;
}

/* ---- a row on a machine ---- */

void
PrintTo(const Row &r, std::ostream *os)
{
	*os << r.id;
}

void
PrintTo(const MachineRow &m, std::ostream *os)
{
	*os << m.id;
}

class Planted : public ::testing::TestWithParam<std::tuple<Row, MachineRow>> {};

/* One run: the scratch tree set up in `root`, the row planted, the
 * door run as the door user. */
void
run_row(const Row &row, Machine machine, mode_t dir_mode)
{
	test::ScratchDir scratch;
	const std::string root = scratch.path();
	const std::string bank = root + "/BANK", home = root + "/HOME", node = root + "/NODE";
	const std::string victim = home + "/private", log = root + "/log";
	ASSERT_EQ(chmod(root.c_str(), 0755), 0);
	ASSERT_TRUE(door_user_may(root, X_OK)) << root << " is out of uid " << DOOR_UID << "'s reach (TMPDIR)";
	directory(bank, DOOR_UID, dir_mode);
	directory(home, DOOR_UID, 0700);
	directory(node, 0, 0755);
	put(victim, VICTIM_BYTES, DOOR_UID, 0600);
	const std::string bank_file = bank_bytes();
	if (row.bank)
		put(bank + "/HOURSTOR.DAT", bank_file, DOOR_UID, 0644);
	put(bank + "/HOURSTOR.CFG", file_text(std::string(SOURCE_DIR) + "/samples/HOURSTOR.CFG"), DOOR_UID, 0644);
	put(node + "/DOOR.SYS", test::doorsys20("COM1:", "38400", "Sam Sysop"), 0, 0644);
	put(log, "", DOOR_UID, 0600);
	const bool sim = machine == Machine::SIM;
	const std::string dir = sim ? "C:\\BANK\\" : bank + "/";
	put(root + "/DOOR.CFG",
	    sim ? test::config("GAP", "C:\\NODE", "0", "C:\\BANK\\") : test::config("GAP", node, "0", bank + "/"), 0,
	    0644);

	/* the plants, in order, each as its user */
	std::vector<std::pair<std::string, std::string>> kept;
	for (const Plant &p : row.plants) {
		int e = plant(p, bank, victim);
		ASSERT_EQ(e, 0) << "planting " << p.name << ": " << strerror(e);
	}
	for (const std::string &k : row.kept)
		kept.push_back({ k, file_text(bank + "/" + k) });
	struct stat vst;
	ASSERT_EQ(stat(victim.c_str(), &vst), 0);

	const std::vector<Step> steps = dialogue(row.outcome);
	const std::string program = runnable(sim ? SIM_BINARY : LOGGED_BINARY);
	Run r;
	if (sim) {
		std::string script;
		for (const Step &s : steps) {
			script += "expect-line " + script_text(s.expect) + "\n";
			if (!s.send.empty())
				script += "send " + script_text(s.send) + "\n";
			if (s.hang_up)
				script += "carrier off\n";
		}
		put(root + "/script.txt", script, 0, 0644);
		int out[2];
		ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
		r = run_door(
			[&] {
				pid_t pid = fork();
				if (pid == 0) {
					dup2(out[1], 1);
					dup2(out[1], 2);
					become(DOOR_UID);
					if (chdir(root.c_str()) == 0)
						execl(program.c_str(), program.c_str(), "--dir", root.c_str(), "--script",
						      (root + "/script.txt").c_str(), "--", "DOOR.CFG", (char *)nullptr);
					_exit(127);
				}
				close(out[1]);
				return pid;
			},
			-1, out[0], steps);
		r.steps_done = steps.size();	/* the script's own checks: exit status 99 when one fails */
	} else {
		int sv[2], master = -1, slave = -1;
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		if (machine == Machine::NATIVE_PTY) {
			ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
			fcntl(master, F_SETFD, FD_CLOEXEC);
			fcntl(slave, F_SETFD, FD_CLOEXEC);
			struct termios t;
			tcgetattr(slave, &t);
			cfmakeraw(&t);	/* the bytes as the door wrote them */
			tcsetattr(slave, TCSANOW, &t);
		}
		r = run_door(
			[&] {
				pid_t pid = fork();
				if (pid == 0) {
					setsid();
					setenv("MC_TEST_LOG", log.c_str(), 1);
					if (machine == Machine::NATIVE_LOG) {
						for (int fd : { 0, 1, 2 })
							dup2(sv[1], fd);
					} else {
						int null = open("/dev/null", O_RDONLY);
						dup2(null, 0);
						dup2(slave, 1);
						dup2(slave, 2);
						dup2(sv[1], 5);
						fcntl(5, F_SETFD, 0);	/* dup2 leaves close-on-exec on when it was 5 already */
					}
					become(DOOR_UID);
					if (chdir(root.c_str()) == 0) {
						if (machine == Machine::NATIVE_LOG)
							execl(program.c_str(), program.c_str(), "DOOR.CFG", (char *)nullptr);
						else
							execl(program.c_str(), program.c_str(), "--com1", "fd:5", "DOOR.CFG",
							      (char *)nullptr);
					}
					_exit(127);
				}
				close(sv[1]);
				if (slave >= 0)
					close(slave);
				return pid;
			},
			sv[0], master, steps);
		if (machine == Machine::NATIVE_LOG)
			r.sink = file_text(log);
	}

	const char *where = machine == Machine::NATIVE_LOG ? "the log" : "the console";
	std::printf("[ %-30s ] %-10s %04o: %5.2f s, peak %6.1f MB (seen running: %.1f MB)\n", row.id,
		    machines[(int)machine].id, dir_mode, r.ms / 1000.0, r.max_rss_kb / 1024.0, r.seen_rss_kb / 1024.0);
	/* what the door did */
	int want = row.outcome == Outcome::TRANSFERRED ? 0 : 1;
	EXPECT_FALSE(r.stopped) << "stopped after " << r.ms << " ms, " << r.max_rss_kb << " KB";
	EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == want)
		<< "status " << r.status << ", caller's steps done " << r.steps_done << "/" << steps.size() << "\n"
		<< where << ":\n"
		<< r.sink;
	EXPECT_EQ(r.steps_done, steps.size()) << r.caller;
	EXPECT_LT(r.ms, TIME_BOUND_MS);
	EXPECT_LT(r.max_rss_kb, MEMORY_BOUND_KB);
	EXPECT_LT(r.seen_rss_kb, MEMORY_BOUND_KB);

	/* the door user's own file, as it was */
	EXPECT_EQ(file_text(victim), VICTIM_BYTES);
	struct stat vst2;
	ASSERT_EQ(stat(victim.c_str(), &vst2), 0);
	EXPECT_EQ(vst2.st_mode, vst.st_mode);
	EXPECT_EQ(vst2.st_uid, DOOR_UID);
	/* the bank exact, and a planted HOURSTOR.DAT neither replaced nor removed */
	struct stat dst;
	ASSERT_EQ(lstat((bank + "/HOURSTOR.DAT").c_str(), &dst), 0);
	if (!row.bank) {
		EXPECT_TRUE(S_ISLNK(dst.st_mode)) << "the planted HOURSTOR.DAT replaced";
	}
	if (row.bank_at) {
		ASSERT_EQ(lstat((bank + "/" + row.bank_at).c_str(), &dst), 0);
		EXPECT_TRUE(S_ISREG(dst.st_mode));
		std::string b = file_text(bank + "/" + row.bank_at);
		EXPECT_EQ(banktest::accounts(b), row.outcome == Outcome::TRANSFERRED ? TRANSFERRED : BANK);
		EXPECT_EQ(banktest::total(b), BANK_TOTAL);
		EXPECT_EQ(b.size(), bank_file.size());
	}
	for (const auto &k : kept)
		EXPECT_EQ(file_text(bank + "/" + k.first), k.second) << k.first;

	/* the line, where the sysop reads it */
	const std::string owner = test::user_name(uid_of(row.owner));
	std::vector<std::string> wanted = { row.line };
	if (!row.or_line.empty())
		wanted.push_back(row.or_line);
	bool found = row.line.empty();
	for (std::string w : wanted) {
		w = replaced(replaced(w, "{dir}", dir), "{owner}", owner);
		for (const std::string &l : lines_of(r.sink, machine == Machine::NATIVE_LOG))
			found = found || l == w;
	}
	EXPECT_TRUE(found) << "no line " << replaced(replaced(row.line, "{dir}", dir), "{owner}", owner) << " in "
			   << where << ":\n"
			   << r.sink;
	/* and nothing raw there: the door's own line ends (and on the
	 * console its bells) are its only controls */
	const char *allowed = machine == Machine::NATIVE_LOG ? "\n" : machine == Machine::NATIVE_PTY ? "\n\a" : "\n\r";
	EXPECT_EQ(raw_controls(r.sink, allowed), "") << where << ":\n" << r.sink;
	for (const std::string &l : lines_of(r.sink, machine == Machine::NATIVE_LOG))
		EXPECT_NE(l.rfind("sshd[1]", 0), 0u) << "a forged line in " << where << ": " << l;
}

TEST_P(Planted, Holds)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: the planted-file rows run the door as two users, which takes root to set up";
	const Row &row = std::get<0>(GetParam());
	const MachineRow &m = std::get<1>(GetParam());
	/* group-writable, as BBS programs of one group share it; and with
	 * the sticky bit, where only a file's owner removes it */
	for (mode_t mode : { 02775, 03775 }) {
		SCOPED_TRACE(std::string(row.id) + " on " + m.id + (mode & 01000 ? ", sticky" : ""));
		run_row(row, m.machine, mode);
	}
}

INSTANTIATE_TEST_SUITE_P(Files, Planted, ::testing::Combine(::testing::ValuesIn(rows()), ::testing::ValuesIn(machines)),
			 [](const ::testing::TestParamInfo<std::tuple<Row, MachineRow>> &i) {
				 return std::string(std::get<0>(i.param).id) + "_" + std::get<1>(i.param).id;
			 });

}  // namespace
