#!/bin/sh
# The tool as a new user runs it: build the example, check it (silent, exit 0),
# dump it, then break it and read the errors.
# Usage: cli_test.sh PCDTOOL EXAMPLE.yaml WORKDIR
set -u
TOOL=$1 EXAMPLE=$2 WORK=$3
mkdir -p "$WORK"
fail() { echo "FAIL: $*"; exit 1; }

"$TOOL" build "$EXAMPLE" -o "$WORK/p.pcd" || fail "build of the example"
# The host32 module test serves data/platform.pcd: it must be what the tool builds.
cmp -s "$WORK/p.pcd" "$(dirname "$0")/data/platform.pcd" \
  || fail "tests/data/platform.pcd differs from the example's image; rebuild it with pcdtool build"
OUT=$("$TOOL" check "$WORK/p.pcd" 2>&1) || fail "check of the built image: $OUT"
[ -z "$OUT" ] || fail "check printed on a sound image: $OUT"
"$TOOL" dump "$WORK/p.pcd" | grep -q '^token 10 Video.Width \[space 1 token 0x1001\]: uint32 data, size 4, value 0x320 (800)$' \
  || fail "text dump of Video.Width"
"$TOOL" dump "$WORK/p.pcd" --json | grep -q '"name": "Video.Width"' || fail "JSON dump of the SKU changes"

# A truncated image: one line per problem, exit 1.
head -c 200 "$WORK/p.pcd" > "$WORK/cut.pcd"
OUT=$("$TOOL" check "$WORK/cut.pcd") && fail "check passed a truncated image"
echo "$OUT" | grep -q "^$WORK/cut.pcd: header: DbLength at 0x14: .* lies beyond the image's 0xc8 bytes$" \
  || fail "truncated image message: $OUT"
"$TOOL" dump "$WORK/cut.pcd" >/dev/null 2>&1 && fail "dump of a broken image"

# A description error names file, line, column and token.
sed 's/    value: 800/    value: 800x/' "$EXAMPLE" > "$WORK/bad.yaml"
OUT=$("$TOOL" build "$WORK/bad.yaml" -o "$WORK/bad.pcd" 2>&1) && fail "build accepted a bad value"
LINE=$(grep -n 'value: 800x' "$WORK/bad.yaml" | cut -d: -f1)
echo "$OUT" | grep -q "^$WORK/bad.yaml:$LINE:12: token 'Video.Width': a uint32 value must be" \
  || fail "description error: $OUT"
[ ! -e "$WORK/bad.pcd" ] || fail "an image was written for a bad description"

# Missing files and arguments.
"$TOOL" check "$WORK/none.pcd" >/dev/null 2>&1 && fail "check of a missing file"
OUT=$("$TOOL" check "$WORK" 2>&1)
[ $? -ne 0 ] && echo "$OUT" | grep -q "^$WORK: cannot read the file$" || fail "check of a directory: $OUT"
"$TOOL" >/dev/null 2>&1 && fail "no subcommand accepted"
echo "ok"
