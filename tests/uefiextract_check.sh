#!/usr/bin/env bash
# An independent check of our volumes and ROMs: UEFIExtract (Debian's
# uefitool-cli, a volume and ROM parser written by others) unpacks each
# image, and what it reads — the volume header, every file and pad file
# (offset, type, GUID, size with the header, attributes, state, header and
# data checksums, both of which it must find valid) and every section
# (offset, type, size of its data) — must be what `fvpack --list` reads.
# UEFIExtract printing anything (its findings) is a disagreement too.
#   uefiextract_check.sh FVPACK IMAGE...
set -uo pipefail
fvpack=$1
shift
command -v UEFIExtract > /dev/null || { echo "FAIL: UEFIExtract is not installed (scripts/setup.sh installs uefitool-cli)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/uefiextract_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# Numbers as both tools write them: decimal, 0x-hexadecimal, or hexadecimal
# with an h behind (UEFIExtract's "1F60h").
number='
  function num(s,   i, c, n, base) {
    s = tolower(s); base = 10
    if (s ~ /^0x/) { s = substr(s, 3); base = 16 } else if (s ~ /^[0-9a-f]+h/) { sub(/h.*/, "", s); base = 16 }
    n = 0
    for (i = 1; i <= length(s); i++) {
      c = index("0123456789abcdef", substr(s, i, 1)); if (c == 0 || c > base) break; n = n * base + c - 1
    }
    return n
  }'

# fvpack --list as lines in one form:
#   V size header-size attributes checksum
#   F offset type GUID size attributes header-checksum data-checksum state
#   S offset type data-size
ours() {
  "$fvpack" --list "$1" | awk '
'"$number"'
    BEGIN {
      split("RAW 0x01 FREEFORM 0x02 PEI_CORE 0x04 PEIM 0x06 COMBINED_PEIM_DRIVER 0x08 PAD 0xF0", F, " ")
      for (i = 1; i in F; i += 2) File[F[i]] = F[i + 1]
      split("PE32 0x10 TE 0x12 USER_INTERFACE 0x15 RAW 0x19 PEI_DEPEX 0x1B", S, " ")
      for (i = 1; i in S; i += 2) Section[S[i]] = S[i + 1]
    }
    NR == 1 {
      match($0, /: [0-9]+ bytes, header [0-9]+ bytes \(attributes 0x[0-9A-F]+, checksum 0x[0-9A-F]+\)/)
      split(substr($0, RSTART, RLENGTH), W, /[ ,()]+/)
      printf "V %d %d %d %d\n", W[2], W[5], num(W[8]), num(W[10]); next
    }
    /^  0x/ {
      type = ($2 in File) ? File[$2] : "unknown-" $2
      line = $0
      sub(/.*attributes /, "", line); split(line, A, /[ ,]+/)
      # "header checksum 0x.., data checksum 0x.." or "..., no data checksum, fixed 0x.."
      hc = A[4]; dc = (A[5] == "data") ? A[7] : A[9]; st = (A[5] == "data") ? A[9] : A[11]
      printf "F %d %d %s %d %d %d %d %d\n", num($1), num(type), $3, $4, num(A[1]), num(hc), num(dc), num(st)
      next
    }
    /^    0x/ {
      type = ($2 in Section) ? Section[$2] : "unknown-" $2
      printf "S %d %d %d\n", num($1), num(type), $3
    }'
}

# UEFIExtract's info files in the same form; a checksum it finds invalid is
# printed as such, and so never matches.
theirs() {
  for info in "$1"/*_info.txt; do
    tr -d '\r' < "$info" | awk '
'"$number"'
      function hex(v) { return num(v) }
      # "Type: File" first, then "Type: 06h", the file or section type.
      { i = index($0, ": "); if (!i) next; k = substr($0, 1, i - 1); if (k in K) k = k " 2"; K[k] = substr($0, i + 2) }
      END {
        if (K["Type"] == "Volume")
          printf "V %d %d %d %d\n", hex(K["Full size"]), hex(K["Header size"]), hex(K["Attributes"]),
                 K["Checksum"] ~ /valid$/ && K["Checksum"] !~ /invalid/ ? hex(K["Checksum"]) : -1
        else if (K["Type"] == "File") {
          hc = K["Header checksum"] ~ /, valid$/ ? hex(K["Header checksum"]) : "invalid:" K["Header checksum"]
          dc = K["Data checksum"] ~ /, valid$/ ? hex(K["Data checksum"]) : "invalid:" K["Data checksum"]
          printf "F %d %d %s %d %d %s %s %d\n", hex(K["Base"]), hex(K["Type 2"]), K["File GUID"], hex(K["Full size"]),
                 hex(K["Attributes"]), hc, dc, hex(K["State"])
        } else if (K["Type"] == "Section") {
          if (hex(K["Header size"]) + hex(K["Body size"]) != hex(K["Full size"])) print "S header and body do not add up"
          printf "S %d %d %d\n", hex(K["Base"]), hex(K["Type 2"]), hex(K["Body size"])
        }
      }'
  done
}

for image in "$@"; do
  name=$(basename "$image")
  dir=$work/$name.d
  mkdir -p "$dir"
  cp "$image" "$dir/$name"
  (cd "$dir" && UEFIExtract "$name" unpack > messages.txt 2>&1)
  # A volume for the emulator is no boot image: it has no volume-top file,
  # which UEFIExtract, reading it as a whole flash image, says; that is all
  # it may say of one. A ROM must have its boot block there.
  if [ "${name##*.}" = fv ]; then
    grep -v '^parse: not a single Volume Top File is found, the image may be corrupted$' "$dir/messages.txt" \
      > "$dir/findings.txt"
    mv "$dir/findings.txt" "$dir/messages.txt"
  fi
  if [ -s "$dir/messages.txt" ]; then
    echo "FAIL: $name: UEFIExtract reports:"; sed 's/^/  /' "$dir/messages.txt"; failures=$((failures + 1))
  fi
  ours "$image" | sort > "$dir/ours.txt"
  theirs "$dir/$name.dump" | sort > "$dir/theirs.txt"
  files=$(grep -c '^F ' "$dir/ours.txt")
  if [ "$files" -eq 0 ]; then
    echo "FAIL: $name: fvpack --list reads no file in it"; failures=$((failures + 1))
  elif ! diff -u "$dir/theirs.txt" "$dir/ours.txt" > "$dir/diff.txt"; then
    echo "FAIL: $name: UEFIExtract (-) and fvpack --list (+) disagree:"; cat "$dir/diff.txt"; failures=$((failures + 1))
  else
    echo "ok: $name: $files files and pad files, $(grep -c '^S ' "$dir/ours.txt") sections alike"
  fi
done
exit $((failures > 0))
