#!/usr/bin/env bash
# A module's X64 image as it ships: pe_check finds the PE32+ image and its TE
# form clean for x64 and refuses it for i386, and its symbol file lies beside
# it, named by the image's CodeView record.
#   x64_image_test.sh PE_CHECK PE2TE IMAGE
set -u
pe_check=$1 pe2te=$2 image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../scripts/cli_check.sh"
name=$(basename "$image" .efi)

# pe_check prints nothing for a clean image ('^$' matches the empty output).
check "$name: PE32+ clean for x64" 0 '^$' "$pe_check" --machine x64 "$image"
check "$name: refused for i386" 1 "^$image: machine is 0x8664, not i386 (0x14c)$" "$pe_check" --machine i386 "$image"
check "$name: pe2te converts" 0 "^pe2te: $work/$name.te, [0-9]* bytes" "$pe2te" "$image" "$work/$name.te"
check "$name: TE form clean for x64" 0 '^$' "$pe_check" --machine x64 "$work/$name.te"
if [ -s "${image%.efi}.debug" ] && grep -aq "$name.debug" "$image"; then
  echo "ok   $name: symbol file $name.debug beside the image, named in it"
else
  echo "FAIL $name: no symbol file ${image%.efi}.debug, or the image does not name it"
  fail=1
fi
exit $fail
