#!/usr/bin/env bash
# pe_frame_base on files it must refuse or leave alone: each case gives the
# exit status, a line naming the file, and the file unchanged.
#   cli_test.sh PE_FRAME_BASE TARGET_BUILD
set -uo pipefail
tool=$1 target=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pe_frame_base_cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
linked=$target/pcd_service_pei.debug.linked
# The file offset of a section's data, from llvm-readobj.
data_of() {
  llvm-readobj-14 --sections "$1" | awk -v n="$2" '$1 == "Name:" { hit = ($2 == n) } hit && $1 == "PointerToRawData:" { print $2; exit }'
}
poke() {  # FILE OFFSET BYTE
  printf "\\$(printf '%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
run() {  # NAME WANT-STATUS MESSAGE-REGEX FILE
  cp "$4" "$work/before"
  "$tool" "$4" > "$work/out" 2>&1
  local status=$?
  [ $status -eq "$2" ] || fail "$1: exit status $status, not $2"
  grep -Eq -- "$3" "$work/out" || { fail "$1: no line matching '$3'"; cat "$work/out"; }
  cmp -s "$4" "$work/before" || fail "$1: the file was changed"
}

info=$(data_of "$linked" .debug_info)
[ -n "$info" ] || fail "no .debug_info in $linked"

cp "$linked" "$work/long_unit.debug"
poke "$work/long_unit.debug" $((info + 3)) 0x7F   # the first unit's length runs past the section
run "a unit longer than its section" 3 "^pe_frame_base: $work/long_unit.debug: unit at 0x0 runs past the section$" "$work/long_unit.debug"

cp "$linked" "$work/version5.debug"
poke "$work/version5.debug" $((info + 4)) 5        # DWARF version 5
run "a unit of another version" 0 "^pe_frame_base: $work/version5.debug: left as it is: DWARF version 5 unit at 0x0$" "$work/version5.debug"

run "an image without debugging information" 0 "^pe_frame_base: $target/pcd_service_pei.efi: no debugging information; left as it is$" "$target/pcd_service_pei.efi"

printf 'not an image' > "$work/text.debug"
run "a file that is no image" 3 "^pe_frame_base: $work/text.debug: not a PE32 image" "$work/text.debug"

"$tool" > /dev/null 2>&1; status=$?
[ $status -eq 2 ] || fail "no argument: exit status $status, not 2"

[ $failures -eq 0 ] && echo "PASS"
[ $failures -eq 0 ]
