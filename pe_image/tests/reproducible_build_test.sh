#!/usr/bin/env bash
# The target flavour built from two copies of the sources, at two paths of
# different lengths with build directories of different names: every .efi
# image must come out byte for byte the same.
#   reproducible_build_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
build() {  # build COPY BUILD_DIR
  mkdir -p "$1"
  tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
  cmake -G Ninja -Wno-dev -S "$1" -B "$2" -DPEI_FLAVOUR=target \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/ia32-pe.toolchain.cmake" >/dev/null
  cmake --build "$2" >/dev/null
}
build "$work/a/src" "$work/a/src/build/target"
build "$work/second/copy/of/the/tree" "$work/elsewhere/out"
cd "$work/a/src/build/target"
images=$(find . -name '*.efi' | sort)
[ -n "$images" ] || { echo "no images built"; exit 1; }
fail=0
for i in $images; do
  if cmp -s "$i" "$work/elsewhere/out/$i"; then
    echo "same $i ($(stat -c %s "$i") bytes)"
  else
    echo "DIFFERENT $i"; cmp -l "$i" "$work/elsewhere/out/$i" | head -5; fail=1
  fi
  # Neither build path may appear in an image.
  if grep -a -q -e "$work" "$i"; then echo "build path inside $i"; fail=1; fi
done
exit $fail
