#!/bin/sh
# HOURSTOR.DAT and HOURSTOR.JNL are the same bytes on every machine: a
# bank made by one build is listed alike by the other and is the same
# file; a journal one build left pending is the same file, and the
# other recovers it; a whole transfer in the sim leaves the same bank
# and the same journal on both; a bank of 2 GB is refused alike, for
# its size (a 32-bit build's own offsets would end at 2 GB). The cross build's programs run under
# EMULATOR.
#
#   sh tests/cross-arch-test.sh SOURCE_DIR NATIVE_BUILD CROSS_BUILD EMULATOR
set -eu
src=$1 native=$2 cross=$3 run=$(echo "$4" | tr ';' ' ')
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mc-cross.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "cross-arch-test: $*"; exit 1; }
# Each side's bankfile: n the native build's, c the cross build's.
bankfile() { side=$1; shift; if [ "$side" = n ]; then "$native/bankfile" "$@"; else $run "$cross/bankfile" "$@"; fi; }
shortio() { if [ "$1" = n ]; then echo "$native/libshortio.so"; else echo "$cross/libshortio.so"; fi; }
other() { if [ "$1" = n ]; then echo c; else echo n; fi; }

# Balances at both ends of 16 bits, below 0, and a name byte above 127.
for s in n c; do
	mkdir "$scratch/$s"
	bankfile $s new "$scratch/$s/HOURSTOR.DAT" "Ann Able=250" "Bob=-7" "Cy=32767" "$(printf 'Zo\202=-32768')"
done
cmp "$scratch/n/HOURSTOR.DAT" "$scratch/c/HOURSTOR.DAT" || fail "the banks made differ"
for s in n c; do
	bankfile $s list "$scratch/$(other $s)/HOURSTOR.DAT" >"$scratch/$s.list"
done
cmp "$scratch/n.list" "$scratch/c.list" || fail "the listings differ"
grep -q '^ *249 -32768  Zo\\x82$' "$scratch/n.list" || fail "a listing says: $(cat "$scratch/n.list")"

# Killed once its journal is written: the journal stays, pending.
for s in n c; do
	LD_PRELOAD=$(shortio $s) SHORTIO_DIE_SYNC=1 bankfile $s set "$scratch/$s/HOURSTOR.DAT" Bob 90 \
		>/dev/null 2>&1 && fail "$s: set lived through its death"
done
cmp "$scratch/n/HOURSTOR.JNL" "$scratch/c/HOURSTOR.JNL" || fail "the pending journals differ"
for s in n c; do
	bankfile $s recover "$scratch/$(other $s)/HOURSTOR.DAT" >/dev/null
done
cmp "$scratch/n/HOURSTOR.DAT" "$scratch/c/HOURSTOR.DAT" || fail "the recovered banks differ"
bankfile n list "$scratch/c/HOURSTOR.DAT" | grep -q '^ *83     90  Bob$' || fail "the journal was not applied"

# A whole transfer by the door in the sim on each side.
printf '%s\n' 'key Sam Sysop\r' 'expect-screen Name:' 'key bob baker\r' 'expect-screen Minutes: (0 to 50)' \
	'key 50\r' 'expect-screen Transfer Successful!' 'key  ' >"$scratch/script"
sim() { if [ "$1" = n ]; then echo "$native/minutecourier-sim"; else echo "$run $cross/minutecourier-sim"; fi; }
for s in n c; do
	mkdir "$scratch/$s-sim"
	cp "$src/samples/DOOR.CFG" "$src/samples/HOURSTOR.DAT" "$src/samples/HOURSTOR.CFG" "$scratch/$s-sim/"
	$(sim $s) --dir "$scratch/$s-sim" --script "$scratch/script" -- DOOR.CFG LOCAL >"$scratch/$s-sim.out" 2>&1 ||
		{ cat "$scratch/$s-sim.out"; fail "$s: the sim's transfer failed"; }
done
for f in HOURSTOR.DAT HOURSTOR.JNL; do
	cmp "$scratch/n-sim/$f" "$scratch/c-sim/$f" || fail "the transfer's $f differs"
done
bankfile n list "$scratch/c-sim/HOURSTOR.DAT" | grep -q ' 70  Sam Sysop$' || fail "the transfer is not in the bank"

# A sparse HOURSTOR.DAT of 2 GB.
too_big="HOURSTOR.DAT: 2 GB or more, past what the door can address; the bank is not used"
for s in n c; do
	mkdir "$scratch/$s-big"
	cp "$src/samples/DOOR.CFG" "$src/samples/HOURSTOR.CFG" "$scratch/$s-big/"
	truncate -s 2147483648 "$scratch/$s-big/HOURSTOR.DAT"
	$(sim $s) --dir "$scratch/$s-big" --script "$scratch/script" -- DOOR.CFG LOCAL >"$scratch/$s-big.out" 2>&1 || true
	grep -aqF "$too_big" "$scratch/$s-big.out" || fail "$s: a bank of 2 GB: $(grep -a HOURSTOR "$scratch/$s-big.out")"
done
echo "cross-arch-test: bank, journal, transfer and a bank of 2 GB alike"
