#!/bin/sh
# Two soak joins at once on one bank add up exactly; a ledger that
# lost an entry makes the check fail by that entry's amount.
set -eu
soak=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$soak" --init "$dir" --accounts 12 >/dev/null
"$soak" --join "$dir" --doors 2 --transfers 40 --kill-every 8 --writer >"$dir/one.out" &
one=$!
"$soak" --join "$dir" --doors 2 --transfers 40 --kill-every 8 >"$dir/two.out" &
two=$!
wait $one || { cat "$dir/one.out"; exit 1; }
wait $two || { cat "$dir/two.out"; exit 1; }
"$soak" --check "$dir" >"$dir/check.out" || { cat "$dir"/*.out; exit 1; }
grep -q "^check: exact$" "$dir/check.out"
[ "$(grep -c "^join " "$dir"/soak-*.ledger | awk -F: '{ n += $2 } END { print n }')" -eq 2 ]
# plant an error: the writer's first addition goes missing from its ledger
ledger=$(grep -l "^try " "$dir"/soak-*.ledger)
change=$(grep -m1 "^made " "$ledger" | cut -d' ' -f2-)
amount=${change##* }
sed -i "/^try $change\$/d; /^made $change\$/d" "$ledger"
if "$soak" --check "$dir" >"$dir/planted.out"; then
	echo "a lost ledger entry was not found"
	cat "$dir/planted.out"
	exit 1
fi
grep -q "WRONG by +$amount;" "$dir/planted.out" || { cat "$dir/planted.out"; exit 1; }
grep -q "^check: FAILED$" "$dir/planted.out"
echo "soak join/check: exact, and a lost entry of $amount found"
