#!/usr/bin/env bash
# Packs a platform into a ROM from its flash layout and boots it on QEMU's pc machine.
#   run_qemu.sh TARGET_BUILD HOST64_BUILD OUT_DIR [options]
# TARGET_BUILD holds the images (modules, sample PEIMs, foundation, boot
# block), HOST64_BUILD the ROM packer and the database tool. The ROM is
# OUT_DIR/NAME.rom, NAME the layout's folder (sample_platform by default),
# its layout drawn in OUT_DIR/NAME.svg.
#
# options:
#   --layout FILE    the platform's flash layout (default: the sample's,
#                    sample_platform/flash.yaml); it names the database
#                    description, the variables and the files; images named
#                    without a folder are looked for in TARGET_BUILD,
#                    TARGET_BUILD/sample_platform and TARGET_BUILD/qemu
#   --db FILE        pack FILE as the PCD database instead of the layout's, as
#                    it is (the layout's database gets the VPD area's address
#                    in the ROM as its VPD base; FILE does not)
#   --rom FILE       boot FILE, a ROM rompack wrote, instead of packing one
#                    (when FILE is OUT_DIR/NAME.rom, as --pack-only left it
#                    there or changed since, the layout it printed is kept:
#                    --debug finds the foundation's symbols by it)
#   --arch ia32|x64  the processor: the layout packed for it (rompack --arch)
#                    and the emulator that runs it (default: the layout's
#                    first arch; QEMU's x86_64 system emulator for x64)
#   --te, --pe32     pack every PEIM in this form (default: the layout's)
#   --allow-damaged  pack a database (--db) the database check refuses, as it is
#   --dump-pcd       after the boot, decode the PCD database HOB the
#                    foundation lists (with pcdtool's decoder)
#   --pack-only      write the ROM and stop
#   --debug          start halted with the gdb stub on TCP port 1234 and write
#                    OUT_DIR/NAME.gdb, which loads each module's
#                    symbols where it runs
#   --gdb-port PORT  the stub's port with --debug (default 1234)
#   --memory SIZE    the machine's RAM, as QEMU's -m takes it (default 128M)
#   --timeout SECS   bound on the boot (default 60)
#
# QEMU names the emulator to run (default: qemu-system-i386 on the PATH, or
# qemu-system-x86_64 for x64).
# Standard input is left unread.
#
# exit status: 0 every module dispatched and returned success, 1 a module
# failed or was not dispatched, 2 usage, 3 bad input (missing file, ROM not
# packed, QEMU missing or refusing the machine), 4 CPU fault, hang or a reset
# without a verdict.
set -uo pipefail
usage() { echo "usage: $0 TARGET_BUILD HOST64_BUILD OUT_DIR [--layout FILE] [--db FILE] [--rom FILE] [--arch ia32|x64] [--te|--pe32] [--allow-damaged] [--dump-pcd] [--pack-only] [--debug] [--gdb-port PORT] [--memory SIZE] [--timeout SECS]" >&2; exit 2; }
[ $# -ge 3 ] || usage
target=$1 host=$2 out=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
layout=$here/../sample_platform/flash.yaml
db="" given_rom="" arch=() form=() damaged="" pack_only=0 debug=0 limit=60 port=1234 memory=128M dump_pcd=0
while [ $# -gt 0 ]; do
  case $1 in
    --layout) [ $# -ge 2 ] || usage; layout=$2; shift 2 ;;
    --db) [ $# -ge 2 ] || usage; db=$2; shift 2 ;;
    --rom) [ $# -ge 2 ] || usage; given_rom=$2; shift 2 ;;
    --pack-only) pack_only=1; shift ;;
    --arch) [ $# -ge 2 ] || usage; arch=(--arch "$2"); shift 2 ;;
    --te) form=(--image-form te); shift ;;
    --pe32) form=(--image-form pe32); shift ;;
    --allow-damaged) damaged=--allow-damaged; shift ;;
    --dump-pcd) dump_pcd=1; shift ;;
    --debug) debug=1; shift ;;
    --timeout) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --gdb-port) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    --memory) [ $# -ge 2 ] || usage; memory=$2; shift 2 ;;
    *) usage ;;
  esac
done
for f in "$host/qemu_foundation/rompack" "$layout"; do
  [ -f "$f" ] || { echo "run_qemu: $f is missing; build the target and host64 flavours first" >&2; exit 3; }
done
name=$(basename "$(cd "$(dirname "$layout")" && pwd)")
mkdir -p "$out" || exit 3
rom=$out/$name.rom
if [ -n "$given_rom" ]; then
  [ -f "$given_rom" ] || { echo "run_qemu: $given_rom is missing" >&2; exit 3; }
  [ "$(realpath "$given_rom")" = "$(realpath -m "$rom")" ] && [ -f "$out/layout.txt" ] || : > "$out/layout.txt"
  rom=$given_rom
else
  database=()
  [ -n "$db" ] && database=(--database "$db")
  "$host/qemu_foundation/rompack" -o "$rom" --flash "$layout" --layout --layout-svg "$out/$name.svg" $damaged \
    "${arch[@]}" "${form[@]}" "${database[@]}" \
    --images "$target" --images "$target/sample_platform" --images "$target/qemu" > "$out/layout.txt" || exit 3
fi
[ $pack_only -eq 1 ] && { cat "$out/layout.txt"; exit 0; }

# The processor: as asked, else the layout's first arch (a ROM given as it
# is boots on the IA-32 machine unless --arch says otherwise).
if [ ${#arch[@]} -eq 0 ] && [ -z "$given_rom" ]; then
  # 'arch: x64' or 'arch: [x64, ia32]': the first one named.
  first=$(sed -n 's/^arch:[[:space:]]*\[\{0,1\}[[:space:]]*\([a-z0-9]*\).*/\1/p' "$layout" | head -n 1)
  [ -n "$first" ] && arch=(--arch "$first")
fi
system=qemu-system-i386
[ "${arch[1]:-}" = x64 ] && system=qemu-system-x86_64
qemu=$(command -v "${QEMU:-$system}") || {
  echo "run_qemu: ${QEMU:-$system} is not installed (Debian package qemu-system-x86; make setup installs it)" >&2
  exit 3
}
args=(-M pc -m "$memory" -accel tcg -nodefaults -bios "$rom" -serial stdio -display none -monitor none -no-reboot
      -device isa-debug-exit,iobase=0xf4,iosize=0x01)
if [ $debug -eq 1 ]; then
  # The boot is deterministic: a first boot of the same ROM tells where each
  # module runs, in place and after shadowing.
  timeout -k 5 "$limit" "$qemu" "${args[@]}" > "$out/first_boot.log" 2>&1 < /dev/null
  bash "$here/write_gdb_script.sh" "$target" "$out/first_boot.log" "$out/layout.txt" "$port" \
    > "$out/$name.gdb" || exit 3
  echo "run_qemu: QEMU halted at the reset vector; gdb stub on localhost:$port" >&2
  echo "run_qemu: in another shell: gdb -x $out/$name.gdb" >&2
  args+=(-S -gdb tcp:localhost:$port)
fi
started=$(date +%s%N)
# -serial stdio would read the terminal (or whatever the caller's standard
# input is) into COM1: the boot takes no input, so QEMU gets none.
if [ $dump_pcd -eq 1 ]; then
  # The request reaches the foundation as a fw_cfg file; the HOB's bytes
  # come back on COM1, kept in the log to be decoded below.
  args+=(-fw_cfg name=opt/pei/dump-pcd,string=1)
  timeout --foreground -k 5 "$limit" "$qemu" "${args[@]}" < /dev/null | tee "$out/boot.log"
  status=${PIPESTATUS[0]}
else
  timeout --foreground -k 5 "$limit" "$qemu" "${args[@]}" < /dev/null
  status=$?
fi
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
if [ $dump_pcd -eq 1 ]; then
  hex=$(tr -d '\r' < "$out/boot.log" | sed -n 's/^pcd-hob://p' | tr -d '\n' | sed 's/ /\\x/g')
  if [ -n "$hex" ]; then
    printf "$hex" > "$out/pcd_db_hob.bin"
    echo "PCD database HOB after the boot (pcdtool dump --hob $out/pcd_db_hob.bin):"
    "$host/tools/pcdtool/pcdtool" dump --hob "$out/pcd_db_hob.bin"
  else
    echo "run_qemu: the log holds no PCD database HOB to decode" >&2
  fi
fi
[ $debug -eq 1 ] || echo "run_qemu: QEMU ran $elapsed ms (TCG), exit status $status" >&2
# isa-debug-exit makes QEMU exit with 2 * value + 1; the foundation writes 0x10 + verdict.
case $status in
  33) exit 0 ;;
  35) exit 1 ;;
  39) exit 3 ;;
  41) exit 4 ;;
  124|137) echo "run_qemu: the boot did not finish within $limit s (hang); QEMU stopped" >&2; exit 4 ;;
  0) echo "run_qemu: the machine reset or shut down without a verdict (a triple fault?)" >&2; exit 4 ;;
  1) echo "run_qemu: QEMU refused to start the machine (status 1)" >&2; exit 3 ;;
  *) echo "run_qemu: QEMU exited with status $status without a verdict" >&2; exit 4 ;;
esac
