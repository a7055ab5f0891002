/*
 * dosfs.h - DOS paths on a POSIX file system, and the files behind
 * sys.h with DOS share modes as real locks.
 *
 * A path may use backslashes or slashes; a drive letter maps to a
 * directory; each component is matched against what is on disk
 * without regard to case (BBS software on Linux writes door.sys in
 * lower case). A relative path starts at the current directory.
 *
 * The deny-read/write share mode is a non-blocking whole-file
 * open-file-description write lock (F_OFD_SETLK) on a descriptor
 * opened read-write. It contends within one process and with other
 * processes' POSIX record locks: any program sharing HOURSTOR.DAT
 * must take the same lock for as long as it uses the file.
 */
#ifndef SIM_DOSFS_H
#define SIM_DOSFS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace sim {

struct DosFs {
	std::string drives[26];		/* host directory of each drive, "" unmapped */
	int cur_drive = 2;		/* C: */
	std::string cwd;		/* host path of the current directory */
	/* DOS nodes without SHARE (DOSBox) may share the files: a deny-all
	 * open makes the lock directory beside its file (lockdir.h). When
	 * the sysop says none do, one is only looked for: on a network
	 * file system making and removing it is most of a hold's time. */
	bool dos_nodes = true;
	/* Told once per unmapped drive letter a path names. */
	std::function<void(char letter)> unmapped;

	void reset();
	/* SYS_OK and the host path, or the SYS_E* code with errno the
	 * failed lookup's (0 for an unmapped drive). A directory is where
	 * a lookup of this run found it, like a file an open found (see
	 * known). as_given: nothing looked up, a name not found before
	 * taken as it is written. */
	int resolve(const std::string &dos, std::string *host, bool as_given = false) const;
	/* The current directory as DOS shows it: "\BBS\NODE1". */
	std::string dos_cwd() const;

	/* Where a file an open found by DOS path `dos` lies, for the rest
	 * of the run: finding it again (a stat, or a directory read without
	 * regard to case) is a round trip on a network file system. */
	bool known(const std::string &dos, std::string *host) const;
	void remember(const std::string &dos, const std::string &host);
	void forget(const std::string &dos);

private:
	std::string known_key(const std::string &dos) const;
	std::map<std::string, std::string> found;	/* known_key -> host path */
	/* host directory + '/' + a directory's name as written -> its name there */
	mutable std::map<std::string, std::string> dir_names;
};

extern DosFs fs;

/* Close every file the door left open. */
void files_close_all();

}  // namespace sim

#endif
