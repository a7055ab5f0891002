#!/bin/sh
# Prints the .COM's file size and the memory its image takes (code,
# data, .bss, heap and stack), beside the 40 KB the door aims for.
nm=$1 elf=$2 com=$3
file=$(wc -c < "$com")
end=$("$nm" "$elf" | awk '$3 == "__image_end" { print $1 }')
image=$(( 0x$end - 0x100 ))
echo "MCOURIER.COM: file $file bytes, image in memory $image bytes (goal: file under 40960)"
[ "$file" -lt 40960 ] || echo "MCOURIER.COM: WARNING: over the 40 KB goal"
