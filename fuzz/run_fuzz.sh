#!/usr/bin/env bash
# Builds the fuzz32 flavour and runs every libFuzzer target for a bounded
# time, one after another, with a progress line per target.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   space-separated subset of targets (default: all)
#   FUZZ_JOBS      parallel workers per target (default 1)
#
# Each target starts from its seed corpus (fuzz/corpus/<target>, read only)
# and its working corpus (build/fuzz32/corpus/<target>), which keeps every
# new interesting input between runs. A crash, leak, timeout or failed
# property stops the run with a non-zero status; the input is saved under
# build/fuzz32/crashes/<target>/ and named in the output. To replay one:
#   build/fuzz32/fuzz/<target> <input>
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/fuzz32"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
JOBS="${FUZZ_JOBS:-1}"
ALL_TARGETS="pe_image_fuzz pei_support_fuzz status_code_record_fuzz status_code_registry_fuzz pcd_image_fuzz pcd_builder_fuzz pcdtool_check_fuzz
             pcdtool_check_fuzz64 pcdtool_description_fuzz status_code_image_fuzz pcd_image_emulated_fuzz
             status_code_image_fuzz_x64 pcd_image_emulated_fuzz_x64"
TARGETS="${FUZZ_TARGETS:-$ALL_TARGETS}"
BUILD64="$ROOT/build/fuzz64"

make -C "$ROOT" --no-print-directory fuzz32 || { echo "fuzz: build failed" >&2; exit 2; }
# pcdtool's 64-bit code (dumps, description parser) and the targets that
# run the built images in the emulator: host64 under clang with the same
# sanitizers, only the fuzz targets built.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -G Ninja -Wno-dev -S "$ROOT" -B "$BUILD64" -DPEI_FLAVOUR=host64 -DPEI_FUZZ_HOST64=ON \
  -DPEI_IMAGE_DIR="$ROOT/build/target" -DPEI_X64_IMAGE_DIR="$ROOT/build/target-x64" "-DCMAKE_CXX_FLAGS=$SAN -fsanitize=fuzzer-no-link" \
  "-DCMAKE_EXE_LINKER_FLAGS=$SAN" >/dev/null &&
  cmake --build "$BUILD64" -j "$(nproc)" --target pcdtool_check_fuzz64 pcdtool_description_fuzz \
    status_code_image_fuzz pcd_image_emulated_fuzz status_code_image_fuzz_x64 pcd_image_emulated_fuzz_x64 >/dev/null ||
  { echo "fuzz: 64-bit build failed" >&2; exit 2; }

# Symbolised reports; the fuzzer's own exit codes are kept apart.
SYMBOLIZER="$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)"
export ASAN_SYMBOLIZER_PATH="$SYMBOLIZER"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Inputs bigger than this are not generated (PCD images stay small; the
# PCD targets decode a whole image from the front of the input).
max_len() {
  case "$1" in
    pcd_image_fuzz | pcd_image_emulated_fuzz*) echo 8192 ;;
    pcd_builder_fuzz) echo 2048 ;;
    pcdtool_*) echo 4096 ;;
    *) echo 1024 ;;
  esac
}

# The seed corpus of a target (the 64-bit check shares the 32-bit one's, an
# X64 image target its IA-32 twin's).
seeds() {
  case "$1" in
    pcdtool_check_fuzz64) echo "$ROOT/fuzz/corpus/pcdtool_check_fuzz" ;;
    *_x64) echo "$ROOT/fuzz/corpus/${1%_x64}" ;;
    *) echo "$ROOT/fuzz/corpus/$1" ;;
  esac
}

status=0
for t in $TARGETS; do
  case "$t" in
    pcdtool_check_fuzz64 | pcdtool_description_fuzz | status_code_image_fuzz* | pcd_image_emulated_fuzz*)
      bin="$BUILD64/fuzz/$t" ;;
    *) bin="$BUILD/fuzz/$t" ;;
  esac
  if [ ! -x "$bin" ]; then
    echo "fuzz: $t: no binary at $bin" >&2
    status=2
    continue
  fi
  work="$BUILD/corpus/$t"
  crashes="$BUILD/crashes/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$work" "$crashes" "$(dirname "$log")"
  before=$(find "$work" -type f | wc -l)
  seed="$(seeds "$t")"
  echo "fuzz: $t: running ${SECONDS_PER_TARGET}s (seed corpus $(find "$seed" -type f 2>/dev/null | wc -l) files, working corpus $before files)"
  args=(-max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len "$t")" -len_control=0 -timeout=10
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/")
  if [ "$JOBS" -gt 1 ]; then
    args+=(-fork="$JOBS" -ignore_crashes=0)
  fi
  # The registry target's handlers re-enter the module to any depth, so
  # nearly every allocation has a stack of its own; AddressSanitizer keeps
  # each one and grew past the RSS limit within half an hour. Without
  # allocation stacks it stays near 130 MB (reports still show where an
  # access went wrong).
  target_asan="$ASAN_OPTIONS"
  [ "$t" = status_code_registry_fuzz ] && target_asan="$ASAN_OPTIONS:malloc_context_size=0"
  ASAN_OPTIONS="$target_asan" "$bin" "${args[@]}" "$work" "$seed" >"$log" 2>&1
  rc=$?
  after=$(find "$work" -type f | wc -l)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  if [ $rc -ne 0 ]; then
    artifact=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //')
    echo "fuzz: $t: FAILED (exit $rc) after ${runs:-?} runs; input: ${artifact:-see log}; log: $log" >&2
    grep -E "property violated|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error|SUMMARY" "$log" | head -5 >&2
    status=1
  else
    echo "fuzz: $t: ok, ${runs:-?} runs at ${speed:-?}/s, coverage ${cov:-?} edges, working corpus $before -> $after files"
  fi
done
exit $status
