/*
 * idle-bench: how much of a core the door takes while it waits for a
 * key. The real minutecourier runs in a pseudo-terminal at the name
 * prompt of a local logon, then with sysop chat open (F10) and nobody
 * typing; its processor time over a stretch of real time is read from
 * /proc. Goal: under 1% of one core for each. Beside it, the wake-ups
 * a second at each (voluntary and involuntary context switches),
 * against a bare process blocked in poll() until its next deadline a
 * second away. Goal: at most 1 for each.
 *
 *   idle-bench [SECONDS [CHAT_SECONDS]]     (default 5 and 20)
 */
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

static std::string
drain(int fd, int ms)
{
	std::string out;
	char buf[4096];
	struct pollfd p = { fd, POLLIN, 0 };
	while (poll(&p, 1, ms) > 0) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		out.append(buf, (size_t)n);
		ms = 50;
	}
	return out;
}

/* utime + stime of pid, in clock ticks */
static long
cpu_ticks(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::istringstream f(s.substr(s.rfind(')') + 2));
	std::string field;
	long utime = 0, stime = 0;
	for (int i = 3; i <= 15 && f >> field; i++) {
		if (i == 14)
			utime = std::atol(field.c_str());
		if (i == 15)
			stime = std::atol(field.c_str());
	}
	return utime + stime;
}

/* Voluntary + involuntary context switches of pid so far. */
static long
switches(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string key;
	long v, sum = 0;

	while (in >> key)
		if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") && in >> v)
			sum += v;
	return sum;
}

struct Idle {
	double percent;		/* of one core */
	double wakeups;		/* a second */
};

/* Processor time and wake-ups of pid over `seconds` of real time, its
 * screen output read meanwhile (when `master` >= 0). */
static Idle
measure(pid_t pid, int master, int seconds)
{
	long hz = sysconf(_SC_CLK_TCK);
	long before = cpu_ticks(pid), sw = switches(pid);

	if (master >= 0)
		for (int i = 0; i < seconds * 10; i++)
			drain(master, 100);
	else
		sleep((unsigned)seconds);
	return { 100.0 * (double)(cpu_ticks(pid) - before) / (double)hz / seconds,
		 (double)(switches(pid) - sw) / seconds };
}

/* The anchor: a process with nothing to do but wait in poll() for a
 * deadline a second away, again and again. */
static double
bare_wakeups(int seconds)
{
	pid_t pid = fork();

	if (pid == 0) {
		for (;;)
			poll(nullptr, 0, 1000);
	}
	usleep(100000);
	double w = measure(pid, -1, seconds).wakeups;
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return w;
}

int
main(int argc, char **argv)
{
	int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
	int chat_seconds = argc > 2 ? std::atoi(argv[2]) : 20;
	char dir[] = "/tmp/mc-idle-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	std::ofstream(std::string(dir) + "/door.cfg") << "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n0\r\n\r\n\r\n";

	int master;
	struct winsize ws = { 25, 80, 0, 0 };
	pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
	if (pid == 0) {
		if (chdir(dir) == 0)
			execl(IDLE_BINARY, IDLE_BINARY, "door.cfg", "LOCAL", (char *)nullptr);
		_exit(127);
	}
	drain(master, 2000);
	if (write(master, "Idle Caller\r", 12) != 12)
		return 1;
	drain(master, 1000);	/* painted, now at the name prompt */

	Idle at = measure(pid, master, seconds);
	double prompt = at.percent;
	std::printf("idle at the key prompt: %.2f%% of one core over %d s\n", prompt, seconds);
	double bare = bare_wakeups(seconds);
	std::printf("wake-ups at the key prompt: %.2f a second; a process blocked in poll() until its next deadline: "
		    "%.2f (goal: at most 1)\n",
		    at.wakeups, bare);

	if (write(master, "\x1b[21~", 5) != 5)	/* F10 */
		return 1;
	if (drain(master, 1000).find("Chat Mode") == std::string::npos) {
		std::fprintf(stderr, "idle-bench: F10 brought no chat screen\n");
		return 1;
	}
	Idle in_chat = measure(pid, master, chat_seconds);
	double chat = in_chat.percent;
	std::printf("idle in chat: %.2f%% of one core over %d s\n", chat, chat_seconds);
	std::printf("wake-ups in chat: %.2f a second (goal: at most 1)\n", in_chat.wakeups);

	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	std::string rm = std::string("rm -rf ") + dir;
	if (std::system(rm.c_str()) != 0)
		return 1;
	return prompt < 1.0 && chat < 1.0 && at.wakeups <= 1.0 && in_chat.wakeups <= 1.0 ? 0 : 2;
}
