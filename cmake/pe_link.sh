#!/usr/bin/env bash
# Links one target image and its symbol file:
#   pe_link.sh LINK_TOOLS OUT.efi LINKER LINK-ARGUMENTS...
# OUT.efi is the shipped image: no DWARF, time stamp 0, a debug directory
# entry naming OUT.debug by file name only, and headers cut by pe_compact
# to what a loader reads (OUT.efi.linked keeps the linker's own output, the
# input of that step). OUT.debug is the same link with its DWARF kept, based
# so that its sections lie at the shipped image's addresses (its sections
# start higher, behind full headers and more section headers, so it is based
# that much lower). The same objects are linked each time; the code generator
# writes debug information or not, and nothing else differs (pe_symbols pair
# checks the section addresses and sizes).
set -euo pipefail
tools=$1 out=$2 linker=$3
shift 3
stem=${out%.efi}
name=$(basename "$stem").debug
scratch=$stem.link
trap 'rm -f "$scratch.pdb" "$scratch.efi"' EXIT
common=(/debug:full "/pdbaltpath:$name" "/pdb:$scratch.pdb" /timestamp:0 /ignore:longsections)
# A linker map, when asked for, comes from the symbol file's link: its
# Rva+Base column gives the addresses of the shipped image.
args=() map=()
for a in "$@"; do if [[ "$a" == /map:* ]]; then map=("$a"); else args+=("$a"); fi; done
# Objects that carry DWARF already (a build without link-time optimisation,
# whose code generator runs at compile time) go into the shipped image as
# copies without it; bitcode, which llvm-objcopy does not read, is linked as
# it is and writes no DWARF there.
objcopy=$(command -v llvm-objcopy-14 || command -v llvm-objcopy)
nodwarf=$stem.nodwarf
rm -rf "$nodwarf" && mkdir -p "$nodwarf"
trap 'rm -f "$scratch.pdb" "$scratch.efi"; rm -rf "$nodwarf"' EXIT
shipped=() n=0
for a in "${args[@]}"; do
  case "$a" in
    *.obj|*.o|*.a|*.lib)
      n=$((n + 1)) copy=$nodwarf/$n-$(basename "$a")
      if "$objcopy" --strip-debug "$a" "$copy" 2>/dev/null; then shipped+=("$copy"); else shipped+=("$a"); fi ;;
    *) shipped+=("$a") ;;
  esac
done
"$linker" "${shipped[@]}" "${common[@]}" /mllvm:-disable-debug-info-print "/out:$out.linked"
"$tools/pe_compact" "$out.linked" "$out"
"$linker" "${args[@]}" "${common[@]}" "/out:$scratch.efi"
base=$("$tools/pe_symbols" debug-base "$out" "$scratch.efi")
"$linker" "${args[@]}" "${common[@]}" "${map[@]}" "/base:$base" "/out:$stem.debug"
"$tools/pe_symbols" pair "$out" "$stem.debug"
