#!/bin/sh
# Sets up what is missing, builds, and runs every test.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
# two more than the processors: the DOSBox rows and the gate's call
# spend most of their time waiting
tests=$((jobs + 2))
(cd build && ctest --output-on-failure -j "$tests")
# Nodes on several machines over GlusterFS, in network namespaces;
# one line saying why where it cannot run (not root, no glusterd...).
sh scripts/cluster-test.sh build
# The door cross-built for arm64 and armhf, its tests under qemu-user;
# one line for each architecture that cannot be built or run here.
sh scripts/arm-test.sh build
# Once more under AddressSanitizer and UndefinedBehaviorSanitizer (any
# report fails), with each fuzz harness over its corpus.
CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMC_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
cd build-asan
ctest --output-on-failure -j "$tests"
