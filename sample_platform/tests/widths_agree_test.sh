#!/usr/bin/env bash
# The sample platform booted by make run at both widths: the X64 boot's log
# equals the IA-32 boot's line for line once the figures that belong to a
# width are set aside. Each is replaced where it stands, and nothing else:
#   - addresses: the HOB list's column, and the number after "at", "entry",
#     "descriptor", "was", "from flash" and "free" (8 hexadecimal digits, or
#     16 where X64 code prints a pointer with %p), a memory allocation's
#     base and length;
#   - sizes: every "N bytes" (images, HOBs, stacks, the HOB list);
#   - instruction counts: "N instructions" and the by-image table;
#   - the summary's padding before those figures.
# Values the modules return (the demo's reads, statuses, token numbers,
# names, the HOB types and their order) are compared as printed.
#   widths_agree_test.sh IA32_TARGET_BUILD X64_TARGET_BUILD HOST64_BUILD
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 IA32_TARGET_BUILD X64_TARGET_BUILD HOST64_BUILD" >&2; exit 2; }
ia32=$1 x64=$2 host=$3
here=$(cd "$(dirname "$0")" && pwd)
run_sample=$here/../../emulator/run_sample.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/widths_agree.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

hex='0x[0-9A-F]{8}([0-9A-F]{8})?'
width_neutral() {  # LOG
  sed -E "s/^  $hex /  ADDRESS /
    s/(at|entry|descriptor|was|from flash|free) $hex/\\1 ADDRESS/g
    s/(MEMORY_ALLOCATION .*), $hex \\+ $hex/\\1, ADDRESS + LENGTH/
    s/[0-9]+ (bytes|instructions)/N \\1/g
    s/ +N (bytes|instructions)/ N \\1/g" "$1" |
    sed -E '/^  instructions by image/,/^  [^ ]/s/^(    [a-z_]+) +[0-9]+$/\1 N/'
}

# Both volumes in one folder, one after the other: the log names the same
# volume file in both.
bash "$run_sample" "$ia32" "$host" --arch ia32 --out "$work/run" > "$work/ia32.log" 2>&1 || fail "the IA-32 boot failed"
bash "$run_sample" "$x64" "$host" --arch x64 --out "$work/run" > "$work/x64.log" 2>&1 || fail "the X64 boot failed"

# What shows that each boot ran at its own width, before the sizes are set
# aside: the status-code handler table's length (4-byte slots or 8-byte
# ones) and a pointer printed by %p with 8 or 16 digits.
expect_line() {  # FILE EXTENDED-REGEX WHAT
  grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2'"
}
expect_line "$work/ia32.log" '^  0x[0-9A-F]{8} GUID_EXTENSION 288 bytes E701458C-.* \(status-code handler table\)$' "IA-32 handler table"
expect_line "$work/x64.log" '^  0x[0-9A-F]{8} GUID_EXTENSION 544 bytes E701458C-.* \(status-code handler table\)$' "X64 handler table"
expect_line "$work/ia32.log" '^demo: started from flash, EFI_PEI_PCD_PPI at 0xFFF[0-9A-F]{5}$' "IA-32 pointer"
expect_line "$work/x64.log" '^demo: started from flash, EFI_PEI_PCD_PPI at 0x00000000FFF[0-9A-F]{5}$' "X64 pointer"
expect_line "$work/x64.log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "X64 verdict"

width_neutral "$work/ia32.log" > "$work/ia32.lines"
width_neutral "$work/x64.log" > "$work/x64.lines"
[ "$(grep -c '^demo: ' "$work/ia32.lines")" -ge 60 ] ||
  fail "the IA-32 boot printed only $(grep -c '^demo: ' "$work/ia32.lines") demo lines"
diff -u "$work/ia32.lines" "$work/x64.lines" || fail "the X64 boot's log differs from the IA-32 boot's"
[ $failures -eq 0 ] && echo "PASS: the two widths' logs agree ($(wc -l < "$work/ia32.lines") lines)"
[ $failures -eq 0 ]
