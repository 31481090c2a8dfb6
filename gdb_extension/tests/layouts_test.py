"""The gdb extension's decoders on bytes, outside a debugging session (run
by gdb, whose Python the extension uses):
  - the PCD database decoder against pcdtool dump on the same images: the
    header, GUID and token lines must be the same, line for line;
  - the database decoder on damaged bytes: every token line, none read
    outside the database;
  - the HOB walk and the handler-table decoder on small lists built here.
Environment: PEI_GDB_EXTENSION, the folder of pei_layouts.py; PCDTOOL;
PEI_PCD_IMAGES, database images separated by ':'; PEI_TEST_WORK, a scratch
folder. Prints one line per check and ends gdb with status 1 on a failure.
"""

import os
import struct
import subprocess
import sys

import gdb

sys.path.insert(0, os.environ["PEI_GDB_EXTENSION"])
import pei_layouts as layouts  # noqa: E402

failures = 0


def check(condition, what):
    global failures
    print(("ok   " if condition else "FAIL ") + what)
    failures += 0 if condition else 1


def database_part(image):
    """What the PCD module copies into its HOB: DbLength bytes of the image
    and ZeroFillSize zero bytes."""
    db_length, zero_fill = struct.unpack_from("<I", image, 20)[0], struct.unpack_from("<I", image, 36)[0]
    return image[:db_length] + bytes(zero_fill)


# The decoder against pcdtool on each image.
for path in os.environ["PEI_PCD_IMAGES"].split(":"):
    image = open(path, "rb").read()
    dumped = subprocess.run([os.environ["PCDTOOL"], "dump", path], capture_output=True, text=True)
    check(dumped.returncode == 0, "pcdtool dump %s" % path)
    want = [l for l in dumped.stdout.splitlines() if l.startswith(("database:", "guid ", "token "))]
    got = layouts.database_lines(database_part(image))
    check(len(want) > 3 and got == want, "%s: %u lines as pcdtool dump writes them" % (os.path.basename(path), len(want)))
    for w, g in zip(want, got):
        if w != g:
            print("  pcdtool: " + w + "\n  decoder: " + g)
            break

# Damaged databases: cut short, and with a token count far beyond the
# tables. Every token gets its line; what lies outside is said, not read.
image = open(os.environ["PEI_PCD_IMAGES"].split(":")[0], "rb").read()
whole = database_part(image)
for what, data in (("cut to 200 bytes", whole[:200]),
                   ("a token count of 2000", whole[:68] + struct.pack("<H", 2000) + whole[70:])):
    try:
        lines = layouts.database_lines(data)
        count = struct.unpack_from("<H", data, 68)[0]
        tokens = [l for l in lines if l.startswith("token ")]
        check(len(tokens) == count and any("lies outside the database" in l for l in tokens),
              "damaged database, %s: %u token lines, the unreadable ones said so" % (what, len(tokens)))
    except Exception as e:  # a decoder that throws on damage is a failure
        check(False, "damaged database, %s: %s" % (what, e))
try:
    layouts.Db(whole[:40])
    check(False, "a database shorter than its header is refused")
except layouts.Outside as e:
    check("header" in str(e), "a database shorter than its header is refused: %s" % e)


# The HOB walk on a list built here.
def hob(kind, body):
    return struct.pack("<HHI", kind, 8 + len(body), 0) + body


def guid_hob(name, data):
    return hob(0x0004, layouts.guid_bytes(name) + data)


base = 0x1000
memory = bytearray()


def read(address, length):
    at = address - base
    if at < 0 or at + length > len(memory):
        raise IndexError("read outside the list")
    return bytes(memory[at:at + length])


table = struct.pack("<I", 3) + struct.pack("<3I", 0xFFFC1234, 0, 0xFFFC5678) + bytes(4 * 61)
memory += guid_hob(layouts.PCD_DB_HOB_GUID, bytes(16))
memory += guid_hob(layouts.RSC_HANDLER_TABLE_HOB_GUID, table)
memory += guid_hob(layouts.RSC_HANDLER_TABLE_HOB_GUID, struct.pack("<I", 1))
memory += hob(0x0007, bytes(8))
memory += hob(0xFFFF, b"")
hobs, problem = layouts.walk_hobs(read, base)
check(problem is None and [h.kind for h in hobs] == [4, 4, 4, 7, 0xFFFF], "a list walks to its end-of-list HOB")
names = {layouts.PCD_DB_HOB_GUID: ["PCD_DB_HOB_GUID"], "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50":
         ["PCD_MODULE_FILE_GUID", "PCD_NOTIFY_TABLE_HOB_GUID"]}
check(layouts.describe_hob(hobs[0], names) ==
      "0x00001000 GUID_EXTENSION 40 bytes EA296D92-0B69-423C-8C28-33B4E0A91268 (PCD_DB_HOB_GUID)",
      "a GUID HOB is named")
check(layouts.hob_guid_name("9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50", names) == "PCD_NOTIFY_TABLE_HOB_GUID",
      "of a GUID's names, a HOB's is the one that names a HOB")
count, slots, why = layouts.handler_table(hobs[1], 4)
check((count, slots, why) == (3, [0xFFFC1234, 0, 0xFFFC5678], None), "a handler table's counted slots")
count, slots, why = layouts.handler_table(hobs[2], 4)
check(slots == [] and "too short" in why, "a HOB too short for a table is said to be: %s" % why)
# X64: EntryCount, 4 bytes of padding, 64 slots of 8 bytes from data offset 8
# (HOB offset 32), 544 bytes in all.
wide = guid_hob(layouts.RSC_HANDLER_TABLE_HOB_GUID, struct.pack("<II", 70, 0xEEEEEEEE) +
                b"".join(struct.pack("<Q", 0x1_7FFF_0000 + 16 * i) for i in range(64)))
check(len(wide) == 544, "the X64 table HOB built here is 544 bytes")
count, slots, why = layouts.handler_table(layouts.Hob(0, 4, len(wide), wide), 8)
check(count == 70 and slots == [0x1_7FFF_0000 + 16 * i for i in range(64)],
      "8-byte slots after the padding, each whole; EntryCount above 64 reads 64")
count, slots, why = layouts.handler_table(layouts.Hob(0, 4, len(wide) - 8, wide[:-8]), 8)
check(slots == [] and "too short" in why, "an X64 table HOB of 536 bytes is too short: %s" % why)

# A HOB whose length is shorter than a header ends the walk with a reason,
# and so does a list that never ends.
memory = bytearray(hob(0x0007, bytes(8)) + struct.pack("<HHI", 0x0003, 4, 0))
hobs, problem = layouts.walk_hobs(read, base)
check(len(hobs) == 1 and "shorter than its header" in problem, "a HOB of length 4 ends the walk: %s" % problem)
memory = bytearray(hob(0x0007, bytes(8)) * 8)
hobs, problem = layouts.walk_hobs(lambda a, n: read(base + (a - base) % len(memory), n), base, limit=100)
check(len(hobs) == 100 and "no end-of-list HOB" in problem, "a list without an end stops after the limit: %s" % problem)

print("checks done" if failures == 0 else "%u checks failed" % failures)
gdb.execute("quit %u" % (1 if failures else 0))
