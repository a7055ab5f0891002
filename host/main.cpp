/*
 * minutecourier: the door on the real terminal. (Painter and keys to
 * come; for now the console only.)
 */
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../sim/dosfs.h"
#include "../sim/machine.h"
#include "../sim/scenario.h"
#include "../src/app/app.h"
#include "../src/pc/sys.h"

namespace {

class HostEdge : public sim::Edge {
public:
	HostEdge() { start_ = mono(); }
	uint64_t now() override { return mono() - start_; }
	void idle(uint64_t until) override
	{
		uint64_t t = now();
		if (until > t)
			usleep((useconds_t)std::min<uint64_t>(until - t, 55000));
	}
	void console_write(const char *s, size_t n) override { fwrite(s, 1, n, stdout), fflush(stdout); }
	int console_gets(char *buf, int size) override
	{
		if (!fgets(buf, size, stdin))
			return -1;
		buf[strcspn(buf, "\r\n")] = '\0';
		return 0;
	}
	int run_program(const std::string &) override { return -1; }

private:
	uint64_t start_;
	static uint64_t mono()
	{
		struct timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		return (uint64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
	}
};

}  // namespace

int
main(int argc, char **argv)
{
	static HostEdge edge;
	sim::Options opt;
	time_t t = time(nullptr);
	struct tm lt;
	localtime_r(&t, &lt);
	opt.clock_start = t + lt.tm_gmtoff;	/* DOS keeps local time */
	sim::pc.reset(opt, &edge);
	sim::fs.reset();
	sim::fs.drives[2] = "/";
	char cwd[4096];
	sim::fs.cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
	sim::reset_door();
	try {
		sys_exit(app_main(argc, argv));
	} catch (const sim::Exit &e) {
		return e.status;
	}
}
