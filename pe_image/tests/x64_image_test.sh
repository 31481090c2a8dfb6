#!/usr/bin/env bash
# The X64 flavour's PE32+ image through the tools as a user runs them:
# pe_check finds it and its TE form clean for x64 and refuses it for i386;
# fvpack packs both forms rebased to where they lie in flash, which
# UEFIExtract, a parser of its own, reads back (machine, optional header
# magic, the base of each form); a volume mixing machines is refused.
#   x64_image_test.sh SOURCE_DIR PE_CHECK PE2TE FVPACK IA32_IMAGE_DIR X64_IMAGE_DIR
set -u
src=$1 pe_check=$2 pe2te=$3 fvpack=$4 ia32=$5 x64=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/scripts/cli_check.sh"
image=$x64/emulator/guest/guest_standalone.efi
ia32_image=$ia32/emulator/guest/guest_standalone.efi

# pe_check prints nothing for a clean image ('^$' matches the empty output).
check "pe_check: clean for x64" 0 '^$' "$pe_check" --machine x64 "$image"
check "pe_check: clean for either machine" 0 '^$' "$pe_check" "$image"
check "pe_check: refused for i386" 1 "^$image: machine is 0x8664, not i386 (0x14c)$" "$pe_check" --machine i386 "$image"
check "pe_check: the IA-32 image refused for x64" 1 "^$ia32_image: machine is 0x14c, not x64 (0x8664)$" \
  "$pe_check" --machine x64 "$ia32_image"
check "pe_check: --machine names one" 2 "^pe_check: --machine needs i386 or x64, not 'arm'" "$pe_check" --machine arm "$image"
check "pe2te converts" 0 "^pe2te: $work/standalone.te, [0-9]* bytes" "$pe2te" "$image" "$work/standalone.te"
check "pe_check: the TE form clean for x64" 0 '^$' "$pe_check" --machine x64 "$work/standalone.te"
check "pe_check: the TE form refused for i386" 1 "machine is 0x8664, not i386 (0x14c)$" \
  "$pe_check" --machine i386 "$work/standalone.te"

check "fvpack packs both forms" 0 "x64.fv, 4096 bytes, 2 files" "$fvpack" -o "$work/x64.fv" \
  --peim "$image" --ui plus --peim "$image" --te --ui terse --name 5B0A3F7E-2C41-4D96-8E1B-7A3C9D0F1E25
check "fvpack --list: the PE32+ image" 0 " PE32  .* x64 PE32+ image based at 0x" "$fvpack" --list "$work/x64.fv"
check "fvpack --list: the TE image" 0 " TE  .* x64 TE image based at 0x" "$fvpack" --list "$work/x64.fv"
check "a volume of two machines" 3 \
  "^fvpack: $image: is an x64 image and $ia32_image an i386 one; the PEIMs of one volume run on one machine$" \
  "$fvpack" -o "$work/mixed.fv" --peim "$ia32_image" --peim "$image"
[ ! -e "$work/mixed.fv" ] || { echo "FAIL a volume of two machines was written"; fail=1; }

# Where fvpack says each image's data lies, and the base its header records.
listing=$("$fvpack" --list "$work/x64.fv")
data_of() { awk -v t="$1" '$2 == t { for (i = 1; i <= NF; ++i) if ($i == "at") { print $(i + 1); exit } }' <<<"$listing"; }
base_of() { grep " $1 " <<<"$listing" | sed -n 's/.* image based at \(0x[0-9A-F]*\),.*/\1/p'; }
pe_data=$(data_of PE32) te_data=$(data_of TE) pe_base=$(base_of PE32) te_base=$(base_of TE)
# PE32+: RVA 0 is the image's first byte, where the section's data starts.
[ -n "$pe_data" ] && [ "$pe_base" = "$pe_data" ] || { echo "FAIL PE32+ image based at '$pe_base', its data at '$pe_data'"; fail=1; }

# UEFIExtract's own reading of the volume: one info.txt per section.
if ! command -v UEFIExtract > /dev/null; then
  echo "FAIL UEFIExtract is not installed (Debian package uefitool-cli; make setup installs it)"
  exit 1
fi
(cd "$work" && UEFIExtract x64.fv all > extract.log 2>&1) || { echo "FAIL UEFIExtract x64.fv: $(tail -3 "$work/extract.log")"; fail=1; }
info() {  # SECTION-KIND FIELD: the field's value in the info.txt of that section
  local file
  file=$(find "$work/x64.fv.dump" -path "*$1 image section/info.txt" | head -1)
  [ -n "$file" ] && sed -n "s/^$2: //p" "$file" | tr -d '\r'
}
hex() { printf '0x%X' "$((16#${1%h}))"; }  # "FFFF0080h" -> 0xFFFF0080
for kind in PE32 TE; do
  machine=$(info "$kind" "Machine type")
  [ "$machine" = "x86-64" ] && echo "ok   UEFIExtract: the $kind image is x86-64" ||
    { echo "FAIL UEFIExtract: the $kind image's machine is '$machine'"; fail=1; }
done
magic=$(info PE32 "Optional header signature")
[ "$magic" = "020Bh" ] && echo "ok   UEFIExtract: a PE32+ optional header" ||
  { echo "FAIL UEFIExtract: optional header signature '$magic'"; fail=1; }
uefi_pe_base=$(info PE32 "Image base") uefi_te_base=$(info TE "Image base") uefi_te_header=$(info TE "Adjusted image base")
[ -n "$uefi_pe_base" ] && [ "$(hex "$uefi_pe_base")" = "$pe_base" ] && echo "ok   UEFIExtract: the PE32+ image based at $pe_base" ||
  { echo "FAIL UEFIExtract reads the PE32+ image base as '$uefi_pe_base', fvpack $pe_base"; fail=1; }
# TE: the header records the base of RVA 0; the TE header itself (the
# section's data) lies StrippedSize - 40 above it.
[ -n "$uefi_te_base" ] && [ "$(hex "$uefi_te_base")" = "$te_base" ] && echo "ok   UEFIExtract: the TE image based at $te_base" ||
  { echo "FAIL UEFIExtract reads the TE image base as '$uefi_te_base', fvpack $te_base"; fail=1; }
[ -n "$uefi_te_header" ] && [ "$(hex "$uefi_te_header")" = "$te_data" ] && echo "ok   UEFIExtract: the TE header at $te_data" ||
  { echo "FAIL UEFIExtract puts the TE header at '$uefi_te_header', its data is at $te_data"; fail=1; }
exit $fail
