#!/bin/sh
# The tool as a new user runs it: build the example, check it (silent, exit 0),
# dump it, then break it and read the errors, warnings and exit codes.
# Usage: cli_test.sh PCDTOOL EXAMPLE.yaml WORKDIR
set -u
TOOL=$1 EXAMPLE=$2 WORK=$3
DATA=$(dirname "$0")/data
mkdir -p "$WORK"
fail() { echo "FAIL: $*"; exit 1; }
# expect CODE COMMAND...: runs the command, output in $OUT, and checks its exit code.
expect() {
  want=$1; shift
  OUT=$("$@" 2>&1); got=$?
  [ "$got" -eq "$want" ] || fail "exit $got, not $want: $* -> $OUT"
}
# u32 OFFSET FILE: the little-endian 32-bit word at OFFSET.
u32() { od -An -tu4 -j "$1" -N4 "$2" | tr -d ' '; }
# poke OFFSET BYTE FILE: writes one byte (octal escape) in place.
poke() { printf "$2" | dd of="$3" bs=1 seek="$1" conv=notrunc 2>/dev/null; }

expect 0 "$TOOL" build "$EXAMPLE" -o "$WORK/p.pcd"
# The host32 module test serves data/platform.pcd: it must be what the tool builds.
cmp -s "$WORK/p.pcd" "$DATA/platform.pcd" \
  || fail "tests/data/platform.pcd differs from the example's image; rebuild it with pcdtool build"
# The README's picture of the example's layout is what dump --svg draws.
expect 0 "$TOOL" dump "$DATA/platform.pcd" --svg "$WORK/platform.svg"
cmp -s "$WORK/platform.svg" "$(dirname "$EXAMPLE")/platform.svg" \
  || fail "examples/platform.svg differs from the picture dump draws; redraw it with pcdtool dump tests/data/platform.pcd --svg examples/platform.svg"
expect 0 "$TOOL" check "$WORK/p.pcd"
[ -z "$OUT" ] || fail "check printed on a sound image: $OUT"
"$TOOL" dump "$WORK/p.pcd" | grep -q '^token 10 Video.Width \[space 1 token 0x1001\]: uint32 data, size 4, value 0x320 (800)$' \
  || fail "text dump of Video.Width"
"$TOOL" dump "$WORK/p.pcd" --json | grep -q '"name": "Video.Width"' || fail "JSON dump of the SKU changes"
"$TOOL" dump "$WORK/p.pcd" --json | grep -q '"value": "0x80000000"' || fail "JSON dump of a uint64 value as a text"

# A description where the image belongs: one line that says so, as build
# says of an image where the description belongs.
expect 1 "$TOOL" check "$EXAMPLE"
[ "$OUT" = "$EXAMPLE: image: PCD_DB_HEADER at 0x0: text, not a database image (is this a YAML description? pcdtool build makes the image of one)" ] \
  || fail "a YAML text checked as an image: $OUT"

# A truncated image: one line per problem, exit 1.
head -c 200 "$WORK/p.pcd" > "$WORK/cut.pcd"
expect 1 "$TOOL" check "$WORK/cut.pcd"
echo "$OUT" | grep -q "^$WORK/cut.pcd: header: DbLength at 0x14: .* lies beyond the image's 0xc8 bytes$" \
  || fail "truncated image message: $OUT"
expect 1 "$TOOL" dump "$WORK/cut.pcd"

# A value lying on another token's VPD offset word: an error, and no dump.
expect 1 "$TOOL" check "$DATA/overlapping-value.bin"
echo "$OUT" | grep -q ": token 3 (Plat.Baud): TokenDescriptor at 0x52: value of 4 bytes at 0x1bb overlaps the VPD offset word of token 9" \
  || fail "overlapping value: $OUT"
expect 1 "$TOOL" dump "$DATA/overlapping-value.bin"

# Only a warning (SKU 2's id given a high half): printed, exit 0; --werror makes it 1.
cp "$WORK/p.pcd" "$WORK/warn.pcd"
poke $(( $(u32 60 "$WORK/p.pcd") + 20 )) '\001' "$WORK/warn.pcd"
expect 0 "$TOOL" check "$WORK/warn.pcd"
echo "$OUT" | grep -q "^$WORK/warn.pcd: warning: SKU list: PCD_SKU_LIST.SkuIds at .*non-zero high half" \
  || fail "warning line: $OUT"
expect 1 "$TOOL" check --werror "$WORK/warn.pcd"
expect 0 "$TOOL" dump "$WORK/warn.pcd"

# A description error names file, line, column and token; exit 3, no image.
sed 's/    value: 800/    value: 800x/' "$EXAMPLE" > "$WORK/bad.yaml"
expect 3 "$TOOL" build "$WORK/bad.yaml" -o "$WORK/bad.pcd"
LINE=$(grep -n 'value: 800x' "$WORK/bad.yaml" | cut -d: -f1)
echo "$OUT" | grep -q "^$WORK/bad.yaml:$LINE:12: token 'Video.Width': a uint32 value must be" \
  || fail "description error: $OUT"
[ ! -e "$WORK/bad.pcd" ] || fail "an image was written for a bad description"
# An empty description is no empty database.
: > "$WORK/empty.yaml"
expect 3 "$TOOL" build "$WORK/empty.yaml" -o "$WORK/empty.pcd"
echo "$OUT" | grep -q "^$WORK/empty.yaml:1:1: the description is empty" || fail "empty description: $OUT"
# -o naming the description leaves it as it was.
cp "$EXAMPLE" "$WORK/self.yaml"
expect 2 "$TOOL" build "$WORK/self.yaml" -o "$WORK/./self.yaml"
cmp -s "$EXAMPLE" "$WORK/self.yaml" || fail "build overwrote its description"
expect 2 "$TOOL" build "$EXAMPLE" -o "$WORK/no/such/dir/p.pcd"
echo "$OUT" | grep -q "cannot write the image: No such file or directory$" || fail "unwritable output: $OUT"

# Files that cannot be read say why; exit 3.
expect 3 "$TOOL" check "$WORK/none.pcd"
echo "$OUT" | grep -q "^$WORK/none.pcd: cannot read: No such file or directory$" || fail "missing file: $OUT"
expect 3 "$TOOL" check "$WORK"
echo "$OUT" | grep -q "^$WORK: cannot read: Is a directory$" || fail "check of a directory: $OUT"

# The command line: usage errors say what is wrong, exit 2; help and version exit 0.
expect 2 "$TOOL"
expect 2 "$TOOL" --bogus
echo "$OUT" | grep -q "^pcdtool: unknown option '--bogus'" || fail "unknown option: $OUT"
expect 2 "$TOOL" bogus
echo "$OUT" | grep -q "^pcdtool: unknown subcommand 'bogus'" || fail "unknown subcommand: $OUT"
expect 2 "$TOOL" check --bogus "$WORK/p.pcd"
echo "$OUT" | grep -q "^pcdtool check: unknown option '--bogus'" || fail "unknown option of check: $OUT"
expect 2 "$TOOL" dump
# The processor whose module's rules apply: ia32 or x64, nothing else.
expect 0 "$TOOL" check --arch x64 "$WORK/p.pcd"
[ -z "$OUT" ] || fail "check --arch x64 printed on a sound image: $OUT"
expect 2 "$TOOL" check --arch arm "$WORK/p.pcd"
echo "$OUT" | grep -q "^pcdtool check: --arch: arm not in {ia32,x64}" || fail "an unknown --arch: $OUT"
# A VPD area above 4 GiB: built, checked and dumped for x64, whose module
# takes the base whole; refused for ia32 (the default) in one line naming
# the input and the value.
printf 'vpd-base: 0x200000000\ntokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0}\n' > "$WORK/high.yaml"
rm -f "$WORK/high.pcd"
expect 3 "$TOOL" build "$WORK/high.yaml" -o "$WORK/high.pcd"
[ "$OUT" = "$WORK/high.yaml:1:11: vpd-base 0x200000000 is at or above 4 GiB: the IA-32 module takes the low 32 bits of the VPD base as the address; give one below 0x100000000, or build for X64, whose module takes it whole" ] \
  || fail "build of a VPD base above 4 GiB for ia32: $OUT"
[ ! -e "$WORK/high.pcd" ] || fail "a refused build wrote its image"
expect 0 "$TOOL" build --arch x64 "$WORK/high.yaml" -o "$WORK/high.pcd"
[ -z "$OUT" ] || fail "build --arch x64 of a VPD base above 4 GiB printed: $OUT"
expect 0 "$TOOL" check --arch x64 "$WORK/high.pcd"
[ -z "$OUT" ] || fail "check --arch x64 of a VPD base above 4 GiB printed: $OUT"
expect 1 "$TOOL" check "$WORK/high.pcd"
[ "$(echo "$OUT" | wc -l)" -eq 1 ] || fail "check of a VPD base above 4 GiB for ia32: not one line: $OUT"
echo "$OUT" | grep -q "^$WORK/high.pcd: token 2 (VpdBaseSpace.VpdBase), VPD base token: value at 0x[0-9a-f]*: 0x200000000 is at or above 4 GiB: the IA-32 module takes its low 32 bits, 0x0," \
  || fail "check of a VPD base above 4 GiB for ia32: $OUT"
expect 0 "$TOOL" dump --arch x64 "$WORK/high.pcd"
echo "$OUT" | grep -q "value 0x200000000" || fail "dump --arch x64 of the VPD base: $OUT"
expect 1 "$TOOL" dump "$WORK/high.pcd"
echo "$OUT" | grep -q "not dumped; the image fails the check" || fail "dump for ia32 of a VPD base above 4 GiB: $OUT"
# 1024 tokens: an image for the IA-32 module, whose notification table takes
# 32 bytes a token; the X64 module's takes 64, more than one HOB holds: check
# says so in one line, and build for x64 refuses the description.
{ echo "options: {names: false}"; echo "tokens:"; i=0
  while [ $i -lt 1024 ]; do echo "  - {name: T$i, type: uint8}"; i=$((i + 1)); done; } > "$WORK/many.yaml"
expect 0 "$TOOL" build "$WORK/many.yaml" -o "$WORK/many.pcd"
expect 0 "$TOOL" check "$WORK/many.pcd"
[ -z "$OUT" ] || fail "check of 1024 tokens for ia32 printed: $OUT"
expect 1 "$TOOL" check --arch x64 "$WORK/many.pcd"
[ "$OUT" = "$WORK/many.pcd: header: TokenCount at 0x44: set-notification HOB of 65560 bytes (TokenCount x 64 + 24, 8-byte callback addresses) exceeds 65528, the largest HOB (16-bit lengths rounded up to 8): the X64 module refuses the image at its start; it serves at most 1023 tokens" ] \
  || fail "check --arch x64 of 1024 tokens: $OUT"
expect 3 "$TOOL" build --arch x64 "$WORK/many.yaml" -o "$WORK/many64.pcd"
echo "$OUT" | grep -q "^$WORK/many.yaml: the image built from the description fails the X64 module's check: header: TokenCount at 0x44: set-notification HOB of 65560 bytes" \
  || fail "build --arch x64 of 1024 tokens: $OUT"
expect 0 "$TOOL" --help
echo "$OUT" | grep -q "^  3  bad input" || fail "--help states the exit codes: $OUT"
expect 0 "$TOOL" --version
echo "$OUT" | grep -Eq "^pcdtool ([0-9a-f]+|unknown)" || fail "--version: $OUT"
echo "ok"
