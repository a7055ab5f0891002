#!/bin/sh
# Builds the fuzz harnesses (clang, libFuzzer, ASan and UBSan) and runs
# them all at once (or the NAMEs given), each for SECONDS (default 60)
# from its corpus in
# fuzz/corpus, the machine's cores shared out by how slow each harness
# is (libFuzzer's -fork). New inputs that widen coverage are kept in
# build-asan/fuzz-work/NAME for the next run (not in the corpus, whose
# every file the test command runs); a crash or sanitizer report is
# kept as fuzz/corpus/NAME/regress-<hash>, which the test command then
# runs as a test of its own, and ends this script with 1. Each
# harness's log is build-asan/fuzz-work/NAME.log.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -eq 0 ] || shift
# harness:weight, the weights near the cost of one run of each
harnesses="config:1 drop:1 render:1 bank:2 script:3 input:7"
if [ $# -gt 0 ]; then
	chosen=""
	for name in "$@"; do
		hw=$(echo " $harnesses " | grep -o " $name:[0-9]* " || true)
		[ -n "$hw" ] || { echo "fuzz.sh: no harness $name" >&2; exit 2; }
		chosen="$chosen $hw"
	done
	harnesses=$chosen
fi
total=0
for hw in $harnesses; do total=$(( total + ${hw#*:} )); done
sh scripts/setup.sh >/dev/null
cores=$(nproc 2>/dev/null || echo 2)
CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMC_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$cores" >/dev/null
for hw in $harnesses; do
	h=${hw%:*} w=${hw#*:}
	forks=$(( w * cores / total ))
	[ "$forks" -ge 1 ] || forks=1
	fork=""
	[ "$forks" -eq 1 ] || fork="-fork=$forks"
	mkdir -p "fuzz/corpus/$h" "build-asan/fuzz-work/$h"
	(cd "build-asan/fuzz-work" && ../fuzz/fuzz-$h $fork -max_total_time="$seconds" -print_final_stats=1 \
		-artifact_prefix="../../fuzz/corpus/$h/regress-" "$h" "../../fuzz/corpus/$h" >"$h.log" 2>&1) &
done
wait || true
status=0
for hw in $harnesses; do
	h=${hw%:*}
	log=build-asan/fuzz-work/$h.log
	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	# -fork: the parent's last count of every child's runs
	[ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
	crashes=$(grep -c 'Test unit written to' "$log" || true)
	reports=$(grep -c 'ERROR: AddressSanitizer\|runtime error:' "$log" || true)
	ok=ok
	if [ -z "$runs" ] || [ "$crashes" != 0 ] || [ "$reports" != 0 ]; then
		ok=FOUND
		status=1
	fi
	echo "fuzz $h: ${runs:-?} executions in $seconds s, $crashes crashes, $reports sanitizer reports: $ok"
	[ "$ok" = ok ] || grep -E 'ERROR|invariant|SUMMARY|written to' "$log" | head -5
done
exit $status
