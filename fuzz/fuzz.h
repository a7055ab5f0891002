/*
 * fuzz.h - what the harnesses share: one scratch directory for the
 * process, files written into it, the door's entry run on the sim, and
 * the checks every harness makes of the door's records.
 *
 * A harness that finds its invariant broken calls fuzz_fail, which
 * aborts: libFuzzer keeps the input as a crash.
 */
#ifndef FUZZ_FUZZ_H
#define FUZZ_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "../sim/scenario.h"

namespace fuzz {

/* The process's scratch directory (made once, removed at exit). */
const std::string &dir();
/* Every file in it removed, then `name` (may hold one '/') written. */
void clear();
void put(const std::string &name, const std::string &bytes);
std::string get(const std::string &name);
bool exists(const std::string &name);
/* HOURSTOR.JNL holds an entry the next opener would act on (the file
 * itself stays between transfers). */
bool journal_pending();

/* A scenario in dir() on the usual clock with these arguments. */
sim::Scenario scenario(const std::vector<std::string> &args, const std::string &script = "");

[[noreturn]] void fail(const char *what);

/* Every text field of door_ctx has its NUL inside the field. */
void check_context();

/* Bytes as a script's TEXT: every byte outside printable ASCII, and
 * the escapes' own characters, as \xNN. */
std::string escaped(const std::string &bytes);

}  // namespace fuzz

#endif
