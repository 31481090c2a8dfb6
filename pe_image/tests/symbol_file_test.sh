#!/usr/bin/env bash
# Each module's symbol file resolves the module's entry point, at the
# address the shipped image gives it, to the entry function and its source
# line, holding the same code there; and the shipped image names that symbol file without a path.
#   symbol_file_test.sh IMAGE_DIR
set -uo pipefail
dir=$1
fail=0
check() {  # check MODULE FUNCTION SOURCE
  local efi=$dir/$1.efi debug=$dir/$1.debug
  local base entry
  base=$(llvm-readobj --file-headers "$efi" | awk '/ImageBase:/ {print $2}')
  entry=$(llvm-readobj --file-headers "$efi" | awk '/AddressOfEntryPoint:/ {print $2}')
  local address=$((base + entry))
  local line
  line=$(gdb -nx -batch -ex "file $debug" -ex "info line *$address" 2>&1 | tail -1)
  if [[ "$line" =~ ^Line\ [0-9]+\ of\ \".*/$3\".*\<$2\( ]]; then
    echo "ok   $1: $line"
  else
    echo "FAIL $1: address $address resolves to: $line"; fail=1
  fi
  # The symbol file holds the same code at that address as the shipped image.
  local shipped theirs
  shipped=$(od -An -tx1 -j "$entry" -N 32 "$efi" | tr -s ' \n' ' ')
  theirs=$(gdb -nx -batch -ex "file $debug" -ex "x/32xb $address" 2>&1 | sed 's/^[^:]*://' | tr -s ' \t\n' ' ' | sed 's/0x//g')
  if [ "$shipped" != "$theirs" ]; then echo "FAIL $1: code at $address differs: '$shipped' / '$theirs'"; fail=1; fi
  local named
  named=$(llvm-readobj --coff-debug-directory "$efi" | awk '/PDBFileName:/ {print $2}')
  if [ "$named" != "$1.debug" ]; then echo "FAIL $1: the image names '$named', not $1.debug"; fail=1; fi
}
check pcd_service_pei PcdServiceEntry pcd_service_pei/entry.cpp
check status_code_dispatch_pei StatusCodeDispatchEntry status_code_dispatch_pei/entry.cpp
exit $fail
