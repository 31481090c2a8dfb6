#!/usr/bin/env bash
# The tools as a user meets them: help, exit codes, a volume of one's own
# packed, listed and booted, and refusals that name the problem.
#   cli_test.sh FVPACK PEI_EMU IMAGE_DIR
set -u
fvpack=$1 emu=$2 images=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check NAME EXPECTED-EXIT PATTERN COMMAND...
  local name=$1 want=$2 pattern=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ]; then echo "FAIL $name: exit $rc, wanted $want"; echo "$out" | tail -5; fail=1; return; fi
  if ! grep -q -- "$pattern" <<<"$out"; then echo "FAIL $name: no '$pattern' in output"; echo "$out" | tail -5; fail=1; return; fi
  echo "ok   $name"
}
g=$images/emulator/guest
check "fvpack help" 0 "usage: fvpack" "$fvpack" --help
check "pei_emu help" 0 "exit status" "$emu" --help
check "fvpack without arguments" 2 "usage" "$fvpack"
check "pei_emu unknown option" 2 "unknown option" "$emu" --bogus x.fv
check "pack own volume" 0 "2 files" "$fvpack" -o "$work/own.fv" --peim "$g/guest_needs.efi" \
  --depex "7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3" --peim "$g/guest_hello.efi" --ui hello
check "list own volume" 0 "PUSH 7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3 END" "$fvpack" --list "$work/own.fv"
printf 'Greeting 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 48 69\n' > "$work/vars.txt"
check "boot own volume" 0 "needs: 40 + 2 = 42" "$emu" --variables "$work/vars.txt" "$work/own.fv"
check "bad depex name" 3 "neither a GUID nor a known PPI" "$fvpack" -o "$work/x.fv" --peim "$g/guest_hello.efi" --depex "NO_SUCH_PPI"
check "not a PE image" 3 "no 'MZ'" "$fvpack" -o "$work/x.fv" --peim "$work/vars.txt"
check "pack own volume as TE" 0 "2 files" "$fvpack" -o "$work/te.fv" --te --peim "$g/guest_needs.efi" \
  --depex "7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3" --peim "$g/guest_hello.efi" --ui hello
check "list TE volume" 0 " TE " "$fvpack" --list "$work/te.fv"
check "boot TE volume" 0 "hello.*TE" "$emu" --variables "$work/vars.txt" "$work/te.fv"
check "bad base" 2 "--base needs a 32-bit address" "$fvpack" -o "$work/x.fv" --base 0x100000000 --peim "$g/guest_hello.efi"
head -c 100 "$work/own.fv" > "$work/short.fv"
check "malformed volume" 3 "volume offset 0x" "$emu" "$work/short.fv"
printf 'Broken not-a-guid 00\n' > "$work/bad.txt"
check "bad variable file" 3 "bad.txt:1:" "$emu" --variables "$work/bad.txt" "$work/own.fv"
"$fvpack" -o "$work/sse.fv" --peim "$g/guest_sse.efi" >/dev/null
check "guest fault exit" 4 "guest_sse, image offset 0x" "$emu" "$work/sse.fv"
"$fvpack" -o "$work/wait.fv" --peim "$g/guest_needs.efi" --depex FALSE >/dev/null
check "undispatched exit" 1 "not dispatched: guest_needs" "$emu" "$work/wait.fv"
exit $fail
