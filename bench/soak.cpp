/*
 * soak: many nodes on one HOURSTOR.DAT for a long time.
 *
 *   soak [--doors N] [--transfers N] [--accounts N] [--kill-every N]
 *        [--naive-writer] [DIR]
 *
 * N door processes (8) each run the whole door on the sim N times
 * (1000), a local logon moving a random amount between two random
 * accounts (20), while a writer that behaves as Hourstore does takes
 * the file under the same lock, adds minutes to a random record and
 * lets go. Every Nth run (100) of each door process dies at a random
 * point of its writes (SIGKILL, no exit handler) and the process goes
 * on with its next run. At the end: the sum is the start plus the
 * writer's additions exactly, no name appears twice, and no run waited
 * past the busy bound (those end with the bank's error). DIR (default:
 * a new temp dir) is where the files live: a sysop's share, to try its
 * locks and its durability.
 *
 * The writer finishes a journal it finds, as bankfile does; with
 * --naive-writer it does not (as an Hourstore that knows nothing of
 * it), and the records it changed under a pending journal are counted.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/scenario.h"
#include "../sim/systable.h"
#include "../tests/bank_util.h"
#include "../tools/bankjournal.h"

namespace {

struct Options {
	int doors = 8, transfers = 1000, accounts = 20, kill_every = 100;
	bool naive_writer = false;
	std::string dir;
};

/* Shared between the processes (an anonymous shared mapping). */
struct Shared {
	std::atomic<long> transferred, cancelled, failed, killed, journals_left, changed_since;
	std::atomic<long> longest_wait_us;	/* a door's, for HOURSTOR.DAT */
	std::atomic<long> writer_longest_wait_us, writer_added, writer_changes;
	std::atomic<int> stop;
};

Shared *shared;

constexpr int kStart = 500;

std::string
name_of(int i)
{
	return "Node Soak " + std::to_string(i);
}

long
now_us()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

void
note_max(std::atomic<long> &m, long v)
{
	long cur = m.load();
	while (v > cur && !m.compare_exchange_weak(cur, v)) {
	}
}

std::string
read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void
write_file(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), (std::streamsize)bytes.size());
}

/* ---- the door processes ---- */

/* How long each open of HOURSTOR.DAT waited for the lock. */
long g_wait_from;

int
timed_open(const char *path, const char *mode, int share, int *err)
{
	int e = 0;
	int f = sim::sys_table_default.open(path, mode, share, &e);
	if (err)
		*err = e;
	if (share != SYS_DENY_RW)
		return f;
	if (f < 0 && e == SYS_EBUSY) {
		if (!g_wait_from)
			g_wait_from = now_us();
	} else {
		if (g_wait_from)
			note_max(shared->longest_wait_us, now_us() - g_wait_from);
		g_wait_from = 0;
	}
	return f;
}

sim::Scenario
transfer_scenario(const Options &o, std::mt19937 &rng)
{
	int from = (int)(rng() % (unsigned)o.accounts);
	int to = (int)(rng() % (unsigned)(o.accounts - 1));
	if (to >= from)
		to++;
	int amount = 1 + (int)(rng() % 50);
	sim::Scenario sc;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = o.dir;
	sc.args = { "DOOR.CFG", "LOCAL" };
	sc.script = "key " + name_of(from) + "\\r\nexpect-screen Name:\nkey " + name_of(to) +
		    "\\r\nexpect-screen Minutes:\nkey " + std::to_string(amount) +
		    "\\r\nexpect-screen Press [SPACE]\nscreen\nkey  \n";
	sc.setup = [] { sim::sys_table.open = timed_open; };
	return sc;
}

void
count(const sim::Result &r)
{
	if (r.status != 0 || !r.error.empty())
		shared->failed++;
	else if (r.out.find("Transfer Successful!") != std::string::npos)
		shared->transferred++;
	else
		shared->cancelled++;
	for (size_t at = 0; (at = r.console.find("HOURSTOR.JNL:", at)) != std::string::npos; at++)
		shared->changed_since++;
}

int
door_process(const Options &o, int id)
{
	std::mt19937 rng(1000u + (unsigned)id);
	for (int t = 0; t < o.transfers; t++) {
		sim::Scenario sc = transfer_scenario(o, rng);
		if (o.kill_every > 0 && t % o.kill_every == o.kill_every / 2) {
			/* this run dies somewhere in its writes: journal, syncs,
			 * both records, the mark of done */
			long point = 1 + (long)(rng() % 15);
			std::fflush(nullptr);
			pid_t p = ::fork();
			if (p == 0) {
				sim::set_kill_point(point);
				sim::Result r = sim::run(sc);
				count(r);
				::_exit(0);
			}
			int st = 0;
			::waitpid(p, &st, 0);
			if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
				shared->killed++;
				if (bankjournal::pending(o.dir + "/HOURSTOR.JNL"))
					shared->journals_left++;
			}
			continue;
		}
		count(sim::run(sc));
	}
	return 0;
}

/* ---- Hourstore's part ---- */

int
writer_process(const Options &o)
{
	std::mt19937 rng(4242);
	std::string path = o.dir + "/HOURSTOR.DAT";
	while (!shared->stop.load()) {
		int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0)
			return 1;
		struct flock lk = {};
		lk.l_type = F_WRLCK;
		lk.l_whence = SEEK_SET;
		long from = now_us();
		while (::fcntl(fd, F_OFD_SETLK, &lk) < 0) {
			struct timespec ts = { 0, 500 * 1000 };
			nanosleep(&ts, nullptr);
		}
		note_max(shared->writer_longest_wait_us, now_us() - from);
		if (!o.naive_writer) {
			bankjournal::Outcome r = bankjournal::recover(fd, path);
			if (!r.ok)
				return 1;
			shared->changed_since += (long)r.left.size();
		}
		struct stat sb;
		if (::fstat(fd, &sb) != 0 || sb.st_size < 83)
			return 1;
		off_t pick = (off_t)(rng() % (unsigned)(sb.st_size / 83));
		uint8_t bal[2];
		if (::pread(fd, bal, 2, pick * 83 + 81) != 2)
			return 1;
		int add = 1 + (int)(rng() % 5);
		int16_t v = (int16_t)((bal[0] | bal[1] << 8) + add);
		bal[0] = (uint8_t)v;
		bal[1] = (uint8_t)((uint16_t)v >> 8);
		if (::pwrite(fd, bal, 2, pick * 83 + 81) != 2)
			return 1;
		shared->writer_added += add;
		shared->writer_changes++;
		::close(fd);
		struct timespec ts = { 0, (long)(1 + rng() % 4) * 1000000L };
		nanosleep(&ts, nullptr);
	}
	return 0;
}

int
usage()
{
	std::fprintf(stderr, "usage: soak [--doors N] [--transfers N] [--accounts N] [--kill-every N] "
			     "[--naive-writer] [DIR]\n");
	return 2;
}

}  // namespace

int
main(int argc, char **argv)
{
	Options o;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		int *number = a == "--doors" ? &o.doors
			    : a == "--transfers" ? &o.transfers
			    : a == "--accounts" ? &o.accounts
			    : a == "--kill-every" ? &o.kill_every
			    : nullptr;
		if (number) {
			if (i + 1 >= argc)
				return usage();
			*number = std::atoi(argv[++i]);
		} else if (a == "--naive-writer") {
			o.naive_writer = true;
		} else if (a.compare(0, 2, "--") == 0 || !o.dir.empty()) {
			return usage();
		} else {
			o.dir = a;
		}
	}
	if (o.doors < 1 || o.transfers < 1 || o.accounts < 2 || o.accounts > 1000)
		return usage();
	bool made_dir = o.dir.empty();
	if (made_dir) {
		char tmpl[] = "/tmp/mc-soak-XXXXXX";
		if (!::mkdtemp(tmpl))
			return 1;
		o.dir = tmpl;
	}
	char real[4096];
	if (!::realpath(o.dir.c_str(), real)) {
		std::fprintf(stderr, "soak: %s: %s\n", o.dir.c_str(), std::strerror(errno));
		return 2;
	}
	o.dir = real;
	shared = (Shared *)::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (shared == MAP_FAILED)
		return 1;
	new (shared) Shared();

	write_file(o.dir + "/DOOR.CFG", "GAP\r\nC:\\BBS\r\nSoak BBS\r\nSysop\r\n0\r\n\r\n\r\n");
	write_file(o.dir + "/HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n");
	std::string bank;
	for (int i = 0; i < o.accounts; i++)
		bank += banktest::rec(name_of(i), kStart);
	write_file(o.dir + "/HOURSTOR.DAT", bank);
	::unlink((o.dir + "/HOURSTOR.JNL").c_str());
	long start_sum = (long)o.accounts * kStart;

	std::fflush(nullptr);
	long t0 = now_us();
	pid_t writer = ::fork();
	if (writer == 0)
		::_exit(writer_process(o));
	std::vector<pid_t> doors;
	for (int id = 0; id < o.doors; id++) {
		pid_t p = ::fork();
		if (p == 0)
			::_exit(door_process(o, id));
		doors.push_back(p);
	}
	int bad = 0;
	for (pid_t p : doors) {
		int st = 0;
		::waitpid(p, &st, 0);
		bad += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}
	double secs = (double)(now_us() - t0) / 1e6;
	shared->stop = 1;
	int st = 0;
	::waitpid(writer, &st, 0);
	bad += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);

	/* a journal the last death left: finish it as the next opener would */
	{
		std::string path = o.dir + "/HOURSTOR.DAT";
		int fd = ::open(path.c_str(), O_RDWR);
		struct flock lk = {};
		lk.l_type = F_WRLCK;
		if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lk) == 0)
			shared->changed_since += (long)bankjournal::recover(fd, path).left.size();
		if (fd >= 0)
			::close(fd);
	}
	std::string after = read_file(o.dir + "/HOURSTOR.DAT");
	long sum = banktest::total(after);
	std::map<std::string, int> seen;
	for (const banktest::Account &a : banktest::accounts(after))
		seen[a.name]++;
	bool doubled = false;
	for (auto &s : seen)
		doubled = doubled || s.second > 1;
	long expected = start_sum + shared->writer_added.load();

	std::printf("soak in %s: %d door processes x %d runs, %d accounts, a death every %d runs\n", o.dir.c_str(),
		    o.doors, o.transfers, o.accounts, o.kill_every);
	std::printf("  %.1f s: %ld transfers (%.0f a second), %ld cancelled, %ld ended with the bank's error\n", secs,
		    shared->transferred.load(), (double)shared->transferred.load() / secs, shared->cancelled.load(),
		    shared->failed.load());
	std::printf("  longest wait for the lock: a door %.1f ms, the writer %.1f ms\n",
		    shared->longest_wait_us.load() / 1000.0, shared->writer_longest_wait_us.load() / 1000.0);
	std::printf("  %ld runs killed, %ld of them leaving a journal that the next opener finished\n",
		    shared->killed.load(), shared->journals_left.load());
	std::printf("  the writer: %ld changes, %ld minutes added%s\n", shared->writer_changes.load(),
		    shared->writer_added.load(), o.naive_writer ? " (ignoring journals)" : "");
	std::printf("  records changed under a pending journal, left as they were: %ld\n", shared->changed_since.load());
	std::printf("  sum %ld, expected %ld: %s; %zu names, %s\n", sum, expected, sum == expected ? "exact" : "WRONG",
		    seen.size(), doubled ? "SOME DOUBLED" : "none doubled");
	bool ok = !bad && sum == expected && !doubled && (int)seen.size() == o.accounts && shared->failed.load() == 0 &&
		  after.size() % 83 == 0;
	if (made_dir) {
		for (const char *f : { "DOOR.CFG", "HOURSTOR.CFG", "HOURSTOR.DAT", "HOURSTOR.JNL" })
			::unlink((o.dir + "/" + f).c_str());
		::rmdir(o.dir.c_str());
	}
	std::printf("soak: %s\n", ok ? "passed" : "FAILED");
	return ok ? 0 : 1;
}
