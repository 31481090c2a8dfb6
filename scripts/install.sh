#!/usr/bin/env bash
# Installs what a platform's firmware engineer uses, from the builds:
#   install.sh PREFIX TARGET_BUILD HOST64_BUILD
#   PREFIX/bin/                     the host tools (each prints the one version line with --version)
#   PREFIX/share/man/man1/          their man pages, made from their --help and --version by help2man
#   PREFIX/share/pei/images/        the two modules with their symbol files (.debug)
#   PREFIX/share/pei/qemu/          the ROM foundation (with its symbol file) and the boot block, for rompack
#   PREFIX/share/pei/sample/        the sample platform's console and demo PEIMs, with symbol files
#   PREFIX/share/pei/gdb/           the gdb extension, when the build made it
#   PREFIX/include/pi/              the PI and PPI headers other PEIMs include (pi/ppi/pcd.h, ...)
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PREFIX TARGET_BUILD HOST64_BUILD" >&2; exit 2; }
prefix=$1 target=$2 host=$3
root=$(cd "$(dirname "$0")/.." && pwd)
missing() { echo "install: $1 is missing; build the target and host64 flavours first (make images host64)" >&2; exit 3; }

# tool, its place in the host64 build, what its man page says it is
tools=(
  "pcdtool|tools/pcdtool/pcdtool|build, check and dump PCD database images"
  "fvpack|emulator/fvpack|pack and list firmware volumes of PEIMs"
  "rompack|qemu_foundation/rompack|pack a firmware ROM that QEMU boots from the reset vector"
  "pei_emu|emulator/pei_emu|boot a firmware volume in an emulated IA-32 or X64 PEI phase"
  "pe_check|tools/pe_check/pe_check|check PE32 and TE images by the loader's rules"
  "pe2te|tools/pe2te/pe2te|convert a PE32 image to the TE form"
)
command -v help2man > /dev/null || { echo "install: help2man is not installed (scripts/setup.sh installs it)" >&2; exit 3; }
# The man pages carry the date of the commit built, not today's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
for t in "${tools[@]}"; do
  IFS='|' read -r name path what <<< "$t"
  [ -x "$host/$path" ] || missing "$host/$path"
  install -D -m 755 "$host/$path" "$prefix/bin/$name"
  mkdir -p "$prefix/share/man/man1"
  help2man --no-info --no-discard-stderr --name "$what" --output "$prefix/share/man/man1/$name.1" \
    "$prefix/bin/$name" || { echo "install: no man page for $name" >&2; exit 3; }
done

copy_image() {  # FILE DESTINATION-FOLDER: the image and its symbol file
  [ -f "$1" ] || missing "$1"
  install -D -m 644 "$1" "$2/$(basename "$1")"
  local debug=${1%.efi}.debug
  [ -f "$debug" ] && install -D -m 644 "$debug" "$2/$(basename "$debug")"
  return 0
}
copy_image "$target/pcd_service_pei.efi" "$prefix/share/pei/images"
copy_image "$target/status_code_dispatch_pei.efi" "$prefix/share/pei/images"
for f in pcd_service_pei status_code_dispatch_pei; do
  [ -f "$prefix/share/pei/images/$f.debug" ] || missing "$target/$f.debug"
done
copy_image "$target/qemu/qemu_foundation.efi" "$prefix/share/pei/qemu"
[ -f "$target/qemu/boot_block.bin" ] || missing "$target/qemu/boot_block.bin"
install -D -m 644 "$target/qemu/boot_block.bin" "$prefix/share/pei/qemu/boot_block.bin"
copy_image "$target/sample_platform/sample_console_pei.efi" "$prefix/share/pei/sample"
copy_image "$target/sample_platform/sample_demo_pei.efi" "$prefix/share/pei/sample"
if [ -d "$target/gdb" ]; then
  for f in "$target/gdb"/*; do install -D -m 644 "$f" "$prefix/share/pei/gdb/$(basename "$f")"; done
fi

(cd "$root" && find pi -name '*.h') | while read -r h; do install -D -m 644 "$root/$h" "$prefix/include/$h"; done
echo "install: tools, man pages, images, headers$([ -d "$target/gdb" ] && echo ", gdb extension") in $prefix"
