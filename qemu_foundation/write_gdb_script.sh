#!/usr/bin/env bash
# Writes a gdb script that attaches to QEMU's gdb stub and loads each
# module's symbols at every address it runs at: in place in the ROM and,
# for a shadowed module, again in memory. The addresses come from a boot
# log of the same ROM (the boot is deterministic), the symbols from the
# DWARF symbol files beside the images. Each is placed by its .text section,
# so the script does not depend on how the symbol file is based.
#   write_gdb_script.sh TARGET_BUILD BOOT_LOG LAYOUT [PORT]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 TARGET_BUILD BOOT_LOG LAYOUT [PORT]" >&2; exit 2; }
target=$(cd "$1" && pwd) log=$2 layout=$3 port=${4:-1234}
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump) || { echo "write_gdb_script: llvm-objdump is missing" >&2; exit 3; }

image_of() {
  case $1 in
    sample_*) echo "$target/sample_platform/$1.efi" ;;
    qemu_foundation|*_probe) echo "$target/qemu/$1.efi" ;;
    *) echo "$target/$1.efi" ;;
  esac
}
# The symbol file the build writes beside every image.
debug_of() { local shipped; shipped=$(image_of "$1"); echo "${shipped%.efi}.debug"; }
text_vma() { "$objdump" -h "$1" | awk '$2 == ".text" { print "0x" $4; exit }'; }
# llvm-objdump 14 ends -p with an error when an image has fewer than 11 data
# directories (the shipped images keep 7), after printing the headers.
image_base() { { "$objdump" -p "$1" 2>/dev/null || true; } | awk '$1 == "ImageBase" { print "0x" $2; exit }'; }

# The processor the foundation runs, from its image: IA-32 or X64.
arch=i386 mask=0xFFFFFFFF
if "$objdump" -f "$target/qemu/qemu_foundation.efi" 2>/dev/null | grep -q 'coff-x86-64'; then
  arch=i386:x86-64 mask=-1
fi

echo "# Symbols of the sample platform's ROM; written by write_gdb_script.sh."
echo "set pagination off"
echo "set confirm off"
echo "set architecture $arch"
# The IA-32 images follow the Microsoft calling convention, which returns
# structures of 1, 2, 4 and 8 bytes in EAX and EDX (finish prints them);
# X64's returns those of 1, 2, 4 and 8 bytes in RAX.
echo "set struct-convention reg"
echo "target remote localhost:$port"
emit() {  # NAME BASE WHERE
  local shipped debug; shipped=$(image_of "$1"); debug=$(debug_of "$1")
  [ -f "$shipped" ] && [ -f "$debug" ] || { echo "write_gdb_script: no image or debug copy for $1" >&2; exit 3; }
  local runtime=$(( $2 + $(text_vma "$shipped") - $(image_base "$shipped") ))
  local offset=$(( runtime - $(text_vma "$debug") ))
  printf '# %s %s: .text at 0x%08X\n' "$1" "$3" "$runtime"
  printf 'add-symbol-file %s -o 0x%X\n' "$debug" $(( offset & mask ))
}
if base=$(grep -o 'qemu_foundation (runs at 0x[0-9A-F]*)' "$layout" | grep -o '0x[0-9A-F]*'); then
  emit qemu_foundation "$base" "in place"
fi
# The commands of the gdb extension built beside the symbol files (pei hobs,
# pei pcd, pei handlers); the backtrace of the boot after memory is found
# ends in the routine that moves the stack there.
if [ -f "$target/gdb/pei_gdb.py" ]; then
  echo "source $target/gdb/pei_gdb.py"
  echo 'pei stack-bottom ^\?SwitchStack@@'
fi
# The boot block ends at 4 GiB; its symbol file is the ELF object it is cut
# from, with the call-frame information that ends a backtrace there.
block=$target/qemu/boot_block.bin
if [ -f "$block" ] && [ -f "$target/qemu/boot_block.debug" ]; then
  printf '# boot block: .text at 0x%08X\n' $(( 0x100000000 - $(stat -c %s "$block") ))
  printf 'add-symbol-file %s 0x%X\n' "$target/qemu/boot_block.debug" $(( 0x100000000 - $(stat -c %s "$block") ))
fi
grep -E '^(Starting .* in place at|Loading .* into memory at) 0x' "$log" | while read -r verb name guid rest; do
  base=$(echo "$rest" | grep -o 'at 0x[0-9A-F]*' | head -1 | cut -c4-)
  where="in place"; [ "$verb" = Loading ] && where="in memory"
  emit "$name" "$base" "$where"
done
