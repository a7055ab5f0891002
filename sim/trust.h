/*
 * trust.h - who may have written a file beside the bank: for the sim's
 * file layer and the POSIX tools beside the door.
 *
 * The bank's directory is often writable by a whole group, or by
 * everyone, so a file found there (HOURSTOR.JNL) may be anyone's. It
 * counts as the bank's own only when its owner could have written
 * HOURSTOR.DAT himself: then he needed no journal to change it.
 */
#ifndef SIM_TRUST_H
#define SIM_TRUST_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "oscalls.h"
#include "visible.h"

namespace sim {

/* uid is in group gid: as its primary group, or listed as a member.
 * A user the system cannot name is in no group. */
inline bool
user_in_group(uid_t uid, gid_t gid)
{
	struct passwd *pw = os_calls.getpwuid(uid);
	if (!pw)
		return false;
	if (pw->pw_gid == gid)
		return true;
	std::string name = pw->pw_name;	/* the next call may reuse pw */
	struct group *gr = os_calls.getgrgid(gid);
	for (char **m = gr ? gr->gr_mem : nullptr; m && *m; m++)
		if (name == *m)
			return true;
	return false;
}

/* Whoever owns `file` could have written `bank` himself: its owner,
 * root, we (who hold it open for writing), a member of its group where
 * the group may write it, anyone else where all may. A member of the
 * group is judged by the group's bits alone, as the kernel judges him:
 * all may write a file of mode 0646 but for its group. */
inline bool
owner_may_write(const struct stat &file, const struct stat &bank)
{
	uid_t u = file.st_uid;

	if (u == 0 || u == bank.st_uid || u == ::geteuid())
		return true;
	if (!(bank.st_mode & (S_IWGRP | S_IWOTH)))
		return false;	/* nobody else may: no need to ask who he is */
	if (user_in_group(u, bank.st_gid))
		return (bank.st_mode & S_IWGRP) != 0;
	return (bank.st_mode & S_IWOTH) != 0;
}

/* A user as the system names him, else by number. */
inline std::string
user_name(uid_t uid)
{
	struct passwd *pw = os_calls.getpwuid(uid);
	return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

/* " (owner X)" as the door's lines say it, for a file's status (an
 * lstat: a name itself). */
inline std::string
owned_by(const struct stat &st)
{
	return " (owner " + visible(user_name(st.st_uid)) + ")";
}

}  // namespace sim

#endif
