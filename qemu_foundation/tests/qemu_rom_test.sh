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
#   agree        the demo's and the console's lines equal make run's, at
#                IA-32 and at X64 (the X64 ROM beside make run ARCH=x64)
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
# The X64 ROM (qemu-system-x86_64; images, foundation and boot block from
# $PEI_X64_IMAGE_DIR), packed from modules_rom/flash.yaml: the two modules
# and module_probe, which calls both, with the sample's database:
#   x64-boot     from the reset vector through long mode, every PEIM as
#                PE32+ and then as TE: verdict 0, both modules in place, the
#                PCD module shadowed with its PPIs re-installed from memory,
#                the probe's calls answered, the HOB list with the X64
#                handler table, no address past 4 GiB in the log
#   x64-agree    the X64 ROM's log equals the IA-32 ROM's of the same layout
#                line for line, addresses, sizes and stack figures aside; and
#                the probe's lines equal the emulator's X64 boot's
#   x64-verdicts damaged X64 ROMs (a file's data checksum, a file header
#                checksum, the volume header checksum, a YAML text as the
#                database, an IA-32 PEIM beside an X64 one) booted beside the
#                IA-32 ROMs damaged alike, each by QEMU and by pei_emu at its
#                width: the same exit status, refusal and verdict
#   x64-packing  rompack refuses an IA-32 PEIM for the X64 foundation, a
#                layout packed for an arch it does not name, and a
#                foundation of the other arch, each in one line; it checks
#                the database by the foundation's processor's module (1024
#                tokens refused for X64, a VPD base above 4 GiB for IA-32)
#   x64-gdb      gdb on the X64 ROM (gdb_checks.py, session "modules"):
#                arguments at both modules' entries and at the PCD and
#                status-code calls the probe makes, bt ending in the boot
#                block (start64) and, from memory, in SwitchStack, next,
#                up and finish with the values returned, and the extension's
#                pei hobs, pcd and handlers at X64's layouts
#   x64-fault    a PEIM that reads above 4 GiB, where the page tables end:
#                the page fault reported with its address and the module, 4
#   x64-notify, x64-variables
#                the notify and variable probes built for X64 on the X64
#                foundation: the same order of notifications, and the same
#                answers of the variable PPI as the IA-32 ROM's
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
# The HOB list as a boot log lists it: each HOB a multiple of 8 bytes, each
# starting where the one before ends, the end-of-list HOB last.
check_hob_list() {  # LOG
  local next_at=0 last="" at type length
  while read -r at type length _; do
    [ $((length % 8)) -eq 0 ] || fail "HOB at $at of $length bytes, not a multiple of 8"
    [ $next_at -eq 0 ] || [ $((at)) -eq $next_at ] || fail "HOB at $at does not follow the one before"
    next_at=$((at + length)) last=$type
  done < <(sed -n '/^HOB list at /,/^Summary:/p' "$1" | grep '^  0x')
  [ "$last" = END_OF_HOB_LIST ] || fail "the HOB list does not end with END_OF_HOB_LIST"
}
x64=${PEI_X64_IMAGE_DIR:-$target-x64}
modules=$here/modules_rom/flash.yaml
# A boot log without the lines that differ from width to width: addresses,
# sizes, stack figures and the run script's own lines.
width_neutral() {  # LOG
  grep -v '^run_qemu: ' "$1" | sed -E 's/0x[0-9A-F]{8,16}/0xADDRESS/g; s/[0-9]+ bytes/N bytes/g; s/peak stack [0-9]+/peak stack N/'
}
# gdb_checks.py on the debug boot started last (debug_boot.sh), in DIR (its
# script, its boot log qemu.log, gdb.log), the PCD module's file at
# $pcd_file: the boot's exit status, every check, the end.
gdb_session() {  # DIR STATUS WHAT [NAME=VALUE...]
  local dir=$1 want=$2 what=$3 before=$failures status
  shift 3
  env PEI_GDB_OUT="$dir" PEI_PCD_FILE="$pcd_file" PEI_QEMU_LOG="$dir/qemu.log" "$@" timeout 120 \
    gdb -batch -nx -x "$debug_boot_script" -x "$here/gdb_checks.py" > "$dir/gdb.log" 2>&1 || true
  wait $debug_boot_pid
  status=$?
  [ $status -eq "$want" ] || fail "$what: the boot under gdb ended with status $status, not $want"
  while read -r line; do fail "$what: ${line#FAIL }"; done < <(grep '^FAIL ' "$dir/gdb.log")
  expect_line "$dir/gdb.log" '^checks done$' "$what: the session ran to its end"
  [ $failures -eq "$before" ] || { echo "--- gdb, $what"; cat "$dir/gdb.log"; }
}
# rompack ($rompack) refusing each case read from standard input, a line
# "NAME ; expected status ; message regex ; arguments" (the arguments
# evaluated as the shell would): the status, the message, no ROM at $rom;
# with --one-line, nothing printed but that one line.
rompack_refusals() {  # [--one-line]
  local one_line=${1:-} name want message args status
  while IFS=';' read -r name want message args; do
    rm -f "$rom"
    eval "set -- $args"
    "$rompack" "$@" > "$work/out.txt" 2>&1
    status=$?
    [ $status -eq "$want" ] || fail "$name: exit status $status, not $want"
    [ -z "$one_line" ] || [ "$(wc -l < "$work/out.txt")" -eq 1 ] || fail "$name: $(wc -l < "$work/out.txt") lines, not one"
    grep -Eq -- "$message" "$work/out.txt" || { fail "$name: no message matching '$message'"; cat "$work/out.txt"; }
    [ ! -e "$rom" ] || fail "$name: a ROM was written"
  done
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
  check_hob_list "$log"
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
  # addresses the demo prints agree too. At each width: make run (ARCH=x64
  # for X64) and make qemu of the same width.
  for arch in ia32 x64; do
    images=$target; [ $arch = x64 ] && images=$x64
    dir=$work/$arch
    mkdir -p "$dir"
    bash "$here/../../emulator/run_sample.sh" "$images" "$host" --arch $arch > "$dir/emulator.log" 2>&1 ||
      fail "$arch: make run's boot failed"
    bash "$run_qemu" "$images" "$host" "$dir" --arch $arch --te --timeout 60 > "$dir/qemu.log" 2>&1 ||
      fail "$arch: the QEMU boot failed"
    grep -q 'Loading pcd_service_pei .* bytes, TE$' "$dir/emulator.log" || fail "$arch: make run did not shadow the PCD module's TE image"
    grep -E '^(demo|console):' "$dir/emulator.log" > "$dir/emulator.lines"
    grep -E '^(demo|console):' "$dir/qemu.log" > "$dir/qemu.lines"
    [ "$(wc -l < "$dir/emulator.lines")" -ge 60 ] ||
      fail "$arch: make run printed only $(wc -l < "$dir/emulator.lines") demo and console lines"
    diff -u "$dir/emulator.lines" "$dir/qemu.lines" || fail "$arch: the demo's and the console's lines differ between the two foundations"
  done
  # Each pair booted at its own width: the demo prints EFI_PEI_PCD_PPI's
  # address with %p, in 8 digits on IA-32 and 16 on X64.
  expect_line "$work/ia32/qemu.lines" '^demo: started from flash, EFI_PEI_PCD_PPI at 0xFFF[0-9A-F]{5}$' "ia32: the IA-32 ROM's pointer"
  expect_line "$work/x64/qemu.lines" '^demo: started from flash, EFI_PEI_PCD_PPI at 0x00000000FFF[0-9A-F]{5}$' "x64: the X64 ROM's pointer"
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
  grep -q "^source .*/gdb/pei_gdb.py$" "$debug_boot_script" || fail "the gdb script does not load the extension"
  pcd_file=$(grep ' pcd_service_pei ' "$work/layout.txt" | grep -o '^  0x[0-9A-F]*' | tr -d ' ')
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
notify|x64-notify)
  images=$target arch=ia32
  [ "$case_" = x64-notify ] && images=$x64 arch=x64
  "$host/qemu_foundation/rompack" -o "$work/notify.rom" --size 0x10000 \
    --boot-block "$images/qemu/boot_block.bin" --foundation "$images/qemu/qemu_foundation.efi" \
    --peim "$images/qemu/notify_probe.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null ||
    fail "rompack refused the probe ROM"
  bash "$run_qemu" "$images" "$host" "$work" --rom "$work/notify.rom" --arch $arch --timeout 60 > "$work/boot.log" 2>&1 ||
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
x64-fault)
  # A read above 4 GiB, past the boot block's page tables: the X64 stubs'
  # frame with the CPU's error code, the fault address, the module named.
  "$host/qemu_foundation/rompack" -o "$work/fault.rom" --size 0x10000 \
    --boot-block "$x64/qemu/boot_block.bin" --foundation "$x64/qemu/qemu_foundation.efi" \
    --peim "$x64/qemu/page_fault_probe.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null ||
    fail "rompack refused the page fault probe's ROM"
  bash "$run_qemu" "$x64" "$host" "$work" --rom "$work/fault.rom" --arch x64 --timeout 60 > "$work/boot.log" 2>&1
  status=$?
  [ $status -eq 4 ] || fail "run_qemu exit status $status, not 4"
  expect_line "$work/boot.log" '^page fault probe: reading 0x100000000$' "the probe ran"
  expect_line "$work/boot.log" '^CPU exception 14 at RIP 0xFFF[0-9A-F]{5} \(in page_fault_probe\), error code 0x00000000$' "the report"
  expect_line "$work/boot.log" '^  page fault address 0x100000000$' "the fault address"
  expect_line "$work/boot.log" '^boot stopped in page_fault_probe \(started from flash\)$' "the module named"
  ! grep -q '^page fault probe: read ' "$work/boot.log" || fail "the read above 4 GiB did not fault"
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
  rompack_refusals <<CASES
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
x64-boot)
  for form in pe32 te; do
    out=$work/$form log=$work/$form.log
    bash "$run_qemu" "$x64" "$host" "$out" --layout "$modules" --arch x64 --$form --timeout 60 > "$log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "$form: run_qemu exit status $status, not 0"
    form_name=PE32+; [ $form = te ] && form_name=TE
    expect_line "$log" "^Found pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50: ${form_name/+/\\+} image at 0xFFF[0-9A-F]{5}, [0-9]+ bytes, executes in place\$" "$form: PCD module found"
    expect_line "$log" '^Starting pcd_service_pei [0-9A-F-]+ in place at 0xFFF[0-9A-F]{5}, entry 0xFFF' "$form: PCD module in place in the ROM"
    expect_line "$log" '^Starting status_code_dispatch_pei [0-9A-F-]+ in place at 0xFFF[0-9A-F]{5}, ' "$form: status-code module in place"
    expect_line "$log" '^Deferred module_probe: waits for PUSH EFI_PEI_RSC_HANDLER_PPI PUSH PCD_SERVICE_PPI AND END$' "$form: the probe waits for both modules"
    expect_line "$log" '^pcd_service_pei registered for shadowing$' "$form: shadow registration"
    expect_line "$log" '^Memory discovered: 0x00100000-0x07FFFFFF \(127 MiB, from CMOS\)' "$form: memory from CMOS"
    expect_line "$log" '^Loading pcd_service_pei [0-9A-F-]+ into memory at 0x01000000, ' "$form: PCD module loaded into memory"
    for ppi in PCD_SERVICE_PPI EFI_PEI_PCD_PPI PCD_INFO_SERVICE_PPI EFI_GET_PCD_INFO_PPI; do
      expect_line "$log" "^PPI re-installed: $ppi at 0x0[0-9A-F]{7} \\(was 0xFFF[0-9A-F]{5}\\) by pcd_service_pei\$" "$form: $ppi re-installed from memory"
    done
    # The probe's calls into both modules, answered at X64's widths.
    expect_line "$log" '^probe: Register = 0x00000000$' "$form: handler registered"
    expect_line "$log" '^probe: status code type 0x00000001 value 0x03051001 instance 7$' "$form: the report reached the probe's handler"
    expect_line "$log" '^probe: DebugLevel = 0x80000042$' "$form: Get32"
    expect_line "$log" '^probe: BootTimeout = 0x0005$' "$form: Get16"
    expect_line "$log" '^probe: SerialBaud = 0x0000e100$' "$form: Set32 read back"
    expect_line "$log" '^probe: MemoryBase = 0x0000000100000000$' "$form: Get64"
    expect_line "$log" '^probe: Get32 of a token that is not there = 0x00000000$' "$form: a token number past 32 bits"
    expect_line "$log" '^PPI installed: 2E7B4C19-83A5-4D62-9F10-4BC837E56AD2 at 0x00000000 \(descriptor 0xFFF[0-9A-F]{5}\) by module_probe$' "$form: the probe's own PPI"
    # Handler-table HOB of X64: 64 slots of 8 bytes from offset 32.
    expect_line "$log" '^  0x[0-9A-F]{8} GUID_EXTENSION 544 bytes E701458C-4900-4CA5-B772-3D37949F7927 \(status-code handler table\)$' "$form: the X64 handler table"
    expect_line "$log" '^  0x[0-9A-F]{8} GUID_EXTENSION [0-9]+ bytes [0-9A-F-]+ \(PCD database\)$' "$form: database HOB"
    expect_line "$log" '^  0x[0-9A-F]{8} MEMORY_ALLOCATION 48 bytes, 0x01000000 \+ 0x[0-9A-F]{8} \(pcd_service_pei image\)$' "$form: image allocation HOB"
    expect_line "$log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$form: verdict"
    ! grep -q "CPU exception" "$log" || fail "$form: a CPU exception was reported"
    # Everything this machine addresses lies below 4 GiB: a longer number
    # is a 32-bit value logged with the bits above it undefined.
    ! grep -v '^probe: ' "$log" | grep -Eq '0x[0-9A-F]{9,}' ||
      fail "$form: the log holds an address past 4 GiB: $(grep -v '^probe: ' "$log" | grep -Eo '0x[0-9A-F]{9,}' | head -1)"
    check_hob_list "$log"
    # The boot block with its page tables is the volume's last 28 KiB.
    expect_line "$out/layout.txt" '^  0xFFFF8FE8   28696 bytes  RAW      1BA0062E-C779-4582-8566-336AE8F78F09  boot block$' "$form: the X64 boot block's file"
  done
  ;;
x64-agree)
  bash "$run_qemu" "$target" "$host" "$work/ia32" --layout "$modules" --arch ia32 --timeout 60 > "$work/ia32.log" 2>&1 ||
    fail "the IA-32 ROM's boot failed"
  bash "$run_qemu" "$x64" "$host" "$work/x64" --layout "$modules" --arch x64 --timeout 60 > "$work/x64.log" 2>&1 ||
    fail "the X64 ROM's boot failed"
  width_neutral "$work/ia32.log" > "$work/ia32.lines"
  width_neutral "$work/x64.log" > "$work/x64.lines"
  [ "$(grep -c '^probe: ' "$work/ia32.lines")" -ge 11 ] || fail "the IA-32 ROM's probe printed only $(grep -c '^probe: ' "$work/ia32.lines") lines"
  [ "$(wc -l < "$work/ia32.lines")" -ge 50 ] || fail "the IA-32 ROM's log holds only $(wc -l < "$work/ia32.lines") lines"
  diff -u "$work/ia32.lines" "$work/x64.lines" || fail "the X64 ROM's log differs from the IA-32 ROM's"
  # The emulator's X64 boot of the same layout's volume: the probe's lines
  # (its calls into both modules) are the same under both X64 foundations.
  "$host/emulator/fvpack" -o "$work/x64.fv" --flash "$modules" --arch x64 --images "$x64" --images "$x64/qemu" \
    > /dev/null || fail "fvpack did not pack the X64 volume"
  "$host/emulator/pei_emu" "$work/x64.fv" > "$work/emulator.log" 2>&1 < /dev/null || fail "the emulator's X64 boot failed"
  grep '^probe: ' "$work/emulator.log" > "$work/emulator.lines"
  grep '^probe: ' "$work/x64.log" > "$work/qemu.lines"
  [ "$(wc -l < "$work/emulator.lines")" -ge 11 ] || fail "the emulator's probe printed only $(wc -l < "$work/emulator.lines") lines"
  diff -u "$work/emulator.lines" "$work/qemu.lines" || fail "the probe's lines differ between the emulator and QEMU at X64"
  ;;
x64-verdicts)
  # For each width: the ROM of the layout, damaged as each case says; both
  # booted, each must end as the case says, with the same verdict line.
  for arch in ia32 x64; do
    images=$target; [ $arch = x64 ] && images=$x64
    bash "$run_qemu" "$images" "$host" "$work/$arch" --layout "$modules" --arch $arch --pack-only > /dev/null ||
      fail "$arch: the ROM was not packed"
    good=$work/$arch/modules_rom.rom
    line=$(grep ' pcd_service_pei ' "$work/$arch/layout.txt")
    at=$(echo "$line" | grep -o '^  0x[0-9A-F]*' | tr -d ' ') size=$(echo "$line" | awk '{print $2}')
    pcd=$(( at - 0xFFFC0000 ))
    cp "$good" "$work/$arch/data.rom"; flip "$work/$arch/data.rom" $(( pcd + size - 1 ))
    cp "$good" "$work/$arch/header.rom"; flip "$work/$arch/header.rom" $(( pcd + 16 ))
    cp "$good" "$work/$arch/volume.rom"; flip "$work/$arch/volume.rom" 50
    bash "$run_qemu" "$images" "$host" "$work/$arch/yaml" --layout "$modules" --arch $arch \
      --db "$here/../../tools/pcdtool/examples/platform.yaml" --allow-damaged --pack-only > /dev/null ||
      fail "$arch: the ROM with a YAML text as its database was not packed"
    # The standalone guest of the other width beside the one of this width.
    other=$x64 other_name=x64 other_machine='0x8664' machine='i386 \(0x14[cC]\)'
    [ $arch = x64 ] && other=$target other_name=ia32 other_machine='0x14[cC]' machine='x64 \(0x8664\)'
    "$host/qemu_foundation/rompack" -o "$work/$arch/mixed.rom" --size 0x40000 --boot-block "$images/qemu/boot_block.bin" \
      --foundation "$images/qemu/qemu_foundation.efi" --allow-damaged \
      --peim "$other/emulator/guest/guest_standalone.efi" --name 64646464-6464-4464-8464-646464646464 --ui standalone_$other_name \
      --peim "$images/emulator/guest/guest_standalone.efi" --name 32323232-3232-4232-8232-323232323232 --ui standalone \
      > /dev/null || fail "$arch: the ROM with a PEIM of the other width was not packed"
    # NAME ; ROM ; status ; a line the log holds
    # The emulator boots each ROM as a volume, at the same width.
    machine_option=i386; [ $arch = x64 ] && machine_option=x64
    while IFS=';' read -r name rom want expected; do
      bash "$run_qemu" "$images" "$host" "$work/$arch" --rom "$rom" --arch $arch --timeout 60 > "$work/$arch/boot.log" 2>&1 < /dev/null
      status=$?
      [ $status -eq "$want" ] || fail "$arch, $name: run_qemu exit status $status, not $want"
      grep -Eq -- "$expected" "$work/$arch/boot.log" || fail "$arch, $name: no line matching '$expected'"
      grep '^Verdict: ' "$work/$arch/boot.log" > "$work/$arch/$name.verdict"
      [ -s "$work/$arch/$name.verdict" ] || [ "$name" = "volume checksum" ] || fail "$arch, $name: no verdict line"
      "$host/emulator/pei_emu" --machine $machine_option "$rom" > "$work/$arch/emu.log" 2>&1 < /dev/null
      status=$?
      [ $status -eq "$want" ] || fail "$arch, $name: pei_emu exit status $status, not $want"
      grep -Eq -- "$expected" "$work/$arch/emu.log" || fail "$arch, $name: pei_emu: no line matching '$expected'"
      [ "$name" = "volume checksum" ] || grep '^Verdict: ' "$work/$arch/emu.log" | cmp -s - "$work/$arch/$name.verdict" ||
        fail "$arch, $name: the emulator's verdict '$(grep '^Verdict: ' "$work/$arch/emu.log")' is not QEMU's '$(cat "$work/$arch/$name.verdict")'"
    done <<CASES
data checksum;$work/$arch/data.rom;3;^Refused file pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50: file data checksum does not sum to 0 \(volume offset $(printf '0x%X' $(( pcd + 17 )))\)\$
file header checksum;$work/$arch/header.rom;3;^Refused the file header at volume offset $(printf '0x%X' $pcd) and every file after it: file header checksum does not sum to 0\$
volume checksum;$work/$arch/volume.rom;3;^Refused the firmware volume .*volume offset 0x32: header checksum: the header's 16-bit words do not sum to 0\$
YAML text as the database;$work/$arch/yaml/modules_rom.rom;1;^pcd_service_pei returned EFI_BAD_BUFFER_SIZE
sound ROM;$good;0;^Verdict: every module dispatched and returned EFI_SUCCESS\$
PEIM of the other width;$work/$arch/mixed.rom;3;^Refused file standalone_$other_name 64646464-6464-4464-8464-646464646464: its .*image at .*: (PE )?image offset 0x44: machine is $other_machine, not $machine\$
the PEIM of this width beside it;$work/$arch/mixed.rom;3;^standalone guest installed its PPI\$
CASES
  done
  for verdict in "$work"/ia32/*.verdict; do
    cmp -s "$verdict" "$work/x64/$(basename "$verdict")" ||
      fail "$(basename "$verdict" .verdict): the verdicts differ: '$(cat "$verdict")' and '$(cat "$work/x64/$(basename "$verdict")")'"
  done
  ;;
x64-packing)
  rompack=$host/qemu_foundation/rompack
  rom=$work/out.rom
  base=(--boot-block "$x64/qemu/boot_block.bin" --foundation "$x64/qemu/qemu_foundation.efi")
  # A layout whose images are built for IA-32 alone (the sample's names both).
  printf 'arch: ia32\nsize: 0x40000\nvolume:\n  files:\n    - peim: pcd_service_pei.efi\n' > "$work/ia32_only.yaml"
  rompack_refusals --one-line <<CASES
IA-32 PEIM for the X64 foundation;3;^rompack: $target/pcd_service_pei.efi: is not a PE32 or TE image for X64 that a foundation can start: PE image offset 0x44: machine is 0x14[cC], not x64 \\(0x8664\\)\$;-o $rom --size 0x40000 \${base[@]} --peim $target/pcd_service_pei.efi --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
IA-32 boot block for the X64 foundation;3;^rompack: boot block of 256 bytes. the X64 foundation's must be 28672\$;-o $rom --size 0x40000 --boot-block $target/qemu/boot_block.bin --foundation $x64/qemu/qemu_foundation.efi --peim $x64/pcd_service_pei.efi --name 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
layout packed for an arch it does not name;3;^rompack: $work/ia32_only.yaml: --arch x64: the layout's images are built for ia32 \\(its arch\\)$;-o $rom --flash $work/ia32_only.yaml --arch x64 --images $x64 --images $x64/qemu
foundation of the other arch;3;^rompack: $target/qemu/qemu_foundation.efi: the foundation is for i386, and .*modules_rom/flash.yaml is packed for x64 \\(its first arch\\)$;-o $rom --flash $modules --images $target --images $target/qemu
CASES
  # The database is checked by the rules of the module of the foundation's
  # processor: 1024 tokens are too many for the X64 module's notification
  # table, a VPD base above 4 GiB too far for the IA-32 module.
  pcdtool=$host/tools/pcdtool/pcdtool
  { echo "options: {names: false}"; echo "tokens:"
    for i in $(seq 0 1023); do echo "  - {name: T$i, type: uint8}"; done; } > "$work/many.yaml"
  "$pcdtool" build "$work/many.yaml" -o "$work/many.pcd" > /dev/null || fail "pcdtool build of 1024 tokens"
  printf 'vpd-base: 0x200000000\ntokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0}\n' > "$work/high.yaml"
  "$pcdtool" build --arch x64 "$work/high.yaml" -o "$work/high.pcd" > /dev/null || fail "pcdtool build --arch x64"
  pcd_name=9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
  ia32_base=(--boot-block "$target/qemu/boot_block.bin" --foundation "$target/qemu/qemu_foundation.efi")
  rompack_refusals <<CASES
X64: a database of 1024 tokens;3;^$work/many.pcd: header: TokenCount at 0x44: set-notification HOB of 65560 bytes .*the X64 module refuses the image at its start;-o $rom --size 0x40000 \${base[@]} --peim $x64/pcd_service_pei.efi --name $pcd_name --raw $work/many.pcd
IA-32: a VPD base above 4 GiB;3;^$work/high.pcd: token 2 \\(VpdBaseSpace.VpdBase\\), VPD base token: value at 0x[0-9a-f]+: 0x200000000 is at or above 4 GiB: the IA-32 module;-o $rom --size 0x40000 \${ia32_base[@]} --peim $target/pcd_service_pei.efi --name $pcd_name --raw $work/high.pcd
CASES
  # fvpack packs a layout for its arch too: images of the other one are refused.
  "$host/emulator/fvpack" -o "$work/out.fv" --flash "$modules" --arch x64 --images "$target" --images "$target/qemu" \
    > "$work/out.txt" 2>&1
  status=$?
  [ $status -eq 3 ] || fail "fvpack: a layout packed for x64 from IA-32 images: exit status $status, not 3"
  [ "$(wc -l < "$work/out.txt")" -eq 1 ] || fail "fvpack: a layout packed for x64 from IA-32 images: not one line"
  expect_line "$work/out.txt" "^fvpack: $target/qemu/module_probe.efi: is not a PE32 or TE image for X64 that a foundation can start" \
    "fvpack: a layout packed for x64 from IA-32 images"
  [ ! -e "$work/out.fv" ] || fail "fvpack: a layout packed for x64 from IA-32 images was written"
  for arch in ia32 x64; do
    images=$target packer=("${ia32_base[@]}") db=$work/many.pcd
    [ $arch = x64 ] && images=$x64 packer=("${base[@]}") db=$work/high.pcd
    "$rompack" -o "$rom" --size 0x40000 "${packer[@]}" --peim "$images/pcd_service_pei.efi" --name $pcd_name \
      --raw "$db" > "$work/out.txt" 2>&1 || fail "$arch: rompack refused $db: $(cat "$work/out.txt")"
  done
  ;;
x64-gdb)
  # The same session on the X64 ROM and on its IA-32 twin.
  . "$here/../debug_boot.sh"
  for arch in x64 ia32; do
    images=$target frame=start32; [ $arch = x64 ] && images=$x64 frame=start64
    dir=$work/$arch
    mkdir -p "$dir"
    debug_boot "$images" "$host" "$dir" "$dir/qemu.log" --layout "$modules" --arch $arch ||
      { fail "$arch: no gdb script written"; continue; }
    [ $arch = ia32 ] || grep -q '^set architecture i386:x86-64$' "$debug_boot_script" ||
      fail "the X64 ROM's gdb script does not set gdb's architecture to x86-64"
    pcd_file=$(grep ' pcd_service_pei ' "$dir/layout.txt" | grep -o '^  0x[0-9A-F]*' | tr -d ' ')
    gdb_session "$dir" 0 "$arch ROM of the modules" PEI_GDB_SESSION=modules PEI_BOOT_FRAME=$frame
    expect_line "$dir/qemu.log" '^Verdict: every module dispatched and returned EFI_SUCCESS$' "$arch: the boot ran to its end"
  done
  ;;
x64-variables)
  vars=$here/probe_variables.txt
  for arch in ia32 x64; do
    images=$target; [ $arch = x64 ] && images=$x64
    "$host/qemu_foundation/rompack" -o "$work/$arch.rom" --size 0x10000 --variables "$vars" \
      --boot-block "$images/qemu/boot_block.bin" --foundation "$images/qemu/qemu_foundation.efi" \
      --peim "$images/qemu/variable_probe.efi" --name 0B3F6E2A-55C1-4E0D-9A7B-6C2D1E8F4A90 > /dev/null ||
      fail "rompack refused the $arch probe ROM"
    bash "$run_qemu" "$images" "$host" "$work/$arch" --rom "$work/$arch.rom" --arch $arch --timeout 60 > "$work/$arch.log" 2>&1 ||
      fail "the QEMU boot of the $arch probe failed"
    grep '^vars:' "$work/$arch.log" > "$work/$arch.lines"
  done
  [ "$(grep -c 'read 0x00000000' "$work/ia32.lines")" -eq 4 ] || fail "the IA-32 ROM did not serve the 4 variables"
  diff -u "$work/ia32.lines" "$work/x64.lines" || fail "the X64 foundation's variable PPI answers differently"
  ;;
*) echo "unknown case $case_" >&2; exit 2 ;;
esac
[ $failures -eq 0 ] && echo "PASS: $case_"
[ $failures -eq 0 ]
