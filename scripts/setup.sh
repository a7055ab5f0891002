#!/bin/sh
# Installs the Debian packages the build and the tests need, when they
# are missing, then configures and builds into build/: everything, or
# only the targets named as arguments.
set -eu
cd "$(dirname "$0")/.."
packages="cmake make g++ pkg-config googletest libgtest-dev libbenchmark-dev libvterm-dev libpng-dev unifont dosbox python3 telnet expect clang libclang-rt-14-dev libfuzzer-14-dev groff-base dpkg-dev glusterfs-server glusterfs-client iproute2 iputils-ping strace"
# The ARM builds: Debian's cross g++, qemu-user, and the libraries the
# programs link and run with, as multiarch packages of each architecture.
arm="g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user"
for a in arm64 armhf; do
	arm="$arm libpng-dev:$a libvterm-dev:$a libstdc++6:$a"
done
packages="$packages $arm"
missing=""
native=$(dpkg --print-architecture)
for p in $packages; do
	# a library of several architectures is known only by its full name
	dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$native" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
	echo "setup: installing$missing"
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo="sudo"
	for a in arm64 armhf; do
		dpkg --print-foreign-architectures | grep -qx $a || $sudo dpkg --add-architecture $a
	done
	$sudo apt-get update -q
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
	cmake --build build -j "$jobs" --target "$@"
else
	cmake --build build -j "$jobs"
fi
