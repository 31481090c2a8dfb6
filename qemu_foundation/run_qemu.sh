#!/usr/bin/env bash
# Packs the sample platform into a ROM and boots it on QEMU's pc machine.
#   run_qemu.sh TARGET_BUILD HOST64_BUILD OUT_DIR [options]
# TARGET_BUILD holds the images (modules, sample PEIMs, foundation, boot
# block), HOST64_BUILD the ROM packer, the database tool and the sample data.
# The ROM is OUT_DIR/sample_platform.rom.
#
# options:
#   --db FILE        pack FILE as the PCD database instead of the sample's, as
#                    it is (the sample's database gets the VPD file's address
#                    in the ROM as its VPD base from rompack --vpd; FILE does not)
#   --rom FILE       boot FILE, a ROM rompack wrote, instead of packing the sample
#   --te             pack the two modules in their TE form (TE sections)
#   --allow-damaged  pack a database (--db) the database check refuses, as it is
#   --pack-only      write the ROM and stop
#   --debug          start halted with the gdb stub on TCP port 1234 and write
#                    OUT_DIR/sample_platform.gdb, which loads each module's
#                    symbols where it runs
#   --gdb-port PORT  the stub's port with --debug (default 1234)
#   --memory SIZE    the machine's RAM, as QEMU's -m takes it (default 128M)
#   --timeout SECS   bound on the boot (default 60)
#
# QEMU names the emulator to run (default: qemu-system-i386 on the PATH).
#
# exit status: 0 every module dispatched and returned success, 1 a module
# failed or was not dispatched, 2 usage, 3 bad input (missing file, ROM not
# packed, QEMU missing or refusing the machine), 4 CPU fault, hang or a reset
# without a verdict.
set -uo pipefail
usage() { echo "usage: $0 TARGET_BUILD HOST64_BUILD OUT_DIR [--db FILE] [--rom FILE] [--te] [--allow-damaged] [--pack-only] [--debug] [--gdb-port PORT] [--memory SIZE] [--timeout SECS]" >&2; exit 2; }
[ $# -ge 3 ] || usage
target=$1 host=$2 out=$3
shift 3
db="" given_rom="" te="" damaged="" pack_only=0 debug=0 limit=60 port=1234 memory=128M
while [ $# -gt 0 ]; do
  case $1 in
    --db) [ $# -ge 2 ] || usage; db=$2; shift 2 ;;
    --rom) [ $# -ge 2 ] || usage; given_rom=$2; shift 2 ;;
    --pack-only) pack_only=1; shift ;;
    --te) te=--te; shift ;;
    --allow-damaged) damaged=--allow-damaged; shift ;;
    --debug) debug=1; shift ;;
    --timeout) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --gdb-port) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    --memory) [ $# -ge 2 ] || usage; memory=$2; shift 2 ;;
    *) usage ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../sample_platform
for f in "$target/pcd_service_pei.efi" "$target/status_code_dispatch_pei.efi" \
         "$target/sample_platform/sample_console_pei.efi" "$target/sample_platform/sample_demo_pei.efi" \
         "$target/qemu/qemu_foundation.efi" "$target/qemu/boot_block.bin" \
         "$host/qemu_foundation/rompack" "$host/sample_platform/pcd_db.bin" "$host/sample_platform/vpd.bin"; do
  [ -f "$f" ] || { echo "run_qemu: $f is missing; build the target and host64 flavours first" >&2; exit 3; }
done
mkdir -p "$out" || exit 3
rom=$out/sample_platform.rom
if [ -n "$given_rom" ]; then
  [ -f "$given_rom" ] || { echo "run_qemu: $given_rom is missing" >&2; exit 3; }
  rom=$given_rom
  : > "$out/layout.txt"
else
# The database as make run packs it: from its description when the tool is built,
# with the VPD base written by rompack (--vpd).
vpd=()
if [ -z "$db" ]; then
  vpd=(--vpd)
  db=$host/sample_platform/pcd_db.bin
  yaml=$here/../tools/pcdtool/examples/sample_platform.yaml
  if [ -x "$host/tools/pcdtool/pcdtool" ] && [ -f "$yaml" ]; then
    db=$out/sample_platform_pcd.bin
    "$host/tools/pcdtool/pcdtool" build "$yaml" -o "$db" >/dev/null || exit 3
  fi
fi
# The files, names and order of make run's volume (emulator/run_sample.sh), so
# every file lies at the same flash address in both.
. "$sample/sample_files.sh"
"$host/qemu_foundation/rompack" -o "$rom" --size 0x40000 --layout $damaged \
  --boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi" \
  --variables "$sample/variables.txt" \
  --raw-file "$host/sample_platform/vpd.bin" --name $vpd_file "${vpd[@]}" \
  --peim "$target/sample_platform/sample_demo_pei.efi" --name $demo_file --depex "$console_ready" \
  --peim "$target/sample_platform/sample_console_pei.efi" --name $console_file --depex "EFI_PEI_RSC_HANDLER_PPI" \
  --peim "$target/pcd_service_pei.efi" --name $pcd_file --raw "$db" $te \
  --peim "$target/status_code_dispatch_pei.efi" --name $status_file $te > "$out/layout.txt" || exit 3
fi
[ $pack_only -eq 1 ] && { cat "$out/layout.txt"; exit 0; }

qemu=$(command -v "${QEMU:-qemu-system-i386}") || {
  echo "run_qemu: ${QEMU:-qemu-system-i386} is not installed (Debian package qemu-system-x86; make setup installs it)" >&2
  exit 3
}
args=(-M pc -m "$memory" -accel tcg -nodefaults -bios "$rom" -serial stdio -display none -monitor none -no-reboot
      -device isa-debug-exit,iobase=0xf4,iosize=0x01)
if [ $debug -eq 1 ]; then
  # The boot is deterministic: a first boot of the same ROM tells where each
  # module runs, in place and after shadowing.
  timeout -k 5 "$limit" "$qemu" "${args[@]}" > "$out/first_boot.log" 2>&1 < /dev/null
  bash "$here/write_gdb_script.sh" "$target" "$out/first_boot.log" "$out/layout.txt" "$port" \
    > "$out/sample_platform.gdb" || exit 3
  echo "run_qemu: QEMU halted at the reset vector; gdb stub on localhost:$port" >&2
  echo "run_qemu: in another shell: gdb -x $out/sample_platform.gdb" >&2
  args+=(-S -gdb tcp:localhost:$port)
fi
started=$(date +%s%N)
timeout --foreground -k 5 "$limit" "$qemu" "${args[@]}"
status=$?
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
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
