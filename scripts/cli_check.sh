# The check the command-line tests share; source it, run checks, exit $fail.
#   check NAME EXPECTED-EXIT PATTERN COMMAND...
# runs COMMAND, and passes when it exits EXPECTED-EXIT and its output (standard
# output and error together) matches the grep PATTERN; otherwise it prints
# what differed and the output's last lines, and sets fail=1.
fail=0
check() {
  local name=$1 want=$2 pattern=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ]; then echo "FAIL $name: exit $rc, wanted $want"; echo "$out" | tail -5; fail=1; return; fi
  if ! grep -q -- "$pattern" <<<"$out"; then echo "FAIL $name: no '$pattern' in output"; echo "$out" | tail -5; fail=1; return; fi
  echo "ok   $name"
}
