#!/bin/sh
# Nodes on several machines: one bank on a GlusterFS volume shared by
# machines that are network namespaces on this one, each plugged into a
# switch (a bridge in a namespace of its own) by a cable that can be
# pulled. Each machine has its own glusterd, with its /var/lib/glusterd,
# /run, /var/log/glusterfs, /srv and /etc/hosts bound over in its own
# mount namespace, and its own host name: m1, m2 (and m3, the arbiter).
# The volume is made, set and mounted with the README's commands.
#
#   sh scripts/cluster-test.sh [BUILD_DIR]
#
# For a replica 2 volume and a replica 3 arbiter volume: soak --init,
# then --join on m1 (with the writer) and m2 at once, and --check; then
# the same with m2's cable pulled mid-run and put back: m2's doors must
# end within the ping timeout, the 10 s a door retries a lost link and
# a few seconds, each telling its caller, m1's go on, and after the heal the bank is exact on both
# mounts with no split-brain. On the replica 2 volume the whole run is
# made once more on mounts without direct I/O. Prints transfers a
# second across the two machines beside the same soak on a local
# directory.
#
# The ping and TCP timeouts are lowered to 4 s here (the README gives
# 10) so a cut costs seconds. Skips (exit 0, one line) where it cannot run.
#
# While working on one part: MC_LAYOUTS=replica2 (or arbiter) makes one
# volume only; MC_CACHED_ONLY=1 skips the runs with direct I/O, and
# MC_CACHED_RUNS=N makes the run without it N times. The rows of a fault
# elsewhere (below) say how many callers on the machines that kept
# quorum were told the file error.
set -eu
cd "$(dirname "$0")/.."
soak=$(pwd)/${1:-build}/soak

skip() {
	echo "cluster-test: skipped: $*"
	exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
ip netns list >/dev/null 2>&1 || skip "no ip netns"
command -v glusterd >/dev/null 2>&1 || skip "glusterd not installed (glusterfs-server)"
command -v mount.glusterfs >/dev/null 2>&1 || skip "mount.glusterfs not installed (glusterfs-client)"
command -v nsenter >/dev/null 2>&1 || skip "no nsenter"
[ -x "$soak" ] || skip "no $soak (build first)"
probe=mc$$probe
ip netns add $probe 2>/dev/null || skip "cannot make a network namespace here"
ip netns exec $probe unshare -m -u true 2>/dev/null || { ip netns del $probe; skip "cannot make a mount namespace here"; }
ip netns del $probe

timeout=4		# network.ping-timeout and server.tcp-user-timeout, in s
doors=2			# door processes on each machine
runs=40			# runs of each
cut_after=3		# s into the run
tag=mc$$
work=$(mktemp -d /tmp/mc-cluster-XXXXXX)
machines=""
failures=0
mnt=/srv/hourstor	# where the soak runs

say() { echo "cluster-test: $*"; }
fail() {
	say "FAILED: $*"
	failures=$((failures + 1))
}

# Everything we started runs in one of our network namespaces: it is
# ended by its process id, then the namespaces go, then the files.
teardown() {
	set +e
	for m in $machines; do
		on "$m" umount -l /srv/cached 2>/dev/null
		on "$m" umount -l /srv/hourstor 2>/dev/null
	done
	for ns in $machines sw; do
		for p in $(ip netns pids "$tag$ns" 2>/dev/null); do
			kill -9 "$p" 2>/dev/null
		done
	done
	for ns in $machines sw; do
		for i in 1 2 3 4 5 6 7 8 9 10; do
			[ -z "$(ip netns pids "$tag$ns" 2>/dev/null)" ] && break
			sleep 0.2
		done
		ip netns del "$tag$ns" 2>/dev/null
	done
	machines=""
	rm -rf "$work"
}
trap teardown EXIT
trap 'exit 1' INT TERM HUP

# A command on machine $1, inside its namespaces.
on() {
	m=$1
	shift
	nsenter -t "$(cat "$work/$m/pid")" -m -n -u "$@"
}

# Machine $1 at 10.231.7.$2: its namespaces, a cable to the switch, glusterd.
machine_up() {
	m=$1
	d=$work/$m
	mkdir -p "$d/lib" "$d/run" "$d/log" "$d/srv/brick" "$d/srv/hourstor"
	ip netns add "$tag$m"
	machines="$machines $m"
	ip link add e0 netns "$tag$m" type veth peer name "$m" netns "${tag}sw"
	ip -n "${tag}sw" link set "$m" master br0 up
	ip -n "$tag$m" addr add "10.231.7.$2/24" dev e0
	ip -n "$tag$m" link set e0 up
	ip -n "$tag$m" link set lo up
	ip netns exec "$tag$m" unshare -m -u --propagation private sh -c '
		hostname "$2" &&
		mount --bind "$1/lib" /var/lib/glusterd &&
		mount --bind "$1/run" /run &&
		mount --bind "$1/log" /var/log/glusterfs &&
		mount --bind "$1/srv" /srv &&
		mount --bind "$1/../hosts" /etc/hosts &&
		exec glusterd -N' sh "$d" "$m" >"$d/glusterd.out" 2>&1 &
	echo $! >"$d/pid"
}

# Waits up to $1 s for a command to succeed.
within() {
	n=$(($1 * 5))
	shift
	while ! "$@" >/dev/null 2>&1; do
		n=$((n - 1))
		[ $n -gt 0 ] || return 1
		sleep 0.2
	done
}

# Puts machine $2's cable into the switch (up) or pulls it out (down).
cable() {
	ip -n "${tag}sw" link set "$2" "$1"
}

# Machine $2's cable goes into the switch through a relay that holds
# each frame $1 ms each way (delay-relay, built beside the soak: this
# kernel has no sch_netem); called again, it changes the delay. The
# cable is still pulled at the switch's end.
delayed_cable() {
	r=$work/$2/relay
	if [ -f "$r.pid" ]; then
		kill "$(cat "$r.pid")"
		wait "$(cat "$r.pid")" 2>/dev/null || true
	else
		ip -n "${tag}sw" link set "$2" nomaster
		ip -n "${tag}sw" link add "${2}r" type veth peer name "${2}b"
		ip -n "${tag}sw" link set "${2}b" master br0 up
		ip -n "${tag}sw" link set "${2}r" up
	fi
	: >"$r.out"	# before the new relay starts: the old one's line is not its
	ip netns exec "${tag}sw" "$(dirname "$soak")/delay-relay" "$2" "${2}r" "$1" >"$r.out" 2>&1 &
	echo $! >"$r.pid"
	within 5 grep -q "each way" "$r.out" || fail "the relay on $2's cable: $(cat "$r.out")"
}

# A gluster command on m1, said only when it fails.
g() {
	out=$(on m1 gluster --mode=script "$@" 2>&1) || {
		say "gluster $*: $out"
		return 1
	}
}

# The volume, as the README makes it: $1 is "replica2" or "arbiter".
# Bricks sit on the root file system here, which gluster wants forced.
volume_up() {
	if [ "$1" = arbiter ]; then
		g peer probe m2
		g peer probe m3
		within 20 sh -c "[ \$(nsenter -t $(cat "$work/m1/pid") -m -n gluster pool list | grep -c Connected) -eq 3 ]"
		g volume create hourstor replica 3 arbiter 1 \
			m1:/srv/brick/hourstor m2:/srv/brick/hourstor m3:/srv/brick/hourstor force
	else
		g peer probe m2
		within 20 sh -c "[ \$(nsenter -t $(cat "$work/m1/pid") -m -n gluster pool list | grep -c Connected) -eq 2 ]"
		g volume create hourstor replica 2 \
			m1:/srv/brick/hourstor m2:/srv/brick/hourstor force
	fi
	g volume set hourstor cluster.quorum-type auto
	g volume set hourstor network.ping-timeout $timeout
	g volume set hourstor server.tcp-user-timeout $timeout
	g volume set hourstor server.keepalive-time 5
	g volume set hourstor server.keepalive-interval 1
	g volume set hourstor server.keepalive-count 5
	g volume set hourstor performance.stat-prefetch off
	g volume set hourstor performance.quick-read off
	g volume set hourstor performance.open-behind off
	g volume start hourstor
	for m in m1 m2; do
		within 20 on $m mount -t glusterfs \
			-o direct-io-mode=enable,entry-timeout=0,negative-timeout=0,attribute-timeout=0 localhost:/hourstor /srv/hourstor
	done
}

# No file waits for a heal on any brick.
healed() {
	on m1 gluster volume heal hourstor info | awk '/^Number of entries:/ { n += $4 } /not connected/ { n++ } END { exit n != 0 }'
}

# soak --join on machine $1 with the rest of the arguments, into $work/join.$1.
join_on() {
	m=$1
	shift
	on "$m" "$soak" --join $mnt --doors $doors --transfers $runs --kill-every 10 "$@" \
		>"$work/join.$m" 2>&1
}

field() {
	sed -n "s/.*$2.*/\\1/p" "$work/join.$1" | head -n 1
}

# A new bank on $mnt, then a join on each machine at once (the writer
# on the machine named in $writer), in the background: their pids in
# one and two, from start. The arguments go to both joins.
writer=m1
joins_start() {
	on m1 "$soak" --init $mnt >/dev/null
	# m2's client may still hold the name as not there from before
	within 10 on m2 test -e $mnt/soak.start || fail "m2 does not see $mnt/soak.start"
	start=$(date +%s.%N)
	join_on m1 $([ $writer != m1 ] || echo --writer) "$@" &
	one=$!
	join_on m2 $([ $writer != m2 ] || echo --writer) "$@" &
	two=$!
}

# Both joins' end; $1 names the run in a failure.
joins_wait() {
	wait $one || fail "$1: m1's join: $(cat "$work/join.m1")"
	wait $two || fail "$1: m2's join: $(cat "$work/join.m2")"
}

# Both machines at once, whole; then again with m2's cable out mid-run.
soak_two() {
	joins_start
	joins_wait "$1, whole"
	secs=$(echo "$(date +%s.%N) - $start" | bc)
	made=$(($(field m1 ' \([0-9]*\) transfers') + $(field m2 ' \([0-9]*\) transfers')))
	say "$1: two machines: $made transfers in ${secs%??????} s: $(echo "$made / $secs" | bc) a second" \
		"(p50/p99 m1 $(field m1 'p50 \([0-9.]* ms, p99 [0-9.]* ms\)'), m2 $(field m2 'p50 \([0-9.]* ms, p99 [0-9.]* ms\)');" \
		"longest wait for the lock m1 $(field m1 'a door \([0-9.]* ms\)'), m2 $(field m2 'a door \([0-9.]* ms\)'))"
	check "$1, whole"

	joins_start
	sleep $cut_after
	cable down m2
	cut=$(date +%s)
	# a join prints when it ends (its output is buffered until then);
	# a door tries an operation cut by the lost link again for 10 s
	# before it tells its caller
	if within $((timeout + 10 + 8)) grep -q "^  records changed" "$work/join.m2"; then
		say "$1: m2 cut off: its doors ended $(($(date +%s) - cut)) s after the cut, longest run" \
			"$(field m2 'longest run \([0-9.]*\) s'), $(field m2 ' \([0-9]* ended with the bank.s error\)');" \
			"$(field m2 'of those, \(.*\)')"
		wait $two || true
	else
		fail "$1: m2's doors still running $((timeout + 10 + 8)) s after the cut (the cable goes back in now)"
		cable up m2
		wait $two || true
		say "$1: m2's join, once the cable was back: $(cat "$work/join.m2")"
	fi
	grep -q ' 0 ended with' "$work/join.m2" && fail "$1: no door on m2 met the cut: $(cat "$work/join.m2")"
	grep -q ' [1-9][0-9]* other;' "$work/join.m2" && fail "$1: a door on m2 ended without telling why:$(sed -n 's/.*the first other//p' "$work/join.m2")"
	told=$(sed -n 's/.*, \([0-9]*\) told "does not have an account".*/\1/p' "$work/join.m2")
	[ "${told:-0}" -eq 0 ] || fail "$1: $told of m2's callers were told \"does not have an account\" for a cut link"
	cable up m2
	# m1 stalls once, for its client's ping timeout (up to twice it),
	# in a run that takes up to 5 s itself on a loaded machine
	wait $one || fail "$1: m1's doors did not go on through the cut: $(cat "$work/join.m1")"
	longest=$(field m1 'longest run \([0-9]*\)\.[0-9]* s')
	[ "${longest:-99}" -lt $((timeout * 2 + 8)) ] ||
		fail "$1: a door on m1 ran ${longest:-?} s through the cut (bound $((timeout * 2 + 8)) s): $(grep longest "$work/join.m1")"
	say "$1: m1 went on: $(field m1 ' \([0-9]* transfers\)'), longest run $(field m1 'longest run \([0-9.]*\) s')," \
		"longest wait for the lock $(field m1 'a door \([0-9.]* ms\)')"
	heal_check "$1, a cable pulled"
}

# After a fault: healed within 60 s, no split-brain, the bank exact.
heal_check() {
	on m1 gluster volume heal hourstor >/dev/null 2>&1 || true
	within 60 healed || fail "$1: not healed within 60 s: $(on m1 gluster volume heal hourstor info 2>&1 | tr '\n' ' ')"
	on m1 gluster volume heal hourstor info split-brain >"$work/split" 2>&1
	grep -q "Number of entries in split-brain: [1-9]" "$work/split" && fail "$1: split-brain: $(tr '\n' ' ' <"$work/split")"
	check "$1"
}

# The same whole run on mounts without direct I/O: the door reads under
# its lock past the page cache all the same, and says which option is
# missing.
soak_cached() {
	for m in m1 m2; do
		mkdir -p "$work/$m/srv/cached"
		within 20 on $m mount -t glusterfs -o entry-timeout=0,negative-timeout=0,attribute-timeout=0 \
			localhost:/hourstor /srv/cached
	done
	mnt=/srv/cached
	joins_start
	joins_wait "$1"
	grep -q "the door said: HOURSTOR.DAT: on a GlusterFS mount without direct I/O" "$work/join.m1" ||
		fail "$1: the door did not ask for direct-io-mode: $(cat "$work/join.m1")"
	# a journal entry found with its records changed since was read
	# from a stale cache (the writer finishes every journal it finds)
	for m in m1 m2; do
		grep -q "under a pending journal, left as they were: 0" "$work/join.$m" ||
			fail "$1, without direct I/O: $m found records changed under a journal: $(cat "$work/join.$m")"
	done
	say "$1, without direct I/O: $(field m1 ' \([0-9]* transfers\)') and $(field m2 ' \([0-9]* transfers\)')"
	check "$1, without direct I/O"
	for m in m1 m2; do
		on $m umount /srv/cached
	done
	mnt=/srv/hourstor
}

# A DOSBox node on each machine, its drive D: that machine's mount, and
# a native door on m2, moving minutes at once on one bank (the DOSBox
# rows' check, tests/dosbox/). Said, not failed: the DOS nodes' lock is
# a directory made with mkdir, which two GlusterFS clients can both be
# refused or both make (README), so an exact run shows only that the
# rest carries between machines.
dos_two() {
	b=$(dirname "$soak")
	if ! command -v dosbox >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
		say "$1: DOS nodes skipped: dosbox or python3 not installed"
	elif [ ! -f "$b/MCOURIER.COM" ]; then
		say "$1: DOS nodes skipped: no $b/MCOURIER.COM"
	elif on m1 python3 "$(pwd)/tests/dosbox/dosbox_test.py" --com "$b/MCOURIER.COM" --keyfeed "$b/KEYFEED.COM" \
		--vecdump "$b/VECDUMP.COM" --lineup "$b/LINEUP.COM" --native "$b/minutecourier" --bank $mnt/DOS \
		--wrap "nsenter -t $(cat "$work/m2/pid") -m -u" nodes-on-two-machines >"$work/dos" 2>&1; then
		say "$1: DOS nodes on two machines exact this time: $(tr "\n" " " <"$work/dos")"
	else
		say "$1: DOS nodes on two machines NOT exact (known, see docs/dos.md): $(cat "$work/dos")"
	fi
}

# --check through both mounts.
check() {
	for m in m1 m2; do
		within 10 on $m test -e $mnt/soak.start || true
		if ! on $m "$soak" --check $mnt >"$work/check.$m" 2>&1; then
			fail "$1: --check on $m: $(cat "$work/check.$m")"
		fi
	done
	say "$1: $(grep '^  sum' "$work/check.m1")"
	grep '^  unsure' "$work/check.m1" | while read -r line; do say "$1: $line"; done
}

# ---- a fault elsewhere: the callers on the machines that keep quorum ----
# A brick frozen (its glusterfsd stopped, then let go on), the arbiter's
# machine cut off, each while both machines run doors for a time (the
# writer on m1); and the first brick's machine cut off with the writer
# on the other, whose calls then fail. After the heal the bank must be
# exact, the writer's unsure changes taken as some made.
# The callers told "File Access Error" on the machines that kept quorum
# are counted: the door tries a passing loss again, and none is the
# goal, but a run now and then has one whose stall outlasted the 10 s
# it tries for. MC_QUORUM_STRICT=1 fails the frozen brick's and the
# arbiter's rows on any. In the first brick's row that machine is the
# one cut off, its callers stalled behind each other's lock: counted
# only.
# MC_FAULTS=0 leaves the rows out.
after_fault=8	# s the doors run on after the fault ends
fault_doors=4	# door processes on each machine: with 2, most faults met none

# Stops machine $1's brick; thaw lets it go on.
freeze() {
	frozen=""
	for p in $(ip netns pids "$tag$1"); do
		[ "$(cat "/proc/$p/comm" 2>/dev/null)" = glusterfsd ] && frozen="$frozen $p"
	done
	[ -n "$frozen" ] && kill -STOP $frozen || fail "no brick process on $1 to freeze"
}
thaw() {
	[ -z "$frozen" ] || kill -CONT $frozen
}

# $1 names the row; the fault starts 3 s into the run with the command
# in $3 and ends $2 s later with the one in $4; $5 lists the machines
# that kept quorum; $6 "counted" only counts their callers told the
# file error.
fault_row() {
	joins_start --doors $fault_doors --transfers 100000 --seconds $((cut_after + $2 + after_fault))
	sleep $cut_after
	$3
	sleep "$2"
	$4
	for j in "$one m1" "$two m2"; do
		# 1: runs that failed, as a fault makes them; 2: a process that did not end well
		wait ${j% *} || [ $? -eq 1 ] || fail "$1: ${j#* }'s join: $(cat "$work/join.${j#* }")"
	done
	told=0
	line=""
	for m in $5; do
		n=$(sed -n 's/.*of those, \([0-9]*\) told "File Access Error".*/\1/p' "$work/join.$m")
		callers=0
		for f in ' \([0-9]*\) transfers' ' \([0-9]*\) cancelled' ' \([0-9]*\) ended with' ' \([0-9]*\) runs killed'; do
			k=$(field $m "$f")
			callers=$((callers + ${k:-0}))
		done
		told=$((told + ${n:-0}))
		line="$line, $m ${n:-0} of $callers (longest run $(field $m 'longest run \([0-9.]*\) s') s)"
	done
	say "$1: callers told \"File Access Error\" on the machines that kept quorum:${line#,}"
	for m in $5; do
		if grep -q 'of those, [1-9]' "$work/join.$m"; then
			say "$1: on $m, of the runs that failed: $(field $m 'of those, \(.*\)')"
		fi
	done
	sed -n 's/^  the writer: \([0-9]* changes [nu].*\)/\1/p' "$work/join.$writer" |
		while read -r l; do say "$1: the writer: $l"; done
	[ "${MC_QUORUM_STRICT:-0}" = 0 ] || [ "${6:-}" = counted ] || [ $told -eq 0 ] ||
		fail "$1: $told callers on the machines that kept quorum were told \"File Access Error\""
	heal_check "$1"
}

soak_faults() {
	[ "${MC_FAULTS:-1}" != 0 ] || return 0
	# a brick frozen is the same fault on either layout: once
	if [ "$1" = arbiter ]; then
		fault_row "$1: the arbiter's machine cut off 40 s" 40 "cable down m3" "cable up m3" "m1 m2"
	else
		fault_row "$1: a brick frozen 25 s (m2's)" 25 "freeze m2" thaw "m1 m2"
		writer=m2
		fault_row "$1: the first brick's machine cut off 15 s (the writer on m2)" 15 "cable down m1" "cable up m1" \
			"m1" counted
		writer=m1
	fi
}

# The machines' names, and the switch their cables go into.
switch_up() {
	printf '10.231.7.1 m1\n10.231.7.2 m2\n10.231.7.3 m3\n127.0.0.1 localhost\n' >"$work/hosts"
	ip netns add "${tag}sw"
	ip -n "${tag}sw" link add br0 type bridge
	ip -n "${tag}sw" link set br0 up
	ip -n "${tag}sw" link set lo up
}

# bench/cluster-bench.sh takes the functions above and runs its own steps.
[ -z "${MC_CLUSTER_FUNCTIONS:-}" ] || return 0

# The same soak on a local directory, for the ratio.
mkdir "$work/local"
"$soak" --init "$work/local" >/dev/null
start=$(date +%s.%N)
"$soak" --join "$work/local" --doors $doors --transfers $runs --kill-every 10 --writer >"$work/join.local" &
one=$!
"$soak" --join "$work/local" --doors $doors --transfers $runs --kill-every 10 >"$work/join.local2"
wait $one
secs=$(echo "$(date +%s.%N) - $start" | bc)
"$soak" --check "$work/local" >/dev/null || fail "local: $("$soak" --check "$work/local")"
made=$(($(sed -n 's/.* \([0-9]*\) transfers.*/\1/p' "$work/join.local") +
	$(sed -n 's/.* \([0-9]*\) transfers.*/\1/p' "$work/join.local2")))
say "a local disk: $made transfers in ${secs%??????} s: $(echo "$made / $secs" | bc) a second"

for layout in ${MC_LAYOUTS:-replica2 arbiter}; do
	switch_up
	machine_up m1 1
	machine_up m2 2
	[ $layout = arbiter ] && machine_up m3 3
	for m in $machines; do
		within 10 on $m gluster pool list || fail "$layout: glusterd on $m did not start"
	done
	volume_up $layout
	[ -n "${MC_CACHED_ONLY:-}" ] || soak_two $layout
	if [ $layout = replica2 ]; then
		for i in $(seq "${MC_CACHED_RUNS:-1}"); do
			soak_cached $layout
		done
		dos_two $layout
	fi
	soak_faults $layout
	teardown
	work=$(mktemp -d /tmp/mc-cluster-XXXXXX)
done
[ $failures -eq 0 ] || exit 1
say "passed"
