#!/usr/bin/env bash
# The ROM as QEMU boots it, one case per run:
#   qemu_rom_test.sh CASE TARGET_BUILD HOST64_BUILD
#   boot         boots from the reset vector, every PEIM packed as PE32
#                (standard input left unread): verdict 0, both modules in place
#                at ROM addresses, the PCD module shadowed with its PPIs
#                re-installed from memory, the demo's lines, the HOB list
#   te           the same boot with every PEIM packed as a TE image
#   memory       memory sizes read from CMOS: 512 MiB is found and reported,
#                24 MiB is too little, so the boot stays in temporary RAM and
#                shadows nothing, and still ends with verdict 0
#   agree        the demo's and the console's lines equal make run's
#   pcd-fails    a broken database: the PCD module's first start fails, the log
#                says so, it is not started again from memory, and the boot
#                still ends with a verdict (1), no fault
#   damaged      the sample ROM with the PCD module's file header checksum
#                broken after packing: the volume walk ends there, the boot
#                ends with verdict 1 naming what was never dispatched, no fault
#   verdicts     the same damaged ROMs (a file's data checksum, a file header
#                checksum, the volume header checksum, a YAML text as the
#                database, a PEIM built for x64) and the sound one booted by
#                pei_emu and by QEMU: the same exit status, refusal line and
#                verdict line
#   gdb          gdb against the stub with the script make qemu-debug writes
#                (gdb_checks.py): arguments at the modules' entries, bt ending
#                in the foundation, next over a call in both modules, up,
#                finish from a PCD worker into the demo, in place and from
#                memory, and the extension's pei hobs, pcd and handlers against
#                the boot log; then, on the ROM with a byte of the PCD file's
#                data changed, the foundation's refusal of it (a frame that
#                aligns its locals): arguments and locals in it and from the
#                call it makes, bt, up, finish out of it, verdict 3
#   gdb-readme   the gdb session of qemu_foundation/README.md is what gdb shows
#                on the built images, addresses and line numbers aside
#   fault        a PEIM that executes an SSE instruction: the foundation
#                reports the exception with the module's name, verdict 4
#   notify       notifications: callbacks at once for an installed PPI and
#                during InstallPpi, a dispatch notification after the
#                installing module returns, a malformed list refused
#   variables    the variable PPI over the ROM's store answers a probe PEIM
#                exactly as the emulator's does from the same variable file
#   hang         a PEIM that never returns: the boot's bound stops QEMU, 4
#   bad-input    the ROM packer refuses missing files, a volume too large for
#                the ROM and an image that is not PE32, and writes no ROM
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CASE TARGET_BUILD HOST64_BUILD" >&2; exit 2; }
case_=$1 target=$2 host=$3
here=$(cd "$(dirname "$0")" && pwd)
run_qemu=$here/../run_qemu.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/qemu_rom_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_line() {  # FILE EXTENDED-REGEX WHAT
  grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2'"
}
flip() {  # FILE OFFSET: one byte changed
  local old
  old=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(( (old + 1) % 256 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

case $case_ in
boot|te)
  form=--pe32; [ "$case_" = te ] && form=--te
  # Standard input is the caller's: the boot must leave it unread.
  printf 'left for the caller\n' > "$work/input"
  { bash "$run_qemu" "$target" "$host" "$work" $form --timeout 60 > "$work/boot.log" 2>&1; status=$?
    cat > "$work/unread"; } < "$work/input"
  [ $status -eq 0 ] || fail "run_qemu exit status $status, not 0"
  cmp -s "$work/input" "$work/unread" || fail "run_qemu read its standard input (left: '$(cat "$work/unread")')"
  log=$work/boot.log
  form_name=PE32; [ "$case_" = te ] && form_name=TE
  expect_line "$log" "^Found pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50: $form_name image at 0xFFF[0-9A-F]{5}, [0-9]+ bytes, executes in place\$" "PCD module found"
  expect_line "$log" '^Starting pcd_service_pei [0-9A-F-]+ in place at 0xFFF[0-9A-F]{5}, entry 0xFFF' "PCD module in place in the ROM"
  expect_line "$log" '^Starting status_code_dispatch_pei [0-9A-F-]+ in place at 0xFFF[0-9A-F]{5}, ' "status-code module in place in the ROM"
  expect_line "$log" '^pcd_service_pei registered for shadowing$' "shadow registration"
  expect_line "$log" '^Memory discovered: 0x00100000-0x07FFFFFF \(127 MiB, from CMOS\)' "memory from CMOS (-m 128M)"
  expect_line "$log" '^Loading pcd_service_pei [0-9A-F-]+ into memory at 0x0[0-9A-F]{7}, ' "PCD module loaded into memory"
  for ppi in PCD_SERVICE_PPI EFI_PEI_PCD_PPI PCD_INFO_SERVICE_PPI EFI_GET_PCD_INFO_PPI; do
    expect_line "$log" "^PPI re-installed: $ppi at 0x0[0-9A-F]{7} \\(was 0xFFF[0-9A-F]{5}\\) by pcd_service_pei$" "$ppi re-installed from memory"
  done
  expect_line "$log" '^demo: started from flash, EFI_PEI_PCD_PPI at 0xFFF' "demo from flash"
  expect_line "$log" '^demo: started from memory, EFI_PEI_PCD_PPI at 0x0' "demo from memory, through the shadowed PCD module"
  expect_line "$log" '^demo: SerialBaud = 19200$' "the demo's last write read back"
  expect_line "$log" '^HOB list at 0x02000000:$' "HOB list moved to permanent memory"
  expect_line "$log" '^  0x[0-9A-F]{8} GUID_EXTENSION [0-9]+ bytes [0-9A-F-]+ \(PCD database\)$' "database HOB listed"
  expect_line "$log" '^  0x[0-9A-F]{8} RESOURCE_DESCRIPTOR 48 bytes, 0x00100000 \+ 0x07F00000$' "resource HOB"
  expect_line "$log" '^  0x[0-9A-F]{8} MEMORY_ALLOCATION 48 bytes, 0x[0-9A-F]{8} \+ 0x[0-9A-F]{8} \(pcd_service_pei image\)$' "image allocation HOB"
  expect_line "$log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "verdict"
  ! grep -q "CPU exception" "$log" || fail "a CPU exception was reported"
  # The HOB list as listed: each HOB a multiple of 8 bytes, each starting
  # where the one before ends, the end-of-list HOB last.
  next_at=0 last=""
  while read -r at type length _; do
    [ $((length % 8)) -eq 0 ] || fail "HOB at $at of $length bytes, not a multiple of 8"
    [ $next_at -eq 0 ] || [ $((at)) -eq $next_at ] || fail "HOB at $at does not follow the one before"
    next_at=$((at + length)) last=$type
  done < <(sed -n '/^HOB list at /,/^Summary:/p' "$log" | grep '^  0x')
  [ "$last" = END_OF_HOB_LIST ] || fail "the HOB list does not end with END_OF_HOB_LIST"
  # The ROM's picture labels every file of the layout with its address and size.
  while read -r address size _; do
    grep -qF ">$address  $size bytes  " "$work/sample_platform.svg" || fail "the ROM picture lacks the file at $address"
  done < <(grep '^  0x' "$work/layout.txt")
  if [ "$case_" = te ]; then
    for m in pcd_service_pei status_code_dispatch_pei; do
      expect_line "$work/layout.txt" " PEIM .* $m \\(TE, runs at 0xFFF[0-9A-F]{5}\\)$" "$m packed as TE"
    done
  fi
  ;;
memory)
  bash "$run_qemu" "$target" "$host" "$work" --memory 512M --timeout 60 > "$work/big.log" 2>&1 || fail "512 MiB boot failed"
  expect_line "$work/big.log" '^Memory discovered: 0x00100000-0x1FFFFFFF \(511 MiB, from CMOS\)' "512 MiB found"
  expect_line "$work/big.log" '^  0x[0-9A-F]{8} RESOURCE_DESCRIPTOR 48 bytes, 0x00100000 \+ 0x1FF00000$' "resource HOB of 511 MiB"
  bash "$run_qemu" "$target" "$host" "$work" --memory 24M --timeout 60 > "$work/small.log" 2>&1
  status=$?
  [ $status -eq 0 ] || fail "24 MiB boot exit status $status, not 0"
  expect_line "$work/small.log" '^Memory: CMOS reports memory up to 0x01800000, below the 0x02040000 the foundation needs; staying in temporary RAM$' "too little memory reported"
  ! grep -q '^Loading ' "$work/small.log" || fail "an image was loaded into memory that was never found"
  expect_line "$work/small.log" '^HOB list at 0x00048000:$' "HOB list still in temporary RAM"
  expect_line "$work/small.log" '^demo: SerialBaud = 9600$' "the demo ran from flash"
  ;;
agree)
  # The sample's TE images, as both foundations boot them by default: a
  # shadowed module's RVA 0 lies at its allocation in both, so the in-memory
  # addresses the demo prints agree too.
  bash "$here/../../emulator/run_sample.sh" "$target" "$host" > "$work/emulator.log" 2>&1 || fail "make run's boot failed"
  bash "$run_qemu" "$target" "$host" "$work" --te --timeout 60 > "$work/qemu.log" 2>&1 || fail "the QEMU boot failed"
  grep -q 'Loading pcd_service_pei .* bytes, TE$' "$work/emulator.log" || fail "make run did not shadow the PCD module's TE image"
  grep -E '^(demo|console):' "$work/emulator.log" > "$work/emulator.lines"
  grep -E '^(demo|console):' "$work/qemu.log" > "$work/qemu.lines"
  [ "$(wc -l < "$work/emulator.lines")" -ge 60 ] || fail "make run printed only $(wc -l < "$work/emulator.lines") demo and console lines"
  diff -u "$work/emulator.lines" "$work/qemu.lines" || fail "the demo's and the console's lines differ between the two foundations"
  ;;
pcd-fails)
  # A database image whose header is all zeros: the PCD module refuses it.
  head -c 256 /dev/zero > "$work/broken_db.bin"
  bash "$run_qemu" "$target" "$host" "$work" --db "$work/broken_db.bin" --allow-damaged --timeout 60 > "$work/boot.log" 2>&1
  status=$?
  log=$work/boot.log
  [ $status -eq 1 ] || fail "run_qemu exit status $status, not 1 (a module failed)"
  expect_line "$log" '^pcd_service_pei returned EFI_[A-Z_]+ ' "the PCD module's failing start"
  ! grep -q '^pcd_service_pei returned EFI_SUCCESS' "$log" || fail "the PCD module started successfully on a broken database"
  ! grep -q '^PPI installed: EFI_PEI_PCD_PPI' "$log" || fail "EFI_PEI_PCD_PPI installed from a broken database"
  expect_line "$log" '^demo: EFI_PEI_PCD_PPI not available \(LocatePpi = EFI_NOT_FOUND\)$' "the demo's report that the PCD service is missing"
  expect_line "$log" '^demo: started from flash without the PCD service; nothing to show$' "the demo carries on without it"
  expect_line "$log" '^Not shadowing pcd_service_pei: its start from flash returned EFI_[A-Z_]+$' "no shadowing after a failed start"
  ! grep -q '^Loading pcd_service_pei' "$log" || fail "the PCD module was started again from memory after its first start failed"
  expect_line "$log" '^Verdict: [0-9]+ module\(s\) failed or were not dispatched$' "verdict"
  expect_line "$log" '^HOB list at ' "the boot ran to its end"
  ! grep -q "CPU exception" "$log" || fail "a CPU exception was reported"
  ;;
damaged)
  bash "$run_qemu" "$target" "$host" "$work" --pack-only > /dev/null || fail "the sample ROM was not packed"
  rom=$work/sample_platform.rom
  # The file header checksum is byte 16 of the header; the layout gives its address.
  at=$(grep ' pcd_service_pei ' "$work/layout.txt" | grep -o '^  0x[0-9A-F]*' | tr -d ' ')
  offset=$(( at - 0xFFFC0000 + 16 ))
  old=$(od -An -tu1 -j $offset -N1 "$rom" | tr -d ' ')
  printf "\\$(printf '%03o' $(( (old + 1) % 256 )))" | dd of="$rom" bs=1 seek=$offset conv=notrunc status=none
  bash "$run_qemu" "$target" "$host" "$work" --rom "$rom" --timeout 60 > "$work/boot.log" 2>&1
  status=$?
  log=$work/boot.log
  [ $status -eq 3 ] || fail "run_qemu exit status $status, not 3"
  expect_line "$log" '^Firmware volume at 0xFFFC0000, 262144 bytes, 3 files$' "the walk ends at the damaged file"
  expect_line "$log" "^Refused the file header at volume offset $(printf '0x%X' $((offset - 16))) and every file after it: file header checksum does not sum to 0\$" "the damage named"
  expect_line "$log" '^PPI installed: EFI_PEI_READ_ONLY_VARIABLE2_PPI at 0xFFF[0-9A-F]{5} by foundation \(0 variables\)$' "the store beyond it not found"
  expect_line "$log" '^Not dispatched: sample_console_pei: dependencies never satisfied$' "the console named"
  expect_line "$log" '^Not dispatched: sample_demo_pei: dependencies never satisfied$' "the demo named"
  expect_line "$log" '^Verdict: 1 file\(s\) refused as damaged, 2 module\(s\) failed or were not dispatched$' "verdict"
  ! grep -q "CPU exception" "$log" || fail "a CPU exception was reported"
  ;;
verdicts)
  # The same damaged ROMs booted by both foundations (pei_emu boots a ROM as
  # a volume): the same exit status and the same refusal and verdict lines.
  bash "$run_qemu" "$target" "$host" "$work" --pack-only > /dev/null || fail "the sample ROM was not packed"
  good=$work/sample_platform.rom
  at=$(grep ' pcd_service_pei ' "$work/layout.txt" | grep -o '^  0x[0-9A-F]*' | tr -d ' ')
  size=$(grep ' pcd_service_pei ' "$work/layout.txt" | awk '{print $2}')
  pcd=$(( at - 0xFFFC0000 ))
  cp "$good" "$work/data.rom"; flip "$work/data.rom" $(( pcd + size - 1 ))
  cp "$good" "$work/header.rom"; flip "$work/header.rom" $(( pcd + 16 ))
  cp "$good" "$work/volume.rom"; flip "$work/volume.rom" 50
  bash "$run_qemu" "$target" "$host" "$work/yaml" --db "$here/../../tools/pcdtool/examples/platform.yaml" --allow-damaged --pack-only \
    > /dev/null || fail "the ROM with a YAML text as its database was not packed"
  # The standalone guest in its X64 image, then in its IA-32 one: both
  # foundations run IA-32 code, refuse the first and start the second.
  x64=${PEI_X64_IMAGE_DIR:-$target-x64}
  "$host/qemu_foundation/rompack" -o "$work/x64.rom" --size 0x40000 --boot-block "$target/qemu/boot_block.bin" \
    --foundation "$target/qemu/qemu_foundation.efi" --allow-damaged \
    --peim "$x64/emulator/guest/guest_standalone.efi" --name 64646464-6464-4464-8464-646464646464 --ui standalone_x64 \
    --peim "$target/emulator/guest/guest_standalone.efi" --name 32323232-3232-4232-8232-323232323232 --ui standalone \
    > /dev/null || fail "the ROM with an X64 PEIM was not packed"
  # NAME ; ROM ; status ; a line both logs hold
  while IFS=';' read -r name rom want line; do
    "$host/emulator/pei_emu" "$rom" > "$work/emu.log" 2>&1 < /dev/null
    emu_status=$?
    bash "$run_qemu" "$target" "$host" "$work" --rom "$rom" --timeout 60 > "$work/qemu.log" 2>&1 < /dev/null
    qemu_status=$?
    [ $emu_status -eq "$want" ] || fail "$name: pei_emu exit status $emu_status, not $want"
    [ $qemu_status -eq "$want" ] || fail "$name: run_qemu exit status $qemu_status, not $want"
    grep -Eq -- "$line" "$work/emu.log" || fail "$name: pei_emu: no line matching '$line'"
    grep -Eq -- "$line" "$work/qemu.log" || fail "$name: QEMU: no line matching '$line'"
    if [ "$want" != 3 ] || [ "$name" != "volume checksum" ]; then
      emu_verdict=$(grep '^Verdict: ' "$work/emu.log")
      qemu_verdict=$(grep '^Verdict: ' "$work/qemu.log")
      [ -n "$emu_verdict" ] && [ "$emu_verdict" = "$qemu_verdict" ] ||
        fail "$name: the verdicts differ: '$emu_verdict' and '$qemu_verdict'"
    fi
  done <<CASES
data checksum;$work/data.rom;3;^Refused file pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50: file data checksum does not sum to 0 \(volume offset $(printf '0x%X' $(( pcd + 17 )))\)\$
file header checksum;$work/header.rom;3;^Refused the file header at volume offset $(printf '0x%X' $pcd) and every file after it: file header checksum does not sum to 0\$
volume checksum;$work/volume.rom;3;^Refused the firmware volume .*volume offset 0x32: header checksum: the header's 16-bit words do not sum to 0\$
YAML text as the database;$work/yaml/sample_platform.rom;1;^pcd_service_pei returned EFI_BAD_BUFFER_SIZE
sound ROM;$good;0;^Verdict: every module dispatched and returned EFI_SUCCESS\$
X64 PEIM;$work/x64.rom;3;^Refused file standalone_x64 64646464-6464-4464-8464-646464646464: its .*image at .*: (PE )?image offset 0x44: machine is 0x8664, not i386 \(0x14[cC]\)\$
the IA-32 PEIM beside it;$work/x64.rom;3;^standalone guest installed its PPI\$
CASES
  ;;
gdb)
  # The session is gdb_checks.py: each check prints "ok" or "FAIL", the
  # extension's outputs are compared with the boot log there.
  . "$here/../debug_boot.sh"
  debug_boot "$target" "$host" "$work" "$work/qemu.log" || fail "no gdb script written"
  grep -q "^source .*/gdb/pei_gdb.py$" "$work/sample_platform.gdb" || fail "the gdb script does not load the extension"
  pcd_file=$(grep ' pcd_service_pei ' "$work/layout.txt" | grep -o '^  0x[0-9A-F]*' | tr -d ' ')
  # The session on the debug boot started last, in DIR (its script, its boot
  # log qemu.log, gdb.log): the boot's exit status, every check, the end.
  gdb_session() {  # DIR STATUS WHAT [NAME=VALUE...]
    local dir=$1 want=$2 what=$3 before=$failures status
    shift 3
    env PEI_GDB_OUT="$dir" PEI_PCD_FILE="$pcd_file" PEI_QEMU_LOG="$dir/qemu.log" "$@" timeout 120 \
      gdb -batch -nx -x "$dir/sample_platform.gdb" -x "$here/gdb_checks.py" > "$dir/gdb.log" 2>&1 || true
    wait $debug_boot_pid
    status=$?
    [ $status -eq "$want" ] || fail "$what: the boot under gdb ended with status $status, not $want"
    while read -r line; do fail "$what: ${line#FAIL }"; done < <(grep '^FAIL ' "$dir/gdb.log")
    expect_line "$dir/gdb.log" '^checks done$' "$what: the session ran to its end"
    [ $failures -eq "$before" ] || { echo "--- gdb, $what"; cat "$dir/gdb.log"; }
  }
  gdb_session "$work" 0 "sample ROM"
  expect_line "$work/qemu.log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "the boot ran to its end"

  # The same ROM with one byte of the PCD module's file data changed: the
  # foundation refuses the file (gdb_checks.py's session "refused").
  refused=$work/refused
  bash "$run_qemu" "$target" "$host" "$refused" --pack-only > /dev/null || fail "the ROM to damage was not packed"
  size=$(grep ' pcd_service_pei ' "$refused/layout.txt" | awk '{print $2}')
  flip "$refused/sample_platform.rom" $(( pcd_file - 0xFFFC0000 + size - 1 ))
  debug_boot "$target" "$host" "$refused" "$refused/qemu.log" --rom "$refused/sample_platform.rom" ||
    fail "no gdb script written for the damaged ROM"
  gdb_session "$refused" 3 "damaged ROM" PEI_GDB_SESSION=refused PEI_PCD_FILE_SIZE="$size"
  ;;
gdb-readme)
  bash "$here/../gdb_session.sh" "$target" "$host" "$work" --check "$here/../README.md" || fail "the README's gdb session"
  ;;
variables)
  vars=$here/probe_variables.txt probe=$target/qemu/variable_probe.efi
  "$host/emulator/fvpack" -o "$work/probe.fv" --peim "$probe" > /dev/null || fail "fvpack refused the probe"
  "$host/emulator/pei_emu" --variables "$vars" "$work/probe.fv" > "$work/emulator.log" 2>&1 ||
    fail "the emulator's boot of the probe failed"
  "$host/qemu_foundation/rompack" -o "$work/probe.rom" --size 0x10000 --variables "$vars" \
    --boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi" \
    --peim "$probe" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null || fail "rompack refused the probe ROM"
  bash "$run_qemu" "$target" "$host" "$work" --rom "$work/probe.rom" --timeout 60 > "$work/qemu.log" 2>&1 ||
    fail "the QEMU boot of the probe failed"
  grep '^vars:' "$work/emulator.log" > "$work/emulator.lines"
  grep '^vars:' "$work/qemu.log" > "$work/qemu.lines"
  [ "$(grep -c 'read 0x00000000' "$work/emulator.lines")" -eq 4 ] || fail "the emulator did not serve the 4 variables"
  diff -u "$work/emulator.lines" "$work/qemu.lines" || fail "the two variable PPIs answer differently"
  expect_line "$work/qemu.log" '^PPI installed: EFI_PEI_READ_ONLY_VARIABLE2_PPI at 0xFFF[0-9A-F]{5} by foundation \(4 variables\)$' "4 variables in the store"
  ;;
notify)
  "$host/qemu_foundation/rompack" -o "$work/notify.rom" --size 0x10000 \
    --boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi" \
    --peim "$target/qemu/notify_probe.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null ||
    fail "rompack refused the probe ROM"
  bash "$run_qemu" "$target" "$host" "$work" --rom "$work/notify.rom" --timeout 60 > "$work/boot.log" 2>&1 ||
    fail "the probe's boot did not end with verdict 0"
  grep -E '^notify|^PPI installed: 6A0C3F51' "$work/boot.log" | sed -E 's/ \(peak stack [0-9]+ bytes\)$//; s/ at 0x[0-9A-F]{8} \(descriptor 0x[0-9A-F]{8}\)//' \
    > "$work/order.txt"
  cat > "$work/want.txt" <<'ORDER'
notify: registering
notify: callback for the variable PPI, interface given
notify: installing the probe PPI
PPI installed: 6A0C3F51-2D84-4E97-B10E-5C72A934D816 by notify_probe
notify: callback for the probe PPI
notify: installed
notify_probe returned EFI_SUCCESS
notify: dispatch notification for the probe PPI
ORDER
  diff -u "$work/want.txt" "$work/order.txt" || fail "notifications out of order or missing"
  ;;
fault|hang)
  guest=guest_sse expect='^CPU exception 6 at EIP 0xFFF[0-9A-F]{5} \(in guest_sse\), error code 0x00000000$' limit=60
  if [ "$case_" = hang ]; then
    guest=guest_runaway expect='^run_qemu: the boot did not finish within 3 s \(hang\); QEMU stopped$' limit=3
  fi
  "$host/qemu_foundation/rompack" -o "$work/guest.rom" --size 0x10000 \
    --boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi" \
    --peim "$target/emulator/guest/$guest.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null ||
    fail "rompack refused the $guest ROM"
  bash "$run_qemu" "$target" "$host" "$work" --rom "$work/guest.rom" --timeout $limit > "$work/boot.log" 2>&1
  status=$?
  [ $status -eq 4 ] || fail "run_qemu exit status $status, not 4"
  expect_line "$work/boot.log" "$expect" "the report"
  [ "$case_" = hang ] || expect_line "$work/boot.log" '^boot stopped in guest_sse \(started from flash\)$' "the module named"
  ;;
bad-input)
  rompack=$host/qemu_foundation/rompack
  base=(--boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi")
  peim=(--peim "$target/pcd_service_pei.efi" --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50)
  head -c 300000 /dev/urandom > "$work/big.bin"
  printf 'not an image' > "$work/text.efi"
  # A database without the VPD base token, for rompack --vpd.
  printf 'spaces:\n  - {name: Board, guid: 1C6E8A42-5B3D-47F1-9A2C-640EB835D791}\ntokens:\n  - {name: Width, space: Board, number: 0x1001, type: uint32, value: 640}\n' > "$work/nobase.yaml"
  "$host/tools/pcdtool/pcdtool" build "$work/nobase.yaml" -o "$work/nobase.bin" > /dev/null || fail "pcdtool build"
  vpd_a=(--raw-file "$work/text.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A91)
  vpd_b=(--raw-file "$work/big.bin" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A92)
  rom=$work/out.rom
  # NAME ; expected status ; message ; arguments
  while IFS=';' read -r name want message args; do
    rm -f "$rom"
    eval "set -- $args"
    "$rompack" "$@" > "$work/out.txt" 2>&1
    status=$?
    [ $status -eq "$want" ] || fail "$name: exit status $status, not $want"
    grep -Eq -- "$message" "$work/out.txt" || { fail "$name: no message matching '$message'"; cat "$work/out.txt"; }
    [ ! -e "$rom" ] || fail "$name: a ROM was written"
  done <<CASES
missing image;3;$work/absent.efi: cannot read;-o $rom --size 0x40000 \${base[@]} --peim $work/absent.efi --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
missing boot block;3;$work/absent.bin: cannot read;-o $rom --size 0x40000 --boot-block $work/absent.bin --foundation $target/qemu/qemu_foundation.efi \${peim[@]}
missing raw section file;3;$work/absent.raw: cannot read;-o $rom --size 0x40000 \${base[@]} \${peim[@]} --raw $work/absent.raw
volume too large for the ROM;3;do not fit a volume of 0x40000 bytes;-o $rom --size 0x40000 \${base[@]} \${peim[@]} --raw $work/big.bin
module that is not PE32 or TE;3;is not a PE32 or TE image for IA-32;-o $rom --size 0x40000 \${base[@]} --peim $work/text.efi --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
module without base relocations;3;is not a PE32 or TE image for IA-32.*: base-relocation directory is missing;-o $rom --size 0x40000 \${base[@]} --peim $target/emulator/guest/guest_no_relocations.efi --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
foundation that is not PE32;3;the foundation image is not a PE32 or TE image;-o $rom --size 0x40000 --boot-block $target/qemu/boot_block.bin --foundation $work/text.efi \${peim[@]}
boot block of the wrong size;3;boot block of 12 bytes;-o $rom --size 0x40000 --boot-block $work/text.efi --foundation $target/qemu/qemu_foundation.efi \${peim[@]}
ROM size not a multiple of 64 KiB;2;--size needs a multiple of 65536;-o $rom --size 0x41000 \${base[@]} \${peim[@]}
file without a name;2;has no --name;-o $rom --size 0x40000 \${base[@]} --peim $target/pcd_service_pei.efi
no output;2;need -o ROM;--size 0x40000 \${base[@]} \${peim[@]}
VPD area without the VPD base token;3;^rompack: $work/nobase.bin: database offset 0x[0-9A-F]+: no VPD base token;-o $rom --size 0x40000 \${base[@]} \${peim[@]} --raw $work/nobase.bin \${vpd_a[@]} --vpd
VPD area without a database;3;^rompack: $work/text.efi: the volume holds no PCD database;-o $rom --size 0x40000 \${base[@]} \${peim[@]} \${vpd_a[@]} --vpd
database the check refuses;3;^rompack: $work/text.efi: the PCD database fails the check \\(1 error above\\).*--allow-damaged packs it as it is$;-o $rom --size 0x40000 \${base[@]} \${peim[@]} --raw $work/text.efi
VPD area marked twice;3;^rompack: $work/big.bin: --vpd: a ROM has one VPD area, and it is already $work/text.efi$;-o $rom --size 0x40000 \${base[@]} \${peim[@]} \${vpd_a[@]} --vpd \${vpd_b[@]} --vpd
CASES
  # The run script without QEMU: a clear message, exit 3.
  QEMU=$work/no-such-qemu bash "$run_qemu" "$target" "$host" "$work" > "$work/out.txt" 2>&1
  status=$?
  [ $status -eq 3 ] || fail "run_qemu without QEMU: exit status $status, not 3"
  expect_line "$work/out.txt" "^run_qemu: $work/no-such-qemu is not installed \\(Debian package qemu-system-x86" "QEMU missing"
  # A boot block of the right size but no reset code: the machine runs into
  # the 0xFF bytes, and the run ends without a verdict, not as a success.
  head -c 256 /dev/zero | tr '\0' '\377' > "$work/blank_block.bin"
  "$rompack" -o "$work/blank.rom" --size 0x10000 --boot-block "$work/blank_block.bin" \
    --foundation "$target/qemu/qemu_foundation.efi" "${peim[@]}" > /dev/null || fail "rompack refused a blank boot block"
  bash "$run_qemu" "$target" "$host" "$work" --rom "$work/blank.rom" --timeout 2 > "$work/out.txt" 2>&1
  status=$?
  [ $status -eq 4 ] || fail "a ROM without reset code: exit status $status, not 4"

  ;;
*) echo "unknown case $case_" >&2; exit 2 ;;
esac
[ $failures -eq 0 ] && echo "PASS: $case_"
[ $failures -eq 0 ]
