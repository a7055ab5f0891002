/*
 * The command line: options, CONFIG and ARG2, and the usage text that
 * --help prints and a usage error repeats.
 */
#include "args.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "../sim/visible.h"
#include "line.h"

namespace host {

namespace {

const char usage[] =
	"usage: minutecourier [--drive X=DIR]... [--comN LINE]... [--remote] [--telnet]\n"
	"                     [--utf8 | --ascii] [--line-fd N]... [--no-dos-nodes]\n"
	"                     CONFIG [LOCAL | IRQ]\n"
	"       minutecourier --help | --version\n"
	"  --drive X=DIR  DOS drive X: is the directory DIR (C: is / unless given)\n"
	"  --comN LINE    the line of the drop file's COM N (0-4); LINE is one of\n"
	"                 stdio, fd:N, tcp:HOST:PORT, listen:PORT, tty:DEVICE[:RATE];\n"
	"                 --com0 makes a drop file's port 0 a remote call on it\n"
	"  --remote       the same as --com0 stdio\n"
	"  --telnet       the line speaks telnet (always so for listen:)\n"
	"  --utf8         UTF-8 to and from the caller instead of code page 437\n"
	"  --ascii        7-bit ASCII to the caller\n"
	"  --line-fd N    descriptor N is the caller's line; when that is this\n"
	"                 terminal, the door runs headless (no local screen)\n"
	"  --no-dos-nodes no DOS node shares the bank: no lock directory is made\n"
	"                 for each use of it (only one found is waited for)\n"
	"  --help         this text\n"
	"  --version      the program's name and version\n"
	"  CONFIG         the door's configuration file, a DOS path\n"
	"  LOCAL          a local logon: the sysop at this terminal, no drop file\n"
	"  IRQ            the port's interrupt line for the door's own UART driver,\n"
	"                 1-15, or 0 for the port's standard one; unused here, where\n"
	"                 the door's FOSSIL driver carries the line\n";

/* ARG2 as the door takes it: LOCAL in any case, or an IRQ 0-15 in
 * decimal digits (0: the port's standard line). */
bool
good_arg2(const std::string &s)
{
	if (strcasecmp(s.c_str(), "LOCAL") == 0)
		return true;
	// Two characters at most and nothing but digits, so atoi sees 0-99 and cannot overflow: 15
	// passes, 16 and 015 do not.
	if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos)
		return false;
	return std::atoi(s.c_str()) <= 15;
}

}  // namespace

int
bad_usage(const std::string &why)
{
	std::fprintf(stderr, "minutecourier: %s\n%s", sim::visible(why).c_str(), usage);
	return 2;
}

// Options are read up to the first argument that is not one; what remains goes to the door
// unchanged. An error returns at once with bad_usage's status, so *a is complete only when the
// result is 0.
int
parse_args(int argc, char **argv, Args *a)
{
	int i = 1;
	bool utf8 = false, ascii = false, remote = false;

	// Index 2 is C:. It is set before the options are read, so that --drive C=DIR replaces it.
	a->drives[2] = "/";
	a->door.push_back(argv[0]);
	for (; i < argc; i++) {
		std::string s = argv[i];
		std::string v;
		if (s == "--") {
			// Step over the marker, so that a CONFIG beginning with two dashes can follow it.
			i++;
			break;
		}
		if (s == "--help") {
			std::fputs(usage, stdout);
			return -1;
		}
		if (s == "--version") {
			std::printf("minutecourier %s\n", MC_VERSION);
			return -1;
		}
		// i stays on this argument, the first one for the door. An argument with a single dash
		// ends the options too.
		if (s.compare(0, 2, "--") != 0)
			break;
		if (s == "--telnet") {
			a->fossil.telnet = true;
			continue;
		}
		if (s == "--utf8" || s == "--ascii") {
			(s == "--utf8" ? utf8 : ascii) = true;
			// Both flags outlive the pass, so the contradiction is caught in either order, while
			// the same option given twice is accepted.
			if (utf8 && ascii)
				return bad_usage("--utf8 and --ascii contradict each other");
			a->fossil.charset = utf8 ? Charset::UTF8 : Charset::ASCII;
			continue;
		}
		if (s == "--remote") {
			remote = a->port0 = true;
			continue;
		}
		if (s == "--no-dos-nodes") {
			a->dos_nodes = false;
			continue;
		}
		// Only the first = splits: --drive=D=/bbs gives the name --drive and the value D=/bbs.
		// With no = the name is the whole argument.
		size_t eq = s.find('=');
		std::string name = s.substr(0, eq);
		int com = -1;
		if (name.size() == 6 && name.compare(0, 5, "--com") == 0 && name[5] >= '0' && name[5] <= '4')
			com = name[5] - '0';
		if (name != "--drive" && name != "--line-fd" && com < 0)
			return bad_usage("unknown option " + s);
		// Without an = the next argument is the value, whatever it looks like, and i moves past
		// it.
		if (eq != std::string::npos)
			v = s.substr(eq + 1);
		else if (i + 1 < argc)
			v = argv[++i];
		else
			return bad_usage(name + " wants a value");
		if (com >= 0) {
			std::string why = line_form_error(v);
			if (!why.empty())
				return bad_usage(name + " " + v + ": " + why);
			a->fossil.lines[com] = v;
			if (com == 0)
				a->port0 = true;
		} else if (name == "--drive") {
			if (v.size() < 3 || v[1] != '=' || !std::isalpha((unsigned char)v[0]))
				return bad_usage("--drive wants X=DIR, not " + v);
			char real[PATH_MAX];
			struct stat st;
			std::string dir = v.substr(2);
			// realpath makes the path absolute, so it still holds if the current directory changes
			// later.
			if (!::realpath(dir.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
				return bad_usage("--drive " + v + ": " + dir + " is not a directory");
			// The letter test above keeps the index within the 26 drives; d and D both give 3.
			a->drives[std::toupper((unsigned char)v[0]) - 'A'] = real;
		} else {
			char *end;
			long fd = std::strtol(v.c_str(), &end, 10);
			// The range is tested before the cast to int, and fcntl fails on a descriptor that is
			// not open.
			if (v.empty() || *end || fd < 0 || fd > INT_MAX || ::fcntl((int)fd, F_GETFD) < 0)
				return bad_usage("--line-fd " + v + ": not an open descriptor");
			a->line_fds.push_back((int)fd);
		}
	}
	// Tested after the loop because --com0 may come before or after --remote.
	if (remote && !a->fossil.lines[0].empty() && a->fossil.lines[0] != "stdio")
		return bad_usage("--remote is --com0 stdio, not --com0 " + a->fossil.lines[0]);
	if (argc - i >= 2 && !good_arg2(argv[i + 1]))
		return bad_usage(std::string("ARG2 is LOCAL or an IRQ 0-15, not ") + argv[i + 1]);
	for (; i < argc; i++)
		a->door.push_back(argv[i]);
	// An argv ends in a null pointer, so door.size() is one more than the argument count.
	a->door.push_back(nullptr);
	return 0;
}

}  // namespace host
