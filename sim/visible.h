/*
 * visible.h - text from a file or another program, for a terminal or
 * a log: its control characters shown as \xNN, never sent raw. For the
 * sim's and the host's messages and the POSIX tools beside the door.
 *
 * Made visible: C0 (below 0x20), DEL, C1 in UTF-8 (C2 80 to C2 9F),
 * and a lone byte 80h-9Fh, which a terminal not in UTF-8 takes for C1.
 * Characters in `keep` (the caller's own "\n", say) pass as they are.
 */
#ifndef SIM_VISIBLE_H
#define SIM_VISIBLE_H

#include <cstring>
#include <string>

namespace sim {

inline std::string
visible(const std::string &s, const char *keep = "")
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	auto show = [&](unsigned char c) {
		out += "\\x";
		out += hex[c >> 4];
		out += hex[c & 15];
	};

	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i];
		size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;

		if (c != 0 && std::strchr(keep, (char)c)) {
			out += (char)c;
			continue;
		}
		if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
			show(c);
			continue;
		}
		if (c < 0x80 || len == 1) {
			out += (char)c;
			continue;
		}
		size_t n = 1;
		while (n < len && i + n < s.size() && ((unsigned char)s[i + n] & 0xC0) == 0x80)
			n++;
		if (n < len) {
			out += (char)c;	/* no sequence: a byte of some other charset */
			continue;
		}
		if (c == 0xC2 && (unsigned char)s[i + 1] <= 0x9F) {
			show(c);
			show((unsigned char)s[i + 1]);
		} else {
			out.append(s, i, len);
		}
		i += len - 1;
	}
	return out;
}

}  // namespace sim

#endif
