#!/bin/sh
# The door built for Linux on arm64 and armhf with Debian's cross g++
# (cmake/<triplet>.cmake) into build-arm64/ and build-armhf/, and its
# tests run there under qemu-user, beside the x86 build NATIVE_BUILD,
# whose MCOURIER.COM goes into each .deb and whose programs read the
# files the ARM ones write. One line says which architectures were
# skipped and why (no cross compiler, no qemu-user, no multiarch
# libraries).
#
# For the test command's time, arm64 runs every row but the native
# door's runs over ptys and sockets (their telnet, charset and key
# code is in the rows it runs), and armhf the bank, the journal, the
# drop files, the renderer, the dialogue and the sim, the package and
# the files across; MC_ARM_FULL=1 runs every row on both.
#
#   sh scripts/arm-test.sh NATIVE_BUILD
set -eu
cd "$(dirname "$0")/.."
native=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0 skipped=""
for arch in arm64 armhf; do
	case $arch in
	arm64)
		triplet=aarch64-linux-gnu qemu=qemu-aarch64
		rows="-E ^(HostLine|HostTerminal|Lines/HostLineKind|Planted/SharedDirectoryNative|SharedDirectoryNative)"
		left="the native door's runs over ptys and sockets" ;;
	armhf)
		triplet=arm-linux-gnueabihf qemu=qemu-arm
		rows="-R ^(Bank|Journal|Recovery|PlantedJournal|Drop|Render|Dialogue|Sim|Script|StrFormat|Telnet|CharsetProbe|Output|Screen|dos-runtime)|^(package|cross-arch|soak-join-check)$"
		left="all but the bank, journal, drop file, renderer, dialogue and sim rows" ;;
	esac
	missing=""
	command -v "$triplet-g++" >/dev/null 2>&1 || missing="$missing $triplet-g++ (g++-$triplet)"
	command -v "$qemu" >/dev/null 2>&1 || missing="$missing $qemu (qemu-user)"
	dpkg -s "libpng-dev:$arch" "libstdc++6:$arch" >/dev/null 2>&1 ||
		missing="$missing libpng-dev:$arch libstdc++6:$arch"
	if [ -n "$missing" ]; then
		skipped="$skipped${skipped:+; }the $arch rows: no$missing"
		continue
	fi
	if [ "${MC_ARM_FULL:-0}" = 1 ]; then
		rows=""
	else
		echo "arm-test: $arch: $left left out for time (MC_ARM_FULL=1 runs them)"
	fi
	# the x86 build's code, without its debug information (a third
	# of the build's time)
	cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
		-DMC_NATIVE_BUILD="$native" >/dev/null
	cmake --build "build-$arch" -j "$jobs" >/dev/null
	(cd "build-$arch" && ctest --output-on-failure -j "$jobs" $rows) || status=1
done
[ -z "$skipped" ] || echo "arm-test: skipped $skipped"
exit $status
