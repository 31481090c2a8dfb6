#!/usr/bin/env bash
# Links one target image and its symbol file:
#   pe_link.sh PE_SYMBOLS OUT.efi LINKER LINK-ARGUMENTS...
# OUT.efi is the shipped image: no DWARF, time stamp 0, and a debug directory
# entry naming OUT.debug by file name only. OUT.debug is the same link with
# its DWARF kept, based so that its sections lie at the shipped image's
# addresses (it has more section headers, so it is based that much lower).
# The same objects are linked each time; the code generator writes debug
# information or not, and nothing else differs (pe_symbols pair checks the
# section addresses and sizes).
set -euo pipefail
tool=$1 out=$2 linker=$3
shift 3
stem=${out%.efi}
name=$(basename "$stem").debug
scratch=$stem.link
trap 'rm -f "$scratch.pdb" "$scratch.efi"' EXIT
common=(/debug:full "/pdbaltpath:$name" "/pdb:$scratch.pdb" /timestamp:0 /ignore:longsections)
"$linker" "$@" "${common[@]}" /mllvm:-disable-debug-info-print "/out:$out"
# A linker map, when asked for, describes the shipped image only.
args=()
for a in "$@"; do [[ "$a" == /map:* ]] || args+=("$a"); done
"$linker" "${args[@]}" "${common[@]}" "/out:$scratch.efi"
base=$("$tool" debug-base "$out" "$scratch.efi")
"$linker" "${args[@]}" "${common[@]}" "/base:$base" "/out:$stem.debug"
"$tool" pair "$out" "$stem.debug"
