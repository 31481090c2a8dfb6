#!/usr/bin/env bash
# The volumes and ROMs the tests boot, read by UEFIExtract and compared with
# fvpack --list (uefiextract_check.sh): the sample platform's volume in both
# image forms and its ROM, the board of our own (user_platform/) as a volume
# and as a ROM, the X64 ROM of the modules, and the sample's X64 volume (TE)
# and ROM.
#   independent_check_test.sh TARGET_BUILD HOST64_BUILD
set -uo pipefail
target=$1 host=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/independent_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
images=(--images "$target" --images "$target/sample_platform" --images "$target/qemu")
sample=$here/../sample_platform/flash.yaml board=$here/user_platform/flash.yaml
pack() {  # TOOL OUT LAYOUT [options]
  local tool=$1 out=$2 layout=$3
  shift 3
  "$tool" -o "$work/$out" --flash "$layout" "${images[@]}" "$@" > /dev/null || { echo "FAIL: cannot pack $out"; exit 1; }
}
fvpack=$host/emulator/fvpack rompack=$host/qemu_foundation/rompack
pack "$fvpack" sample_te.fv "$sample" --image-form te
pack "$fvpack" sample_pe32.fv "$sample" --image-form pe32
pack "$rompack" sample.rom "$sample"
pack "$fvpack" board.fv "$board"
pack "$rompack" board.rom "$board"
# The X64 ROM: the two modules with their probe (its layout packs for x64
# first), its foundation, and the boot block that holds its page tables.
x64=${PEI_X64_IMAGE_DIR:-$target-x64}
modules=$here/../qemu_foundation/tests/modules_rom/flash.yaml
"$rompack" -o "$work/x64.rom" --flash "$modules" --images "$x64" --images "$x64/qemu" > /dev/null ||
  { echo "FAIL: cannot pack x64.rom"; exit 1; }
images=(--images "$x64" --images "$x64/sample_platform" --images "$x64/qemu")
pack "$fvpack" sample_x64.fv "$sample" --arch x64
pack "$rompack" sample_x64.rom "$sample" --arch x64
bash "$here/uefiextract_check.sh" "$fvpack" "$work"/sample_te.fv "$work"/sample_pe32.fv "$work"/sample.rom \
  "$work"/board.fv "$work"/board.rom "$work"/x64.rom "$work"/sample_x64.fv "$work"/sample_x64.rom
