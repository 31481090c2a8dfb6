#!/usr/bin/env bash
# The link step on the probe image (link_probe: an entry calling a C++
# helper and two assembly routines from one archive of bitcode and
# objects): the shipped image carries no DWARF, the routine whose source
# gives call-frame information has it in the symbol file, and pe_frame_base,
# given the link's map, names the routine without it, and only that one.
#   link_step_test.sh TARGET_BUILD
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TARGET_BUILD" >&2; exit 2; }
target=$1 probe=$1/link_probe/link_probe
work=$(mktemp -d "${TMPDIR:-/tmp}/link_step_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for f in "$probe.efi" "$probe.debug" "$probe.debug.linked" "$probe.efi.map"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing; build the target flavour first"; exit 1; }
done

sections=$(llvm-objdump-14 -h "$probe.efi" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | tr '\n' ' ')
[[ "$sections" != *.debug* ]] || fail "the shipped image carries DWARF: sections $sections"

address_of() { awk -v s="$1" '$2 == s { print substr($3, length($3) - 7); exit }' "$probe.efi.map"; }
described() { llvm-dwarfdump-14 --debug-frame "$probe.debug" | grep -q " FDE .* pc=$1\\.\\.\\."; }
with=$(address_of _ProbeWithFrames) without=$(address_of _ProbeWithoutFrames)
[ -n "$with" ] && [ -n "$without" ] || fail "the map names no probe routine"
described "$with" || fail "no FDE for ProbeWithFrames at 0x$with in the symbol file"
! described "$without" || fail "an FDE for ProbeWithoutFrames at 0x$without"

cp "$probe.debug.linked" "$work/probe.debug"
"$target/host_tools/pe_frame_base" --map "$probe.efi.map" "$work/probe.debug" > "$work/out" 2>&1 ||
  fail "pe_frame_base refused the probe"
grep 'no call-frame information' "$work/out" > "$work/notes"
[ "$(wc -l < "$work/notes")" -eq 1 ] && grep -q ": _ProbeWithoutFrames at 0x" "$work/notes" ||
  { fail "not one line naming ProbeWithoutFrames:"; cat "$work/out"; }

[ $failures -eq 0 ] && echo "PASS"
[ $failures -eq 0 ]
