#!/usr/bin/env bash
# A build of the target flavour with nothing changed does nothing: the
# configure step every make runs leaves the link step's programs as they
# are, so no image is linked again.
#   noop_rebuild_test.sh SOURCE_DIR TARGET_BUILD
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR TARGET_BUILD" >&2; exit 2; }
src=$1 build=$2
[ -f "$build/CMakeCache.txt" ] || { echo "FAIL: $build is not a configured build directory"; exit 1; }
tools=$build/host_tools
before=$(stat -c '%n %Y %s' "$tools"/pe_* 2>/dev/null)
# The cache holds the flavour and the toolchain file: this is make's configure.
if ! cmake -S "$src" -B "$build" > /dev/null 2> "$build/noop_rebuild.log"; then
  echo "FAIL: configuring $build again failed:"; cat "$build/noop_rebuild.log"; exit 1
fi
after=$(stat -c '%n %Y %s' "$tools"/pe_* 2>/dev/null)
status=0
if [ "$before" != "$after" ]; then
  echo "FAIL: configuring again rewrote the link step's programs:"
  diff <(echo "$before") <(echo "$after")
  status=1
fi
plan=$(cmake --build "$build" -- -n -d explain 2>&1)
if ! grep -qx 'ninja: no work to do.' <<<"$plan"; then
  echo "FAIL: a build with nothing changed would still do this:"
  echo "$plan" | head -n 40
  status=1
fi
[ $status -eq 0 ] && echo "PASS: nothing to build after configuring $build again"
exit $status
