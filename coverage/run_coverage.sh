#!/usr/bin/env bash
# make coverage: the two coverage reports in build/coverage/.
#
#   source/  lines and branches of the module and support-library sources
#            run by the host tests (host32 built with gcc's counters in
#            build/host32-coverage, read by gcovr): index.html, lines.txt,
#            branches.txt
#   object/  the shipped images' instructions and conditional branches, IA-32
#            and X64, run
#            by the tests that boot them in the emulator (host64 with
#            PEI_COVERAGE_DIR set; image tests, sample boots, corpus
#            replays): summary.md, branches.txt
#
# Exits 1 when a test fails, or when a conditional branch of an image is
# neither seen both ways nor listed in coverage/one_way_branches.txt (or an
# entry there no longer fits); both reports are written either way.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
OUT="$BUILD/coverage"
COV_BUILD="$BUILD/host32-coverage"
JOBS="${JOBS:-$(nproc)}"
status=0

rm -rf "$OUT"
mkdir -p "$OUT/source" "$OUT/object" "$OUT/recordings"

echo "coverage: building host32 with coverage counters ($COV_BUILD) ..."
cmake -G Ninja -Wno-dev -S "$ROOT" -B "$COV_BUILD" -DPEI_FLAVOUR=host32 -DPEI_COVERAGE=ON >/dev/null &&
  cmake --build "$COV_BUILD" -j "$JOBS" >"$OUT/source/build.log" 2>&1 ||
  { echo "coverage: the host32 coverage build failed (log: $OUT/source/build.log)" >&2; exit 2; }
find "$COV_BUILD" -name '*.gcda' -delete
echo "coverage: host32 tests ..."
(cd "$COV_BUILD" && ctest -j "$JOBS" >"$OUT/source/tests.log" 2>&1) ||
  { echo "coverage: host32 tests failed (log: $OUT/source/tests.log)" >&2; status=1; }

# Only the shipped sources count; tests, fakes and builders are not measured.
gcov_filters=(--root "$ROOT" --object-directory "$COV_BUILD"
              --filter "$ROOT/pcd_service_pei/" --filter "$ROOT/status_code_dispatch_pei/" --filter "$ROOT/pei_support/"
              --exclude '.*/tests/.*' --exclude '.*/image_tests/.*' --exclude-throw-branches)
gcovr "${gcov_filters[@]}" --json "$OUT/source/coverage.json" >/dev/null &&
  gcovr --add-tracefile "$OUT/source/coverage.json" --root "$ROOT" --html-details "$OUT/source/index.html" \
    --html-title "Source coverage of the modules and the support library" >/dev/null &&
  gcovr --add-tracefile "$OUT/source/coverage.json" --root "$ROOT" --txt "$OUT/source/lines.txt" >/dev/null &&
  gcovr --add-tracefile "$OUT/source/coverage.json" --root "$ROOT" --branches --txt "$OUT/source/branches.txt" >/dev/null ||
  { echo "coverage: gcovr failed" >&2; status=2; }

echo "coverage: host64 tests recording the images ..."
(cd "$BUILD/host64" && PEI_COVERAGE_DIR="$OUT/recordings" ctest -j "$JOBS" >"$OUT/object/tests.log" 2>&1) ||
  { echo "coverage: host64 tests failed (log: $OUT/object/tests.log)" >&2; status=1; }

echo
echo "source coverage (host32 tests): $OUT/source/index.html"
[ -f "$OUT/source/lines.txt" ] && grep -E '^(TOTAL|File|-)' "$OUT/source/lines.txt" | grep -v '^-' | sed 's/^/  lines    /'
[ -f "$OUT/source/branches.txt" ] && grep -E '^(TOTAL|File)' "$OUT/source/branches.txt" | sed 's/^/  branches /'
echo
"$BUILD/host64/coverage/object_coverage" --recordings "$OUT/recordings" --one-way "$ROOT/coverage/one_way_branches.txt" \
  --source-root "$ROOT" --out "$OUT/object" \
  "$BUILD/target/pcd_service_pei.efi" "$BUILD/target/status_code_dispatch_pei.efi" \
  "$BUILD/target-x64/pcd_service_pei.efi" "$BUILD/target-x64/status_code_dispatch_pei.efi"
rc=$?
[ $rc -ne 0 ] && [ $status -eq 0 ] && status=$rc
exit $status
