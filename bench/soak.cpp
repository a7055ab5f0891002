/*
 * soak: many nodes on one HOURSTOR.DAT for a long time.
 *
 *   soak [--doors N] [--transfers N] [--accounts N] [--kill-every N]
 *        [--naive-writer] [--no-dos-nodes] [DIR]
 *   soak --init DIR [--accounts N]
 *   soak --join DIR [--doors N] [--transfers N] [--seconds N]
 *        [--kill-every N] [--writer] [--naive-writer] [--no-dos-nodes]
 *   soak --check DIR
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
 * The three steps apart are for a share that several machines join:
 * --init makes the bank and records its total, --join runs doors (and
 * with --writer the writer) beside other joins here or on other
 * machines, and --check adds up. A join keeps its own ledger in DIR,
 * soak-HOST-PID.ledger, of every change it makes from outside the
 * door: the writer's additions and the kills, each written and synced
 * before the change itself, so a ledger never counts less than was
 * done; an addition whose write, sync or close failed is unsure (it
 * may have reached the bank or not), and --check takes the bank as
 * exact when some of the unsure ones make up the difference, saying
 * which. A join ends with a line of what its runs did. With --seconds
 * its doors start no run after that many seconds (and --transfers,
 * 100000 then, only bounds them).
 *
 * --no-dos-nodes runs the doors as the native door's option of that
 * name does: no lock directory for DOS nodes made for each hold.
 *
 * The writer finishes a journal it finds, as the door's next open
 * would (a journal the door would refuse fails the soak: every one
 * here is a door's); with --naive-writer it does not (as an Hourstore
 * that knows nothing of it), and the records it changed under a
 * pending journal are counted.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/dosfs.h"
#include "../sim/scenario.h"
#include "../sim/systable.h"
#include "../sim/uncached.h"
#include "../sim/visible.h"
#include "../tests/bank_util.h"
#include "../tools/bankjournal.h"

namespace {

struct Options {
	int doors = 8, transfers = 1000, accounts = 20, kill_every = 100;
	int seconds = 0;	/* a join's doors start no run after that long (0: no bound) */
	long until_us = 0;	/* when that is */
	bool writer = false, naive_writer = false;
	bool dos_nodes = true;	/* the doors make the lock directory (not --no-dos-nodes) */
	std::string dir;
};

/* Shared between the processes (an anonymous shared mapping), with
 * each run's time after it: doors x transfers of them. */
struct Shared {
	std::atomic<long> transferred, cancelled, failed, killed, journals_left, changed_since;
	/* what the failed runs told their callers, and the door that could
	 * not start (its configuration unreadable) told its console */
	std::atomic<long> file_errors, no_account, saved, start_errors;
	std::atomic<long> mount_advice;	/* the door asked for another mount option */
	std::atomic<long> longest_wait_us;	/* a door's, for HOURSTOR.DAT */
	std::atomic<long> longest_run_us;
	std::atomic<long> writer_longest_wait_us, writer_added, writer_changes;
	std::atomic<long> writer_not_made, writer_unsure;	/* changes a failed call stopped */
	char writer_first_not_made[256], writer_first_unsure[256];	/* the call and its error */
	std::atomic<int> stop;
	std::atomic<int> told_first, told_first_other;
	char first_failure[512];	/* what the first failed run showed */
	char first_other[512];		/* the first that was none of those counted */
	long run_us[1];		/* a successful transfer's time, 0 for the rest */
};

Shared *shared;

constexpr int kStart = 500;
constexpr long kMostAccounts = 100000;	/* the bench's largest bank */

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

/* As its file system has it: on a shared one this machine's cache may
 * hold what another machine has changed since. */
bool
read_file(const std::string &path, std::string *bytes)
{
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	drop_stale_pages(fd);
	bytes->clear();
	char buf[65536];
	ssize_t n;
	while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			bytes->append(buf, (size_t)n);
	::close(fd);
	return n == 0;
}

/* Written and made durable: a share's files must survive its machines. */
bool
write_file(const std::string &path, const std::string &bytes)
{
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() && ::fsync(fd) == 0;
	return ::close(fd) == 0 && ok;
}

/* ---- the ledger ---- */

int g_ledger = -1;
bool g_ledger_torn;	/* the last line may have been cut short */

/* One line, durable before the change it counts is made (or only
 * written, for the sync of the next to take along). */
bool
ledger(const std::string &line, bool durable = true)
{
	std::string l = (g_ledger_torn ? "\n" : "") + line + "\n";
	g_ledger_torn = ::write(g_ledger, l.data(), l.size()) != (ssize_t)l.size();
	return !g_ledger_torn && (!durable || ::fdatasync(g_ledger) == 0);
}

std::vector<std::string>
ledgers_in(const std::string &dir)
{
	std::vector<std::string> out;
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return out;
	while (struct dirent *e = ::readdir(d)) {
		std::string n = e->d_name;
		if (n.compare(0, 5, "soak-") == 0 && n.size() > 7 && n.compare(n.size() - 7, 7, ".ledger") == 0)
			out.push_back(dir + "/" + n);
	}
	::closedir(d);
	std::sort(out.begin(), out.end());
	return out;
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
	if (!(share & SYS_DENY_RW))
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
	sc.screen_at_end = true;	/* what a failed run told its caller */
	sc.setup = [dos = o.dos_nodes] {
		sim::sys_table.open = timed_open;
		sim::fs.dos_nodes = dos;
	};
	return sc;
}

/* What the run last said: a console error line, else the last line
 * above the status bar of its last screen. */
std::string
last_words(const sim::Result &r)
{
	std::string said;
	size_t e = r.console.rfind("ERROR");
	if (e != std::string::npos)
		return r.console.substr(e, r.console.find('\n', e) - e);
	/* a script step that failed carries the screen after its first line */
	size_t nl = r.error.find('\n');
	std::istringstream in(nl != std::string::npos ? r.error.substr(nl + 1)
			      : r.screens.empty()     ? std::string()
						      : r.screens.back());
	int row = 0;
	for (std::string l; std::getline(in, l) && ++row <= 23;) {
		size_t a = l.find_first_not_of(' '), b = l.find_last_not_of(' ');
		if (a != std::string::npos)
			said = l.substr(a, b - a + 1);
	}
	return said;
}

/* Why the run stopped and what it said, into a Shared text, once. */
void
keep_first(std::atomic<int> &kept, char (&into)[512], const sim::Result &r)
{
	if (kept.exchange(1) == 0)
		std::snprintf(into, sizeof into, "%s%s%s", r.error.substr(0, r.error.find('\n')).c_str(),
			      r.error.empty() ? "" : ": ", last_words(r).c_str());
}

/* The run's outcome; true for a transfer made. */
bool
count(const sim::Result &r)
{
	bool made = false;
	if (r.status != 0 || !r.error.empty()) {
		shared->failed++;
		keep_first(shared->told_first, shared->first_failure, r);
		std::string seen = r.out + r.error;
		if (seen.find("File Access Error") != std::string::npos)
			shared->file_errors++;
		else if (seen.find("does not have an account") != std::string::npos)
			shared->no_account++;
		else if (seen.find("Your transfer is saved and will be completed.") != std::string::npos)
			shared->saved++;	/* journalled, its write failed: the next opener makes it */
		else if (r.console.find("ERROR") != std::string::npos)
			shared->start_errors++;
		else
			keep_first(shared->told_first_other, shared->first_other, r);
	} else if (r.out.find("Transfer Successful!") != std::string::npos) {
		shared->transferred++;
		made = true;
	} else {
		shared->cancelled++;
	}
	for (size_t at = 0; (at = r.console.find("HOURSTOR.JNL:", at)) != std::string::npos; at++)
		shared->changed_since++;
	size_t advice = r.console.find("mount it with");
	if (advice != std::string::npos && shared->mount_advice++ == 0) {
		size_t from = r.console.rfind('\n', advice);
		from = from == std::string::npos ? 0 : from + 1;
		std::printf("  the door said: %s\n", r.console.substr(from, r.console.find('\n', advice) - from).c_str());
		std::fflush(stdout);	/* a door process ends with _exit */
	}
	return made;
}

int
door_process(const Options &o, int id)
{
	std::mt19937 rng((1000u + (unsigned)id) ^ (unsigned)::getpid() << 8);
	for (int t = 0; t < o.transfers && !(o.until_us && now_us() >= o.until_us); t++) {
		sim::Scenario sc = transfer_scenario(o, rng);
		long from = now_us();
		/* a kill not in the ledger is not made (the share may be gone) */
		if (o.kill_every > 0 && t % o.kill_every == o.kill_every / 2 && ledger("kill")) {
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
		} else if (count(sim::run(sc))) {
			shared->run_us[(long)id * o.transfers + t] = now_us() - from;
		}
		note_max(shared->longest_run_us, now_us() - from);
	}
	return 0;
}

/* ---- Hourstore's part ---- */

/* Once the lock is ours: the file as its file system has it. */
void
read_fresh(int fd)
{
	static int stale = -1;
	if (stale < 0)
		stale = cache_may_be_stale(fd);
	if (stale)
		drop_cached_pages(fd);
}

/*
 * Each change of the writer's is told in its ledger as
 *
 *   try ID ACCOUNT MINUTES               durable before it is begun
 *   made ID ACCOUNT MINUTES              the write, sync and close done
 *   not ID ACCOUNT MINUTES CALL: ERROR   a call failed before the write
 *   unsure ID ACCOUNT MINUTES CALL: ERROR
 *                     the write, its sync or the close failed: the
 *                     change may or may not be in the bank
 *
 * The last three are not synced themselves (the next try's sync takes
 * them along): one lost leaves its change unsure, which --check allows
 * either way, so the ledger never claims what it cannot know. They
 * repeat the change, so that one cut short by a failed write matches
 * none.
 */
enum Change { MADE, NOT_MADE, UNSURE, REFUSED };

/* Adds minutes to the account under the lock; *why names the call
 * that failed. */
Change
writer_change(const Options &o, const std::string &path, int account, int add, std::string *why)
{
	Change failed = NOT_MADE;
	const char *call = "open";
	uint8_t bal[2];
	int16_t v;
	struct stat sb;
	struct flock lk = {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	long from = now_us();
	int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		goto fail;
	call = "lock";
	while (::fcntl(fd, F_OFD_SETLK, &lk) < 0) {
		if (errno != EAGAIN && errno != EACCES && errno != EINTR)
			goto fail;
		struct timespec ts = { 0, 500 * 1000 };
		nanosleep(&ts, nullptr);
	}
	note_max(shared->writer_longest_wait_us, now_us() - from);
	read_fresh(fd);
	if (!o.naive_writer) {
		bankjournal::Outcome r = bankjournal::recover(fd, path);
		/* every journal here is a door's transfer: one refused is a fault */
		if (r.ok && !r.refused.empty()) {
			*why = r.refused;
			::close(fd);
			return REFUSED;
		}
		if (!r.ok) {
			/* what it finished is a door's, and moves no minute in or out */
			*why = "finishing the journal: " + r.error;
			::close(fd);
			return NOT_MADE;
		}
		shared->changed_since += (long)r.left.size();
	}
	call = "stat";
	if (::fstat(fd, &sb) != 0)
		goto fail;
	call = "read";
	if (sb.st_size < (account + 1) * 83L) {
		*why = "read: HOURSTOR.DAT is shorter than its accounts";
		::close(fd);
		return NOT_MADE;
	}
	if (::pread(fd, bal, 2, account * 83L + 81) != 2)
		goto fail;
	v = (int16_t)((bal[0] | bal[1] << 8) + add);
	bal[0] = (uint8_t)v;
	bal[1] = (uint8_t)((uint16_t)v >> 8);
	failed = UNSURE;
	call = "write";
	if (::pwrite(fd, bal, 2, account * 83L + 81) != 2)
		goto fail;
	/* on a shared file system a write the client flushes behind
	 * the close may reach the other machine after our lock */
	call = "sync";
	if (cache_may_be_stale(fd) && ::fsync(fd) != 0)
		goto fail;
	call = "close";
	if (::close(fd) != 0) {
		fd = -1;
		goto fail;
	}
	return MADE;
fail:
	*why = std::string(call) + ": " + std::strerror(errno);
	if (fd >= 0)
		::close(fd);
	return failed;
}

/* Adds minutes to random accounts until told to stop. A change that
 * fails is told in the ledger and the writer goes on, as Hourstore's
 * next run would; 1 for a journal it should never have met. */
int
writer_process(const Options &o)
{
	std::mt19937 rng(4242u ^ (unsigned)::getpid());
	std::string path = o.dir + "/HOURSTOR.DAT";
	/* one change at least, however soon the doors are done */
	for (long id = 1; id == 1 || !shared->stop.load(); id++) {
		int account = (int)(rng() % (unsigned)o.accounts);
		int add = 1 + (int)(rng() % 5);
		std::string why = "ledger: ";
		Change c = NOT_MADE;
		/* counted before it is begun, and outside the lock: a sync
		 * there would hold up every door */
		std::string change = std::to_string(id) + " " + std::to_string(account) + " " + std::to_string(add);
		if (ledger("try " + change))
			c = writer_change(o, path, account, add, &why);
		else
			why += std::strerror(errno);
		if (c == REFUSED) {
			std::fprintf(stderr, "soak: the writer: %s\n", why.c_str());
			return 1;
		}
		if (c == MADE) {
			ledger("made " + change, false);
			shared->writer_added += add;
			shared->writer_changes++;
		} else {
			ledger((c == UNSURE ? "unsure " : "not ") + change + " " + why, false);
			std::atomic<long> &n = c == UNSURE ? shared->writer_unsure : shared->writer_not_made;
			if (n++ == 0)
				std::snprintf(c == UNSURE ? shared->writer_first_unsure : shared->writer_first_not_made,
					      sizeof shared->writer_first_unsure, "%s", why.c_str());
		}
		/* after a failure, a pause: the file system may be gone a while */
		struct timespec ts = { 0, (long)(c == MADE ? 1 + rng() % 4 : 100) * 1000000L };
		nanosleep(&ts, nullptr);
	}
	return 0;
}

/* ---- the steps ---- */

const char *const kStartFile = "soak.start";

bool
init(const Options &o)
{
	bool ok = write_file(o.dir + "/DOOR.CFG", "GAP\r\nC:\\BBS\r\nSoak BBS\r\nSysop\r\n0\r\n\r\n\r\n") &&
		  write_file(o.dir + "/HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n");
	std::string bank;
	for (int i = 0; i < o.accounts; i++)
		bank += banktest::rec(name_of(i), kStart);
	ok = ok && write_file(o.dir + "/HOURSTOR.DAT", bank);
	::unlink((o.dir + "/HOURSTOR.JNL").c_str());
	for (const std::string &l : ledgers_in(o.dir))
		::unlink(l.c_str());
	ok = ok && write_file(o.dir + "/" + kStartFile, "accounts " + std::to_string(o.accounts) + " total " +
							       std::to_string((long)o.accounts * kStart) + "\n");
	if (!ok)
		std::fprintf(stderr, "soak: %s: cannot make the bank: %s\n", o.dir.c_str(), std::strerror(errno));
	return ok;
}

/* What --init made: the number of accounts and their total. */
bool
read_start(const std::string &dir, long *accounts, long *total)
{
	std::string start;
	return read_file(dir + "/" + kStartFile, &start) &&
	       std::sscanf(start.c_str(), "accounts %ld total %ld", accounts, total) == 2 && *accounts >= 2 &&
	       *accounts <= kMostAccounts;
}

long
percentile(std::vector<long> &v, double p)
{
	if (v.empty())
		return 0;
	size_t k = std::min(v.size() - 1, (size_t)(p * (double)v.size()));
	std::nth_element(v.begin(), v.begin() + (long)k, v.end());
	return v[k];
}

/* The doors (and the writer) of one join; 0 when every process ran
 * and no run failed. */
int
join(Options o)
{
	long accounts, total;
	if (!read_start(o.dir, &accounts, &total)) {
		std::fprintf(stderr, "soak: %s: no %s (soak --init first)\n", o.dir.c_str(), kStartFile);
		return 2;
	}
	o.accounts = (int)accounts;
	char host[256] = "host";
	::gethostname(host, sizeof host - 1);
	std::string lpath = o.dir + "/soak-" + host + "-" + std::to_string(::getpid()) + ".ledger";
	g_ledger = ::open(lpath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (g_ledger < 0 || !ledger(std::string("join ") + host + " " + std::to_string(::getpid())) ||
	    sync_directory_of(lpath) != 0) {
		std::fprintf(stderr, "soak: %s: %s\n", lpath.c_str(), std::strerror(errno));
		return 2;
	}
	size_t runs = (size_t)o.doors * (size_t)o.transfers;
	shared = (Shared *)::mmap(nullptr, sizeof(Shared) + runs * sizeof(long), PROT_READ | PROT_WRITE,
				  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (shared == MAP_FAILED)
		return 2;
	new (shared) Shared();

	std::fflush(nullptr);
	long t0 = now_us();
	if (o.seconds)
		o.until_us = t0 + o.seconds * 1000000L;
	pid_t writer = -1;
	if (o.writer) {
		writer = ::fork();
		if (writer == 0)
			::_exit(writer_process(o));
	}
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
	if (writer > 0) {
		int st = 0;
		::waitpid(writer, &st, 0);
		bad += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}

	/* a journal the last death left: finish it as the next opener would */
	{
		std::string path = o.dir + "/HOURSTOR.DAT";
		int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
		struct flock lk = {};
		lk.l_type = F_WRLCK;
		bool held = false;
		for (int tries = 0; fd >= 0 && !held && tries < 10000; tries++) {
			held = ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
			struct timespec ts = { 0, 1000 * 1000 };
			if (!held)
				nanosleep(&ts, nullptr);
		}
		if (held) {
			read_fresh(fd);
			bankjournal::Outcome r = bankjournal::recover(fd, path);
			shared->changed_since += (long)r.left.size();
			if (!r.refused.empty()) {
				std::fprintf(stderr, "soak: %s\n", r.refused.c_str());
				bad++;
			}
		}
		if (fd >= 0)
			::close(fd);
	}
	std::vector<long> times;
	for (size_t i = 0; i < runs; i++)
		if (shared->run_us[i])
			times.push_back(shared->run_us[i]);
	long p50 = percentile(times, 0.50), p99 = percentile(times, 0.99);

	std::printf("join %s: %d door processes x %s%d runs%s%s, a death every %d runs\n", lpath.c_str(), o.doors,
		    o.seconds ? "up to " : "", o.transfers,
		    o.seconds ? (" for " + std::to_string(o.seconds) + " s").c_str() : "",
		    o.writer ? " and the writer" : "", o.kill_every);
	std::printf("  %.1f s: %ld transfers (%.1f a second, p50 %.1f ms, p99 %.1f ms), %ld cancelled, "
		    "%ld ended with the bank's error\n",
		    secs, shared->transferred.load(), (double)shared->transferred.load() / secs, p50 / 1000.0,
		    p99 / 1000.0, shared->cancelled.load(), shared->failed.load());
	if (shared->failed.load())
		std::printf("  of those, %ld told \"File Access Error\", %ld told \"does not have an account\", "
			    "%ld told \"Your transfer is saved\", %ld could not start, %ld other; the first: %s\n",
			    shared->file_errors.load(), shared->no_account.load(), shared->saved.load(),
			    shared->start_errors.load(),
			    shared->failed.load() - shared->file_errors.load() - shared->no_account.load() -
				    shared->saved.load() - shared->start_errors.load(),
			    shared->first_failure);
	if (shared->told_first_other.load())
		std::printf("  the first other: %s\n", shared->first_other);
	std::printf("  longest run %.1f s; longest wait for the lock: a door %.1f ms, the writer %.1f ms\n",
		    shared->longest_run_us.load() / 1e6, shared->longest_wait_us.load() / 1000.0,
		    shared->writer_longest_wait_us.load() / 1000.0);
	std::printf("  %ld runs killed, %ld of them leaving a journal that the next opener finished\n",
		    shared->killed.load(), shared->journals_left.load());
	if (o.writer)
		std::printf("  the writer: %ld changes, %ld minutes added%s\n", shared->writer_changes.load(),
			    shared->writer_added.load(), o.naive_writer ? " (ignoring journals)" : "");
	if (shared->writer_not_made.load())
		std::printf("  the writer: %ld changes not made, a call failing before the write; the first: %s\n",
			    shared->writer_not_made.load(), shared->writer_first_not_made);
	if (shared->writer_unsure.load())
		std::printf("  the writer: %ld changes unsure, the write or a call after it failing; the first: %s\n",
			    shared->writer_unsure.load(), shared->writer_first_unsure);
	std::printf("  records changed under a pending journal, left as they were: %ld\n", shared->changed_since.load());
	ledger("done transferred " + std::to_string(shared->transferred.load()) + " failed " +
	       std::to_string(shared->failed.load()) + " changed " + std::to_string(shared->changed_since.load()));
	::close(g_ledger);
	bool failed = shared->failed.load() || shared->writer_not_made.load() || shared->writer_unsure.load();
	return bad ? 2 : failed ? 1 : 0;
}

/* A change of a writer's that a failed call left unsure. */
struct Unsure {
	std::string ledger;	/* its file's name */
	long id;
	int account, minutes;
	std::string why;	/* the call that failed, and its error */
};

/* Which unsure changes make up d minutes. To a total, changes of equal
 * minutes are alike, so the search is over how many of each amount were
 * made: ways[s] (0, 1, or 2 for more than one) after each amount, each
 * a sliding sum over the last, so O(amounts x d) time and memory, with
 * d at most the unsure minutes (the writer adds 1 to 5: at most 5
 * amounts and 5 minutes a change). count: how many unsure changes of
 * each amount. Fills made[minutes] when found; -1 when too large to
 * search. */
int
explain(const std::map<int, int> &count, long d, std::map<int, int> *made)
{
	long most = 0;
	for (auto &c : count)
		most += (long)c.first * c.second;
	if (d < 0 || d > most)
		return 0;
	if ((double)count.size() * (double)(d + 1) > 64e6)
		return -1;
	std::vector<std::vector<uint8_t>> ways(1, std::vector<uint8_t>((size_t)d + 1, 0));
	ways[0][0] = 1;
	for (auto &c : count) {
		const std::vector<uint8_t> &last = ways.back();
		std::vector<uint8_t> next((size_t)d + 1, 0);
		long v = c.first, span = (c.second + 1L) * v;
		for (long r = 0; r < v && r <= d; r++) {
			int window = 0;	/* last[s - k v] for k = 0..count */
			for (long s = r; s <= d; s += v) {
				window += last[(size_t)s];
				if (s - span >= 0)
					window -= last[(size_t)(s - span)];
				next[(size_t)s] = (uint8_t)std::min(window, 2);
			}
		}
		ways.push_back(std::move(next));
	}
	int found = ways.back()[(size_t)d];
	long s = d;
	size_t g = count.size();
	for (auto c = count.rbegin(); found && c != count.rend(); ++c, --g) {
		int k = 0;
		while (!ways[g - 1][(size_t)(s - (long)k * c->first)])
			k++;
		(*made)[c->first] = k;
		s -= (long)k * c->first;
	}
	return found;
}

/* A writer's ledger: its changes into *sure (minutes) and *unsure, the
 * rest into the counts; false for a change no writer makes. */
bool
read_ledger(const std::string &path, const std::string &text, long accounts, long *sure,
	    std::vector<Unsure> *unsure, long *kills, long *changed, bool *done)
{
	struct Try {
		int account, minutes;
		char mark;	/* 'm'ade, 'n'ot, 'u'nsure, 0: no word after it */
		std::string why;
	};
	std::map<long, Try> tries;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		std::istringstream l(line);
		std::string word, rest;
		l >> word;
		long id;
		int account, minutes;
		if (word == "kill") {
			++*kills;
		} else if (word == "done") {
			size_t at = line.find(" changed ");
			if (at != std::string::npos)
				*changed += std::atol(line.c_str() + at + 9);
			*done = true;
		} else if ((word == "try" || word == "made" || word == "not" || word == "unsure") &&
			   l >> id >> account >> minutes) {
			/* a line cut short by a failed write is one that does not match */
			std::getline(l >> std::ws, rest);
			if (word == "try" && rest.empty()) {
				if (account < 0 || account >= accounts || minutes < 1 || minutes > 32767) {
					std::printf("check: %s: not a change the writer makes: %s\n",
						    sim::visible(path).c_str(), sim::visible(line).c_str());
					return false;
				}
				tries.emplace(id, Try{ account, minutes, 0, "" });
			} else if (word != "try") {
				auto t = tries.find(id);
				if (t != tries.end() && !t->second.mark && t->second.account == account &&
				    t->second.minutes == minutes)
					t->second = Try{ account, minutes, word[0], sim::visible(rest) };
			}
		}
	}
	std::string name = sim::visible(path.substr(path.rfind('/') + 1));
	for (auto &t : tries) {
		if (t.second.mark == 'm')
			*sure += t.second.minutes;
		else if (t.second.mark != 'n')
			unsure->push_back(Unsure{ name, t.first, t.second.account, t.second.minutes,
						  t.second.mark ? t.second.why : "nothing said after it" });
	}
	return true;
}

/* Adds up the bank against its start and every ledger; true when exact. */
bool
check(const Options &o)
{
	long accounts, total;
	if (!read_start(o.dir, &accounts, &total)) {
		std::printf("check %s: no %s (soak --init first)\n", o.dir.c_str(), kStartFile);
		return false;
	}
	long added = 0, kills = 0, changed = 0, joins = 0, unfinished = 0;
	std::vector<Unsure> unsure;
	for (const std::string &l : ledgers_in(o.dir)) {
		std::string text;
		if (!read_file(l, &text)) {
			std::printf("check: %s: cannot read\n", sim::visible(l).c_str());
			return false;
		}
		bool done = false;
		if (!read_ledger(l, text, accounts, &added, &unsure, &kills, &changed, &done))
			return false;
		joins++;
		unfinished += !done;
	}
	std::string bank;
	/* the journal stays in place: only an entry still to do counts */
	bool journal = bankjournal::pending(o.dir + "/HOURSTOR.JNL");
	if (!read_file(o.dir + "/HOURSTOR.DAT", &bank)) {
		std::printf("check: %s/HOURSTOR.DAT: cannot read\n", o.dir.c_str());
		return false;
	}
	long sum = banktest::total(bank);
	std::map<std::string, int> seen;
	for (const banktest::Account &a : banktest::accounts(bank))
		seen[a.name]++;
	std::vector<std::string> doubled;
	for (auto &s : seen)
		if (s.second > 1)
			doubled.push_back(s.first);
	long expected = total + added, unsure_minutes = 0;
	std::map<int, int> of, made;	/* unsure changes of each amount, and how many were made */
	for (const Unsure &u : unsure) {
		unsure_minutes += u.minutes;
		of[u.minutes]++;
	}
	int ways = explain(of, sum - expected, &made);
	std::printf("check %s: %ld joins (%ld unfinished), %ld kills, the writers added %ld", o.dir.c_str(), joins,
		    unfinished, kills, added);
	if (!unsure.empty())
		std::printf(" and left %zu changes unsure (%ld minutes)", unsure.size(), unsure_minutes);
	std::printf("\n");
	if (changed)
		std::printf("  records changed under a pending journal, left as they were: %ld\n", changed);
	std::printf("  sum %ld, expected %ld: ", sum, expected);
	long made_changes = 0;
	for (auto &m : made)
		made_changes += m.second;
	if (sum == expected && unsure.empty())
		std::printf("exact");
	else if (ways == 1 && made_changes == 0)
		std::printf("exact, none of the %zu unsure changes made", unsure.size());
	else if (ways == 1)
		std::printf("exact with %ld of the %zu unsure changes made (%ld minutes)", made_changes, unsure.size(),
			    sum - expected);
	else if (ways > 1)
		std::printf("exact with %ld minutes of the %zu unsure changes made, which the total cannot tell",
			    sum - expected, unsure.size());
	else
		std::printf("WRONG by %+ld", sum - expected);
	if (ways == 0 && !unsure.empty())
		std::printf("; no subset of the %zu unsure changes (%ld minutes) makes that up", unsure.size(),
			    unsure_minutes);
	if (ways < 0)
		std::printf("; too many unsure changes to search");
	std::printf("; %zu names of %ld", seen.size(), accounts);
	for (const std::string &d : doubled)
		std::printf(", \"%s\" TWICE", d.c_str());
	if (doubled.empty())
		std::printf(", none doubled");
	std::printf("%s%s\n", journal ? "; HOURSTOR.JNL LEFT UNRECOVERED" : "",
		    bank.size() % 83 ? "; A TORN RECORD AT THE END" : "");
	size_t shown = 0;
	for (const Unsure &u : unsure) {
		if (++shown > 20) {
			std::printf("  and %zu more unsure changes\n", unsure.size() - 20);
			break;
		}
		std::string verdict = ways < 1	 ? ""
				      : ways > 1 ? ", made or not"
				      : made[u.minutes] == of[u.minutes] ? ", made"
				      : made[u.minutes] == 0		 ? ", not made"
					: ", made or not (" + std::to_string(made[u.minutes]) + " of the " +
						  std::to_string(of[u.minutes]) + " unsure changes of " +
						  std::to_string(u.minutes) + " minutes were made)";
		std::printf("  unsure%s: %d minutes to \"%s\" (%s, change %ld; %s)\n", verdict.c_str(), u.minutes,
			    name_of(u.account).c_str(), u.ledger.c_str(), u.id, u.why.c_str());
	}
	/* a join cut off from the share cannot write its last line; what
	 * it counted before is all it changed */
	bool ok = ways > 0 && doubled.empty() && (long)seen.size() == accounts && !journal && bank.size() % 83 == 0;
	std::printf("check: %s\n", ok ? "exact" : "FAILED");
	return ok;
}

int
usage()
{
	std::fprintf(stderr, "usage: soak [--doors N] [--transfers N] [--accounts N] [--kill-every N] "
			     "[--naive-writer] [--no-dos-nodes] [DIR]\n"
			     "       soak --init DIR [--accounts N]\n"
			     "       soak --join DIR [--doors N] [--transfers N] [--seconds N] [--kill-every N] "
			     "[--writer] [--naive-writer] [--no-dos-nodes]\n"
			     "       soak --check DIR\n");
	return 2;
}

}  // namespace

int
main(int argc, char **argv)
{
	Options o;
	std::string step;
	bool counted = false;	/* --transfers given */
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		int *number = a == "--doors" ? &o.doors
			    : a == "--transfers" ? &o.transfers
			    : a == "--accounts" ? &o.accounts
			    : a == "--kill-every" ? &o.kill_every
			    : a == "--seconds" ? &o.seconds
			    : nullptr;
		if (number) {
			if (i + 1 >= argc)
				return usage();
			*number = std::atoi(argv[++i]);
			counted = counted || number == &o.transfers;
		} else if (a == "--naive-writer") {
			o.naive_writer = true;
		} else if (a == "--writer") {
			o.writer = true;
		} else if (a == "--no-dos-nodes") {
			o.dos_nodes = false;
		} else if (a == "--init" || a == "--join" || a == "--check") {
			if (!step.empty())
				return usage();
			step = a;
		} else if (a.compare(0, 2, "--") == 0 || !o.dir.empty()) {
			return usage();
		} else {
			o.dir = a;
		}
	}
	if (o.seconds > 0 && !counted)
		o.transfers = 100000;
	if (o.doors < 1 || o.transfers < 1 || o.accounts < 2 || o.accounts > kMostAccounts || o.seconds < 0)
		return usage();
	if (!step.empty() && o.dir.empty())
		return usage();
	if (!step.empty() && step != "--join" && (o.writer || o.naive_writer))
		return usage();
	if (step.empty() || o.naive_writer)
		o.writer = true;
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
	if (step == "--init")
		return init(o) ? 0 : 2;
	if (step == "--check")
		return check(o) ? 0 : 1;
	if (step == "--join")
		return join(o);

	/* all three in one run, on a bank of its own */
	if (!init(o))
		return 2;
	int joined = join(o);
	bool ok = check(o) && joined == 0;
	if (made_dir) {
		for (const char *f : { "DOOR.CFG", "HOURSTOR.CFG", "HOURSTOR.DAT", "HOURSTOR.JNL", kStartFile })
			::unlink((o.dir + "/" + f).c_str());
		for (const std::string &l : ledgers_in(o.dir))
			::unlink(l.c_str());
		::rmdir(o.dir.c_str());
	}
	std::printf("soak: %s\n", ok ? "passed" : "FAILED");
	return ok ? 0 : 1;
}
