#!/usr/bin/env bash
# pe_frame_base on files it must refuse or leave alone: each case gives the
# exit status, a line naming the file, and the file unchanged; and on a file
# with one function it cannot rewrite, the line naming that function.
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
run() {  # NAME WANT-STATUS MESSAGE-REGEX FILE [OPTION...]
  cp "$4" "$work/before"
  "$tool" "${@:5}" "$4" > "$work/out" 2>&1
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

# A function its call-frame information does not describe is left with its
# frame base, and named in one line; the others are rewritten. The FDE made
# to lie is the entry point's.
frame=$(data_of "$linked" .debug_frame)
header() { llvm-readobj-14 --file-headers "$linked" | awk -v f="$1:" '$1 == f { print $2; exit }'; }
entry=$(printf '%08x' $(( $(header AddressOfEntryPoint) + $(header ImageBase) )))
fde=$(llvm-dwarfdump-14 --debug-frame "$linked" | awk -v pc="pc=$entry..." '$4 == "FDE" && index($6, pc) == 1 { print $1; exit }')
[ -n "$fde" ] || fail "no FDE for the entry point at 0x$entry"
range=$((frame + 0x${fde:-0} + 12))       # that FDE's address range
cp "$linked" "$work/short_fde.debug"
poke "$work/short_fde.debug" $range $(( ($(od -An -tu1 -j $range -N1 "$linked" | tr -d ' ') + 1) % 256 ))
"$tool" -v "$work/short_fde.debug" > "$work/out" 2>&1; status=$?
[ $status -eq 0 ] || fail "an FDE of another length: exit status $status, not 0"
left=$(grep -c "^pe_frame_base: $work/short_fde.debug: [^ ]* at 0x[0-9A-F]*: frame base left as ESP: no call-frame information for its code\$" "$work/out")
[ "$left" -eq 1 ] || { fail "an FDE of another length: $left lines naming the function left, not 1"; cat "$work/out"; }
grep -Eq "^$work/short_fde.debug: ([0-9]+) of \1 functions" "$work/out" &&
  fail "an FDE of another length: every function counted as rewritten"
grep -Eq "^$work/short_fde.debug: [0-9]+ of [0-9]+ functions" "$work/out" || fail "an FDE of another length: no count"

# With the link's map: code no FDE describes (here, by a map of that file's
# own, a routine below the image and one at the first FDE's address) is
# named in one line; the described one is not.
described=$entry
cat > "$work/asm.map" <<MAP
 Start         Length     Name                   Class
 0001:00000000 01000000H .text\$Asm               CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000010       _Undescribed               0000000000000010     asm.S.obj
 0001:00000020       _Described                 00000000$described     asm.S.obj
MAP
cp "$linked" "$work/mapped.debug"
"$tool" --map "$work/asm.map" "$work/mapped.debug" > "$work/out" 2>&1; status=$?
[ $status -eq 0 ] || fail "a map: exit status $status, not 0"
grep -q "^pe_frame_base: $work/mapped.debug: _Undescribed at 0x10: no call-frame information (a debugger cannot unwind from inside it)\$" "$work/out" ||
  { fail "a map: no line naming the routine no FDE describes"; cat "$work/out"; }
[ "$(grep -c 'no call-frame information' "$work/out")" -eq 1 ] || { fail "a map: not one line"; cat "$work/out"; }
cp "$linked" "$work/unmapped.debug"
run "a map that is missing" 3 "^pe_frame_base: $work/no.map" "$work/unmapped.debug" --map "$work/no.map"

"$tool" > /dev/null 2>&1; status=$?
[ $status -eq 2 ] || fail "no argument: exit status $status, not 2"

[ $failures -eq 0 ] && echo "PASS"
[ $failures -eq 0 ]
