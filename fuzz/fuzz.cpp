/*
 * Builds the surroundings of one fuzz run on disk and looks at what the run left there. A harness
 * empties the directory with clear(), writes the door's files with put(), runs what scenario()
 * gives it, and then reads back with get(), journal_pending() and check_context(). The directory's
 * path is the one piece of state they share, and the first call to dir() makes it. A check that
 * does not hold ends the process in fail().
 */
#include "fuzz.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../src/app/bank.h"
#include "../src/app/journal.h"
#include "../src/door/door.h"

namespace fuzz {

namespace {

void
remove_tree(const std::string &path)
{
	DIR *d = ::opendir(path.c_str());
	if (!d)
		return;
	while (struct dirent *e = ::readdir(d)) {
		if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
			continue;
		std::string p = path + "/" + e->d_name;
		struct stat st;
		// lstat does not follow links, so a symbolic link to a directory is itself unlinked and
		// nothing outside the tree is touched.
		if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
			remove_tree(p);
			::rmdir(p.c_str());
		} else {
			::unlink(p.c_str());
		}
	}
	::closedir(d);
}

std::string g_dir;

void
remove_dir()
{
	remove_tree(g_dir);
	::rmdir(g_dir.c_str());
}

}  // namespace

const std::string &
dir()
{
	if (g_dir.empty()) {
		const char *tmp = std::getenv("TMPDIR");
		std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/mc-fuzz-XXXXXX";
		std::vector<char> buf(t.begin(), t.end());
		buf.push_back('\0');
		// mkdtemp writes the chosen name over the Xs, hence the writable copy with its own NUL.
		if (!::mkdtemp(buf.data()))
			fail("cannot make a scratch directory");
		g_dir = buf.data();
		std::atexit(remove_dir);
	}
	return g_dir;
}

void
clear()
{
	remove_tree(dir());
}

void
put(const std::string &name, const std::string &bytes)
{
	size_t slash = name.find('/');
	// mkdir's result is ignored because the directory may exist from an earlier put; a real
	// failure shows when the stream does not open.
	if (slash != std::string::npos)
		::mkdir((dir() + "/" + name.substr(0, slash)).c_str(), 0755);
	std::ofstream out(dir() + "/" + name, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), (std::streamsize)bytes.size());
	if (!out)
		fail("cannot write a scratch file");
}

std::string
get(const std::string &name)
{
	std::ifstream in(dir() + "/" + name, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool
exists(const std::string &name)
{
	return ::access((dir() + "/" + name).c_str(), F_OK) == 0;
}

sim::Scenario
scenario(const std::vector<std::string> &args, const std::string &script)
{
	sim::Scenario sc;
	sim::parse_clock("2026-01-01 12:00:00", &sc.machine.clock_start);
	sc.dir = dir();
	sc.args = args;
	sc.script = script;
	return sc;
}

void
fail(const char *what)
{
	// abort() runs no atexit handlers, so after a failure the scratch directory stays on disk.
	std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
	std::abort();
}

namespace {

void
terminated(const char *field, size_t size, const char *what)
{
	if (::memchr(field, '\0', size) == nullptr)
		fail(what);
}

}  // namespace

#define FIELD(s, f) terminated((s).f, sizeof (s).f, #f " has no NUL inside its field")

void
check_context()
{
	const DoorContext &d = door_ctx;
	FIELD(d, user_name);
	FIELD(d, user_alias);
	FIELD(d, user_location);
	FIELD(d, user_phone);
	FIELD(d, program_name);
	FIELD(d, bbs_name);
	FIELD(d, sysop_name);
	FIELD(d, drop_path);
	FIELD(d, input_file_name);
	FIELD(d, line_buffer);
	FIELD(bank_state, bank_directory);
}

std::string
escaped(const std::string &bytes)
{
	std::string s;
	char hex[8];
	// Unsigned, so that a byte such as E9h prints as \xE9 and not as a sign-extended number.
	for (unsigned char c : bytes) {
		if (c >= 0x20 && c < 0x7F && c != '\\' && c != '{') {
			s += (char)c;
		} else {
			std::snprintf(hex, sizeof hex, "\\x%02X", c);
			s += hex;
		}
	}
	return s;
}

bool
journal_pending()
{
	if (!exists("HOURSTOR.JNL"))
		return false;
	std::string j = get("HOURSTOR.JNL");
	return bank_journal_check((const uint8_t *)j.data(), (int32_t)j.size()) != 0;
}

}  // namespace fuzz
