#!/bin/sh
# Prints the .COM's file size and the memory its image takes (code,
# data, .bss, heap and stack) beside the one segment it must fit in;
# the linker script fails the build when it would not.
nm=$1 elf=$2 com=$3
file=$(wc -c < "$com")
end=$("$nm" "$elf" | awk '$3 == "__image_end" { print $1 }')
image=$(( 0x$end - 0x100 ))
echo "MCOURIER.COM: file $file bytes, image in memory $image bytes with its stack ($(( 0xFFF0 - 0x$end )) bytes left in the segment)"
