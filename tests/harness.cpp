/*
 * Builds the files a door run starts from, runs the door on the simulator and reads back what it
 * left. A test fills a ScratchDir, often with text from config and doorsys20, then passes it to
 * run, whose result dump_row can pick apart. The remaining helpers look at the real system: shell
 * commands, the clock, open descriptors and users.
 */
#include "harness.h"

#include <pwd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

ScratchDir::ScratchDir()
{
	std::string tmpl = (std::filesystem::temp_directory_path() / "mc-test-XXXXXX").string();
	// mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy of the
	// template.
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (!::mkdtemp(buf.data()))
		std::abort();
	path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
	// The error_code overload keeps a failed removal from throwing out of the destructor.
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

void
ScratchDir::write(const std::string &name, const std::string &bytes) const
{
	std::filesystem::path p = std::filesystem::path(path_) / name;
	// Lets a name such as BBS/DOOR.SYS create its BBS directory on the way.
	std::filesystem::create_directories(p.parent_path());
	std::ofstream out(p, std::ios::binary);
	out << bytes;
}

std::string
ScratchDir::read(const std::string &name) const
{
	std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool
ScratchDir::exists(const std::string &name) const
{
	return std::filesystem::exists(std::filesystem::path(path_) / name);
}

std::string
config(const std::string &bbs_type, const std::string &drop_dir, const std::string &locked,
       const std::string &bank_dir)
{
	return bbs_type + "\r\n" + drop_dir + "\r\nThe Test BBS\r\nSam Sysop\r\n" + locked + "\r\n\r\n" + bank_dir +
	       "\r\n";
}

std::string
doorsys20(const std::string &port, const std::string &rate, const std::string &name)
{
	return port + "\r\n" + rate + "\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\n" + name +
	       "\r\nDallas\r\n214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n";
}

sim::Result
run(const ScratchDir &dir, const std::string &script, std::vector<std::string> args, sim::Options machine)
{
	sim::Scenario sc;
	sc.machine = machine;
	// A start of 0 counts as unset and gets a fixed time, so runs don't depend on today's date.
	if (sc.machine.clock_start == 0)
		sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir.path();
	sc.script = script;
	sc.args = std::move(args);
	sc.screen_at_end = true;
	return sim::run(sc);
}

std::string
run_command(const std::string &cmd, int *status)
{
	std::string out;
	char buf[4096];
	FILE *p = ::popen(cmd.c_str(), "r");

	*status = -1;
	if (!p)
		return out;
	for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	// A shell ended by a signal has no exit status, so *status is -1 then too.
	int st = ::pclose(p);
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return out;
}

std::string
dump_row(const sim::Result &r, int row)
{
	if (r.screens.empty())
		return "";
	std::istringstream in(r.screens.back());
	std::string line;
	std::getline(in, line);	/* --- screen --- */
	for (int i = 1; i <= row && std::getline(in, line); i++)
		;
	return line;
}

uint64_t
ms_now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::vector<std::string>
open_descriptors(pid_t pid)
{
	std::vector<std::string> out;
	std::string dir = pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
		std::error_code lc;
		std::filesystem::path to = std::filesystem::read_symlink(e.path(), lc);
		if (lc)
			continue;	/* the listing's own, gone by now */
		out.push_back(e.path().filename().string() + " -> " + to.string());
	}
	// Directory order is unspecified; sorting makes two listings comparable. The order is textual,
	// so 10 comes before 5.
	std::sort(out.begin(), out.end());
	return out;
}

std::string
file_text(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string
user_name(uid_t uid)
{
	struct passwd *pw = ::getpwuid(uid);
	return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

}  // namespace test
