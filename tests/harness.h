/*
 * harness.h - what the scenario tests share: a scratch directory with
 * the starting files, and one call that runs the door on the sim.
 */
#ifndef TESTS_HARNESS_H
#define TESTS_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../sim/scenario.h"

namespace test {

/* A fresh directory under the system's temp dir, removed at the end. */
class ScratchDir {
public:
	ScratchDir();
	~ScratchDir();
	const std::string &path() const { return path_; }
	/* Write a file (name relative to the directory), bytes as given. */
	void write(const std::string &name, const std::string &bytes) const;
	std::string read(const std::string &name) const;
	bool exists(const std::string &name) const;

private:
	std::string path_;
};

/* A door configuration: lines 1-7, CRLF as DOS editors write them. */
std::string config(const std::string &bbs_type = "GAP", const std::string &drop_dir = "C:\\BBS",
		   const std::string &locked = "0", const std::string &bank_dir = "");

/* DOOR.SYS lines 1-20: `name` calling on `port` at `rate`. */
std::string doorsys20(const std::string &port, const std::string &rate, const std::string &name);

/* Run the door in `dir` with the script and arguments. */
sim::Result run(const ScratchDir &dir, const std::string &script, std::vector<std::string> args,
		sim::Options machine = sim::Options());

/* Runs a shell command; its standard output, and its exit status in
 * *status (-1 when it could not run). */
std::string run_command(const std::string &cmd, int *status);

/* The monotonic clock in milliseconds, for the real door's timings. */
uint64_t ms_now();

/* The descriptors process `pid` has open (0: this one), each as the
 * file it reaches ("5 -> /tmp/x"): compared before and after, a leak
 * shows as what it leaked. */
std::vector<std::string> open_descriptors(pid_t pid = 0);

/* A file's bytes, "" when it cannot be read. */
std::string file_text(const std::string &path);

/* A user as the system names him, else "uid N": as the door names a
 * file's owner. */
std::string user_name(uid_t uid);

/* Row `row` (1-25) of the last screen dump, as UTF-8. */
std::string dump_row(const sim::Result &r, int row);

}  // namespace test

#endif
