/*
 * line-bench: the real minutecourier with the caller on a socket.
 *
 *   idle     processor time while the caller sits at the name prompt
 *            (goal: under 0.5% of one core)
 *   echo     key-to-echo round trip over loopback, beside a bare echo
 *            server written here (goal: at most 1.5x)
 *   writes   write calls while the ANSI title screen goes out (goal:
 *            at most 4)
 *   burst    2000 bytes sent at once until the door answers (goal:
 *            under 50 ms), and the same for 200 keys pasted at the
 *            sysop's terminal
 *   title    from the caller's connection to the title's name prompt,
 *            the probe answered at once, beside a bare server replaying
 *            the same bytes (goal: at most 20 ms)
 *
 *   line-bench [IDLE_SECONDS]     (default 30)
 *
 * Times are ratios within one run: the machine is shared.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double
now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string
slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

long
proc_field(pid_t pid, const char *file, const char *key)
{
	std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/" + file));
	std::string k;
	long v;
	while (in >> k >> v)
		if (k == key)
			return v;
	return -1;
}

long
cpu_ticks(pid_t pid)
{
	std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
	std::istringstream f(s.substr(s.rfind(')') + 2));
	std::string field;
	long ut = 0, st = 0;
	for (int i = 3; i <= 15 && f >> field; i++) {
		if (i == 14)
			ut = std::atol(field.c_str());
		if (i == 15)
			st = std::atol(field.c_str());
	}
	return ut + st;
}

/* A scratch node: configuration, DOOR.SYS on COM1, the sample bank. */
std::string
make_node()
{
	char tmpl[] = "/tmp/mc-line-XXXXXX";
	std::string dir = mkdtemp(tmpl);
	std::ofstream(dir + "/DOOR.CFG") << "GAP\r\n" << dir << "\r\nBench BBS\r\nSysop\r\n0\r\n\r\n" << dir << "\r\n";
	std::string sys;
	for (int i = 1; i <= 36; i++)
		sys += (i == 1 ? "COM1:" : i == 2 ? "38400" : i == 10 ? "Sam Sysop" : i == 19 ? "60" : i == 20 ? "GR" : "0") + std::string("\r\n");
	std::ofstream(dir + "/DOOR.SYS") << sys;
	for (const char *f : { "HOURSTOR.DAT", "HOURSTOR.CFG" })
		std::ofstream(dir + "/" + f, std::ios::binary) << slurp(std::string(SOURCE_DIR) + "/samples/" + f);
	return dir;
}

struct Listener {
	int fd;
	int port;
	Listener()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in sa = {};
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof sa;
		bind(fd, (struct sockaddr *)&sa, sizeof sa);
		listen(fd, 1);
		getsockname(fd, (struct sockaddr *)&sa, &len);
		port = ntohs(sa.sin_port);
	}
	int take()
	{
		int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
		int one = 1;
		setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		return c;
	}
};

int
dial(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	connect(fd, (struct sockaddr *)&sa, sizeof sa);
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return fd;
}

/* Read until `text` has come (after `from`), or the time is up. */
bool
wait_for(int fd, std::string *got, const std::string &text, int timeout_ms, size_t from = 0)
{
	double end = now_ms() + timeout_ms;
	char buf[65536];
	while (got->find(text, from) == std::string::npos) {
		int left = (int)(end - now_ms());
		struct pollfd p = { fd, POLLIN, 0 };
		if (left <= 0 || poll(&p, 1, left) <= 0)
			return false;
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		got->append(buf, (size_t)n);
	}
	return true;
}

void
send_all(int fd, const std::string &s)
{
	size_t done = 0;
	while (done < s.size()) {
		ssize_t w = write(fd, s.data() + done, s.size() - done);
		if (w <= 0)
			return;
		done += (size_t)w;
	}
}

const char PROBE[] = "\x1b[6n", PROMPT[] = "Name: ";
/* A UTF-8 terminal's answers: to the door's probe, and to the line's
 * second one, which follows a character of one column. */
const char *const ANSWERS[] = { "\x1b[1;1R", "\x1b[1;2R" };

/* Until the name prompt: each cursor position request answered as it
 * comes, as a terminal does. */
bool
answer_to_prompt(int fd, std::string *got)
{
	size_t from = 0;
	double end = now_ms() + 5000;

	for (const char *answer : ANSWERS) {
		size_t at;
		/* the next request, or the prompt when none comes */
		while ((at = got->find(PROBE, from)) == std::string::npos && got->find(PROMPT, from) == std::string::npos)
			if (!wait_for(fd, got, PROBE, (int)(end - now_ms()), got->size()) &&
			    got->find(PROMPT, from) == std::string::npos && now_ms() >= end)
				return false;
		if (at == std::string::npos || got->find(PROMPT, from) < at)
			return true;
		send_all(fd, answer);
		from = at + sizeof PROBE - 1;
	}
	return wait_for(fd, got, PROMPT, 5000, from);
}

/* The door on a connection back to us, at the name prompt. With
 * `at_once`, the probe is answered as soon as it comes and the
 * connection-to-prompt time taken; else the door is given time to
 * settle on each side of the answer, and the title's writes counted. */
struct RemoteDoor {
	pid_t pid = -1;
	int line = -1;
	std::string got;
	long writes_title = -1;
	double title_ms = -1;	/* from the connection to the name prompt */

	explicit RemoteDoor(const std::string &dir, bool at_once = false)
	{
		Listener l;
		std::string com1 = "tcp:127.0.0.1:" + std::to_string(l.port);
		pid = fork();
		if (pid == 0) {
			setsid();
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			if (chdir(dir.c_str()) == 0)
				execl(LINE_BINARY, LINE_BINARY, "--com1", com1.c_str(), "DOOR.CFG", (char *)nullptr);
			_exit(127);
		}
		line = l.take();
		double t0 = now_ms();
		close(l.fd);
		if (!wait_for(line, &got, PROBE, 5000))
			return;
		if (!at_once)
			usleep(100000);
		long w0 = proc_field(pid, "io", "syscw:");
		if (!answer_to_prompt(line, &got))
			return;
		title_ms = now_ms() - t0;
		if (at_once)
			return;
		usleep(200000);	/* the door has settled at its prompt */
		writes_title = proc_field(pid, "io", "syscw:") - w0;
	}
	~RemoteDoor()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		close(line);
	}
};

double
median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

/* One byte there and its echo back, `n` times: the round trips. */
std::vector<double>
round_trips(int fd, int n, bool door)
{
	std::vector<double> t;
	std::string got;
	for (int i = 0; i < n; i++) {
		got.clear();
		double t0 = now_ms();
		send_all(fd, "a");
		if (!wait_for(fd, &got, "a", 2000))
			break;
		t.push_back(now_ms() - t0);
		if (door) {
			/* keep the name field from filling: rub it out again */
			send_all(fd, "\b");
			wait_for(fd, &got, "\b \b", 2000);
		}
	}
	return t;
}

/* The anchor: a process that connects as the door does and sends what
 * the door sent, up to each cursor position request and, on its
 * answer, on to the next and to the name prompt; the same time taken
 * as for the door. */
double
bare_title(const std::string &sent)
{
	Listener l;
	pid_t pid = fork();
	if (pid == 0) {
		int fd = dial(l.port);
		std::string got;
		size_t at = 0, answers = 0;
		for (;;) {
			size_t q = sent.find(PROBE, at);
			size_t end = q == std::string::npos ? sent.size() : q + sizeof PROBE - 1;
			send_all(fd, sent.substr(at, end - at));
			at = end;
			if (q == std::string::npos)
				break;
			/* the answer's R */
			if (!wait_for(fd, &got, "R", 5000, answers))
				break;
			answers = got.find('R', answers) + 1;
		}
		wait_for(fd, &got, "never", 2000);	/* until the other end closes */
		_exit(0);
	}
	int c = l.take();
	double t0 = now_ms();
	close(l.fd);
	std::string got;
	double ms = -1;
	if (answer_to_prompt(c, &got))
		ms = now_ms() - t0;
	close(c);
	waitpid(pid, nullptr, 0);
	return ms;
}

void
echo_server(Listener *l)
{
	int c = l->take();
	char buf[4096];
	ssize_t n;
	while ((n = read(c, buf, sizeof buf)) > 0)
		send_all(c, std::string(buf, (size_t)n));
	close(c);
}

}  // namespace

int
main(int argc, char **argv)
{
	int idle_s = argc > 1 ? std::atoi(argv[1]) : 30;
	std::string dir = make_node();
	int failures = 0;
	signal(SIGPIPE, SIG_IGN);

	/* idle and the title screen's writes */
	{
		RemoteDoor door(dir);
		if (door.writes_title < 0) {
			std::printf("the door did not reach its name prompt\n");
			return 1;
		}
		std::printf("writes: %ld write calls for the ANSI title screen (goal: at most 4)\n", door.writes_title);
		failures += door.writes_title > 4;
		long hz = sysconf(_SC_CLK_TCK);
		long before = cpu_ticks(door.pid);
		double t0 = now_ms();
		usleep((useconds_t)idle_s * 1000000);
		double secs = (now_ms() - t0) / 1000;
		long used = cpu_ticks(door.pid) - before;
		double pct = 100.0 * used / hz / secs;
		std::printf("idle: %.3f%% of one core at the name prompt over %.0f s (%ld ticks of %ld/s; goal: under 0.5%%)\n",
			    pct, secs, used, hz);
		failures += pct >= 0.5;

		/* 2000 bytes at once: the door answers once the Enter at
		 * their end is through */
		double b0 = now_ms();
		size_t from = door.got.size();
		send_all(door.line, std::string(1999, 'x') + "\r");
		bool ok = wait_for(door.line, &door.got, "does not have an account", 5000, from);
		double burst = now_ms() - b0;
		std::printf("burst: 2000 bytes from the caller answered in %.1f ms%s (goal: under 50 ms)\n", burst,
			    ok ? "" : " (no answer)");
		failures += !ok || burst >= 50;
	}

	/* connection to title: the door and the bare replay in turns, the
	 * median of each */
	{
		std::vector<double> door_ms, bare_ms;
		for (int i = 0; i < 5; i++) {
			RemoteDoor door(dir, true);
			if (door.title_ms < 0)
				break;
			door_ms.push_back(door.title_ms);
			std::string sent = door.got.substr(0, door.got.find(PROMPT) + sizeof PROMPT - 1);
			bare_ms.push_back(bare_title(sent));
		}
		double md = median(door_ms), mb = median(bare_ms);
		std::printf("title: %.1f ms from the caller's connection to the name prompt, the probe answered at once; "
			    "%.3f ms for a bare server replaying the same bytes (goal: at most 20 ms)\n",
			    md, mb);
		failures += door_ms.size() < 5 || md > 20;
	}

	/* key to echo: the bare server and the door side by side, taken
	 * in turns, so both meet the same load on a shared machine */
	{
		const int blocks = 30, per = 10;
		Listener l;
		/* a process of its own, as the door is */
		pid_t srv = fork();
		if (srv == 0) {
			echo_server(&l);
			_exit(0);
		}
		int c = dial(l.port);
		RemoteDoor door(dir);
		round_trips(c, 50, false);	/* warm up */
		round_trips(door.line, 20, true);
		std::vector<double> bare, d;
		for (int b = 0; b < blocks; b++) {
			for (double t : round_trips(c, per, false))
				bare.push_back(t);
			for (double t : round_trips(door.line, per, true))
				d.push_back(t);
		}
		close(c);
		waitpid(srv, nullptr, 0);
		close(l.fd);
		double mb = median(bare), md = median(d);
		std::printf("echo: median round trip %.3f ms through the door, %.3f ms bare: %.2fx (goal: at most 1.5x)\n", md,
			    mb, mb > 0 ? md / mb : 0);
		failures += d.size() < (size_t)(blocks * per) || md > 1.5 * mb;
	}

	/* 200 keys pasted at the sysop's terminal, in a local logon */
	{
		int master;
		struct winsize ws = { 25, 80, 0, 0 };
		pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
		if (pid == 0) {
			if (chdir(dir.c_str()) == 0)
				execl(LINE_BINARY, LINE_BINARY, "DOOR.CFG", "LOCAL", (char *)nullptr);
			_exit(127);
		}
		std::string got;
		bool ok = wait_for(master, &got, "enter your name", 5000);
		send_all(master, "Sam Sysop\r");
		ok = ok && wait_for(master, &got, "Name:", 5000);
		usleep(300000);
		size_t from = got.size();
		double t0 = now_ms();
		send_all(master, std::string(199, 'x') + "\r");
		ok = ok && wait_for(master, &got, "does not have an account", 5000, from);
		double took = now_ms() - t0;
		std::printf("paste: 200 keys at the sysop's terminal answered in %.1f ms%s (goal: under 50 ms)\n", took,
			    ok ? "" : " (no answer)");
		failures += !ok || took >= 50;
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		close(master);
	}

	if (std::system(("rm -rf " + dir).c_str()) != 0)
		return 1;
	return failures ? 2 : 0;
}
