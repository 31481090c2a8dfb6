#!/usr/bin/env bash
# Links one target image and its symbol file:
#   pe_link.sh LINK_TOOLS OUT.efi LINKER LINK-ARGUMENTS...
# OUT.efi is the shipped image: no DWARF, time stamp 0, a debug directory
# entry naming OUT.debug by file name only, and headers cut by pe_compact
# to what a loader reads (OUT.efi.linked keeps the linker's own output, the
# input of that step). OUT.debug is the same link with its DWARF kept and
# call-frame information added, based so that its sections lie at the
# shipped image's addresses (its sections start higher, behind full headers
# and more section headers, so it is based that much lower); pe_frame_base
# then makes its stack slots relative to each function's call frame address
# (OUT.debug.linked keeps the linker's). The same objects are linked each
# time; the code generator writes debug and call-frame information or not,
# and nothing else differs (pe_symbols pair checks that the code is the
# same).
set -euo pipefail
tools=$1 out=$2 linker=$3
shift 3
stem=${out%.efi}
name=$(basename "$stem").debug
scratch=$stem.link
trap 'rm -f "$scratch.pdb" "$scratch.efi"' EXIT
common=(/debug:full "/pdbaltpath:$name" "/pdb:$scratch.pdb" /timestamp:0 /ignore:longsections)
# The symbol file's links also write call-frame information (.debug_frame),
# which a debugger needs to unwind code built without frame pointers.
frames=(/mllvm:-exception-model=dwarf)
# A linker map, when asked for, comes from the symbol file's link: its
# Rva+Base column gives the addresses of the shipped image.
args=() map=()
for a in "$@"; do if [[ "$a" == /map:* ]]; then map=("$a"); else args+=("$a"); fi; done
# Objects that carry DWARF already (a build without link-time optimisation,
# whose code generator runs at compile time, and assembly routines whose
# source gives call-frame information) go into the shipped image as copies
# without it; bitcode, which llvm-objcopy does not read, is linked as it is
# and writes no DWARF there. An archive is copied member by member, in its
# order, as it may hold both.
objcopy=$(command -v llvm-objcopy-14 || command -v llvm-objcopy)
ar=$(command -v llvm-ar-14 || command -v llvm-ar)
nodwarf=$stem.nodwarf
rm -rf "$nodwarf" && mkdir -p "$nodwarf"
trap 'rm -f "$scratch.pdb" "$scratch.efi"; rm -rf "$nodwarf"' EXIT
shipped=() n=0
for a in "${args[@]}"; do
  n=$((n + 1)) copy=$nodwarf/$n-$(basename "$a")
  case "$a" in
    *.obj|*.o)
      if "$objcopy" --strip-debug "$a" "$copy" 2>/dev/null; then shipped+=("$copy"); else shipped+=("$a"); fi ;;
    *.a|*.lib)
      members=$nodwarf/$n.members archive=$(cd "$(dirname "$a")" && pwd)/$(basename "$a")
      mapfile -t names < <("$ar" t "$archive")
      if [ "$(printf '%s\n' "${names[@]}" | sort | uniq -d)" ]; then
        echo "pe_link: $a holds two members of one name; it cannot be copied without DWARF" >&2
        exit 3
      fi
      mkdir -p "$members" && (cd "$members" && "$ar" x "$archive")
      for m in "${names[@]}"; do "$objcopy" --strip-debug "$members/$m" 2>/dev/null || true; done
      "$ar" rcs "$copy" "${names[@]/#/$members/}"
      shipped+=("$copy") ;;
    *) shipped+=("$a") ;;
  esac
done
"$linker" "${shipped[@]}" "${common[@]}" /mllvm:-disable-debug-info-print "/out:$out.linked"
"$tools/pe_compact" "$out.linked" "$out"
"$linker" "${args[@]}" "${common[@]}" "${frames[@]}" "/out:$scratch.efi"
base=$("$tools/pe_symbols" debug-base "$out" "$scratch.efi")
"$linker" "${args[@]}" "${common[@]}" "${frames[@]}" "${map[@]}" "/base:$base" "/out:$stem.debug"
cp "$stem.debug" "$stem.debug.linked"
# The map names the routines no call-frame information describes (code
# written in assembly), each in a line.
frame_map=()
[ ${#map[@]} -eq 0 ] || frame_map=(--map "${map[0]#/map:}")
"$tools/pe_frame_base" "${frame_map[@]}" "$stem.debug"
"$tools/pe_symbols" pair "$out" "$stem.debug"
