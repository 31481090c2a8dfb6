#!/usr/bin/env bash
# The sample platform booted by make run at both widths, its images packed
# as the layout says (TE) and as PE32: each X64 boot's log equals the IA-32
# boot's of the same form line for line once the figures that belong to a
# width are set aside. Each is replaced where it stands, and nothing else:
#   - addresses: the HOB list's column, and the number after "at", "entry",
#     "descriptor", "was", "from flash" and "free" (8 hexadecimal digits, or
#     16 where X64 code prints a pointer with %p), a memory allocation's
#     base and length;
#   - sizes: every "N bytes" (images, HOBs, stacks, the HOB list);
#   - instruction counts: "N instructions" and the by-image table;
#   - the summary's padding before those figures;
#   - the form's name PE32+, at the end of a start or load line, as PE32.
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
    s/ +N (bytes|instructions)/ N \\1/g
    s/, PE32\\+\$/, PE32/" "$1" |
    sed -E '/^  instructions by image/,/^  [^ ]/s/^(    [a-z_]+) +[0-9]+$/\1 N/'
}

expect_line() {  # FILE EXTENDED-REGEX WHAT
  grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2'"
}
for form in te pe32; do
  options=(); [ $form = pe32 ] && options=(--pe32)
  dir=$work/$form
  mkdir -p "$dir"
  # Both volumes in one folder, one after the other: the log names the same
  # volume file in both.
  bash "$run_sample" "$ia32" "$host" --arch ia32 --out "$work/run" "${options[@]}" > "$dir/ia32.log" 2>&1 ||
    fail "$form: the IA-32 boot failed"
  bash "$run_sample" "$x64" "$host" --arch x64 --out "$work/run" "${options[@]}" > "$dir/x64.log" 2>&1 ||
    fail "$form: the X64 boot failed"

  # What shows that each boot ran at its own width and form, before the
  # sizes are set aside: the status-code handler table's length (4-byte
  # slots or 8-byte ones), a pointer printed by %p with 8 or 16 digits, the
  # form each start line names.
  expect_line "$dir/ia32.log" '^  0x[0-9A-F]{8} GUID_EXTENSION 288 bytes E701458C-.* \(status-code handler table\)$' "$form: IA-32 handler table"
  expect_line "$dir/x64.log" '^  0x[0-9A-F]{8} GUID_EXTENSION 544 bytes E701458C-.* \(status-code handler table\)$' "$form: X64 handler table"
  expect_line "$dir/ia32.log" '^demo: started from flash, EFI_PEI_PCD_PPI at 0xFFF[0-9A-F]{5}$' "$form: IA-32 pointer"
  expect_line "$dir/x64.log" '^demo: started from flash, EFI_PEI_PCD_PPI at 0x00000000FFF[0-9A-F]{5}$' "$form: X64 pointer"
  want_ia32=TE want_x64=TE; [ $form = pe32 ] && want_ia32=PE32 want_x64='PE32\+'
  expect_line "$dir/ia32.log" "^Starting sample_demo_pei .*, $want_ia32\$" "$form: IA-32 form"
  expect_line "$dir/x64.log" "^Starting sample_demo_pei .*, $want_x64\$" "$form: X64 form"
  expect_line "$dir/x64.log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$form: X64 verdict"

  width_neutral "$dir/ia32.log" > "$dir/ia32.lines"
  width_neutral "$dir/x64.log" > "$dir/x64.lines"
  [ "$(grep -c '^demo: ' "$dir/ia32.lines")" -ge 60 ] ||
    fail "$form: the IA-32 boot printed only $(grep -c '^demo: ' "$dir/ia32.lines") demo lines"
  diff -u "$dir/ia32.lines" "$dir/x64.lines" || fail "$form: the X64 boot's log differs from the IA-32 boot's"
done
[ $failures -eq 0 ] && echo "PASS: the two widths' logs agree ($(wc -l < "$work/te/ia32.lines") lines as TE, $(wc -l < "$work/pe32/ia32.lines") as PE32)"
[ $failures -eq 0 ]
