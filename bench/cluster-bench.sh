#!/bin/sh
# What a shared bank costs on two machines of a GlusterFS replica 2
# volume (the cluster test's machines, volume and mounts), each cable
# into the switch through a relay that delays every frame, for banks of
# several sizes, each beside a local directory in the same run:
#
# - one logon and transfer alone: the soak's door (the p50 of a few
#   runs between random accounts) and the native door on a socket with
#   the bank on the mount through --drive (the median of three calls,
#   the caller's account and the destination the last two);
# - 4 door processes on each machine at once (with the writer on m1):
#   transfers a second, the 50th and 99th percentile of a transfer;
# - the round trips of a logon and transfer between the machines: the
#   slope of its time against the ping between them, over the delays;
# - the calls each door makes on the bank's directory (strace).
#
#   sh bench/cluster-bench.sh [BUILD_DIR]
#
#   MC_DELAYS="MS..."   added delay between the machines, each way
#                       ("0 5 20"); 0 is always run, for the slope.
#                       Each cable's relay holds a frame half of it
#                       each way, so the ping between them grows by 2x.
#   MC_ACCOUNTS="N..."  bank sizes ("20 10000 100000")
#   MC_DOORS=N          door processes on each machine (4)
#   MC_RUNS=N           runs of each (5)
#   MC_ALONE=N          runs of the soak's door alone (5)
#   MC_KILL_EVERY=N     a death every N runs (0: none)
#   MC_WRITER=0         no writer
#   MC_NO_DOS_NODES=1   the doors run with --no-dos-nodes (no lock
#                       directory for each hold)
#   MC_STRACE=PREFIX    keep the traces counted as PREFIX.soak.N and
#                       PREFIX.native.N (N accounts); MC_STRACE=0: none
#   MC_VOLUME_SET="OPTION VALUE;..."  volume options to try on top of
#                       the README's
#
# The whole sweep takes about 15 minutes today; MC_DELAYS=5
# MC_ACCOUNTS=20 about 2. Skips as the cluster test does.
MC_CLUSTER_FUNCTIONS=1 . "$(dirname "$0")/../scripts/cluster-test.sh"

bin=$(dirname "$soak")
for p in delay-relay door-call minutecourier; do
	[ -x "$bin/$p" ] || skip "no $bin/$p (build first)"
done
command -v ping >/dev/null 2>&1 || skip "no ping (iputils-ping)"
delays=0
for d in ${MC_DELAYS:-0 5 20}; do
	[ "$(echo "$d == 0" | bc)" = 1 ] || delays="$delays $d"
done
sizes=${MC_ACCOUNTS:-20 10000 100000}
doors=${MC_DOORS:-4}
runs=${MC_RUNS:-5}
alone_runs=${MC_ALONE:-5}
kills=${MC_KILL_EVERY:-0}
writer=--writer
[ "${MC_WRITER:-1}" != 0 ] || writer=
nodos=
[ -z "${MC_NO_DOS_NODES:-}" ] || nodos=--no-dos-nodes
traces=${MC_STRACE:-$work/trace}
[ "$traces" = 0 ] || command -v strace >/dev/null 2>&1 || { say "no strace: no counts of calls"; traces=0; }

# The calls of the door's process (the first to name DOOR.CFG) in
# strace file $1 on what lies under directory $2 (by path, or by a
# descriptor opened there): each call's count and time, then all.
calls() {
	awk -v dir="$2" '
	/DOOR\.CFG/ && !door { door = $1 }
	$1 != door || $2 !~ /^[a-z_0-9]+\(/ { next }
	{
		name = $2; sub(/\(.*/, "", name)
		args = $0; sub(/^[^(]*\(/, "", args)
		fd = args; sub(/[,)].*/, "", fd)
		path = ""
		if (args ~ /^("|AT_FDCWD, ")/) {
			path = args; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
		}
		ret = $0; sub(/.*\) += /, "", ret); sub(/ .*/, "", ret)
		t = $NF; gsub(/[<>]/, "", t)
	}
	!(fd in mine) && path != dir && index(path, dir "/") != 1 { next }
	name ~ /^(open|openat|dup|dup2|dup3)$/ || name == "fcntl" && args ~ /F_DUPFD/ {
		if (ret ~ /^[0-9]+$/)
			mine[ret] = 1
	}
	name == "close" { delete mine[fd] }
	{ n[name]++; s[name] += t; all++; total += t }
	END {
		for (k in n)
			printf "  %-16s %4d  %8.2f ms\n", k, n[k], s[k] * 1000
		printf "  %-16s %4d  %8.2f ms\n", "all", all, total * 1000
	}' "$1" | sort -k2 -n -r
}

# Both cables' relays set for $1 ms each way between the machines; the
# ping between them said, its average kept in $rtt (the slope's), its
# least checked.
delay() {
	for m in m1 m2; do
		delayed_cable "$(echo "$1 / 2" | bc -l)" $m
	done
	on m1 ping -c 10 -i 0.1 -q 10.231.7.2 >"$work/ping" 2>&1 || true
	rtt=$(sed -n 's|^rtt [^=]*= [0-9.]*/\([0-9.]*\)/.*|\1|p' "$work/ping")
	least=$(sed -n 's|^rtt [^=]*= \([0-9.]*\)/.*|\1|p' "$work/ping")
	# each relay's wait runs late by its timer's slack, a little
	[ "$(echo "${least:-0} >= 2 * $1 && ${least:-0} < 2 * $1 + 1" | bc)" = 1 ] ||
		fail "$1 ms each way: the ping between the machines: $(tail -n 2 "$work/ping" | tr '\n' ' ')"
}

# A number from a join's output (field's), 0 when it has none.
count() {
	v=$(field "$@")
	echo "${v:-0}"
}

# The middle of the numbers on standard input.
median() {
	sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The slope of the second column against the first (least squares).
slope() {
	awk '{ x[NR] = $1; y[NR] = $2; sx += $1; sy += $2 }
	END {
		mx = sx / NR; my = sy / NR
		for (i = 1; i <= NR; i++) { a += (x[i] - mx) * (y[i] - my); b += (x[i] - mx) ^ 2 }
		printf "%.0f\n", (b > 0 ? a / b : 0)
	}' "$1"
}

# The native door's node for a caller with account $1: its DOOR.CFG
# names the bank's directory D:, and its DOOR.SYS is a call on COM1 at
# 38400 with ANSI.
node_for() {
	mkdir -p "$work/node"
	printf 'GAP\r\n%s\r\nBench BBS\r\nSysop\r\n0\r\n\r\nD:\\\r\n' "$work/node" >"$work/node/DOOR.CFG"
	awk -v who="$1" 'BEGIN {
		for (i = 1; i <= 36; i++) {
			v = i == 1 ? "COM1:" : i == 2 ? "38400" : i == 4 ? "1" : i == 10 || i == 36 ? who : \
			    i == 19 ? "60" : i == 20 ? "GR" : "0"
			printf "%s\r\n", v
		}
	}' >"$work/node/DOOR.SYS"
}

# One logon and transfer of the native door, its caller the node's,
# to account $3, with the bank in directory $1, on machine $2 ("" for
# here), under the command $4 if given: its time in ms added to file
# $work/calls.
native_call() {
	if ${2:+on "$2"} "$bin/door-call" "$3" 1 -- ${4:-} "$bin/minutecourier" --drive "D=$1" $nodos "$work/node/DOOR.CFG" \
		>"$work/call.out" 2>&1; then
		sed 's/ ms$//' "$work/call.out" >>"$work/calls"
	else
		fail "the native door on $1: $(cat "$work/call.out")"
	fi
}

# One soak door alone on directory $1 on machine $2 ("" for here), then
# the native door three times, to account $3: their times in ms into
# $soak_ms and $native_ms.
alone() {
	${2:+on "$2"} "$soak" --join "$1" --doors 1 --transfers "$alone_runs" --kill-every 0 $nodos >"$work/join.alone" 2>&1 ||
		fail "one door alone on $1: $(cat "$work/join.alone")"
	soak_ms=$(field alone 'p50 \([0-9.]*\) ms')
	: >"$work/calls"
	for i in 1 2 3; do
		native_call "$1" "$2" "$3"
	done
	native_ms=$(median <"$work/calls")
}

# Two joins at once on directory $2 (the first with the writer), run on
# machines $3 and $4 ("" for here); says the rate as $1, keeps it in
# $rate, the p50s in $p50 and the runs told the bank's error in $told.
two_joins() {
	what=$1 dir=$2
	start=$(date +%s.%N)
	${3:+on "$3"} "$soak" --join "$dir" --doors "$doors" --transfers "$runs" --kill-every "$kills" $nodos $writer \
		>"$work/join.a" 2>&1 &
	one=$!
	${4:+on "$4"} "$soak" --join "$dir" --doors "$doors" --transfers "$runs" --kill-every "$kills" $nodos \
		>"$work/join.b" 2>&1 &
	two=$!
	# a run told the bank's error is counted, not failed: the busy
	# wait runs out where the doors queue long enough
	st=0
	wait $one || st=$?
	[ $st -le 1 ] || fail "$what: $(cat "$work/join.a")"
	st=0
	wait $two || st=$?
	[ $st -le 1 ] || fail "$what: $(cat "$work/join.b")"
	secs=$(echo "$(date +%s.%N) - $start" | bc)
	made=$(($(count a ' \([0-9]*\) transfers') + $(count b ' \([0-9]*\) transfers')))
	told=$(($(count a ' \([0-9]*\) ended with') + $(count b ' \([0-9]*\) ended with')))
	${3:+on "$3"} "$soak" --check "$dir" >"$work/check" 2>&1 || fail "$what: $(cat "$work/check")"
	rate=$(awk -v n="$made" -v s="$secs" 'BEGIN { printf "%.2f", n / s }')
	p50="$(field a 'p50 \([0-9.]*\) ms'), $(field b 'p50 \([0-9.]*\) ms')"
	errors=
	[ "$told" -eq 0 ] || errors=", $told told the bank's error"
	# a client that lost a brick is no measure of the link
	lost=$(cat "$work"/m*/log/srv-hourstor.log 2>/dev/null | grep -c "disconnected from" || true)
	[ "$lost" -eq "${lost_before:-0}" ] || errors="$errors, $((lost - ${lost_before:-0})) brick connections lost"
	lost_before=$lost
	say "$what: $made transfers in ${secs%??????} s: $rate a second" \
		"(p50, p99: $(field a 'p50 \([0-9.]* ms\)'), $(field a 'p99 \([0-9.]* ms\)');" \
		"$(field b 'p50 \([0-9.]* ms\)'), $(field b 'p99 \([0-9.]* ms\)'))$errors"
}

# The calls of one soak door's logon and transfer, and of one native
# door's to account $2, on the mount of m1 ($1 accounts): said, and
# their totals in $soak_calls and $native_calls.
count_calls() {
	on m1 "$soak" --join $mnt --doors 1 --transfers 1 --kill-every 0 $nodos >/dev/null
	on m1 strace -f -T -o "$traces.soak.$1" "$soak" --join $mnt --doors 1 --transfers 1 --kill-every 0 $nodos >/dev/null
	calls "$traces.soak.$1" $mnt >"$work/calls.soak"
	native_call $mnt m1 "$2" "strace -f -T -o $traces.native.$1"
	calls "$traces.native.$1" $mnt >"$work/calls.native"
	soak_calls=$(awk '$1 == "all" { print $2 }' "$work/calls.soak")
	native_calls=$(awk '$1 == "all" { print $2 }' "$work/calls.native")
	say "$1 accounts: one logon and transfer on m1's mount, the calls on the bank's directory (count, time):"
	paste -d '\t' "$work/calls.soak" "$work/calls.native" | awk -F '\t' '
		NR == 1 { printf "  %-38s %s\n", "the soak'\''s door", "the native door" }
		{ printf "%-40s %s\n", $1, $2 }'
}

say "$doors door processes on each of two machines, $runs runs each, a death every $kills runs${writer:+, a writer}${nodos:+, $nodos};" \
	"delays $delays ms each way; $sizes accounts"
switch_up
machine_up m1 1
delayed_cable 0 m1
machine_up m2 2
delayed_cable 0 m2
for m in $machines; do
	within 10 on $m gluster pool list || fail "glusterd on $m did not start"
done
volume_up replica2
echo "${MC_VOLUME_SET:-}" | tr ';' '\n' | while read -r option value; do
	[ -z "$option" ] || { g volume set hourstor "$option" "$value" && say "set $option $value"; }
done
mkdir "$work/local"

table=$work/table
for accounts in $sizes; do
	node_for "Node Soak $((accounts - 1))"
	to="Node Soak $((accounts - 2))"
	delay 0
	"$soak" --init "$work/local" --accounts "$accounts" >/dev/null
	on m1 "$soak" --init $mnt --accounts "$accounts" >/dev/null
	alone "$work/local" "" "$to"
	two_joins "$accounts accounts, a local disk" "$work/local" "" ""
	echo "$accounts local - $soak_ms $native_ms $rate $told $p50" >>"$table"
	soak_calls=- native_calls=-
	[ "$traces" = 0 ] || count_calls "$accounts" "$to"
	: >"$work/points.soak"
	: >"$work/points.native"
	for ms in $delays; do
		delay "$ms"
		alone $mnt m1 "$to"
		echo "$rtt $soak_ms" >>"$work/points.soak"
		echo "$rtt $native_ms" >>"$work/points.native"
		say "$accounts accounts, $ms ms each way (ping $rtt ms): one logon and transfer alone:" \
			"the soak's door $soak_ms ms, the native door $native_ms ms"
		two_joins "$accounts accounts, $ms ms each way, two machines" $mnt m1 m2
		echo "$accounts $ms $rtt $soak_ms $native_ms $rate $told $p50" >>"$table"
	done
	echo "$accounts $(slope "$work/points.soak") $(slope "$work/points.native") $soak_calls $native_calls" >>"$table.trips"
done

say "one logon and transfer alone (ms), and $doors doors on each of two machines (transfers a second," \
	"runs told the bank's error, p50 ms on m1, m2):"
awk '
	BEGIN { printf "  %9s %6s %9s %10s %10s %8s %7s  %s\n", "accounts", "delay", "ping", "soak door", "native", "doors", "errors", "p50" }
	{ printf "  %9s %6s %9s %10s %10s %8s %7s  %s %s\n", $1, $2 == "local" ? "local" : $2 " ms", $3 == "-" ? "" : $3 " ms",
		$4, $5, $6 "/s", $7, $8, $9 }' "$table"
say "round trips between the machines for one logon and transfer (the slope of its time against the ping)," \
	"and its calls on the bank's directory (strace):"
awk '
	BEGIN { printf "  %9s %14s %14s %14s %14s\n", "accounts", "soak: trips", "native: trips", "soak: calls", "native: calls" }
	{ printf "  %9s %14s %14s %14s %14s\n", $1, $2, $3, $4, $5 }' "$table.trips"
[ $failures -eq 0 ] || exit 1
