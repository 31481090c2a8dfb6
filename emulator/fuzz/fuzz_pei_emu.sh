#!/usr/bin/env bash
# Boots damaged copies of real volumes in pei_emu and fails when one ends in
# anything but the documented exit codes: a signal, a hang, or a fault or
# failure reported without its log. Deterministic for a given first seed.
#   fuzz_pei_emu.sh TARGET_BUILD HOST64_BUILD [RUNS] [FIRST_SEED]
# RUNS defaults to PEI_EMU_FUZZ_RUNS or 400. Failing inputs are kept in
# HOST64_BUILD/emulator/fuzz/failures/ and named in the output.
set -uo pipefail
target=$1 host=$2
runs=${3:-${PEI_EMU_FUZZ_RUNS:-400}} first=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
emu=$host/emulator/pei_emu fvpack=$host/emulator/fvpack mutate=$host/emulator/fuzz/fv_mutate
for f in "$emu" "$fvpack" "$mutate"; do
  [ -x "$f" ] || { echo "fuzz_pei_emu: $f is missing; build host64 first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pei_emu_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=$host/emulator/fuzz/failures
mkdir -p "$failures"

# The seeds: the sample platform's volume (both real modules, the console
# and the demo) with PE32 and with TE images, and a volume of the emulator's
# test guests.
for form in pe32 te; do
"$fvpack" -o "$work/sample_$form.fv" --flash "$here/../../sample_platform/flash.yaml" --image-form $form \
  --images "$target" --images "$target/sample_platform" >/dev/null ||
  { echo "fuzz_pei_emu: cannot pack the sample volume ($form)" >&2; exit 2; }
done
"$fvpack" -o "$work/guests.fv" --peim "$target/emulator/guest/guest_needs.efi" \
  --depex 7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3 --peim "$target/emulator/guest/guest_hello.efi" >/dev/null ||
  { echo "fuzz_pei_emu: cannot pack the guest volume" >&2; exit 2; }
printf 'SampleSetup 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 01 00 1E 00 FF FF\n' > "$work/vars.txt"

bad=0
declare -A seen=()
for ((i = 0; i < runs; i++)); do
  seed=$((first + i))
  bases=(sample_pe32 sample_te guests)
  base=${bases[$(((seed / 2) % 3))]}
  "$mutate" "$work/$base.fv" "$work/in.fv" "$seed" || { echo "fuzz_pei_emu: fv_mutate failed on seed $seed" >&2; exit 2; }
  timeout 60 "$emu" --max-instructions 2000000 --variables "$work/vars.txt" --log "$work/log.txt" "$work/in.fv" \
    >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  seen[$rc]=$((${seen[$rc]:-0} + 1))
  why=""
  case $rc in
    0 | 1) [ -s "$work/out.txt" ] || why="exit $rc without a log" ;;
    3) grep -q . "$work/err.txt" || grep -q '^Refused ' "$work/out.txt" || why="exit 3 without a message or a refusal in the log" ;;
    4) grep -q "guest fault" "$work/out.txt" && grep -q "guest fault" "$work/log.txt" ||
         why="exit 4 without the fault report on standard output and in --log" ;;
    124) why="no end within 60 s" ;;
    *) why="exit $rc$([ $rc -gt 128 ] && echo " (signal $((rc - 128)))")" ;;
  esac
  if grep -q "the CPU library failed" "$work/out.txt"; then
    why="${why:+$why; }the CPU library failed (a case its work-arounds do not cover yet)"
  fi
  if [ -n "$why" ]; then
    cp "$work/in.fv" "$failures/$base-seed$seed.fv"
    echo "fuzz_pei_emu: FAIL seed $seed ($base): $why; input: $failures/$base-seed$seed.fv" >&2
    bad=$((bad + 1))
  fi
  if (((i + 1) % 50 == 0)) || ((i + 1 == runs)); then
    summary=""
    for k in $(printf '%s\n' "${!seen[@]}" | sort -n); do summary+=" exit $k: ${seen[$k]}"; done
    echo "fuzz_pei_emu: $((i + 1))/$runs runs,$summary, $bad failed"
  fi
done
[ $bad -eq 0 ]
