#!/bin/sh
# Compiles every door module as the DOS build does and fails on any
# error, any static constructor, and any undefined symbol outside the
# machine seam (pc.h, sys.h and the few routines the compiler itself
# calls, which the DOS runtime supplies).
set -u
root=${1:-.}
cxx=${CXX_DOS:-g++}
inc=$($cxx -print-file-name=include)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
allowed='^(pc_[a-z0-9_]+|sys_[a-z0-9_]+|memcpy|memset|memmove|memcmp)$'
for f in "$root"/src/app/*.cpp "$root"/src/door/*.cpp "$root"/src/comm/*.cpp \
         "$root"/src/screen/*.cpp "$root"/src/mtask/*.cpp; do
	[ -e "$f" ] || continue
	o="$out/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
	if ! $cxx -std=c++17 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
		-fno-pic -fno-threadsafe-statics -fno-asynchronous-unwind-tables \
		-nostdinc -isystem "$inc" -Wall -c "$f" -o "$o"; then
		echo "FAIL: $f does not build freestanding"
		status=1
		continue
	fi
	if objdump -h "$o" | grep -Eq '\.(init_array|ctors)'; then
		echo "FAIL: $f has a static constructor"
		status=1
	fi
	# every symbol a module needs must come from another module or the seam
	nm -u "$o" | awk '{print $2}' >> "$out/undefined"
	nm --defined-only "$o" | awk '{print $3}' >> "$out/defined"
done
if [ -s "$out/undefined" ]; then
	sort -u "$out/undefined" > "$out/u"
	sort -u "$out/defined" > "$out/d"
	comm -23 "$out/u" "$out/d" | c++filt | while read -r sym; do
		name=${sym%%(*}
		if ! echo "$name" | grep -Eq "$allowed"; then
			echo "FAIL: undefined symbol outside the seam: $sym"
			echo x >> "$out/bad"
		fi
	done
	[ -e "$out/bad" ] && status=1
fi
[ $status -eq 0 ] && echo "freestanding: all door modules build for the DOS target"
exit $status
