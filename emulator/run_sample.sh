#!/usr/bin/env bash
# Packs the sample platform's volume and boots it.
#   run_sample.sh TARGET_BUILD HOST64_BUILD [--pe32] [--sku N] [pei_emu options...]
# TARGET_BUILD holds the PE32 images (pcd_service_pei.efi, ...), HOST64_BUILD
# the emulator, the packer and the sample database. The images go into the
# volume in the TE form, as platform firmware ships them; --pe32 (or
# PEI_IMAGE_FORM=pe32 in the environment, e.g. `make run PEI_IMAGE_FORM=pe32`)
# packs them as PE32. --sku N makes the demo select SKU N (through its
# SampleSku variable); other options go to pei_emu (for instance --trace-ppi).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET_BUILD HOST64_BUILD [--pe32] [--sku N] [pei_emu options...]" >&2
  exit 2
fi
target=$1 host=$2
shift 2
form=(--te)
[ "${PEI_IMAGE_FORM:-te}" = pe32 ] && form=()
emu_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pe32) form=(); shift ;;
    --sku)
      [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -le 4294967295 ] || { echo "run_sample: --sku needs a SKU number, not '${2:-}'" >&2; exit 2; }
      emu_args+=(--variable "SampleSku 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 $(printf '%02X %02X %02X %02X' \
        $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))")
      shift 2 ;;
    *) emu_args+=("$1"); shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../sample_platform
out=$host/sample_platform
for f in "$target/pcd_service_pei.efi" "$target/status_code_dispatch_pei.efi" \
         "$target/sample_platform/sample_console_pei.efi" "$target/sample_platform/sample_demo_pei.efi" \
         "$out/pcd_db.bin" "$out/vpd.bin"; do
  [ -f "$f" ] || { echo "run_sample: $f is missing; build the target and host64 flavours first" >&2; exit 3; }
done
# The database: from its description in the database tool's format when the
# tool is built, else the image the sample's own generator made (a pcdtool
# test keeps the two equal).
# What this run packs goes to a directory of its own, so that runs side by
# side (the CTest cases) never write each other's files.
work=$(mktemp -d "${TMPDIR:-/tmp}/sample_run.XXXXXX")
trap 'rm -rf "$work"' EXIT
db=$out/pcd_db.bin
yaml=$here/../tools/pcdtool/examples/sample_platform.yaml
if [ -x "$host/tools/pcdtool/pcdtool" ] && [ -f "$yaml" ]; then
  db=$work/sample_platform_pcd.bin
  "$host/tools/pcdtool/pcdtool" build "$yaml" -o "$db" >/dev/null
fi
# File names and PPI GUIDs of the sample platform.
. "$sample/sample_files.sh"
# The demo waits only for the console: it locates the PCD PPIs itself and
# says so when they are missing (a PCD service that failed to start).
# --vpd: the packer writes the address at which the VPD file's bytes land
# into the database as its VPD base. The VPD file comes first in a volume of
# fixed size, as the sample's own tests pack it, so every file lies where
# those tests expect it.
"$host/emulator/fvpack" -o "$work/sample.fv" --size 0x40000 \
  --raw-file "$out/vpd.bin" --name $vpd_file --vpd \
  --peim "$target/sample_platform/sample_demo_pei.efi" --name $demo_file "${form[@]}" \
    --depex "$console_ready" \
  --peim "$target/sample_platform/sample_console_pei.efi" --name $console_file "${form[@]}" \
    --depex "EFI_PEI_RSC_HANDLER_PPI" \
  --peim "$target/pcd_service_pei.efi" --name $pcd_file --raw "$db" "${form[@]}" \
  --peim "$target/status_code_dispatch_pei.efi" --name $status_file "${form[@]}" >/dev/null
"$host/emulator/pei_emu" --variables "$sample/variables.txt" "${emu_args[@]}" "$work/sample.fv"
