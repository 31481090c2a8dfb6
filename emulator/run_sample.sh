#!/usr/bin/env bash
# Packs a platform's volume from its flash layout and boots it in the emulator.
#   run_sample.sh TARGET_BUILD HOST64_BUILD [--layout FILE] [--arch ia32|x64] [--out DIR] [--pe32] [--sku N] [pei_emu options...]
# TARGET_BUILD holds the images (pcd_service_pei.efi, ..., the sample PEIMs
# in sample_platform/) of one width, HOST64_BUILD the packer and the
# emulator. --arch names that width: the layout is packed for it (fvpack
# --arch; default the layout's first arch) and the emulated CPU runs it
# (pei_emu --machine; without --arch, the volume's images choose). --layout
# names the flash layout (default: the sample platform's,
# sample_platform/flash.yaml), which names the database description, the
# variables and the files; images it names without a folder are looked for
# in TARGET_BUILD and TARGET_BUILD/sample_platform. --out DIR keeps the volume
# as DIR/NAME.fv (NAME: the layout's folder); without it the volume goes to a
# directory of its own that is removed afterwards, so that runs side by side
# (the CTest cases) never write each other's files. --pe32 (or
# PEI_IMAGE_FORM=pe32 in the environment, e.g. `make run PEI_IMAGE_FORM=pe32`)
# packs every PEIM as PE32 whatever the layout says. --sku N makes the demo
# select SKU N (through its SampleSku variable); other options go to pei_emu
# (for instance --trace-ppi or --dump-pcd).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET_BUILD HOST64_BUILD [--layout FILE] [--arch ia32|x64] [--out DIR] [--pe32] [--sku N] [pei_emu options...]" >&2
  exit 2
fi
target=$1 host=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
layout=$here/../sample_platform/flash.yaml out=""
form=() arch=() machine=()
[ "${PEI_IMAGE_FORM:-}" = pe32 ] && form=(--image-form pe32)
emu_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --layout) [ $# -ge 2 ] || { echo "run_sample: --layout needs a file" >&2; exit 2; }; layout=$2; shift 2 ;;
    --arch)
      case "${2:-}" in
        ia32) arch=(--arch ia32) machine=(--machine i386) ;;
        x64) arch=(--arch x64) machine=(--machine x64) ;;
        *) echo "run_sample: --arch is ia32 or x64, not '${2:-}'" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --out) [ $# -ge 2 ] || { echo "run_sample: --out needs a directory" >&2; exit 2; }; out=$2; shift 2 ;;
    --pe32) form=(--image-form pe32); shift ;;
    --sku)
      [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -le 4294967295 ] || { echo "run_sample: --sku needs a SKU number, not '${2:-}'" >&2; exit 2; }
      emu_args+=(--variable "SampleSku 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 $(printf '%02X %02X %02X %02X' \
        $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))")
      shift 2 ;;
    *) emu_args+=("$1"); shift ;;
  esac
done
for f in "$host/emulator/fvpack" "$host/emulator/pei_emu"; do
  [ -x "$f" ] || { echo "run_sample: $f is missing; build the target and host64 flavours first" >&2; exit 3; }
done
[ -f "$layout" ] || { echo "run_sample: $layout: no such flash layout" >&2; exit 3; }
name=$(basename "$(cd "$(dirname "$layout")" && pwd)")
if [ -n "$out" ]; then
  mkdir -p "$out"
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/sample_run.XXXXXX")
  trap 'rm -rf "$out"' EXIT
fi
volume=$out/$name.fv
# The database is built from the description the layout names, and the VPD
# area's address in the volume written into it as its VPD base.
"$host/emulator/fvpack" -o "$volume" --flash "$layout" "${arch[@]}" --images "$target" --images "$target/sample_platform" \
  "${form[@]}" >/dev/null
"$host/emulator/pei_emu" "${machine[@]}" --flash "$layout" "${emu_args[@]}" "$volume"
