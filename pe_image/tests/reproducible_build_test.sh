#!/usr/bin/env bash
# The target flavours (IA-32, and X64 in build/target-x64) built from two
# copies of the sources, at two paths of different lengths with build
# directories of different names: every .efi image and each boot block must
# come out byte for byte the same.
#   reproducible_build_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy() {  # copy DIR
  mkdir -p "$1"
  tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
}
build() {  # build COPY BUILD_DIR TOOLCHAIN
  cmake -G Ninja -Wno-dev -S "$1" -B "$2" -DPEI_FLAVOUR=target \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/$3" >/dev/null
  cmake --build "$2" >/dev/null
}
a=$work/a/src b=$work/second/copy/of/the/tree
copy "$a"
copy "$b"
fail=0
for flavour in ia32 x64; do
  build "$a" "$a/build/target-$flavour" "$flavour-pe.toolchain.cmake"
  build "$b" "$work/elsewhere/out-$flavour" "$flavour-pe.toolchain.cmake"
  cd "$a/build/target-$flavour"
  images=$(find . -name '*.efi' -o -name boot_block.bin | sort)
  [ -n "$images" ] || { echo "no $flavour images built"; exit 1; }
  for i in $images; do
    if cmp -s "$i" "$work/elsewhere/out-$flavour/$i"; then
      echo "same $flavour $i ($(stat -c %s "$i") bytes)"
    else
      echo "DIFFERENT $flavour $i"; cmp -l "$i" "$work/elsewhere/out-$flavour/$i" | head -5; fail=1
    fi
    # Neither build path may appear in an image.
    if grep -a -q -e "$work" "$i"; then echo "build path inside $flavour $i"; fail=1; fi
  done
done
exit $fail
