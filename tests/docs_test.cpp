/*
 * The manual against the programs, so a page cannot drift from them:
 * README.md and the pages of docs/ with the man pages and --help, the
 * commands the pages show, and the links between them.
 *
 * A page's fenced blocks are of four kinds:
 *   ```console   "$ PROGRAM ARGS" and what it prints: run here, and
 *                the output must be exactly what the page shows
 *   ```sim       a script for minutecourier-sim: run here as a local
 *                logon on a copy of samples/, and every step must pass
 *   ```text      no command (a layout)
 *   any other    commands and configuration lines: each must be in
 *                tests/docs/commands.txt, beside the test that runs it
 * The BBS recipes are run here, from the page's own lines.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

/* Whitespace runs as one blank, none at either end. */
std::string
collapsed(const std::string &s)
{
	std::string out;
	for (char c : s) {
		bool space = c == ' ' || c == '\n' || c == '\t';
		if (space && (out.empty() || out.back() == ' '))
			continue;
		out += space ? ' ' : c;
	}
	if (!out.empty() && out.back() == ' ')
		out.pop_back();
	return out;
}

std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

struct Block {
	std::string page;	/* relative to the source directory */
	int line;		/* of the opening fence */
	std::string lang;
	std::vector<std::string> body;
};

struct Page {
	std::string name;
	std::vector<std::string> prose;	/* the lines outside code blocks */
	std::vector<Block> blocks;
};

/* README.md, then the pages of docs/ in name order. */
std::vector<Page>
pages()
{
	std::vector<std::string> names = { "README.md" };
	std::vector<std::string> docs;
	for (const auto &e : fs::directory_iterator(std::string(SOURCE_DIR) + "/docs"))
		if (e.path().extension() == ".md")
			docs.push_back("docs/" + e.path().filename().string());
	std::sort(docs.begin(), docs.end());
	names.insert(names.end(), docs.begin(), docs.end());

	std::vector<Page> out;
	for (const std::string &name : names) {
		Page p;
		p.name = name;
		Block *open = nullptr;
		int n = 0;
		for (const std::string &line : lines_of(test::file_text(std::string(SOURCE_DIR) + "/" + name))) {
			n++;
			if (line.compare(0, 3, "```") == 0) {
				if (!open) {
					p.blocks.push_back({ name, n, collapsed(line.substr(3)), {} });
					open = &p.blocks.back();
				} else {
					open = nullptr;
				}
			} else if (open) {
				open->body.push_back(line);
			} else {
				p.prose.push_back(line);
			}
		}
		EXPECT_EQ(open, nullptr) << name << ": a code block not closed";
		out.push_back(p);
	}
	return out;
}

/* The commands a block shows: in a shell block each command (a line
 * ending in a backslash goes on, a trailing "# ..." is a remark), in
 * another the whole block. */
std::vector<std::string>
commands_of(const Block &b)
{
	std::vector<std::string> out;
	if (b.lang != "sh") {
		std::string all;
		for (const std::string &line : b.body)
			all += line + "\n";
		if (!collapsed(all).empty())
			out.push_back(collapsed(all));
		return out;
	}
	std::string cmd;
	for (std::string line : b.body) {
		size_t remark = line.find(" #");
		if (remark != std::string::npos)
			line.erase(remark);
		bool goes_on = !line.empty() && line.back() == '\\';
		if (goes_on)
			line.pop_back();
		cmd += line + " ";
		if (goes_on)
			continue;
		if (!collapsed(cmd).empty() && collapsed(cmd)[0] != '#')
			out.push_back(collapsed(cmd));
		cmd.clear();
	}
	return out;
}

/* The program a console block names, as built here. */
std::string
binary_of(const std::string &program)
{
	static const std::map<std::string, std::string> built = {
		{ "minutecourier", HOST_BINARY },	   { "bankfile", BANKFILE_BINARY },
		{ "minutecourier-sim", SIM_BINARY },	   { "minutecourier-gate", GATE_BINARY },
		{ "build/soak", SOAK_BINARY },
	};
	auto it = built.find(program);
	return it == built.end() ? "" : it->second;
}

/* Every console block prints what the page shows, and each program
 * with a man page shows its usage on some page. */
TEST(Docs, ConsoleBlocksPrintWhatTheyShow)
{
	std::set<std::string> shown;
	for (const Page &p : pages()) {
		for (const Block &b : p.blocks) {
			if (b.lang != "console")
				continue;
			SCOPED_TRACE(b.page + ":" + std::to_string(b.line));
			ASSERT_FALSE(b.body.empty());
			ASSERT_EQ(b.body[0].compare(0, 2, "$ "), 0) << "a console block starts with \"$ COMMAND\"";
			std::string cmd = b.body[0].substr(2);
			std::string program = cmd.substr(0, cmd.find(' '));
			std::string binary = binary_of(program);
			ASSERT_NE(binary, "") << program << ": not a program of this build";
			shown.insert(program.substr(program.rfind('/') + 1));
			std::string want;
			for (size_t i = 1; i < b.body.size(); i++)
				want += b.body[i] + "\n";
			int st;
			std::string got = test::run_command(binary + cmd.substr(program.size()) + " 2>&1", &st);
			EXPECT_EQ(got, want) << cmd;
		}
	}
	for (const auto &e : fs::directory_iterator(std::string(SOURCE_DIR) + "/man"))
		EXPECT_EQ(shown.count(e.path().stem().string()), 1u) << e.path().stem() << "'s usage is on no page";
}

/* Every sim script a page shows runs to its end with each step met. */
TEST(Docs, SimScriptsRun)
{
	int scripts = 0;
	for (const Page &p : pages())
		for (const Block &b : p.blocks) {
			if (b.lang != "sim")
				continue;
			SCOPED_TRACE(b.page + ":" + std::to_string(b.line));
			scripts++;
			test::ScratchDir dir;
			for (const char *f : { "DOOR.CFG", "HOURSTOR.DAT", "HOURSTOR.CFG" })
				dir.write(f, test::file_text(std::string(SOURCE_DIR) + "/samples/" + f));
			std::string script;
			for (const std::string &line : b.body)
				script += line + "\n";
			dir.write("script", script);
			int st;
			std::string out = test::run_command(std::string(SIM_BINARY) + " --dir " + dir.path() + " --script " +
								    dir.path() + "/script -- DOOR.CFG LOCAL 2>&1",
							    &st);
			EXPECT_EQ(st, 0) << out;
		}
	EXPECT_GE(scripts, 1);
}

/* A man page as text, "" without groff. */
std::string
man_text(const std::string &page)
{
	int st;
	test::run_command("command -v groff", &st);
	if (st != 0)
		return "";
	return test::run_command(std::string("groff -man -Tascii -P-cbou -rLL=300n ") + SOURCE_DIR + "/man/" + page +
					 " 2>&1",
				 &st);
}

/* --help's entries: the name column and the text beside it. */
std::vector<std::pair<std::string, std::string>>
help_entries(const std::string &help)
{
	std::vector<std::pair<std::string, std::string>> entries;
	for (const std::string &line : lines_of(help)) {
		if (line.compare(0, 2, "  ") != 0 || line.size() < 17)
			continue;
		if (line[2] != ' ')
			entries.push_back({ collapsed(line.substr(2, 15)), "" });
		if (!entries.empty())
			entries.back().second += line.substr(17) + " ";
	}
	for (auto &e : entries)
		e.second = collapsed(e.second);
	return entries;
}

/* The usage lines atop a program's help: up to the first line indented
 * by two. */
std::string
usage_of(const std::string &help)
{
	std::string usage;
	for (const std::string &line : lines_of(help)) {
		if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
			break;
		usage += line + "\n";
	}
	usage = collapsed(usage);
	return usage.compare(0, 7, "usage: ") == 0 ? usage.substr(7) : usage;
}

/* The man pages say what --help says: the synopsis, and each of the
 * door's options in the same words. (The pages show --help itself, run
 * above.) */
TEST(Docs, HelpAndManPagesAgree)
{
	if (man_text("minutecourier.1").empty()) {
		std::printf("skipped: no groff to read the man pages with\n");
		return;
	}
	const struct {
		const char *page, *help;
	} programs[] = {
		{ "minutecourier.1", HOST_BINARY " --help" },
		{ "minutecourier-gate.1", GATE_BINARY " --help" },
		{ "bankfile.1", BANKFILE_BINARY " 2>&1" },
	};
	for (const auto &p : programs) {
		SCOPED_TRACE(p.page);
		int st;
		std::string help = test::run_command(p.help, &st);
		std::string man = man_text(p.page);
		size_t from = man.find("SYNOPSIS"), to = man.find("DESCRIPTION");
		ASSERT_LT(from, to) << man;
		EXPECT_EQ(collapsed(man.substr(from + 8, to - from - 8)).find(usage_of(help)), 0u)
			<< usage_of(help) << "\nagainst\n"
			<< man.substr(from, to - from);
	}

	int st;
	auto entries = help_entries(test::run_command(HOST_BINARY " --help", &st));
	ASSERT_GE(entries.size(), 12u);
	std::string man = collapsed(man_text("minutecourier.1"));
	for (const auto &e : entries)
		EXPECT_NE(man.find(e.first + " " + e.second), std::string::npos) << e.first << " " << e.second;
}

/* tests/docs/commands.txt: each command a page shows (at the margin),
 * and below it, indented, where it runs ("WHERE" or "WHERE: how"). */
std::map<std::string, std::vector<std::string>>
command_list()
{
	std::map<std::string, std::vector<std::string>> list;
	std::string last;
	for (const std::string &line : lines_of(test::file_text(std::string(SOURCE_DIR) + "/tests/docs/commands.txt"))) {
		if (collapsed(line).empty() || line[0] == '#')
			continue;
		if (line[0] != ' ' && line[0] != '\t') {
			last = collapsed(line);
			EXPECT_EQ(list.count(last), 0u) << "listed twice: " << last;
			list[last];
			continue;
		}
		EXPECT_NE(last, "") << "where, but no command: " << line;
		std::string where = collapsed(line);
		list[last].push_back(where.substr(0, where.find(": ")));
		if (where.compare(0, 9, "by hand: ") == 0)
			list[last].back() = where.substr(0, where.find_first_of(": ", 9));
	}
	return list;
}

bool
is_gtest(const std::string &name)
{
	auto *unit = ::testing::UnitTest::GetInstance();
	for (int i = 0; i < unit->total_test_suite_count(); i++) {
		const auto *suite = unit->GetTestSuite(i);
		std::string s = suite->name();
		s = s.substr(s.rfind('/') + 1);		/* Prefix/Suite */
		for (int j = 0; j < suite->total_test_count(); j++) {
			std::string t = suite->GetTestInfo(j)->name();
			if (name == s + "." + t || name == s + "." + t.substr(0, t.find('/')))	/* Case/param */
				return true;
		}
	}
	return false;
}

/* The build's files that make targets and ctest rows. */
std::string
cmake_text()
{
	std::string all;
	for (const char *f : { "/CMakeLists.txt", "/dos/CMakeLists.txt", "/fuzz/CMakeLists.txt" })
		all += test::file_text(std::string(SOURCE_DIR) + f) + "\n";
	return all;
}

bool
is_ctest_row(const std::string &name)
{
	std::string cmake = cmake_text();
	for (const char *after : { " ", "\n", ")" })
		if (cmake.find("add_test(NAME " + name + after) != std::string::npos)
			return true;
	/* dosbox-ROW for each ROW of DOSBOX_ROWS */
	size_t rows = cmake.find("set(DOSBOX_ROWS");
	if (name.compare(0, 7, "dosbox-") != 0 || rows == std::string::npos)
		return false;
	std::istringstream words(cmake.substr(rows + 15, cmake.find(')', rows) - rows - 15));
	for (std::string w; words >> w;)
		if (w == name.substr(7))
			return true;
	return false;
}

/* What a command of the list runs under: a ctest row, a GoogleTest
 * case, a script the test command runs, or "by hand: TARGET|FILE" for
 * what the tests build but never run (the benchmarks). */
std::string
where_is_missing(const std::string &where)
{
	if (where.compare(0, 9, "by hand: ") == 0) {
		std::string what = where.substr(9);
		if (fs::exists(std::string(SOURCE_DIR) + "/" + what) ||
		    cmake_text().find("add_executable(" + what + " ") != std::string::npos)
			return "";
		return "no target or file " + what;
	}
	if (where.find('/') != std::string::npos)
		return fs::exists(std::string(SOURCE_DIR) + "/" + where) ? "" : "no file " + where;
	if (is_gtest(where) || is_ctest_row(where))
		return "";
	return "no test, row or file " + where;
}

/* Every command the pages show is in the list, with a test that runs
 * it; the list holds nothing the pages no longer show. */
TEST(Docs, EveryCommandShownIsRun)
{
	auto list = command_list();
	ASSERT_FALSE(list.empty());
	std::set<std::string> shown;
	for (const Page &p : pages())
		for (const Block &b : p.blocks) {
			if (b.lang == "console" || b.lang == "sim" || b.lang == "text")
				continue;
			for (const std::string &cmd : commands_of(b)) {
				shown.insert(cmd);
				EXPECT_EQ(list.count(cmd), 1u) << b.page << ":" << b.line << ": not in tests/docs/commands.txt:\n"
							       << cmd;
			}
		}
	for (const auto &[cmd, wheres] : list) {
		SCOPED_TRACE(cmd);
		EXPECT_EQ(shown.count(cmd), 1u) << "listed, but on no page";
		EXPECT_FALSE(wheres.empty()) << "listed with no test";
		for (const std::string &where : wheres)
			EXPECT_EQ(where_is_missing(where), "");
	}
}

/* A heading's anchor as the pages' host makes it: lower case, blanks
 * as dashes, other punctuation dropped. */
std::string
anchor_of(const std::string &heading)
{
	std::string out;
	for (unsigned char c : heading.substr(heading.find_first_not_of('#'))) {
		if (std::isalnum(c) && c < 0x80)
			out += (char)std::tolower(c);
		else if (c == ' ' || c == '-' || c == '_')
			out += c == ' ' ? '-' : (char)c;
	}
	return out.substr(out.find_first_not_of('-'));
}

/* Every link between the pages reaches a file, and a heading there. */
TEST(Docs, LinksReachPagesAndHeadings)
{
	auto all = pages();
	std::map<std::string, std::set<std::string>> anchors;
	for (const Page &p : all)
		for (const std::string &line : p.prose)
			if (line.compare(0, 1, "#") == 0)
				anchors[p.name].insert(anchor_of(line));
	for (const Page &p : all) {
		std::string dir = fs::path(p.name).parent_path().string();
		for (const std::string &line : p.prose)
			for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 1)) {
				std::string target = line.substr(at + 2, line.find(')', at) - at - 2);
				if (target.find("://") != std::string::npos)
					continue;
				SCOPED_TRACE(p.name + ": " + target);
				std::string file = target.substr(0, target.find('#'));
				std::string anchor = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
				std::string rel = file.empty() ? p.name : (fs::path(dir) / file).lexically_normal().string();
				EXPECT_TRUE(fs::exists(std::string(SOURCE_DIR) + "/" + rel)) << rel;
				if (!anchor.empty()) {
					EXPECT_EQ(anchors[rel].count(anchor), 1u) << "no heading " << anchor << " in " << rel;
				}
			}
	}
}

/* ---- the BBS recipes, run as the page gives them ---- */

enum class Hands { STDIO, HANDLE, CONNECT_BACK };

constexpr int HANDLE_FD = 5;	/* the socket handle a BBS leaves open */

/* The door's command line in a recipe's block: the words after its
 * label, or the quoted strings of an args list; the recipe's paths and
 * the BBS's codes made this scratch node's. */
std::vector<std::string>
recipe_argv(const std::string &block, const std::string &label, const std::string &cfg, int port)
{
	std::string line = block.substr(block.find(label) + label.size());
	std::vector<std::string> words;
	if (line.find('[') != std::string::npos) {
		words.push_back(HOST_BINARY);
		for (size_t q = line.find('"'); q != std::string::npos; q = line.find('"', line.find('"', q + 1) + 1))
			words.push_back(line.substr(q + 1, line.find('"', q + 1) - q - 1));
	} else {
		std::istringstream in(line.substr(0, line.find('"')));
		for (std::string w; in >> w;)
			if (w != "minutecourier")	/* inetd's field of argv[0] */
				words.push_back(w);
	}
	for (std::string &w : words) {
		auto put = [&w](const std::string &code, const std::string &value) {
			for (size_t at; (at = w.find(code)) != std::string::npos;)
				w.replace(at, code.size(), value);
		};
		put("%h", std::to_string(HANDLE_FD));
		put("{srvPort}", std::to_string(port));
		if (w == "/srv/mc/minutecourier")
			w = HOST_BINARY;
		else if (w.compare(0, 8, "/srv/mc/") == 0)
			w = cfg;
	}
	return words;
}

std::string
crlf(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &l : lines)
		s += l + "\r\n";
	return s;
}

std::string
door_sys(const std::string &port)
{
	std::vector<std::string> l(36, "0");
	l[0] = port, l[1] = "38400", l[3] = "1", l[9] = "Sam Sysop", l[18] = "60", l[19] = "GR", l[35] = "Sam";
	return crlf(l);
}

std::string
door32_sys(int handle)
{
	return crlf({ "2", std::to_string(handle), "38400", "Test 1.0", "1", "Sam Sysop", "Sam", "10", "60", "1", "1" });
}

std::string
chain_txt()
{
	return crlf({ "1", "Sam Sysop", "Sam Sysop", "", "33", "M", "0.00", "12/31/26", "80", "25", "100", "0", "0",
		      "1", "1", "2400.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "", "19200", "2", "The Test BBS",
		      "Sam Sysop", "50400", "120", "0", "0", "0", "0", "8N1", "38400" });
}

/* Reads from fd into got until it holds `what` (or, with "", until its
 * end) or 10 s pass. */
bool
read_until(int fd, std::string &got, const std::string &what)
{
	for (int waited = 0; what.empty() || got.find(what) == std::string::npos; waited += 100) {
		struct pollfd p = { fd, POLLIN, 0 };
		if (waited >= 10000 || poll(&p, 1, 100) < 0)
			return false;
		char buf[4096];
		ssize_t n = p.revents ? read(fd, buf, sizeof buf) : 0;
		if (p.revents && n <= 0)
			return what.empty();
		got.append(buf, n > 0 ? (size_t)n : 0);
	}
	return true;
}

/* Each BBS's recipe: the door started with the page's own command line
 * and the drop file and line that BBS gives it; Sam Sysop sends Bob
 * Baker 50 minutes and hangs up. */
TEST(Docs, BbsRecipesRun)
{
	const struct Recipe {
		const char *block, *label, *type, *drop_name;
		std::string drop;
		Hands hands;
	} recipes[] = {
		{ "Command Line /srv/mc/minutecourier /srv/mc/node1.cfg", "Command Line", "DOOR32", "DOOR32.SYS",
		  door32_sys(0), Hands::STDIO },
		{ "Command Line /srv/mc/minutecourier --com1 fd:%h /srv/mc/node1.cfg", "Command Line", "DOOR32",
		  "DOOR32.SYS", door32_sys(HANDLE_FD), Hands::HANDLE },
		{ "D3 /srv/mc/minutecourier /srv/mc/node1.cfg", "D3", "DOOR32", "DOOR32.SYS", door32_sys(HANDLE_FD),
		  Hands::HANDLE },
		{ "cmd: /srv/mc/minutecourier args: [ \"--remote\", \"/srv/mc/node{node}.cfg\" ]", "args:", "GAP", "DOOR.SYS",
		  door_sys("COM0:"), Hands::STDIO },
		{ "args: [ \"--com0\", \"tcp:127.0.0.1:{srvPort}\", \"--com1\", \"tcp:127.0.0.1:{srvPort}\", "
		  "\"/srv/mc/node{node}.cfg\" ]",
		  "args:", "GAP", "DOOR.SYS", door_sys("COM1:"), Hands::CONNECT_BACK },
		{ "args: [ \"--com0\", \"tcp:127.0.0.1:{srvPort}\", \"--com1\", \"tcp:127.0.0.1:{srvPort}\", "
		  "\"/srv/mc/node{node}.cfg\" ]",
		  "args:", "GAP", "DOOR.SYS", door_sys("COM0:"), Hands::CONNECT_BACK },
		{ "/srv/mc/minutecourier /srv/mc/node%N.cfg", "", "WWIV", "CHAIN.TXT", chain_txt(), Hands::STDIO },
		{ "2323 stream tcp nowait bbs /srv/mc/minutecourier minutecourier --telnet /srv/mc/DOOR.CFG",
		  "bbs", "GAP", "DOOR.SYS", door_sys("COM1:"), Hands::STDIO },
		{ "socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork EXEC:\"/srv/mc/minutecourier --telnet "
		  "/srv/mc/DOOR.CFG\"",
		  "EXEC:\"", "GAP", "DOOR.SYS", door_sys("COM1:"), Hands::STDIO },
	};
	std::set<std::string> shown;
	for (const Page &p : pages())
		for (const Block &b : p.blocks)
			for (const std::string &cmd : commands_of(b))
				shown.insert(cmd);
	for (const Recipe &r : recipes) {
		SCOPED_TRACE(std::string(r.block) + " with " + r.drop_name);
		ASSERT_EQ(shown.count(r.block), 1u) << "not on the page";
		test::ScratchDir node;
		std::string samples = std::string(SOURCE_DIR) + "/samples/";
		node.write("HOURSTOR.DAT", test::file_text(samples + "HOURSTOR.DAT"));
		node.write("HOURSTOR.CFG", test::file_text(samples + "HOURSTOR.CFG"));
		node.write("node1.cfg", crlf({ r.type, node.path(), "Test BBS", "Sysop", "0", "", node.path() }));
		node.write(r.drop_name, r.drop);

		int sv[2], err[2], listener = -1, port = 0;
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
		if (r.hands == Hands::CONNECT_BACK) {
			listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			struct sockaddr_in sa = {};
			sa.sin_family = AF_INET;
			sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			socklen_t len = sizeof sa;
			ASSERT_EQ(bind(listener, (struct sockaddr *)&sa, sizeof sa), 0);
			ASSERT_EQ(listen(listener, 1), 0);
			ASSERT_EQ(getsockname(listener, (struct sockaddr *)&sa, &len), 0);
			port = ntohs(sa.sin_port);
		}
		std::vector<std::string> argv = recipe_argv(r.block, r.label, node.path() + "/node1.cfg", port);
		pid_t pid = fork();
		if (pid == 0) {
			setsid();	/* no terminal: the door runs headless */
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			if (r.hands == Hands::STDIO) {
				dup2(sv[1], 0);
				dup2(sv[1], 1);
			}
			if (r.hands == Hands::HANDLE) {
				dup2(sv[1], HANDLE_FD);
				fcntl(HANDLE_FD, F_SETFD, 0);	/* dup2 onto itself keeps close-on-exec */
			}
			dup2(err[1], 2);
			std::vector<char *> av;
			for (std::string &a : argv)
				av.push_back(&a[0]);
			av.push_back(nullptr);
			if (chdir(node.path().c_str()) == 0)
				execv(av[0], av.data());
			_exit(127);
		}
		close(sv[1]);
		close(err[1]);
		int caller = sv[0];
		if (r.hands == Hands::CONNECT_BACK) {
			struct pollfd p = { listener, POLLIN, 0 };
			ASSERT_EQ(poll(&p, 1, 10000), 1);
			close(caller);
			caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			close(listener);
		}
		std::string got, console;
		bool probed = read_until(caller, got, "\x1b[6n");
		EXPECT_TRUE(probed) << got;
		if (probed) {
			EXPECT_EQ(write(caller, "\x1b[1;1R", 6), 6);
		}
		EXPECT_TRUE(read_until(caller, got, "Name: ")) << got;
		EXPECT_EQ(write(caller, "bob baker\r\n", 11), 11);
		EXPECT_TRUE(read_until(caller, got, "Minutes: (0 to 50)")) << got;
		EXPECT_EQ(write(caller, "50\r\n", 4), 4);
		EXPECT_TRUE(read_until(caller, got, "Transfer Successful!")) << got;
		close(caller);	/* hang up */
		EXPECT_TRUE(read_until(err[0], console, ""));
		close(err[0]);
		int st;
		ASSERT_EQ(waitpid(pid, &st, 0), pid);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << console;
		std::string bank = node.read("HOURSTOR.DAT");
		ASSERT_EQ(bank.size(), 5u * 83);
		auto balance = [&](int rec) { return (int16_t)((uint8_t)bank[rec * 83 + 81] | (uint8_t)bank[rec * 83 + 82] << 8); };
		EXPECT_EQ(balance(0), 70);	/* Sam Sysop */
		EXPECT_EQ(balance(2), 300);	/* Bob Baker */
	}
}

}  // namespace
