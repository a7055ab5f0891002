/*
 * Runs a test's body as the simulated program and locks bank files against it. run_bank leaves its
 * arguments in file-level variables because entry receives only argc and argv.
 */
#include "bank_util.h"

#include "../src/door/door.h"
#include "../src/door/str.h"
#include "../src/screen/screen.h"

namespace banktest {

namespace {

std::function<void()> g_body, g_before;
std::string g_user;

int
entry(int argc, char **argv)
{
	if (g_before)
		g_before();
	door_ctx.arg_count = (int16_t)argc;
	door_ctx.arg_vector = argv;
	str_copy(door_ctx.user_name, g_user.c_str(), sizeof door_ctx.user_name);
	scr_init();
	g_body();
	return 0;
}

}  // namespace

sim::Result
run_bank(const test::ScratchDir &dir, const std::string &user, std::function<void()> body,
	 std::function<void()> before)
{
	sim::Scenario sc;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.args = { "DOOR.CFG" };
	/* a script still running, so the screen is dumped at the exit */
	sc.script = "wait 3600\n";
	sc.screen_at_end = true;
	g_body = std::move(body);
	g_before = std::move(before);
	g_user = user;
	sim::Result r = sim::run_entry(sc, entry);
	// Lets go of whatever the callables captured before the caller's locals end.
	g_body = nullptr;
	g_before = nullptr;
	return r;
}

Holder::Holder(const std::string &path)
{
	fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd_ < 0)
		return;
	// Zeroed l_start and l_len cover the whole file; an OFD lock also needs l_pid 0.
	struct flock lk = {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	// Does not wait: a conflicting lock leaves held() false.
	if (::fcntl(fd_, F_OFD_SETLK, &lk) < 0) {
		::close(fd_);
		fd_ = -1;
	}
}

void
Holder::release()
{
	// Closing drops the lock; the -1 lets the destructor release again harmlessly.
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

}  // namespace banktest
