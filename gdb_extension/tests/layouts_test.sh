#!/usr/bin/env bash
# Runs layouts_test.py in gdb's Python on database images pcdtool builds:
# the project's example with every token kind, the same without names, and
# the sample platform's.
#   layouts_test.sh PCDTOOL SOURCE_DIR
set -uo pipefail
pcdtool=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/gdb_layouts.XXXXXX")
trap 'rm -rf "$work"' EXIT
examples=$src/tools/pcdtool/examples
{ printf 'options:\n  names: false\n'; grep -v '^options:' "$examples/platform.yaml"; } > "$work/unnamed.yaml"
images=()
for yaml in "$examples/platform.yaml" "$work/unnamed.yaml" "$examples/sample_platform.yaml"; do
  out=$work/$(basename "$yaml" .yaml).pcd
  "$pcdtool" build "$yaml" -o "$out" > /dev/null || { echo "FAIL: pcdtool build $yaml"; exit 1; }
  images+=("$out")
done
PEI_GDB_EXTENSION=$src/gdb_extension PCDTOOL=$pcdtool PEI_TEST_WORK=$work \
  PEI_PCD_IMAGES=$(IFS=:; echo "${images[*]}") gdb -batch -nx -x "$src/gdb_extension/tests/layouts_test.py"
