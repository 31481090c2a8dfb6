#!/usr/bin/env bash
# A board of our own (user_platform/: its description with tokens of every
# kind, two SKUs, a VPD area and HII tokens; its variables; its flash
# layout) packed from its layout and booted by both foundations, as
# `make run PLATFORM=` and `make qemu PLATFORM=` do: each boot selects the
# second SKU, reads the VPD value the VPD image put into flash, and its
# database HOB after the boot shows the SKU's values and the demo's writes;
# the two decoded HOBs agree token for token.
#   user_platform_test.sh TARGET_BUILD HOST64_BUILD
set -uo pipefail
target=$1 host=$2
here=$(cd "$(dirname "$0")" && pwd)
layout=$here/user_platform/flash.yaml
work=$(mktemp -d "${TMPDIR:-/tmp}/user_platform_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # FILE REGEX WHAT
  grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2'"
}

bash "$here/../emulator/run_sample.sh" "$target" "$host" --layout "$layout" --out "$work/emu" --dump-pcd \
  > "$work/emu.log" 2>&1 || fail "the emulator's boot exit status $?, not 0"
bash "$here/../qemu_foundation/run_qemu.sh" "$target" "$host" "$work/qemu" --layout "$layout" --dump-pcd --timeout 60 \
  > "$work/qemu.log" 2>&1 || fail "the QEMU boot exit status $?, not 0"
[ -f "$work/emu/user_platform.fv" ] || fail "the volume was not kept in the --out folder"
[ -f "$work/qemu/user_platform.rom" ] || fail "the ROM is not named after the platform's folder"

for boot in emu qemu; do
  log=$work/$boot.log
  expect "$log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$boot: verdict"
  expect "$log" '^demo: SetSku 32, GetSku = 32$' "$boot: the second SKU, chosen by the board's variables"
  expect "$log" '^demo: VpdSerial = 0x1AB0CAFE$' "$boot: a VPD value from the VPD image, read through the written VPD base"
  expect "$log" '^database HOB: .*ActiveSku 0x20, 14 tokens' "$boot: the HOB's header"
  expect "$log" '^token 2 Board.FanDuty \[space 0 token 0x10\]: uint16 data, size 2, value 0x50 \(80\)$' "$boot: SKU 0x20's value"
  expect "$log" '^token 6 Board.Lanes .*value \[01 01 02 02\]$' "$boot: SKU 0x20's array"
  expect "$log" '^token 12 SamplePlatform.SerialBaud .*value 0x4b00 \(19200\)$' "$boot: the demo's last write"
  expect "$log" '^skus: 16, 32; selected: 32$' "$boot: the SKU list and the selection"
  sed -n '/^database HOB: /,/^skus: /p' "$log" > "$work/$boot.dump"
done
cmp -s "$work/emu.dump" "$work/qemu.dump" || { fail "the two foundations' HOBs decode differently"; diff "$work/emu.dump" "$work/qemu.dump"; }

# The VPD image in flash: the bytes at the VPD base are pcdtool's VPD image.
"$host/tools/pcdtool/pcdtool" build "$here/user_platform/board.yaml" -o "$work/db.bin" --vpd-image "$work/vpd.bin" ||
  fail "pcdtool build refused the board"
base=$(sed -n 's/^token 14 VpdBaseSpace.VpdBase .*value \(0x[0-9a-f]*\) .*/\1/p' "$work/emu.dump")
at=$("$host/emulator/fvpack" --address-of 0E6B3C59-21A4-4F7D-8B90-6C5D4E3F2A14 "$work/emu/user_platform.fv")
[ -n "$base" ] && [ $((base)) -eq $((at)) ] || fail "VPD base '$base' is not the VPD file's data address $at"
dd if="$work/emu/user_platform.fv" bs=1 skip=$((at - 0xFFF80000)) count=$(stat -c %s "$work/vpd.bin") status=none \
  > "$work/flash_vpd.bin"
cmp -s "$work/vpd.bin" "$work/flash_vpd.bin" || fail "the VPD area in flash is not pcdtool's VPD image"

[ $failures -eq 0 ] && echo "PASS: the board boots on both foundations with its VPD image and second SKU"
exit $((failures > 0))
