#!/bin/sh
# The machines (host/, sim/, dos/) know the door only through the seam:
# no file of theirs includes a header of the door's modules but pc.h,
# sys.h and the program's entry, app.h. A machine that needs one of
# the door's facts asks for it through sys.h.
set -u
root=${1:-.}
bad=$(cd "$root" && grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]*src/' host/* sim/* dos/* 2>/dev/null |
	while IFS= read -r line; do
		header=$(echo "$line" | sed 's|.*src/\([^">]*\).*|\1|')
		case $header in
		pc/pc.h | pc/sys.h | app/app.h) ;;
		*) echo "FAIL: $(echo "$line" | cut -d: -f1-2) includes src/$header" ;;
		esac
	done)
if [ -n "$bad" ]; then
	echo "$bad"
	exit 1
fi
echo "seam: the machines include only pc.h, sys.h and app.h of the door"
