#!/usr/bin/env bash
# An image the shared reader refuses is refused by every tool that reads
# images, each with the reader's line for it.
#   refused_image_test.sh SOURCE_DIR PE_CHECK PE2TE FVPACK ROMPACK IMAGE_DIR
set -u
src=$1 pe_check=$2 pe2te=$3 fvpack=$4 rompack=$5 images=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/scripts/cli_check.sh"
# SizeOfHeaders (0x60) ends inside the optional header, and a section at RVA
# 0x60 covers the rest of the headers: placed, ImageBase would lie in it.
bad=$src/fuzz/corpus/pe_image_fuzz/regress-pe32-size-of-headers-inside-optional-header
line="SizeOfHeaders 0x60 ends inside the headers, which run to 0x160"
check "pe_check" 1 "$line" "$pe_check" "$bad"
check "pe2te" 3 "$line" "$pe2te" "$bad" "$work/x.te"
check "fvpack" 3 "$line" "$fvpack" -o "$work/x.fv" --peim "$bad"
check "rompack" 3 "$line" "$rompack" -o "$work/x.rom" --size 0x40000 --boot-block "$images/qemu/boot_block.bin" \
  --foundation "$images/qemu/qemu_foundation.efi" --peim "$bad" --name 11111111-2222-3333-4444-555555555555
exit $fail
