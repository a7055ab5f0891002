#!/bin/sh
# Sets up what is missing, builds, and runs the door in this terminal:
# a local logon against the sample configuration and bank, copied to a
# scratch directory so the samples stay as they are.
#
#   sh scripts/demo.sh            a local logon
#   sh scripts/demo.sh --telnet   a caller: the door waits on a port of
#                                 127.0.0.1 for a telnet client
set -eu
mode=${1:-}
case "$mode" in
"" | --telnet) ;;
*) echo "usage: sh scripts/demo.sh [--telnet]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
# only what the demo runs: the tests and benchmarks are not waited for
sh scripts/setup.sh minutecourier bankfile
demo=$(mktemp -d "${TMPDIR:-/tmp}/minutecourier-demo.XXXXXX")
cp samples/* "$demo/"
echo "Demo files in $demo (the bank there changes as you use it)."
root=$(pwd)
cd "$demo"
if [ -z "$mode" ]; then
	exec "$root/build/minutecourier" DOOR.CFG LOCAL
fi
# DOOR.SYS for Sam Sysop on COM1, where DOOR.CFG looks for it (C:\BBS,
# with drive C: the scratch directory)
mkdir BBS
{
	printf 'COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\n'
	printf 'Demo City\r\n555-0100\r\n555-0100\r\nSECRET\r\n100\r\n1\r\n01-01-99\r\n3600\r\n60\r\nGR\r\n'
} > BBS/DOOR.SYS
# port 0: any free one, which the door names
echo "The door names its port; call it from a second terminal with telnet."
exec "$root/build/minutecourier" --drive C="$demo" --com1 listen:0 DOOR.CFG
