#!/bin/sh
# Builds the fuzz harnesses (clang, libFuzzer, ASan and UBSan) and runs
# each for SECONDS (default 60) from its corpus in fuzz/corpus. New
# inputs that widen coverage are kept in build-asan/fuzz-work/NAME for
# the next run (not in the corpus, whose every file the test command
# runs); a crash is kept as fuzz/corpus/NAME/regress-<hash>, which the test
# command then runs as a test of its own, and ends this script with 1.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/setup.sh >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMC_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs" >/dev/null
status=0
for h in config drop render bank input script; do
	corpus=fuzz/corpus/$h
	work=build-asan/fuzz-work/$h
	mkdir -p "$corpus" "$work"
	log=$(mktemp)
	if build-asan/fuzz/fuzz-$h -max_total_time="$seconds" -print_final_stats=1 \
		-artifact_prefix="$corpus/regress-" "$work" "$corpus" >"$log" 2>&1; then
		result=ok
	else
		result=FOUND
		status=1
	fi
	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	echo "fuzz $h: ${runs:-?} executions in ${seconds} s: $result"
	[ "$result" = ok ] || grep -E 'ERROR|invariant|SUMMARY' "$log" | head -5
	rm -f "$log"
done
exit $status
