#!/usr/bin/env bash
# make install's tree, installed into a folder of its own: every tool runs
# and prints the one version line, each man page carries every option its
# tool's --help names, the images and symbol files of both widths are the
# builds', the PPI headers compile on their own, the gdb extension is the
# builds', and the installed tools pack and boot the sample platform at
# each width from the installed images alone.
#   install_test.sh TARGET_BUILD HOST64_BUILD X64_TARGET_BUILD
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TARGET_BUILD HOST64_BUILD X64_TARGET_BUILD" >&2; exit 2; }
target=$1 host=$2 x64=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$here/../scripts/install.sh" "$prefix" "$target" "$host" "$x64" > "$work/install.log" 2>&1 ||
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

# Each width's images, symbol files, foundation and boot block are its
# build's: BUILD's FILE installed as share/pei/[x64/]PLACE.
while read -r width place file; do
  build=$target share=share/pei
  [ "$width" = x64 ] && build=$x64 share=share/pei/x64
  cmp -s "$build/$file" "$prefix/$share/$place" || fail "$share/$place is not the $width build's $file"
done <<FILES
$(for width in ia32 x64; do
  for f in pcd_service_pei status_code_dispatch_pei; do
    echo "$width images/$f.efi $f.efi"; echo "$width images/$f.debug $f.debug"
  done
  for f in sample_console_pei sample_demo_pei; do
    echo "$width sample/$f.efi sample_platform/$f.efi"; echo "$width sample/$f.debug sample_platform/$f.debug"
  done
  for f in qemu_foundation.efi qemu_foundation.debug boot_block.bin; do echo "$width qemu/$f qemu/$f"; done
done)
FILES
# The X64 images are for x64, the IA-32 ones for i386 (a build swapped or a
# width installed twice would pass the comparisons of a tree built alike).
for f in images/pcd_service_pei.efi qemu/qemu_foundation.efi sample/sample_demo_pei.efi; do
  "$prefix/bin/pe_check" --machine i386 "$prefix/share/pei/$f" > /dev/null 2>&1 || fail "share/pei/$f is not an i386 image"
  "$prefix/bin/pe_check" --machine x64 "$prefix/share/pei/x64/$f" > /dev/null 2>&1 || fail "share/pei/x64/$f is not an x64 image"
done
[ -f "$prefix/share/pei/gdb/pei_gdb.py" ] || fail "no gdb extension in share/pei/gdb"
for f in "$target/gdb"/* "$x64/gdb"/*; do
  cmp -s "$f" "$prefix/share/pei/gdb/$(basename "$f")" || fail "share/pei/gdb/$(basename "$f") is not $f"
done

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
# The same at X64, from share/pei/x64 alone.
"$prefix/bin/fvpack" -o "$work/sample-x64.fv" --flash "$layout" --arch x64 --images "$prefix/share/pei/x64/images" \
  --images "$prefix/share/pei/x64/sample" > /dev/null || fail "the installed fvpack cannot pack the sample for x64"
"$prefix/bin/pei_emu" --machine x64 --flash "$layout" "$work/sample-x64.fv" > "$work/boot-x64.log" 2>&1 ||
  fail "the installed pei_emu's X64 boot exit status $?"
grep -q '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$work/boot-x64.log" || fail "no successful verdict at X64"
grep -q ' GUID_EXTENSION 544 bytes .*(status-code handler table)$' "$work/boot-x64.log" ||
  fail "the X64 boot holds no X64 handler table"
"$prefix/bin/rompack" -o "$work/sample-x64.rom" --flash "$layout" --arch x64 --images "$prefix/share/pei/x64/images" \
  --images "$prefix/share/pei/x64/sample" --images "$prefix/share/pei/x64/qemu" > /dev/null ||
  fail "the installed rompack cannot pack the sample's X64 ROM"

[ $failures -eq 0 ] && echo "PASS: $(find "$prefix" -type f | wc -l) files installed; the installed tools pack and boot the sample"
exit $((failures > 0))
