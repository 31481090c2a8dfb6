#!/usr/bin/env bash
# pe2te as a user meets it: help, exit codes, and refusals naming the file
# and the offset.   pe2te_cli_test.sh PE2TE IMAGE_DIR
set -u
tool=$1 images=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../scripts/cli_check.sh"
check "help" 0 "exit status" "$tool" --help
check "no arguments" 2 "usage" "$tool"
check "converts" 0 " fewer than .*status_code_dispatch_pei.efi" "$tool" "$images/status_code_dispatch_pei.efi" "$work/s.te"
check "already terse" 3 "s.te: TE image offset 0x0: already a TE image" "$tool" "$work/s.te" "$work/t.te"
printf "not an image" > "$work/text.efi"
check "not an image" 3 "text.efi: PE image offset 0x0: malformed: no DOS signature .MZ." "$tool" "$work/text.efi" "$work/x"
check "device" 3 "/dev/zero: cannot read: not a regular file" "$tool" /dev/zero "$work/x"
head -c 80 "$images/status_code_dispatch_pei.efi" > "$work/short.efi"
check "truncated" 3 "short.efi: PE image offset 0x3c: truncated: PE signature and COFF header" "$tool" "$work/short.efi" "$work/x"
exit $fail
