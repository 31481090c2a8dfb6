#!/usr/bin/env bash
# The sample platform packed with its images in the TE form (the default of
# run_sample.sh) and in the PE32 form: both boot, each start line names its
# form, and the two logs are the same line for line once addresses and the
# image sizes on the start lines and the volume's temporary path are set aside (instruction counts, stack
# depths, demo output and HOB list included).
#   image_form_test.sh RUN_SAMPLE TARGET_BUILD HOST64_BUILD
set -uo pipefail
run=$1 target=$2 host=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$run" "$target" "$host" > "$work/te.log" || { echo "FAIL: TE boot exit $?"; tail -5 "$work/te.log"; exit 1; }
bash "$run" "$target" "$host" --pe32 > "$work/pe32.log" || { echo "FAIL: PE32 boot exit $?"; exit 1; }
fail=0
for form in TE PE32; do
  log=$work/$(tr A-Z a-z <<<"$form").log
  starts=$(grep -c '^Starting .* bytes, '"$form"'$' "$log")
  [ "$starts" -eq 4 ] || { echo "FAIL: $starts start lines end in ', $form' in the $form boot"; fail=1; }
done
grep -q 'demo: started from memory' "$work/te.log" || { echo "FAIL: the TE boot did not reach the demo's second start"; fail=1; }
normal() { sed -E 's/0x[0-9A-F]+/ADDRESS/g; s/[0-9]+ bytes, (PE32|TE)$/SIZE/; s/, from .*\.fv$/, from VOLUME/' "$1"; }
if ! diff <(normal "$work/pe32.log") <(normal "$work/te.log"); then echo "FAIL: the logs differ beyond addresses and sizes"; fail=1; fi
[ $fail -eq 0 ] && echo "ok: $(wc -l < "$work/te.log") log lines alike in both forms"
exit $fail
