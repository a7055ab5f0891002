/*
 * The native door's start-up errors that name a file as the sysop
 * finds it on disk (the machine's answer through sys.h), beside the
 * door's own words: which file, which line of DOOR.CFG, which check.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using test::file_text;

TEST(HostNames, StartupErrorsNameFilesAsOnDisk)
{
	struct Case {
		const char *title;
		std::string drop_dir;			/* DOOR.CFG's line 2, under the node ("" the node) */
		std::vector<std::string> dirs;		/* made under the node */
		std::string drop;			/* DOOR.SYS in the drop directory, unless "" */
		std::string error;			/* after "■ ", NODE for the node's path */
	};
	const std::vector<Case> cases = {
		{ "the configuration file is a directory", "", { "DOOR.CFG" }, "",
		  "ERROR: Unable to open file: NODE/DOOR.CFG!" },
		{ "the drop file is a directory", "", { "DOOR.SYS" }, "",
		  "ERROR opening file: NODE/DOOR.SYS (the drop file directory of line 2)!" },
		{ "line 2 too long for a directory", std::string(300, 'x'), {}, "",
		  "ERROR: Line 2 of NODE/DOOR.CFG is too long for a directory!" },
		{ "a drop file's local call nobody could see", "", {}, test::doorsys20("COM1:", "0", "Sam Sysop"),
		  "ERROR: the drop file describes a local call (rate 0), which nobody could see (standard input is no "
		  "terminal)" },
		/* a name on disk in letters code page 437 has, found without regard to case */
		{ "a drop directory named with letters beyond ASCII", "N\xc3\xb6" "de", { "n\xc3\xb6" "de" }, "",
		  "ERROR: drop file directory (line 2) NODE/n\xc3\xb6" "de has no DOOR.SYS" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.title);
		test::ScratchDir node;
		const std::string drop_dir = node.path() + (c.drop_dir.empty() ? "" : "/" + c.drop_dir);
		for (const std::string &d : c.dirs)
			ASSERT_EQ(mkdir((node.path() + "/" + d).c_str(), 0755), 0);
		if (c.dirs.empty() || c.dirs[0] != "DOOR.CFG")
			node.write("DOOR.CFG", "GAP\r\n" + drop_dir + "\r\nTest BBS\r\nSysop\r\n0\r\n\r\n" + node.path() + "\r\n");
		if (!c.drop.empty())
			node.write("DOOR.SYS", c.drop);
		for (const char *f : { "HOURSTOR.DAT", "HOURSTOR.CFG" })
			node.write(f, file_text(std::string(SOURCE_DIR) + "/samples/" + f));
		int st;
		std::string out = test::run_command("cd " + node.path() + " && " + HOST_BINARY + " DOOR.CFG </dev/null 2>&1",
						    &st);
		std::string error = c.error;
		for (size_t at; (at = error.find("NODE")) != std::string::npos;)
			error.replace(at, 4, node.path());
		EXPECT_EQ(st, 1) << out;
		EXPECT_EQ(out, "\xe2\x96\xa0 " + error + "\a\a\n");	/* the door's one line */
	}
}

}  // namespace
