/*
 * DOS paths and the sys.h file calls.
 */
#include "dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "../src/pc/sys.h"
#include "lockdir.h"
#include "oscalls.h"

namespace sim {

DosFs fs;

void
DosFs::reset()
{
	for (std::string &d : drives)
		d.clear();
	cur_drive = 2;
	cwd.clear();
	unmapped = nullptr;
	dos_nodes = true;
	found.clear();
	dir_names.clear();
	lockdir_reset();
}

static bool
is_sep(char c)
{
	return c == '\\' || c == '/';
}

/* Only "there is none" may be taken for a new name; a directory that
 * could not be looked at (EIO, a cut link) is not that. */
static bool
missing(int e)
{
	return e == ENOENT || e == ENOTDIR;
}

/* The name in `dir` that matches `name`, exactly or else without
 * regard to case; `name` itself when nothing does (a new file).
 * False when the directory could not be read. */
static bool
match_component(const std::string &dir, const std::string &name, std::string *found)
{
	std::string path = dir.empty() ? "/" : dir;
	struct stat st;

	*found = name;
	if (os_calls.stat((path + "/" + name).c_str(), &st) == 0)
		return true;
	if (!missing(errno))
		return false;
	DIR *d = os_calls.opendir(path.c_str());
	if (!d)
		return missing(errno);
	errno = 0;
	struct dirent *e;
	while ((e = ::readdir(d)) != nullptr) {
		if (::strcasecmp(e->d_name, name.c_str()) == 0) {
			*found = e->d_name;
			break;
		}
	}
	bool ok = e != nullptr || errno == 0;
	::closedir(d);
	return ok;
}

int
DosFs::resolve(const std::string &dos, std::string *host, bool as_given) const
{
	std::string rest = dos;
	int drive = -1;

	if (rest.size() >= 2 && rest[1] == ':' && std::isalpha((unsigned char)rest[0])) {
		drive = std::toupper((unsigned char)rest[0]) - 'A';
		rest = rest.substr(2);
		if (drives[drive].empty()) {
			if (unmapped)
				unmapped((char)('A' + drive));
			errno = 0;	/* no lookup failed: there is nothing */
			return SYS_EIO;
		}
	}
	std::string base;
	std::string root = drive >= 0 ? drives[drive] : drives[cur_drive];
	if (!rest.empty() && is_sep(rest[0]))
		base = root.empty() ? "/" : root;
	else if (drive >= 0 && drive != cur_drive)
		base = root;
	else
		base = cwd;

	std::string top = root;		/* ".." goes no higher than the drive's root */
	while (top.size() > 1 && top.back() == '/')
		top.pop_back();
	std::string path = base;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	size_t i = 0;
	while (i <= rest.size()) {
		size_t j = i;
		while (j < rest.size() && !is_sep(rest[j]))
			j++;
		std::string comp = rest.substr(i, j - i);
		i = j + 1;
		if (comp.empty() || comp == ".")
			continue;
		if (comp == "..") {
			size_t slash = path.rfind('/');
			if (path != top && path != "/")
				path = slash == 0 ? "/" : path.substr(0, slash);
			continue;
		}
		std::string name = comp;
		bool last = i > rest.size();
		std::string key = path + '/' + comp;
		auto dir = dir_names.find(key);
		if (!last && dir != dir_names.end()) {
			name = dir->second;
		} else if (as_given) {
			/* as written */
		} else if (!match_component(path, comp, &name)) {
			return SYS_EIO;
		} else if (!last) {
			dir_names[key] = name;
		}
		path = (path == "/" ? "" : path) + "/" + name;
	}
	if (path.empty())
		path = "/";
	*host = path;
	return SYS_OK;
}

std::string
DosFs::dos_cwd() const
{
	std::string root = drives[cur_drive];
	std::string rel = cwd;

	while (root.size() > 1 && root.back() == '/')
		root.pop_back();
	if (root == "/")
		root.clear();
	if (!root.empty() && rel.compare(0, root.size(), root) == 0)
		rel = rel.substr(root.size());
	for (char &c : rel)
		if (c == '/')
			c = '\\';
	if (rel.empty() || rel[0] != '\\')
		rel = "\\" + rel;
	return rel;
}

/* A relative name means another file in another directory, and a
 * drive letter another file on another mapping. */
std::string
DosFs::known_key(const std::string &dos) const
{
	std::string key = dos + '\n' + cwd + '\n' + drives[cur_drive];

	if (dos.size() >= 2 && dos[1] == ':' && std::isalpha((unsigned char)dos[0]))
		key += '\n' + drives[std::toupper((unsigned char)dos[0]) - 'A'];
	return key;
}

bool
DosFs::known(const std::string &dos, std::string *host) const
{
	auto k = found.find(known_key(dos));

	if (k == found.end())
		return false;
	*host = k->second;
	return true;
}

void
DosFs::remember(const std::string &dos, const std::string &host)
{
	found[known_key(dos)] = host;
}

void
DosFs::forget(const std::string &dos)
{
	found.erase(known_key(dos));
}

}  // namespace sim
