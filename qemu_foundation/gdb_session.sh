#!/usr/bin/env bash
# The gdb session qemu_foundation/README.md shows, run on the ROM of the
# built images (make qemu-debug's machine and gdb script):
#   gdb_session.sh TARGET_BUILD HOST64_BUILD OUT_DIR [--readme FILE | --check FILE]
# writes the transcript to OUT_DIR/gdb_session.txt, paths shown from the
# source tree's root. --readme puts it into FILE between the markers of the
# session block (make bench does, as for the ROM layout); --check compares
# FILE's block with it, addresses and line numbers aside, which move with the
# code (exit 1 when they differ; qemu_rom_gdb-readme runs it).
set -uo pipefail
usage() { echo "usage: $0 TARGET_BUILD HOST64_BUILD OUT_DIR [--readme FILE | --check FILE]" >&2; exit 2; }
[ $# -eq 3 ] || [ $# -eq 5 ] || usage
target=$1 host=$2 out=$3 mode=${4:-} readme=${5:-}
case $mode in ''|--readme|--check) ;; *) usage ;; esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
begin='<!-- gdb session written by make bench -->' end='<!-- end of the gdb session written by make bench -->'

# The commands, one a line, as a user types them.
commands=(
  'break PcdServiceEntry'
  'continue'
  'bt'
  'rbreak ^\?Get32@@'
  'continue'
  'bt'
  'finish'
  'delete'
  'rbreak ^\?Conclude@'
  'continue'
  'pei handlers'
  'pei pcd'
  'delete'
  'continue'
)

mkdir -p "$out" || exit 3
. "$here/debug_boot.sh"
debug_boot "$target" "$host" "$out" "$out/gdb_session_qemu.log" || { echo "gdb_session: no gdb script written" >&2; exit 3; }
for c in "${commands[@]}"; do
  printf 'echo (gdb) %s\\n\n%s\n' "${c//\\/\\\\}" "$c"
done > "$out/gdb_session.commands"
timeout 60 gdb -batch -nx -x "$out/sample_platform.gdb" -x "$out/gdb_session.commands" > "$out/gdb_session.raw" 2>&1
wait $debug_boot_pid
status=$?
[ $status -eq 0 ] || { echo "gdb_session: the boot under gdb ended with status $status" >&2; exit 1; }

# What the user sees of the generated script is where it leaves the machine.
# Names from unnamed namespaces carry a hash of the path the source was
# compiled from; the session shows it as HASH, so that it reads the same
# whatever folder the tree was built in.
{
  echo '$ gdb -x build/qemu/sample_platform.gdb'
  grep -v -E '^(add symbol table from file |	\.text_addr = |The target architecture is set|warning: No executable has been specified|determining executable automatically|.*: Error in sourced command file:$)' \
    "$out/gdb_session.raw" | sed -E "s|$root/||g; s/\?A0x[0-9A-F]+@/?A0xHASH@/g"
} > "$out/gdb_session.txt"

block() { awk -v b="$begin" -v e="$end" '$0 == e { on = 0 } on && !/^```$/ { print } $0 == b { on = 1 }' "$1"; }
# Addresses and line numbers.
normalise() { sed -E 's/0x[0-9a-fA-F]{5,}/0xADDRESS/g; s/(\.(cpp|h|S)):[0-9]+/\1:LINE/g; s/^[0-9]+\t/LINE\t/; s/, line [0-9]+\./, line LINE./'; }

case $mode in
--readme)
  grep -qF "$begin" "$readme" && grep -qF "$end" "$readme" || { echo "gdb_session: no session block in $readme" >&2; exit 3; }
  SESSION="$(cat "$out/gdb_session.txt")" awk -v b="$begin" -v e="$end" '
    $0 == b { print; print "```"; print ENVIRON["SESSION"]; print "```"; skip = 1; next }
    $0 == e { skip = 0 }
    !skip { print }' "$readme" > "$readme.new" && mv "$readme.new" "$readme"
  ;;
--check)
  if ! diff -u <(block "$readme" | normalise) <(normalise < "$out/gdb_session.txt") > "$out/gdb_session.diff"; then
    echo "gdb_session: the session in $readme is not what gdb shows now (make bench writes it again):"
    cat "$out/gdb_session.diff"
    exit 1
  fi
  [ -n "$(block "$readme")" ] || { echo "gdb_session: the session block in $readme is empty"; exit 1; }
  ;;
esac
exit 0
