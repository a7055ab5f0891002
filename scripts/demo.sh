#!/bin/sh
# Sets up what is missing, builds, and runs the door in this terminal:
# a local logon against the sample configuration and bank, copied to a
# scratch directory so the samples stay as they are.
set -eu
cd "$(dirname "$0")/.."
# only what the demo runs: the tests and benchmarks are not waited for
sh scripts/setup.sh minutecourier bankfile
demo=$(mktemp -d "${TMPDIR:-/tmp}/minutecourier-demo.XXXXXX")
cp samples/* "$demo/"
echo "Demo files in $demo (the bank there changes as you use it)."
root=$(pwd)
cd "$demo"
exec "$root/build/minutecourier" DOOR.CFG LOCAL
