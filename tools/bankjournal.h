/*
 * bankjournal.h - for programs beside the door on POSIX (bankfile,
 * the soak's Hourstore): finish or drop the HOURSTOR.JNL a door left
 * beside a HOURSTOR.DAT that the caller holds locked, as the door's
 * own next open would.
 */
#ifndef TOOLS_BANKJOURNAL_H
#define TOOLS_BANKJOURNAL_H

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../sim/dirsync.h"
#include "../src/app/journal.h"

namespace bankjournal {

struct Outcome {
	bool ok = true;
	std::vector<std::string> left;	/* one line per record changed since, left as it is */
	std::string error;		/* why not ok */
};

/* HOURSTOR.JNL in the directory of path, found without regard to
 * case as the door finds it; "" when there is none or path is not a
 * HOURSTOR.DAT. */
inline std::string
journal_beside(const std::string &path)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	std::string found;
	if (strcasecmp(base.c_str(), "HOURSTOR.DAT") != 0)
		return found;
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return found;
	while (struct dirent *e = ::readdir(d))
		if (strcasecmp(e->d_name, "HOURSTOR.JNL") == 0)
			found = (slash == std::string::npos ? "" : dir) + e->d_name;
	::closedir(d);
	return found;
}

/* fd: HOURSTOR.DAT at path, opened read-write and locked. */
inline Outcome
recover(int fd, const std::string &path)
{
	Outcome o;
	std::string jpath = journal_beside(path);
	if (jpath.empty())
		return o;
	auto failed = [&](const std::string &why) {
		o.ok = false;
		o.error = why;
		return o;
	};
	int j = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
	if (j < 0)
		return failed(jpath + ": " + std::strerror(errno));
	uint8_t bytes[BANK_JOURNAL_MAX + 1];
	ssize_t n = ::read(j, bytes, sizeof bytes);
	::close(j);
	if (n < 0)
		return failed(jpath + ": read error");
	bool wrote = false;
	uint16_t count = bank_journal_check(bytes, (int32_t)n);
	for (uint16_t i = 0; i < count; i++) {
		const BankJournalEntry *e = bank_journal_entry(bytes, i);
		off_t at = (off_t)bank_journal_offset(e);
		uint8_t now[BANK_JOURNAL_RECORD];
		ssize_t got = ::pread(fd, now, sizeof now, at);
		if (got < 0)
			return failed(path + ": read error");
		switch (bank_journal_state(e, now, (int32_t)got)) {
		case BANK_JOURNAL_APPLY:
			if (::pwrite(fd, e->after, sizeof now, at) != (ssize_t)sizeof now)
				return failed(path + ": write error");
			wrote = true;
			break;
		case BANK_JOURNAL_CHANGED: {
			char line[200];
			std::snprintf(line, sizeof line, "HOURSTOR.JNL: record at %lu (%.*s) changed since; left as it is",
				      (unsigned long)at, (int)strnlen((const char *)now, std::min<size_t>((size_t)got, 80)),
				      (const char *)now);
			o.left.push_back(line);
			break;
		}
		}
	}
	if (wrote && ::fsync(fd) != 0)
		return failed(path + ": " + std::strerror(errno));
	if (::unlink(jpath.c_str()) != 0 || sync_directory_of(jpath) != 0)
		return failed(jpath + ": cannot remove: " + std::strerror(errno));
	return o;
}

}  // namespace bankjournal

#endif
