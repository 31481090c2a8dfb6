#!/usr/bin/env bash
# The tools as a user meets them: help, exit codes, a volume of one's own
# packed, listed and booted, and refusals that name the problem.
#   cli_test.sh FVPACK PEI_EMU IMAGE_DIR X64_IMAGE_DIR
set -u
fvpack=$1 emu=$2 images=$3 x64=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../scripts/cli_check.sh"
g=$images/emulator/guest
check "fvpack help" 0 "usage: fvpack" "$fvpack" --help
check "pei_emu help" 0 "exit status" "$emu" --help
check "fvpack without arguments" 2 "usage" "$fvpack"
check "pei_emu unknown option" 2 "unknown option" "$emu" --bogus x.fv
check "pack own volume" 0 "2 files" "$fvpack" -o "$work/own.fv" --peim "$g/guest_needs.efi" \
  --depex "7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3" --peim "$g/guest_hello.efi" --ui hello
check "list own volume" 0 "PUSH 7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3 END" "$fvpack" --list "$work/own.fv"
printf 'Greeting 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 48 69\n' > "$work/vars.txt"
check "boot own volume" 0 "needs: 40 + 2 = 42" "$emu" --variables "$work/vars.txt" "$work/own.fv"
check "bad depex name" 3 "neither a GUID nor a known PPI" "$fvpack" -o "$work/x.fv" --peim "$g/guest_hello.efi" --depex "NO_SUCH_PPI"
check "not a PE image" 3 "vars.txt: .*no DOS signature 'MZ'" "$fvpack" -o "$work/x.fv" --peim "$work/vars.txt"
check "pack own volume as TE" 0 "2 files" "$fvpack" -o "$work/te.fv" --peim "$g/guest_needs.efi" --te \
  --depex "7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3" --peim "$g/guest_hello.efi" --ui hello --te
check "list TE volume" 0 " TE " "$fvpack" --list "$work/te.fv"
check "boot TE volume" 0 "hello.*TE" "$emu" --variables "$work/vars.txt" "$work/te.fv"
check "bad base" 2 "--base needs a 32-bit address" "$fvpack" -o "$work/x.fv" --base 0x100000000 --peim "$g/guest_hello.efi"
head -c 100 "$work/own.fv" > "$work/short.fv"
check "malformed volume" 3 "volume offset 0x" "$emu" "$work/short.fv"
printf 'Broken not-a-guid 00\n' > "$work/bad.txt"
check "bad variable file" 3 "bad.txt:1:" "$emu" --variables "$work/bad.txt" "$work/own.fv"
# The X64 images of the same guests: the CPU runs the volume's width, or
# the one asked for, and refuses the other machine's images in one line.
check "pack an X64 volume" 0 "2 files" "$fvpack" -o "$work/x64.fv" --peim "$x64/emulator/guest/guest_needs.efi" \
  --depex "7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3" --peim "$x64/emulator/guest/guest_hello.efi" --ui hello --te
check "boot an X64 volume" 0 "needs: 40 + 2 = 42" "$emu" "$work/x64.fv"
check "an X64 volume on an IA-32 CPU" 3 "^Refused file hello [0-9A-F-]*: its TE image at volume offset 0x[0-9A-F]*: TE image offset 0x2: machine is 0x8664, not i386 (0x14c)$" \
  "$emu" --machine i386 "$work/x64.fv"
check "an IA-32 volume on an X64 CPU" 3 "machine is 0x14c, not x64 (0x8664)$" "$emu" --machine x64 "$work/own.fv"
check "an unknown machine" 2 "--machine is i386 or x64, not 'arm'" "$emu" --machine arm "$work/own.fv"
"$fvpack" -o "$work/sse.fv" --peim "$g/guest_sse.efi" >/dev/null
check "guest fault exit" 4 "guest_sse, image offset 0x" "$emu" "$work/sse.fv"
"$fvpack" -o "$work/wait.fv" --peim "$g/guest_needs.efi" --depex FALSE >/dev/null
check "undispatched exit" 1 "not dispatched: guest_needs" "$emu" "$work/wait.fv"
# One exit-code scheme, versions, refusals before reading, strict numbers.
check "fvpack version" 0 "^fvpack " "$fvpack" --version
check "pei_emu version" 0 "^pei_emu " "$emu" --version
check "fvpack help states the exit codes" 0 "4  guest fault" "$fvpack" --help
check "pei_emu help states the exit codes" 0 "3  bad input" "$emu" --help
check "fvpack unknown option" 2 "unknown option --bogus" "$fvpack" -o "$work/x.fv" --bogus
check "size beyond the flash window" 2 "at most\\|to 16777216" "$fvpack" -o "$work/x.fv" --size 0x100000000 --peim "$g/guest_hello.efi"
check "negative size" 2 "not '-4096'" "$fvpack" -o "$work/x.fv" --size -4096 --peim "$g/guest_hello.efi"
check "directory as image" 3 "$work: cannot read: Is a directory" "$fvpack" -o "$work/x.fv" --peim "$work"
check "device as image" 3 "/dev/zero: cannot read: not a regular file" "$fvpack" -o "$work/x.fv" --peim /dev/zero
check "missing image gives the reason" 3 "no-such.efi: cannot read: No such file or directory" "$fvpack" -o "$work/x.fv" --peim "$work/no-such.efi"
check "device as volume" 3 "/dev/zero: cannot read: not a regular file" "$emu" /dev/zero
mkfifo "$work/fifo"
check "FIFO as volume" 3 "fifo: cannot read: not a regular file" "$emu" "$work/fifo"
truncate -s 17M "$work/big.fv"
check "volume beyond the flash window" 3 "more than the 16777216 bytes" "$emu" "$work/big.fv"
check "negative instruction limit" 2 "positive number, not '-5'" "$emu" --max-instructions -5 "$work/own.fv"
check "non-numeric instruction limit" 2 "positive number, not 'many'" "$emu" --max-instructions many "$work/own.fv"
check "injection point never reached" 1 "CreateHob call 99 was never reached" "$emu" --fail-create-hob 99 "$work/own.fv"
check "one variable on the command line" 0 "needs: 40 + 2 = 42" "$emu" \
  --variable "Greeting 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 48 69" "$work/own.fv"
check "raw data without a name warns" 0 "warning: .*guest_hello.efi: packed with --raw data but without --name" \
  "$fvpack" -o "$work/x.fv" --peim "$g/guest_hello.efi" --raw "$work/vars.txt"
"$fvpack" -o "$work/pcd.fv" --raw-file "$work/vars.txt" --name 8F41B6D2-3A7C-4E19-A560-C82B941E7D03 \
  --peim "$images/pcd_service_pei.efi" >/dev/null
check "the PCD module is named from its image" 0 "PEIM     9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50" "$fvpack" --list "$work/pcd.fv"
# The first file's data: 4 GiB - 64 KiB, then the 72-byte volume header and a 24-byte file header.
check "address of a file's data" 0 "^0xFFFF0060$" "$fvpack" --address-of 8F41B6D2-3A7C-4E19-A560-C82B941E7D03 "$work/pcd.fv"
# The queries place a volume where --base says, before or after them.
check "address of a file's data at --base" 0 "^0xFFF00060$" \
  "$fvpack" --base 0xFFF00000 --address-of 8F41B6D2-3A7C-4E19-A560-C82B941E7D03 "$work/pcd.fv"
check "list at --base" 0 "mapped at 0xFFF00000" "$fvpack" --list "$work/pcd.fv" --base 0xFFF00000
check "list at --base: the file's data" 0 "data at 0xFFF00060" "$fvpack" --list "$work/pcd.fv" --base 0xFFF00000
check "a query takes no packing options" 2 "takes only --base" "$fvpack" --list "$work/pcd.fv" -o "$work/x.fv"

# --list: pad files too, each file's attributes, checksums, state and
# alignment; a file that is no volume, and a damaged file, named once.
check "list shows the pad files" 0 "^  0x[0-9A-F]* PAD      FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" "$fvpack" --list "$work/own.fv"
check "list counts the pad files" 0 ", 2 files and 1 pad files, mapped at" "$fvpack" --list "$work/own.fv"
check "list: attributes, checksums, state, alignment" 0 "attributes 0x40, header checksum 0x[0-9A-F]*, data checksum 0x[0-9A-F]*, state 0xF8, alignment 1 (data [0-9]*-aligned)" "$fvpack" --list "$work/own.fv"
check "list says what the sizes count" 0 "a file's size includes its 24-byte header; a section's size is its data's, without its header" "$fvpack" --list "$work/own.fv"
pcd_image=$(dirname "$0")/../../tools/pcdtool/tests/data/platform.pcd
check "a file that is no volume" 3 "^fvpack: $pcd_image: volume offset 0x28: no volume signature '_FVH': not a firmware volume$" \
  "$fvpack" --list "$pcd_image"
[ "$("$fvpack" --list "$pcd_image" 2>&1 | grep -o "volume offset" | wc -l)" -eq 1 ] || { echo "FAIL the offset named more than once"; fail=1; }
cp "$work/own.fv" "$work/damaged.fv"
last=$("$fvpack" --list "$work/own.fv" | grep ' PEIM ' | tail -1)
end=$(( $(awk '{print $1}' <<<"$last") + $(awk '{print $4}' <<<"$last") - 1 ))
printf '\x5a' | dd of="$work/damaged.fv" bs=1 seek=$end conv=notrunc status=none
check "a damaged data checksum names the file" 3 ": file hello [0-9A-F-]*: file data checksum does not sum to 0$" \
  "$fvpack" --list "$work/damaged.fv"
check "pei_emu names its input" 0 "^Firmware volume at 0xFFFF0000, [0-9]* bytes, 2 files, from $work/own.fv$" \
  "$emu" --variables "$work/vars.txt" "$work/own.fv"

# The PCD module's database is checked as pcdtool check checks it, with its
# lines; --allow-damaged packs what the checks refuse, and the boot then
# shows what the module makes of it.
src=$(dirname "$0")/../..
yaml=$src/tools/pcdtool/examples/platform.yaml
check "a YAML text as the database" 3 "^$yaml: image: PCD_DB_HEADER at 0x0: text, not a database image" \
  "$fvpack" -o "$work/yaml.fv" --peim "$images/pcd_service_pei.efi" --raw "$yaml"
check "a YAML text as the database: the refusal" 3 "^fvpack: $yaml: the PCD database fails the check (1 error above)" \
  "$fvpack" -o "$work/yaml.fv" --peim "$images/pcd_service_pei.efi" --raw "$yaml"
[ ! -e "$work/yaml.fv" ] || { echo "FAIL a volume was written with a refused database"; fail=1; }
bad_db=$src/tools/pcdtool/tests/data/overlapping-value.bin
check "a database pcdtool check refuses" 3 "^$bad_db: token 3 (Plat.Baud): TokenDescriptor at 0x52: value of 4 bytes at 0x1bb overlaps" \
  "$fvpack" -o "$work/x.fv" --peim "$images/pcd_service_pei.efi" --raw "$bad_db"
check "packed damaged on purpose" 0 "1 files" \
  "$fvpack" -o "$work/yaml.fv" --allow-damaged --peim "$images/pcd_service_pei.efi" --raw "$yaml"
check "the module refuses it at boot" 1 "pcd_service_pei returned EFI_BAD_BUFFER_SIZE" "$emu" "$work/yaml.fv"
check "an image the loader refuses, packed on purpose" 0 "1 files" \
  "$fvpack" -o "$work/text.fv" --peim "$work/vars.txt" --ui text --allow-damaged
check "the foundation refuses it" 3 "^Refused file text [0-9A-F-]*: its PE32 image at volume offset 0x.*no DOS signature" \
  "$emu" "$work/text.fv"

# Damaged module code that the CPU library mishandles: a fault report, the
# log up to it on standard output and in --log, never a signal.
data=$(dirname "$0")/data
check "untranslatable instruction" 4 "#UD invalid opcode: far CALL or JMP with a register operand" \
  "$emu" --log "$work/pcd.log" "$data/corrupt_pcd_code.fv"
check "untranslatable instruction: module and offset" 4 "in pcd_service_pei, image offset 0x0A69" \
  "$emu" "$data/corrupt_pcd_code.fv"
check "untranslatable instruction: log file" 0 "demo: SerialBaud = 38400" cat "$work/pcd.log"
check "jump into free memory" 4 "instruction fetch from non-executable address 0x017603A3" \
  "$emu" --log "$work/jump.log" "$data/corrupt_guest_jumps_to_free_memory.fv"
check "jump into free memory: log file" 0 "PPI re-installed: 7D1A2B3C" cat "$work/jump.log"
exit $fail
