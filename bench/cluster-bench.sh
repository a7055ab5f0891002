#!/bin/sh
# Transfers a second on two machines sharing one bank on a GlusterFS
# replica 2 volume (the cluster test's machines, volume and mounts),
# beside the same joins on a local directory in the same run, with the
# 50th and 99th percentile of a transfer's time.
#
#   sh bench/cluster-bench.sh [BUILD_DIR]
#
#   MC_DOORS=N        door processes on each machine (4)
#   MC_RUNS=N         runs of each (50)
#   MC_KILL_EVERY=N   a death every N runs (0: none)
#   MC_WRITER=0       no writer
#   MC_NO_DOS_NODES=1 the doors run as with --no-dos-nodes (no lock
#                     directory for each hold)
#   MC_STRACE=FILE    first trace one logon and transfer on m1's mount
#                     into FILE (strace -f -T) and count its calls
#   MC_VOLUME_SET="OPTION VALUE;..."  volume options to try on top of
#                     the README's
#
# The writer runs on m1 (and beside the first local join) unless
# MC_WRITER=0. Skips as the cluster test does.
MC_CLUSTER_FUNCTIONS=1 . "$(dirname "$0")/../scripts/cluster-test.sh"

doors=${MC_DOORS:-4}
runs=${MC_RUNS:-50}
kills=${MC_KILL_EVERY:-0}
writer=--writer
[ "${MC_WRITER:-1}" != 0 ] || writer=
nodos=
[ -z "${MC_NO_DOS_NODES:-}" ] || nodos=--no-dos-nodes

# The door's calls on its files in strace file $1 (the process that
# reads DOOR.CFG; what it reads under /proc is left out): each call's
# count and time, then the total.
calls() {
	awk '
	/DOOR\.CFG/ && !door { door = $1 }
	$1 != door || $2 !~ /^[a-z_0-9]+\(/ { next }
	{
		name = $2; sub(/\(.*/, "", name)
		arg = $2; sub(/^[a-z_0-9]+\(/, "", arg); sub(/[,)].*/, "", arg)
		path = $0; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
		t = $NF; gsub(/[<>]/, "", t)
		ret = $0; sub(/.*\) = /, "", ret); sub(/ .*/, "", ret)
	}
	name ~ /^(openat|newfstatat|mkdir|rmdir|unlink|stat|open)$/ && arg == "AT_FDCWD" || name ~ /^(mkdir|rmdir|unlink)$/ {
		if (path ~ /^\/proc/)
			next
		if (name == "openat")
			mine[ret] = 1
	}
	name !~ /^(openat|mkdir|rmdir|unlink)$/ && arg != "AT_FDCWD" {
		if (!mine[arg])
			next
		if (name == "close")
			mine[arg] = 0
	}
	name ~ /^(getpid|futex|exit_group|mmap|munmap|brk|mprotect|rt_sig.*|set_robust_list|nanosleep|clock_nanosleep|readlink|uname)$/ { next }
	{ n[name]++; s[name] += t; all++; total += t }
	END {
		for (k in n)
			printf "  %-16s %4d  %8.2f ms\n", k, n[k], s[k] * 1000
		printf "  %-16s %4d  %8.2f ms\n", "all", all, total * 1000
	}' "$1" | sort -k2 -n -r
}

# Two joins at once on directory $2 (the first with the writer), run on
# machines $3 and $4 ("" for here); says the rate as $1.
two_joins() {
	what=$1 dir=$2
	if [ -n "$3" ]; then
		on "$3" "$soak" --init "$dir" >/dev/null
	else
		"$soak" --init "$dir" >/dev/null
	fi
	start=$(date +%s.%N)
	${3:+on "$3"} "$soak" --join "$dir" --doors "$doors" --transfers "$runs" --kill-every "$kills" $nodos $writer \
		>"$work/join.a" 2>&1 &
	one=$!
	${4:+on "$4"} "$soak" --join "$dir" --doors "$doors" --transfers "$runs" --kill-every "$kills" $nodos \
		>"$work/join.b" 2>&1 &
	two=$!
	wait $one || fail "$what: $(cat "$work/join.a")"
	wait $two || fail "$what: $(cat "$work/join.b")"
	secs=$(echo "$(date +%s.%N) - $start" | bc)
	made=$(($(field a ' \([0-9]*\) transfers') + $(field b ' \([0-9]*\) transfers')))
	${3:+on "$3"} "$soak" --check "$dir" >"$work/check" 2>&1 || fail "$what: $(cat "$work/check")"
	say "$what: $made transfers in ${secs%??????} s: $(echo "$made / $secs" | bc) a second" \
		"(p50/p99 $(field a 'p50 \([0-9.]* ms, p99 [0-9.]* ms\)'), $(field b 'p50 \([0-9.]* ms, p99 [0-9.]* ms\)'))"
}

say "$doors door processes on each of two machines, $runs runs each, a death every $kills runs${writer:+, a writer}${nodos:+, $nodos}"
mkdir "$work/local"
two_joins "a local disk" "$work/local" "" ""

switch_up
machine_up m1 1
machine_up m2 2
for m in $machines; do
	within 10 on $m gluster pool list || fail "glusterd on $m did not start"
done
volume_up replica2
echo "${MC_VOLUME_SET:-}" | tr ';' '\n' | while read -r option value; do
	[ -z "$option" ] || { g volume set hourstor "$option" "$value" && say "set $option $value"; }
done

if [ -n "${MC_STRACE:-}" ]; then
	on m1 "$soak" --init $mnt >/dev/null
	on m1 "$soak" --join $mnt --doors 1 --transfers 1 --kill-every 0 >/dev/null
	on m1 strace -f -T -o "$MC_STRACE" "$soak" --join $mnt --doors 1 --transfers 1 --kill-every 0 $nodos >/dev/null
	say "one logon and transfer on m1's mount, the door's calls (count, time):"
	calls "$MC_STRACE"
fi

two_joins "two machines" $mnt m1 m2
[ $failures -eq 0 ] || exit 1
