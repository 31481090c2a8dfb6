#!/usr/bin/env bash
# Installs what a platform's firmware engineer uses, from the builds:
#   install.sh PREFIX TARGET_BUILD HOST64_BUILD [X64_TARGET_BUILD]
# TARGET_BUILD holds the IA-32 images, X64_TARGET_BUILD (when given) the X64
# ones, which go to a folder of their own beside them:
#   PREFIX/bin/                     the host tools (each prints the one version line with --version)
#   PREFIX/share/man/man1/          their man pages, made from their --help and --version by help2man
#   PREFIX/share/pei/images/        the two modules with their symbol files (.debug)
#   PREFIX/share/pei/qemu/          the ROM foundation (with its symbol file) and the boot block, for rompack
#   PREFIX/share/pei/sample/        the sample platform's console and demo PEIMs, with symbol files
#   PREFIX/share/pei/x64/images/, x64/qemu/, x64/sample/
#                                   the same for X64: the modules, the X64 ROM foundation
#                                   and boot block, the sample PEIMs
#   PREFIX/share/pei/gdb/           the gdb extension (one for both widths), when the build made it
#   PREFIX/include/pi/              the PI and PPI headers other PEIMs include (pi/ppi/pcd.h, ...)
set -euo pipefail
[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 PREFIX TARGET_BUILD HOST64_BUILD [X64_TARGET_BUILD]" >&2; exit 2; }
prefix=$1 target=$2 host=$3 x64=${4:-}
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
# The images of one width: BUILD's modules, ROM foundation, boot block and
# sample PEIMs under SHARE/images, SHARE/qemu and SHARE/sample.
copy_width() {  # BUILD SHARE
  local build=$1 share=$2 f
  copy_image "$build/pcd_service_pei.efi" "$share/images"
  copy_image "$build/status_code_dispatch_pei.efi" "$share/images"
  for f in pcd_service_pei status_code_dispatch_pei; do
    [ -f "$share/images/$f.debug" ] || missing "$build/$f.debug"
  done
  copy_image "$build/qemu/qemu_foundation.efi" "$share/qemu"
  [ -f "$build/qemu/boot_block.bin" ] || missing "$build/qemu/boot_block.bin"
  install -D -m 644 "$build/qemu/boot_block.bin" "$share/qemu/boot_block.bin"
  copy_image "$build/sample_platform/sample_console_pei.efi" "$share/sample"
  copy_image "$build/sample_platform/sample_demo_pei.efi" "$share/sample"
}
copy_width "$target" "$prefix/share/pei"
[ -z "$x64" ] || copy_width "$x64" "$prefix/share/pei/x64"
if [ -d "$target/gdb" ]; then
  for f in "$target/gdb"/*; do install -D -m 644 "$f" "$prefix/share/pei/gdb/$(basename "$f")"; done
fi

(cd "$root" && find pi -name '*.h') | while read -r h; do install -D -m 644 "$root/$h" "$prefix/include/$h"; done
echo "install: tools, man pages, images$([ -n "$x64" ] && echo " of both widths"), headers$([ -d "$target/gdb" ] && echo ", gdb extension") in $prefix"
