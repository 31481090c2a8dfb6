#!/usr/bin/env bash
# Planted faults: the host tests and the image tests run against single-point
# faults, one at a time.
#
#   bash coverage/planted_faults.sh [FAULTS] [NAME...]
#   bash coverage/planted_faults.sh --summary   (the last run's table again)
#
# FAULTS is a list in the form of coverage/planted_faults.txt (the default);
# NAMEs pick some of its faults. For each fault the one line it names is
# replaced, build/target, build/target-x64 and build/host32 are rebuilt, and
# two sets run:
#   host   every CTest test of build/host32 (the portable form on the fake
#          foundation, the support library, the host fuzz corpora);
#   image  build/host64's tests labelled image_behaviour (the built images of
#          both widths on the emulated foundation, the sample boots) and the
#          replays of the two image fuzz corpora.
# Then the file is put back. One line per fault says what each set did:
# "caught" (a test failed), "missed", or "build" (the flavour did not build,
# which catches the fault too); the end gives each set's count and the
# faults neither set caught. Logs and results.txt in build/faults/.
#
# It changes the sources while it runs, so run it in a clone whose flavours
# are built, not in the worktree you edit:
#   git clone . /tmp/faults && cd /tmp/faults && make host32 host64 &&
#     bash coverage/planted_faults.sh
# At the end the flavours are built again from the restored sources.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/faults"
RESULTS="$OUT/results.txt"

# The table of a run: a line per fault, each set's count, the survivors.
summary() {
  local name host image set
  grep ' host: ' "$RESULTS" | while read -r name _ host _ image; do
    printf '%-28s host: %-7s image: %s\n' "$name" "$host" "$image"
  done
  for set in host image; do
    echo "$set tests caught $(grep -c "$set: \(caught\|build\)" "$RESULTS") of $(grep -c "$set: " "$RESULTS")"
  done
  local survivors
  survivors=$(awk '$2 == "host:" && $3 == "missed" && $5 == "missed" { printf "%s%s", sep, $1; sep = " " }' "$RESULTS")
  echo "caught by neither: ${survivors:-none}"
}
if [ "${1:-}" = --summary ]; then
  [ -f "$RESULTS" ] || { echo "planted_faults: no run in $OUT" >&2; exit 2; }
  summary
  exit 0
fi

FAULTS="${1:-$ROOT/coverage/planted_faults.txt}"
[ $# -gt 0 ] && shift
JOBS="${JOBS:-$(nproc)}"
mkdir -p "$OUT"
: >"$RESULTS"

for d in target target-x64 host32 host64; do
  [ -f "$ROOT/build/$d/build.ninja" ] || { echo "planted_faults: build/$d is not configured (make host32 host64 first)" >&2; exit 2; }
done

wanted() {  # NAME, then the names asked for (none: every fault)
  [ $# -le 1 ] && return 0
  local n
  for n in "${@:2}"; do [ "$n" = "$1" ] && return 0; done
  return 1
}

# The set's verdict from its build and its tests.
run_host() {
  cmake --build "$ROOT/build/host32" -j "$JOBS" >"$1/host-build.log" 2>&1 || { echo build; return; }
  (cd "$ROOT/build/host32" && ctest -j "$JOBS" --timeout 120 >"$1/host.log" 2>&1) && echo missed || echo caught
}
run_image() {
  cmake --build "$ROOT/build/target" -j "$JOBS" >"$1/image-build.log" 2>&1 &&
    cmake --build "$ROOT/build/target-x64" -j "$JOBS" >>"$1/image-build.log" 2>&1 || { echo build; return; }
  local ok=0
  (cd "$ROOT/build/host64" && ctest -j "$JOBS" --timeout 300 -L image_behaviour >"$1/image.log" 2>&1) || ok=1
  (cd "$ROOT/build/host64" && ctest -j "$JOBS" --timeout 300 -R '^fuzz_replay_(status_code_image|pcd_image_emulated)_fuzz$' \
    >>"$1/image.log" 2>&1) || ok=1
  [ $ok -eq 0 ] && echo missed || echo caught
}

plant() {  # NAME FILE FROM TO
  local name=$1 file="$ROOT/$2" from=$3 to=$4 log="$OUT/$1"
  mkdir -p "$log"
  if [ ! -f "$file" ] || [ "$(grep -cF -- "$from" "$file")" != 1 ]; then
    echo "$name: the line to replace is not once in $2" | tee -a "$RESULTS" >&2
    return
  fi
  cp "$file" "$log/original"
  local text
  text="$(cat "$file"; printf x)"
  text="${text%x}"
  printf '%s' "${text/"$from"/"$to"}" >"$file"
  printf '%-28s ' "$name"
  local host image
  host=$(run_host "$log")
  image=$(run_image "$log")
  cp "$log/original" "$file"
  printf 'host: %-7s image: %s\n' "$host" "$image"
  echo "$name host: $host image: $image" >>"$RESULTS"
}

name="" file="" from="" to=""
flush() {
  if [ -n "$name" ] && wanted "$name" "$@"; then plant "$name" "$file" "$from" "$to"; fi
  name="" file="" from="" to=""
}
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "fault "*) flush "$@"; name="${line#fault }" ;;
    "file "*) file="${line#file }" ;;
    "from "*) from="${line#from }" ;;
    "to "*) to="${line#to }" ;;
  esac
done <"$FAULTS"
flush "$@"

cmake --build "$ROOT/build/target" -j "$JOBS" >"$OUT/restore.log" 2>&1 &&
  cmake --build "$ROOT/build/target-x64" -j "$JOBS" >>"$OUT/restore.log" 2>&1 &&
  cmake --build "$ROOT/build/host32" -j "$JOBS" >>"$OUT/restore.log" 2>&1 ||
  echo "planted_faults: rebuilding from the restored sources failed (log: $OUT/restore.log)" >&2
echo
summary
