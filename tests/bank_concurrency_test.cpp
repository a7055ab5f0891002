/*
 * HOURSTOR.DAT shared by real processes: door processes running
 * transfers (the whole dialogue on the sim, in forked children) while
 * another process changes balances as Hourstore would, under the same
 * lock. Minutes are conserved exactly, no account is doubled, no
 * balance leaves the rule. And a holder that never lets go.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "bank_util.h"

using banktest::accounts;
using banktest::rec;
using banktest::total;

namespace {

constexpr int kAccounts = 5;
constexpr int kStart = 150;
constexpr int kMax = 300;
constexpr int kDoors = 8;
constexpr int kTransfersEach = 12;
constexpr int kHourstoreChanges = 150;

std::string
name_of(int i)
{
	return "Caller " + std::to_string(i);
}

void
nap_us(long us)
{
	struct timespec ts = { 0, us * 1000 };
	nanosleep(&ts, nullptr);
}

/* One door process: transfers between the accounts and a new caller's
 * first visit. 0 when every run ended as a dialogue should. */
int
door_process(const std::string &dir_path, int id)
{
	std::mt19937 rng((unsigned)id * 7919u + 1);
	int bad = 0;

	for (int t = 0; t < kTransfersEach; t++) {
		bool newcomer = t == 0;	/* every process first logs in as the same new caller */
		int from = (int)(rng() % kAccounts);
		int to = (int)(rng() % (kAccounts - 1));
		if (to >= from)
			to++;
		int amount = 1 + (int)(rng() % 60);
		std::string user = newcomer ? "New Caller" : name_of(from);
		sim::Scenario sc;
		sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
		sc.dir = dir_path;
		sc.args = { "DOOR.CFG", "LOCAL" };
		sc.script = "key " + user + "\\r\nexpect-screen Name:\nwait 0.2\nkey " + name_of(to) +
			    "\\r\nexpect-screen Minutes:\nwait 0.2\nkey " + std::to_string(amount) +
			    "\\r\nexpect-screen Press [SPACE]\nkey  \n";
		sim::Result r = sim::run(sc);
		if (r.status != 0 || !r.error.empty()) {
			std::fprintf(stderr, "door %d run %d: status %d %s\n", id, t, r.status, r.error.c_str());
			bad = 1;
		}
	}
	return bad;
}

/* Hourstore's part: deposits and withdrawals within 0..kMax, each
 * under the whole-file lock. Writes its net change to `out`. */
int
hourstore_process(const std::string &path, int out)
{
	std::mt19937 rng(4242);
	long net = 0;

	for (int i = 0; i < kHourstoreChanges; i++) {
		int fd = ::open(path.c_str(), O_RDWR);
		if (fd < 0)
			return 1;
		struct flock lk = {};
		lk.l_type = F_WRLCK;
		lk.l_whence = SEEK_SET;
		while (::fcntl(fd, F_OFD_SETLK, &lk) < 0)
			nap_us(500);
		std::string bytes;
		char buf[4096];
		ssize_t n;
		while ((n = ::read(fd, buf, sizeof buf)) > 0)
			bytes.append(buf, (size_t)n);
		auto all = accounts(bytes);
		int pick = (int)(rng() % all.size());
		int delta = (int)(rng() % 21) - 10;
		int now = all[(size_t)pick].balance;
		if (now + delta < 0)
			delta = -now;
		if (now + delta > kMax)
			delta = kMax - now;
		std::string r = rec(all[(size_t)pick].name, (int16_t)(now + delta));
		/* the balance bytes only: the name bytes stay as they are */
		if (::pwrite(fd, r.data() + 81, 2, (off_t)pick * 83 + 81) != 2)
			return 1;
		net += delta;
		::close(fd);
		nap_us(2000);
	}
	return ::write(out, &net, sizeof net) == sizeof net ? 0 : 1;
}

TEST(BankConcurrency, MinutesConservedAcrossProcesses)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	dir.write("HOURSTOR.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n" + std::to_string(kMax) + "\r\n");
	std::string bank;
	for (int i = 0; i < kAccounts; i++)
		bank += rec(name_of(i), kStart);
	dir.write("HOURSTOR.DAT", bank);
	std::string path = dir.path() + "/HOURSTOR.DAT";
	long before = total(bank);

	int pipefd[2];
	ASSERT_EQ(::pipe(pipefd), 0);
	std::fflush(nullptr);
	pid_t hs = ::fork();
	ASSERT_GE(hs, 0);
	if (hs == 0) {
		::close(pipefd[0]);
		::_exit(hourstore_process(path, pipefd[1]));
	}
	::close(pipefd[1]);
	std::vector<pid_t> doors;
	for (int id = 0; id < kDoors; id++) {
		pid_t p = ::fork();
		ASSERT_GE(p, 0);
		if (p == 0)
			::_exit(door_process(dir.path(), id));
		doors.push_back(p);
	}
	for (pid_t p : doors) {
		int st = 0;
		ASSERT_EQ(::waitpid(p, &st, 0), p);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "door process " << p;
	}
	int st = 0;
	ASSERT_EQ(::waitpid(hs, &st, 0), hs);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	long net = 0;
	ASSERT_EQ(::read(pipefd[0], &net, sizeof net), (ssize_t)sizeof net);
	::close(pipefd[0]);

	std::string after = dir.read("HOURSTOR.DAT");
	EXPECT_EQ(after.size() % 83, 0u);
	EXPECT_EQ(total(after), before + net);
	std::map<std::string, int> seen;
	for (auto &a : accounts(after)) {
		seen[a.name]++;
		EXPECT_GE(a.balance, 0) << a.name;
		EXPECT_LE(a.balance, kMax) << a.name;
	}
	EXPECT_EQ(seen.size(), (size_t)kAccounts + 1);
	for (auto &s : seen)
		EXPECT_EQ(s.second, 1) << s.first << " doubled";
	EXPECT_EQ(seen["New Caller"], 1);
	EXPECT_NE(after, bank) << "transfers happened";
}

/* A real door process (the sim binary) against a holder that keeps the
 * file past the bound: the error, exit status 1, nothing written. */
TEST(BankConcurrency, HolderPastTheBound)
{
	test::ScratchDir dir;
	dir.write("DOOR.CFG", test::config());
	std::string bank = rec("Ann", 10) + rec("Bob", 100);
	dir.write("HOURSTOR.DAT", bank);
	dir.write("s.txt", "key Zed\\r\nexpect-screen File Access Error: HOURSTOR.DAT\n");
	banktest::Holder hold(dir.path() + "/HOURSTOR.DAT");
	ASSERT_TRUE(hold.held());
	auto t0 = std::chrono::steady_clock::now();
	std::string cmd = std::string(SIM_BINARY) + " --dir " + dir.path() + " --script " + dir.path() +
			  "/s.txt -- DOOR.CFG LOCAL > /dev/null 2>&1";
	int st = std::system(cmd.c_str());
	double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	EXPECT_TRUE(WIFEXITED(st));
	EXPECT_EQ(WEXITSTATUS(st), 1);
	EXPECT_GE(real, 1.9);
	EXPECT_EQ(dir.read("HOURSTOR.DAT"), bank);
}

}  // namespace
