/*
 * args.h - the native door's command line.
 */
#ifndef HOST_ARGS_H
#define HOST_ARGS_H

#include <string>
#include <vector>

#include "fossil.h"

namespace host {

struct Args {
	std::string drives[26];
	std::vector<int> line_fds;
	bool dos_nodes = true;		/* not --no-dos-nodes */
	FossilOptions fossil;
	bool port0 = false;		/* --com0 or --remote */
	std::vector<char *> door;	/* argv for the door: program, CONFIG, ARG2 */
};

/* 0 to run the door; -1 when there is nothing to run (--help,
 * --version); or the exit status of a usage error. */
int parse_args(int argc, char **argv, Args *a);
/* A usage error: `why` and the usage on standard error; the exit
 * status. `why` may name an argument or the current directory: shown
 * without a control of its own. */
int bad_usage(const std::string &why);

}  // namespace host

#endif
