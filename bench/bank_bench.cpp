/*
 * The cost of a transfer against HOURSTOR.DAT of 10 to 10^6 records,
 * the two accounts last (every scan reads the whole file), on the
 * simulated PC over real files and locks.
 *
 *   Transfer   bank_transfer alone, as the dialogue makes it after the
 *              logon and the search: one exclusive open, the two
 *              records reread where those found them, two in-place
 *              writes
 *   Run        the bank work of one dialogue: own account, the
 *              destination, the maximum balance, the transfer
 *   PlainRead  the same file read once from end to end, 4 KB a read:
 *              what a transfer is measured against
 *   TransferDisk, RunDisk  the same with the bank on a real disk
 *              ($TMPDIR or /var/tmp when not a tmpfs), with their fsync
 *              calls counted
 *   PlainReadDisk  PlainRead of a bank on that disk
 *   TwoFsyncs  on the same disk, a file of the bank's size: a journal's
 *              worth of bytes written and synced, then a record written
 *              and synced: the least a crash-safe two-record update
 *              costs; with PlainReadDisk, what TransferDisk and RunDisk
 *              are measured against
 *
 *   build/bank-bench [--benchmark_min_time=1]
 *   build/bank-bench --benchmark_filter=100000 --benchmark_repetitions=8 \
 *       --benchmark_enable_random_interleaving=true    (the ratio, steadier)
 *   build/bank-bench --benchmark_filter='(Disk|Fsyncs)/1000000' --benchmark_repetitions=6 \
 *       --benchmark_enable_random_interleaving=true    (the disk's, in turns)
 */
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "../sim/scenario.h"
#include "../src/app/bank.h"
#include "../src/door/door.h"
#include "../src/door/str.h"
#include "bench_util.h"

/* Every fsync and fdatasync of the process, the door's file layer's
 * (linked in here) among them, counted on the way to the C library's. */
static long g_fsyncs;

extern "C" int
fsync(int fd)
{
	static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
	g_fsyncs++;
	return real(fd);
}

extern "C" int
fdatasync(int fd)
{
	static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
	g_fsyncs++;
	return real(fd);
}

namespace {

using bench::rec;

/* A scratch directory on a disk: $TMPDIR, else /var/tmp, unless it is
 * a tmpfs (then the current directory). */
std::string
disk_dir()
{
	const char *env = std::getenv("TMPDIR");
	for (std::string base : { std::string(env ? env : ""), std::string("/var/tmp"), std::string(".") }) {
		struct statfs fs;
		if (base.empty() || ::statfs(base.c_str(), &fs) != 0 || fs.f_type == 0x01021994 /* TMPFS_MAGIC */)
			continue;
		std::string t = base + "/mc-bench-XXXXXX";
		if (::mkdtemp(&t[0]))
			return t;
	}
	return "";
}

/* A scratch directory with the configuration and a bank of n records. */
std::string
make_bank(long n, bool on_disk = false)
{
	/* in memory where there is a tmpfs: the disk's flush of the
	 * journal's syncs is no pass over the file */
	char shm[] = "/dev/shm/mc-bench-XXXXXX", tmp[] = "/tmp/mc-bench-XXXXXX";
	const char *made = on_disk ? nullptr : ::mkdtemp(shm);
	std::string dir = on_disk ? disk_dir() : made ? made : ::mkdtemp(tmp);
	std::ofstream(dir + "/DOOR.CFG", std::ios::binary) << "GAP\r\nC:\\BBS\r\nB\r\nS\r\n0\r\n\r\n\r\n";
	std::ofstream(dir + "/HOURSTOR.CFG", std::ios::binary) << "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n";
	std::ofstream dat(dir + "/HOURSTOR.DAT", std::ios::binary);
	char name[32];
	for (long i = 0; i < n - 2; i++) {
		std::snprintf(name, sizeof name, "Filler %06ld", i);
		dat << rec(name, 100);
	}
	dat << rec("Ann Lee", 10000) << rec("Bob Smith", 10000);
	return dir;
}

benchmark::State *g_state;
bool g_whole_run;

/* The bank's state for the other way: his records as they are now,
 * where they were found. */
BankState
other_way(const BankState &s)
{
	BankState o = s;
	std::swap(o.own, o.destination);
	std::swap(o.own_at, o.destination_at);
	std::swap(o.own_size, o.destination_size);
	return o;
}

/* Transfers one minute each way in turn, so balances stay put. The
 * transfer alone starts from what its caller's logon and search would
 * have left, as in a dialogue. */
int
bench_entry(int argc, char **argv)
{
	benchmark::State &state = *g_state;
	const char *users[2] = { "Bob Smith", "Ann Lee" };
	long i = 0;

	door_ctx.arg_count = (int16_t)argc;
	door_ctx.arg_vector = argv;
	bank_read_directory();
	str_copy(door_ctx.user_name, users[0], sizeof door_ctx.user_name);
	bank_open_own_account();
	bank_find_destination(users[1]);
	bank_read_max_balance();
	for (auto _ : state) {
		const char *me = users[i & 1], *to = users[(i + 1) & 1];
		str_copy(door_ctx.user_name, me, sizeof door_ctx.user_name);
		if (g_whole_run) {
			bank_open_own_account();
			bank_find_destination(to);
			bank_read_max_balance();
		}
		if (bank_transfer(to, 1) != BANK_TRANSFERRED)
			state.SkipWithError("transfer cancelled");
		bank_state = other_way(bank_state);
		i++;
	}
	return 0;
}

void
run(benchmark::State &state, bool whole, bool on_disk = false)
{
	std::string dir = make_bank(state.range(0), on_disk);
	if (dir.empty()) {
		state.SkipWithError("no directory on a disk");
		return;
	}
	sim::Scenario sc;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir;
	sc.args = { "DOOR.CFG" };
	sc.script = "wait 86000\n";
	g_state = &state;
	g_whole_run = whole;
	long fsyncs = g_fsyncs;
	sim::Result r = sim::run_entry(sc, bench_entry);
	if (state.iterations() > 0)
		state.counters["fsyncs"] = (double)(g_fsyncs - fsyncs) / (double)state.iterations();
	if (r.status != 0)
		state.SkipWithError(("door status " + std::to_string(r.status) + " " + r.error).c_str());
	state.counters["records"] = (double)state.range(0);
	/* the file's bytes each scan passes over: the logon's and the search's */
	if (whole)
		state.SetBytesProcessed(state.iterations() * state.range(0) * 83 * 2);
	std::filesystem::remove_all(dir);
}

void
BM_Transfer(benchmark::State &state)
{
	run(state, false);
}

void
BM_Run(benchmark::State &state)
{
	run(state, true);
}

void
BM_TransferDisk(benchmark::State &state)
{
	run(state, false, true);
}

void
BM_RunDisk(benchmark::State &state)
{
	run(state, true, true);
}

void
BM_TwoFsyncs(benchmark::State &state)
{
	std::string dir = disk_dir();
	if (dir.empty()) {
		state.SkipWithError("no directory on a disk");
		return;
	}
	std::string file = dir + "/HOURSTOR.DAT";
	int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
	std::string bytes((size_t)state.range(0) * 83, 'x');
	bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() && ::fsync(fd) == 0;
	long fsyncs = g_fsyncs;
	for (auto _ : state) {
		/* what a journal entry and a record write dirty: then synced */
		ok = ok && ::pwrite(fd, bytes.data(), 352, 0) == 352 && ::fsync(fd) == 0;
		ok = ok && ::pwrite(fd, bytes.data(), 83, (off_t)bytes.size() - 83) == 83 && ::fsync(fd) == 0;
	}
	if (!ok)
		state.SkipWithError("write or fsync failed");
	if (state.iterations() > 0)
		state.counters["fsyncs"] = (double)(g_fsyncs - fsyncs) / (double)state.iterations();
	if (fd >= 0)
		::close(fd);
	std::filesystem::remove_all(dir);
}

void
plain_read(benchmark::State &state, bool on_disk)
{
	std::string dir = make_bank(state.range(0), on_disk);
	if (dir.empty()) {
		state.SkipWithError("no directory on a disk");
		return;
	}
	std::string dat = dir + "/HOURSTOR.DAT";
	char buf[4096];

	for (auto _ : state) {
		int fd = ::open(dat.c_str(), O_RDONLY);
		ssize_t n;
		while ((n = ::read(fd, buf, sizeof buf)) > 0)
			benchmark::DoNotOptimize(buf[0]);
		::close(fd);
	}
	state.counters["records"] = (double)state.range(0);
	state.SetBytesProcessed(state.iterations() * state.range(0) * 83);
	std::filesystem::remove_all(dir);
}

void
BM_PlainRead(benchmark::State &state)
{
	plain_read(state, false);
}

void
BM_PlainReadDisk(benchmark::State &state)
{
	plain_read(state, true);
}

BENCHMARK(BM_Transfer)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransferDisk)->Arg(10)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunDisk)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReadDisk)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoFsyncs)->Arg(10)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

int
main(int argc, char **argv)
{
	return bench::run_all(argc, argv, [](bench::RateReporter &rep) {
		for (std::string n : { "100000", "1000000" }) {
			std::string read = "BM_PlainRead/" + n;
			if (!rep.time.count(read) || rep.time[read] <= 0)
				continue;
			for (std::string b : { "BM_Transfer/" + n, "BM_Run/" + n })
				if (rep.time.count(b))
					std::printf("%s / one plain read of the file: %.2f\n", b.c_str(),
						    rep.time[b] / rep.time[read]);
			/* the journal and its syncs cost the same on any size
			 * of bank; what is left is the passes over the file */
			std::string small = "BM_Transfer/10", big = "BM_Transfer/" + n;
			if (rep.time.count(small) && rep.time.count(big))
				std::printf("%s less %s (the journal and syncs) / one plain read: %.2f\n", big.c_str(),
					    small.c_str(), (rep.time[big] - rep.time[small]) / rep.time[read]);
		}
		/* on a disk at 10^6: against the file read once and the two syncs */
		const char *read = "BM_PlainReadDisk/1000000", *syncs = "BM_TwoFsyncs/1000000";
		if (rep.time.count(read) && rep.time.count(syncs) && rep.time[read] + rep.time[syncs] > 0)
			for (const char *b : { "BM_TransferDisk/1000000", "BM_RunDisk/1000000" })
				if (rep.time.count(b))
					std::printf("%s / (one plain read + two fsyncs of the file): %.2f\n", b,
						    rep.time[b] / (rep.time[read] + rep.time[syncs]));
		/* on a disk the syncs are the cost: at most the two a redo
		 * journal needs, and about their time */
		for (const char *n : { "10", "1000", "1000000" }) {
			std::string t = std::string("BM_TransferDisk/") + n, a = std::string("BM_TwoFsyncs/") + n;
			if (rep.time.count(t) && rep.time.count(a) && rep.time[a] > 0)
				std::printf("%s: %.2f fsyncs a transfer (goal: at most 2); / two bare fsyncs of a file its size: %.2f\n",
					    t.c_str(), rep.counter[t]["fsyncs"], rep.time[t] / rep.time[a]);
		}
	});
}
