#!/bin/sh
# Installed like software. `cmake --install` into a scratch prefix puts
# every file where it belongs, the service naming the door there. The
# .deb as a sysop gets it: made by cpack from the build, unpacked
# into a scratch root, its dependencies declared; the installed door
# tells its version, and the installed sim runs a local logon with one
# transfer against the installed sample bank, which bankfile then lists.
# A cross build's programs run under EMULATOR (qemu-aarch64 ...).
#
#   sh tests/package-test.sh BUILD_DIR CMAKE CPACK VERSION [EMULATOR]
# Exit status 77 (skipped) without dpkg-deb.
set -eu
build=$1 cmake=$2 cpack=$3 version=$4 run=$(echo "${5:-}" | tr ';' ' ')
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mc-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files="bin/minutecourier bin/bankfile bin/minutecourier-sim bin/minutecourier-gate share/minutecourier/MCOURIER.COM
	share/minutecourier/DOOR.CFG share/minutecourier/HOURSTOR.DAT share/minutecourier/HOURSTOR.CFG
	share/man/man1/minutecourier.1 share/man/man1/bankfile.1 share/man/man1/minutecourier-gate.1
	lib/systemd/system/minutecourier.socket lib/systemd/system/minutecourier@.service"
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in $files; do
	[ -e "$scratch/prefix/$f" ] || { echo "package-test: cmake --install made no $f"; exit 1; }
done
grep -qx "ExecStart=$scratch/prefix/bin/minutecourier --telnet $scratch/prefix/etc/minutecourier/DOOR.CFG" \
	"$scratch/prefix/lib/systemd/system/minutecourier@.service"

command -v dpkg-deb >/dev/null 2>&1 || { echo "package-test: no dpkg-deb, the package skipped"; exit 77; }
(cd "$build" && "$cpack" -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/minutecourier_"$version"_*.deb)
echo "package-test: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Architecture: $(dpkg-deb -f "$deb" Architecture)"
echo "Depends: $depends"
case "$depends" in *libc6*libstdc++6* | *libstdc++6*libc6*) ;; *) echo "package-test: dependencies undeclared"; exit 1 ;; esac
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
for f in $files; do
	[ -e "$usr/$f" ] || { echo "package-test: no $f"; exit 1; }
done
grep -qx 'Accept=yes' "$usr/lib/systemd/system/minutecourier.socket"
grep -qx 'ExecStart=/usr/bin/minutecourier --telnet /etc/minutecourier/DOOR.CFG' \
	"$usr/lib/systemd/system/minutecourier@.service"
got=$($run "$usr/bin/minutecourier" --version)
[ "$got" = "minutecourier $version" ] || { echo "package-test: --version said: $got"; exit 1; }
mkdir "$scratch/node"
cp "$usr/share/minutecourier/DOOR.CFG" "$usr/share/minutecourier/HOURSTOR.DAT" \
	"$usr/share/minutecourier/HOURSTOR.CFG" "$scratch/node/"
printf '%s\n' 'key Sam Sysop\r' 'expect-screen Name:' 'key bob baker\r' 'expect-screen Minutes: (0 to 50)' \
	'key 50\r' 'expect-screen Transfer Successful!' 'key  ' > "$scratch/script"
$run "$usr/bin/minutecourier-sim" --dir "$scratch/node" --script "$scratch/script" -- DOOR.CFG LOCAL >"$scratch/out" 2>&1 ||
	{ cat "$scratch/out"; echo "package-test: the sim logon failed"; exit 1; }
$run "$usr/bin/bankfile" list "$scratch/node/HOURSTOR.DAT" | tee "$scratch/list"
grep -q '300 *Bob Baker' "$scratch/list"
grep -q ' 70 *Sam Sysop' "$scratch/list"
echo "package-test: installed and ran"
