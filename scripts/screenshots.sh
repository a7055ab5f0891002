#!/bin/sh
# Draws the door's screens as the sysop sees them, from a whole local
# logon on the simulated PC against the sample bank: the title screen,
# a chat, a transfer with the status line, and the sysop's DOS shell
# (Alt-D).
#
#   sh scripts/screenshots.sh [OUTDIR]     (default docs/)
#
# MINUTECOURIER_SIM names the sim tool (default build/minutecourier-sim).
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs}
sim=${MINUTECOURIER_SIM:-build/minutecourier-sim}
[ -x "$sim" ] || sh scripts/setup.sh
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/minutecourier-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp samples/* "$work/"
cat >"$work/shots.txt" <<'SCRIPT'
key Sam Sysop\r
expect-screen Name:
wait 1
screen
key {F10}
wait 1
key Hello Sam, this is your sysop.\rAsk me if the transfer is unclear.
wait 1
screen
key \e
wait 1
key Bob Baker\r
expect-screen Minutes:
key 20\r
expect-screen Transfer Successful
wait 1
screen
key {Alt-D}
wait 1
key  
SCRIPT
"$sim" --dir "$work" --script "$work/shots.txt" --png "$work/shot" -- DOOR.CFG LOCAL >/dev/null
cp "$work/shot-1.png" "$out/title.png"
cp "$work/shot-2.png" "$out/chat.png"
cp "$work/shot-3.png" "$out/transfer.png"
cp "$work/shot-4.png" "$out/dos-shell.png"
echo "screenshots: $out/title.png $out/chat.png $out/transfer.png $out/dos-shell.png"
