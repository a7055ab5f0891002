#!/bin/sh
# Sets up what is missing, builds, and runs the door in this terminal:
# a local logon against the sample configuration and bank, copied to a
# scratch directory so the samples stay as they are. At the end it
# lists the accounts and removes the scratch directory.
#
#   sh scripts/demo.sh            a local logon
#   sh scripts/demo.sh --telnet   a caller: the door waits on a port of
#                                 127.0.0.1 for a telnet client (in
#                                 UTF-8 when this terminal is UTF-8)
#
# MINUTECOURIER_BUILD=DIR takes the programs from a build made already
# and sets nothing up.
set -eu
mode=${1:-}
case "$mode" in
"" | --telnet) ;;
*) echo "usage: sh scripts/demo.sh [--telnet]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
build=${MINUTECOURIER_BUILD:-}
if [ -z "$build" ]; then
	# only what the demo runs: the tests and benchmarks are not waited for
	sh scripts/setup.sh minutecourier bankfile
	build=$root/build
fi
demo=$(mktemp -d "${TMPDIR:-/tmp}/minutecourier-demo.XXXXXX")
finish() {
	status=$?
	# a terminal closed under us fails the listing: the removal still runs
	set +e
	if [ -f "$demo/HOURSTOR.DAT" ]; then
		echo "The accounts now:"
		"$build/bankfile" list "$demo/HOURSTOR.DAT" || true
	fi
	rm -rf "$demo"
	exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
cp samples/* "$demo/"
echo "Demo files in $demo, removed at the end (the bank there changes as you use it)."
cd "$demo"
if [ -z "$mode" ]; then
	"$build/minutecourier" DOOR.CFG LOCAL
	exit
fi
# DOOR.SYS for Sam Sysop on COM1, where DOOR.CFG looks for it (C:\BBS,
# with drive C: the scratch directory)
mkdir BBS
{
	printf 'COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\n'
	printf 'Demo City\r\n555-0100\r\n555-0100\r\nSECRET\r\n100\r\n1\r\n01-01-99\r\n3600\r\n60\r\nGR\r\n'
} > BBS/DOOR.SYS
# a telnet client in a terminal like this one: UTF-8 when this is
charset=""
if [ "$(locale charmap 2>/dev/null)" = "UTF-8" ]; then
	charset=--utf8
	echo "This terminal is UTF-8: the door speaks UTF-8 to the caller (--utf8)."
fi
# port 0: any free one, which the door names
echo "The door names its port; call it from a second terminal with telnet."
"$build/minutecourier" --drive C="$demo" --com1 listen:0 $charset DOOR.CFG
