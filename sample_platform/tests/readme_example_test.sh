#!/usr/bin/env bash
# The fault-injection example in emulator/README.md is what the tool prints
# for the sample (the offset in the module aside, which moves with the code).
#   readme_example_test.sh TARGET_BUILD HOST64_BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$here/../../emulator/README.md
normalise() { sed -E 's/\+0x[0-9A-F]+/+0xOFFSET/g; s/^ +//'; }
want=$(grep -m1 '^    fault injection: AllocatePool call 5 ' "$readme" | normalise)
[ -n "$want" ] || { echo "FAIL: no fault-injection example in $readme"; exit 1; }
got=$(bash "$here/../../emulator/run_sample.sh" "$1" "$2" --fail-allocate-pool 5 | grep -m1 '^fault injection:' | normalise)
if [ "$got" != "$want" ]; then
  echo "FAIL: the README shows"; echo "  $want"; echo "the tool prints"; echo "  $got"; exit 1
fi
echo "ok: $got"
