#!/usr/bin/env bash
# make install's tree, installed into a folder of its own: every tool runs
# and prints the one version line, each man page carries every option its
# tool's --help names, the images and symbol files are the build's, the PPI
# headers compile on their own, the gdb extension is there when the build
# made it, and the installed tools pack and boot the sample platform from
# the installed images alone.
#   install_test.sh TARGET_BUILD HOST64_BUILD
set -uo pipefail
target=$1 host=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$here/../scripts/install.sh" "$prefix" "$target" "$host" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install.sh exit status $?"; exit 1; }

for tool in pcdtool fvpack rompack pei_emu pe_check pe2te; do
  bin=$prefix/bin/$tool
  [ -x "$bin" ] || { fail "$tool is not installed"; continue; }
  version=$("$bin" --version 2>&1 | head -1)
  [[ "$version" =~ ^$tool\ ([0-9a-f]+(-dirty)?|unknown)$ ]] || fail "$tool --version says '$version'"
  page=$prefix/share/man/man1/$tool.1
  [ -f "$page" ] || { fail "no man page for $tool"; continue; }
  grep -q "^\.TH $(tr a-z A-Z <<< "$tool") \"1\"" "$page" || fail "$tool.1 has no title line"
  grep -q "^$tool \\\\- " "$page" || fail "$tool.1 has no NAME line"
  # Every long option of the help is in the page (help2man writes - as \-).
  for option in $("$bin" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -qF -- "$(sed 's/-/\\-/g' <<< "$option")" "$page" || fail "$tool.1 lacks $option"
  done
done

for f in pcd_service_pei status_code_dispatch_pei; do
  for ext in efi debug; do
    cmp -s "$target/$f.$ext" "$prefix/share/pei/images/$f.$ext" || fail "share/pei/images/$f.$ext is not the build's"
  done
done
cmp -s "$target/qemu/boot_block.bin" "$prefix/share/pei/qemu/boot_block.bin" || fail "the boot block is not the build's"
if [ -d "$target/gdb" ]; then
  for f in "$target/gdb"/*; do
    cmp -s "$f" "$prefix/share/pei/gdb/$(basename "$f")" || fail "share/pei/gdb/$(basename "$f") is not the build's"
  done
fi

# A PEIM of someone else's compiles against the installed headers alone.
cat > "$work/consumer.cpp" <<'CPP'
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"
#include "pi/ppi/status_code.h"
static_assert(sizeof(EFI_GUID) == 16);
const EFI_GUID* Wanted[] = {&EFI_PEI_PCD_PPI_GUID, &EFI_PEI_RSC_HANDLER_PPI_GUID, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID};
CPP
g++ -std=c++20 -fsyntax-only -nostdinc++ -I "$prefix/include" "$work/consumer.cpp" 2> "$work/compile.log" ||
  { fail "the installed headers do not compile on their own"; cat "$work/compile.log"; }

# The installed tools on the installed images: the sample's volume and ROM.
layout=$here/../sample_platform/flash.yaml
"$prefix/bin/fvpack" -o "$work/sample.fv" --flash "$layout" --images "$prefix/share/pei/images" \
  --images "$prefix/share/pei/sample" > /dev/null || fail "the installed fvpack cannot pack the sample"
"$prefix/bin/pei_emu" --flash "$layout" "$work/sample.fv" > "$work/boot.log" 2>&1 ||
  fail "the installed pei_emu's boot exit status $?"
grep -q '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$work/boot.log" || fail "no successful verdict"
"$prefix/bin/rompack" -o "$work/sample.rom" --flash "$layout" --images "$prefix/share/pei/images" \
  --images "$prefix/share/pei/sample" --images "$prefix/share/pei/qemu" > /dev/null ||
  fail "the installed rompack cannot pack the sample's ROM"

[ $failures -eq 0 ] && echo "PASS: $(find "$prefix" -type f | wc -l) files installed; the installed tools pack and boot the sample"
exit $((failures > 0))
