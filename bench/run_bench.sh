#!/usr/bin/env bash
# make bench: builds the images of both widths and the host tools, runs
# pei_bench (the IA-32 images beside the X64 ones) twice,
# writes build/bench/bench.md, bench.csv and bench.svg and the figures blocks
# of README.md and bench/README.md (and the ROM layout block of
# qemu_foundation/README.md, with its drawing sample_platform_rom.svg), checks that the two runs counted the same,
# that a third run on the TE forms of the images counts the same again, and
# that every budget holds (exit status 1 if not).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/bench"
bench="$root/build/host64/bench/pei_bench"

make -C "$root" --no-print-directory target-ia32 target-x64 host64
mkdir -p "$out"

status=0
# The first run also rewrites the figures in the top-level README and in
# bench/README.md.
"$bench" --images "$root/build/target" --x64-images "$root/build/target-x64" --out "$out" --readme "$root/README.md" \
  --bench-readme "$root/bench/README.md" || status=$?
if [ "$status" -gt 1 ]; then
  echo "bench: pei_bench could not measure (exit status $status)" >&2
  exit "$status"
fi

# A second run into a scratch directory: the counts must be identical.
again="$(mktemp -d)"
trap 'rm -rf "$again"' EXIT
"$bench" --images "$root/build/target" --x64-images "$root/build/target-x64" --out "$again" >/dev/null || true
if ! cmp -s "$out/bench.csv" "$again/bench.csv"; then
  echo "bench: two runs gave different counts:" >&2
  diff "$out/bench.csv" "$again/bench.csv" >&2 || true
  exit 3
fi

# The images of both widths in the TE form, as make run packs them: the same
# code at the same addresses relative to each image, so every count must be
# the same.
"$bench" --images "$root/build/target" --x64-images "$root/build/target-x64" --out "$again" --te >/dev/null || true
if ! cmp -s "$out/bench.csv" "$again/bench.csv"; then
  echo "bench: the TE images gave other counts than the PE32 images:" >&2
  diff "$out/bench.csv" "$again/bench.csv" >&2 || true
  exit 3
fi

# The ROM layout in qemu_foundation/README.md, as rompack prints it for the
# images just measured.
readme="$root/qemu_foundation/README.md"
layout="$(bash "$root/qemu_foundation/run_qemu.sh" "$root/build/target" "$root/build/host64" "$root/build/qemu" \
  --pack-only | sed "s|$root/||")"
begin='<!-- layout written by make bench -->' end='<!-- end of the layout written by make bench -->'
if grep -qF "$begin" "$readme" && grep -qF "$end" "$readme"; then
  LAYOUT="$layout" awk -v b="$begin" -v e="$end" '
    $0 == b { print; print "```"; print ENVIRON["LAYOUT"]; print "```"; skip = 1; next }
    $0 == e { skip = 0 }
    !skip { print }' "$readme" > "$readme.new" && mv "$readme.new" "$readme"
fi
# The drawing of that layout beside it.
cp "$root/build/qemu/sample_platform.svg" "$root/qemu_foundation/sample_platform_rom.svg"

echo
echo "bench: two runs gave identical counts, and the TE images the same; written $out/bench.md, bench.csv, bench.svg"
exit "$status"
