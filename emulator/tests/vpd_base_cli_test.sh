#!/usr/bin/env bash
# fvpack --vpd as a user runs it: the sample's database described with the
# placeholder vpd-base 0, its VPD file packed last (not where the sample
# description's own value points), in PE32 and TE; the packed database read
# back with pcdtool names the VPD file's address, and the boot prints the
# VPD-backed values. Then every refusal: one line naming the input and the
# offset, exit 3, no volume written. Last, the widths: a VPD base above
# 4 GiB for a volume of X64 images, and its refusal for IA-32 ones.
#   vpd_base_cli_test.sh FVPACK PEI_EMU PCDTOOL IMAGE_DIR HOST64_DIR X64_IMAGE_DIR
set -u
fvpack=$1 emu=$2 pcdtool=$3 images=$4 host=$5 x64=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL $*"; fail=1; }

yaml=$here/../../tools/pcdtool/examples/sample_platform.yaml
vpd=$host/sample_platform/vpd.bin
vars=$here/../../sample_platform/variables.txt
# The sample platform's file names and the console's PPI (sample_platform/flash.yaml).
vpd_file=8F41B6D2-3A7C-4E19-A560-C82B941E7D03
demo_file=C2A47E90-1B3F-4E85-B60D-932A71EE5C18
console_file=6B0F2C11-4D8E-4B27-9E31-0A5F627C84D9
pcd_file=9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
status_file=5A9D3E27-6C10-4F4B-83E2-1DB4076AC935
console_ready=3E5C1A7B-92D4-4F60-A18B-5C7D2E90F143
sed 's/^vpd-base:.*/vpd-base: 0/' "$yaml" > "$work/placeholder.yaml"
"$pcdtool" build "$work/placeholder.yaml" -o "$work/db.bin" > /dev/null || { echo "FAIL pcdtool build"; exit 1; }

# The VPD base token's value as pcdtool reads it from the database section
# of PCD module's file in VOLUME (for the module of ARCH, default ia32).
packed_base() {
  local volume=$1 arch=${2:-ia32} offset size
  read -r offset size < <("$fvpack" --list "$volume" |
    awk -v f="$pcd_file" '/^  0x/ { in_pcd = ($3 == f) } in_pcd && /^    0x/ && $2 == "RAW" { print $1, $3; exit }')
  [ -n "$offset" ] || return 1
  dd if="$volume" of="$work/packed_db.bin" bs=1 skip=$((offset + 4)) count="$size" status=none
  "$pcdtool" dump --arch "$arch" "$work/packed_db.bin" | sed -n 's/.*VpdBaseSpace.VpdBase.*value \(0x[0-9a-f]*\).*/\1/p'
}

# The sample's files and names (emulator/run_sample.sh), the VPD file moved
# to the end; te is (--te) for the TE form, which applies to each --peim.
for form in pe32 te; do
  te=()
  [ $form = te ] && te=(--te)
  modules=(--peim "$images/sample_platform/sample_demo_pei.efi" --name $demo_file "${te[@]}"
             --depex "$console_ready"
           --peim "$images/sample_platform/sample_console_pei.efi" --name $console_file "${te[@]}"
             --depex EFI_PEI_RSC_HANDLER_PPI
           --peim "$images/pcd_service_pei.efi" --raw "$work/db.bin" "${te[@]}"
           --peim "$images/status_code_dispatch_pei.efi" --name $status_file "${te[@]}")
  v=$work/$form.fv
  out=$("$fvpack" -o "$v" "${modules[@]}" --raw-file "$vpd" --name $vpd_file --vpd 2>&1) ||
    { bad "$form: fvpack --vpd refused: $out"; continue; }
  at=$("$fvpack" --address-of $vpd_file "$v")
  grep -q "^fvpack: VPD base $at (the data of $vpd) written into $work/db.bin$" <<<"$out" ||
    bad "$form: fvpack does not report the VPD base $at: $out"
  base=$(packed_base "$v")
  [ -n "$base" ] && [ $((base)) -eq $((at)) ] || bad "$form: the packed database names VPD base '$base', not $at"
  [ $((at)) -ne $((0xFFFC0060)) ] || bad "$form: the VPD file lies where the sample description names it"
  log=$("$emu" --variables "$vars" "$v" 2>&1) || bad "$form: the boot failed"
  grep -q '^demo: VpdSerial = 0x5A17C0DE$' <<<"$log" && grep -q '^demo: VpdRevision = 7$' <<<"$log" ||
    bad "$form: the boot does not print the VPD-backed values"
  # Without --vpd the placeholder stays, and the values are not read.
  "$fvpack" -o "$work/plain.fv" "${modules[@]}" --raw-file "$vpd" --name $vpd_file > /dev/null
  [ "$(packed_base "$work/plain.fv")" = 0x0 ] || bad "$form: without --vpd the database changed"
  # The demo must get as far as reading the VPD token: a boot that never
  # reaches it (a missing or crashing emulator) is no evidence.
  plain_log=$("$emu" --variables "$vars" "$work/plain.fv" 2>&1)
  grep -q '^demo: VpdSerial = ' <<<"$plain_log" || bad "$form: the boot without --vpd never read the VPD token"
  ! grep -q '^demo: VpdSerial = 0x5A17C0DE$' <<<"$plain_log" ||
    bad "$form: the VPD values were read without the VPD base"
  [ $fail -eq 0 ] && echo "ok   $form: the database names the VPD file's address $at, and the boot reads it"
done

# Damaged copies of the database: the VPD base token's descriptor (token 14
# of the sample) with another datum kind, or with its value at DbLength.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
descriptor=$(( $(u32 "$work/db.bin" 40) + 13 * 4 ))
db_length=$(u32 "$work/db.bin" 20)
cp "$work/db.bin" "$work/datum4.bin"
printf '\x04' | dd of="$work/datum4.bin" bs=1 seek=$((descriptor + 3)) conv=notrunc status=none
cp "$work/db.bin" "$work/tail.bin"
printf "\\x$(printf %02x $((db_length & 255)))\\x$(printf %02x $((db_length >> 8 & 255)))\\x00" |
  dd of="$work/tail.bin" bs=1 seek=$descriptor conv=notrunc status=none
printf 'spaces:\n  - {name: Board, guid: 1C6E8A42-5B3D-47F1-9A2C-640EB835D791}\ntokens:\n  - {name: Width, space: Board, number: 0x1001, type: uint32, value: 640}\n' > "$work/nobase.yaml"
"$pcdtool" build "$work/nobase.yaml" -o "$work/nobase.bin" > /dev/null || bad "pcdtool build nobase"
printf '  - id: 3\n    values: {VpdBaseSpace.VpdBase: 0x00D01234}\n' | cat "$work/placeholder.yaml" - > "$work/sku.yaml"
"$pcdtool" build "$work/sku.yaml" -o "$work/sku.bin" > /dev/null || bad "pcdtool build sku"
cp "$vpd" "$work/vpd2.bin"
: > "$work/empty.bin"
# An empty VPD file ending a volume of 0x10000 bytes (mapped so that it ends at
# 4 GiB): its data would lie at 4 GiB.
pcd=(--peim "$images/pcd_service_pei.efi" --raw "$work/db.bin")
"$fvpack" -o "$work/end.fv" --size 0x10000 "${pcd[@]}" > /dev/null
last=$("$fvpack" --list "$work/end.fv" | grep -E '^  0x' | tail -1)
end=$(( ($(awk '{print $1}' <<<"$last") + $(awk '{print $4}' <<<"$last") + 7) / 8 * 8 ))
head -c $((0x10000 - 48 - end)) /dev/zero > "$work/filler.bin"

# NAME ; message (the whole line) ; arguments
while IFS=';' read -r name message args; do
  rm -f "$work/out.fv"
  eval "set -- $args"
  "$fvpack" -o "$work/out.fv" "$@" > "$work/stdout.txt" 2> "$work/stderr.txt"
  status=$?
  [ $status -eq 3 ] || { bad "$name: exit status $status, not 3"; cat "$work/stderr.txt"; continue; }
  [ "$(wc -l < "$work/stderr.txt")" -eq 1 ] || { bad "$name: not one line:"; cat "$work/stderr.txt"; continue; }
  grep -Eq -- "^fvpack: $message" "$work/stderr.txt" || { bad "$name: no line matching '$message':"; cat "$work/stderr.txt"; continue; }
  [ ! -e "$work/out.fv" ] || { bad "$name: a volume was written"; continue; }
  echo "ok   $name"
done <<CASES
no VPD base token;$work/nobase.bin: database offset 0x[0-9A-F]+: no VPD base token \(space token 0x30006 in space A1AFF049-FDEB-442A-B320-13AB4CB72BBC\): the 1 token-space GUIDs in the image do not hold the space$;--peim $images/pcd_service_pei.efi --raw $work/nobase.bin --raw-file $vpd --vpd
its value not 8 bytes;$work/datum4.bin: database offset $(printf 0x%X $descriptor): the VPD base token \(local token 14\) has datum kind 4: its value is not 8 bytes$;--peim $images/pcd_service_pei.efi --raw $work/datum4.bin --raw-file $vpd --vpd
its value in the zero tail;$work/tail.bin: database offset $(printf 0x%X $descriptor): the VPD base token \(local token 14\)'s value at $(printf 0x%X $db_length) is not in the image's;--peim $images/pcd_service_pei.efi --raw $work/tail.bin --raw-file $vpd --vpd
an address at 4 GiB;$work/empty.bin: volume offset 0x10000: the VPD area's data lies at 0x100000000, at or above 4 GiB;--size 0x10000 \${pcd[@]} --raw-file $work/filler.bin --raw-file $work/empty.bin --vpd
a VPD area marked twice;$work/vpd2.bin: --vpd: a volume has one VPD area, and it is already $vpd$;\${pcd[@]} --raw-file $vpd --vpd --raw-file $work/vpd2.bin --vpd
a VPD area without a database;$vpd: the volume holds no PCD database \(a RAW section in the file $pcd_file\);--peim $images/status_code_dispatch_pei.efi --raw-file $vpd --vpd
a SKU that would read a mix;$work/sku.bin: database offset 0x[0-9A-F]+: SKU 0x3's delta record sets 3 of the VPD base's 8 bytes;--peim $images/pcd_service_pei.efi --raw $work/sku.bin --raw-file $vpd --vpd
CASES
# The widths. A volume of X64 images may lie above 4 GiB, its VPD base
# written whole; a volume of IA-32 images may not (a usage error, one line).
out=$("$fvpack" -o "$work/high.fv" --base 0x200000000 --peim "$x64/pcd_service_pei.efi" --raw "$work/db.bin" \
  --raw-file "$vpd" --name $vpd_file --vpd 2>&1) || bad "x64: a volume above 4 GiB refused: $out"
at=$("$fvpack" --base 0x200000000 --address-of $vpd_file "$work/high.fv")
[ $((at >> 32)) -eq 2 ] || bad "x64: the VPD file's data is not above 8 GiB: $at"
grep -q "^fvpack: VPD base $at (the data of $vpd) written into $work/db.bin$" <<<"$out" ||
  bad "x64: fvpack does not report the VPD base $at: $out"
base=$(packed_base "$work/high.fv" x64)
[ -n "$base" ] && [ $((base)) -eq $((at)) ] || bad "x64: the packed database names VPD base '$base', not $at"
out=$("$fvpack" -o "$work/out.fv" --base 0x200000000 "${pcd[@]}" --raw-file "$vpd" --vpd 2>&1)
status=$?
[ $status -eq 2 ] || bad "ia32: a volume above 4 GiB: exit status $status, not 2"
grep -q "^fvpack: --base needs a 32-bit address for a volume of i386 images, not '0x200000000'$" <<<"$out" ||
  bad "ia32: a volume above 4 GiB: $out"
[ ! -e "$work/out.fv" ] || bad "ia32: a volume above 4 GiB was written"
# A database whose own VPD base lies above 4 GiB (built for x64): packed
# with the X64 module as it is; with the IA-32 module, the check's line and
# the refusal.
sed 's/^vpd-base:.*/vpd-base: 0x200000060/' "$yaml" > "$work/high.yaml"
"$pcdtool" build --arch x64 "$work/high.yaml" -o "$work/high.bin" > /dev/null || bad "pcdtool build --arch x64 high"
out=$("$fvpack" -o "$work/own.fv" --peim "$x64/pcd_service_pei.efi" --raw "$work/high.bin" 2>&1) ||
  bad "x64: a database with its VPD base above 4 GiB refused: $out"
[ "$(packed_base "$work/own.fv" x64)" = 0x200000060 ] || bad "x64: the packed database's VPD base changed"
rm -f "$work/out.fv"
out=$("$fvpack" -o "$work/out.fv" --peim "$images/pcd_service_pei.efi" --raw "$work/high.bin" 2>&1)
status=$?
[ $status -eq 3 ] || bad "ia32: a database with its VPD base above 4 GiB: exit status $status, not 3"
grep -Eq "^$work/high.bin: token [0-9]+ \(VpdBaseSpace.VpdBase\), VPD base token: value at 0x[0-9a-f]+: 0x200000060 is at or above 4 GiB: the IA-32 module takes its low 32 bits, 0x60," <<<"$out" ||
  bad "ia32: no check line naming the VPD base: $out"
grep -q "^fvpack: $work/high.bin: the PCD database fails the check (1 error above)" <<<"$out" ||
  bad "ia32: no refusal of the database: $out"
[ ! -e "$work/out.fv" ] || bad "ia32: a database with its VPD base above 4 GiB was packed"
[ $fail -eq 0 ] && echo PASS
[ $fail -eq 0 ]
