/*
 * The door's own formatter against the C library's printf, for every
 * conversion and flag it takes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../src/door/str.h"

namespace {

TEST(StrFormat, AsTheCLibraryPrints)
{
	char ours[64], theirs[64];
#define ROW(fmt, ...)                                                        \
	do {                                                                  \
		SCOPED_TRACE(fmt);                                            \
		int n = str_format(ours, sizeof ours, fmt, __VA_ARGS__);      \
		int m = std::snprintf(theirs, sizeof theirs, fmt, __VA_ARGS__); \
		EXPECT_EQ(std::string(ours), std::string(theirs));            \
		EXPECT_EQ(n, m);                                              \
	} while (0)
	ROW("%d|%i|%u", -42, 7, 65535u);
	ROW("%5d|%-5d|%05d|% d|%+d", 42, 42, -42, 42, 42);
	ROW("%ld|%lu", -2147483647L - 1, 4294967295UL);
	ROW("%hd|%hu", (short)-300, (unsigned short)65000);
	ROW("%x|%X", 0xBEEFu, 0xBEEFu);
	ROW("%04x|%-6X|%lx|%lX", 0xAu, 0xABCu, 0xDEADBEEFUL, 0xCAFEF00DUL);
	ROW("%c%c|%3c", 'o', 'k', 'z');
	ROW("%s|%8s|%-8s|%.3s|", "door", "door", "door", "minutes");
	ROW("100%% %s", "done");
#undef ROW
}

}  // namespace
