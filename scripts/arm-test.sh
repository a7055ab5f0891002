#!/bin/sh
# The door built for Linux on arm64 and armhf with Debian's cross g++
# (cmake/<triplet>.cmake) into build-arm64/ and build-armhf/, and its
# tests run there under qemu-user, beside the x86 build NATIVE_BUILD,
# whose MCOURIER.COM goes into each .deb and whose programs read the
# files the ARM ones write. One line for each architecture left out
# and why (no cross compiler, no qemu-user, no multiarch libraries).
#
#   sh scripts/arm-test.sh NATIVE_BUILD
set -eu
cd "$(dirname "$0")/.."
native=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0
for arch in arm64 armhf; do
	case $arch in
	arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
	armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
	esac
	missing=""
	command -v "$triplet-g++" >/dev/null 2>&1 || missing="$missing $triplet-g++ (g++-$triplet)"
	command -v "$qemu" >/dev/null 2>&1 || missing="$missing $qemu (qemu-user)"
	dpkg -s "libpng-dev:$arch" "libstdc++6:$arch" >/dev/null 2>&1 ||
		missing="$missing libpng-dev:$arch libstdc++6:$arch"
	if [ -n "$missing" ]; then
		echo "arm-test: the $arch rows skipped: no$missing"
		continue
	fi
	cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMC_NATIVE_BUILD="$native" >/dev/null
	cmake --build "build-$arch" -j "$jobs" >/dev/null
	(cd "build-$arch" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
