"""The layouts the gdb extension reads from guest memory: the HOB list, the
PCD database HOB and the status-code handler tables.

No gdb here: every function takes its bytes, or a read(address, length)
function that returns them, so the same code runs on a live target and on
bytes from a file (the tests compare the database decoder with pcdtool's on
the same images). Every read is bounded by the HOB or database it belongs
to; what lies outside is reported, never read.
"""

import struct

HOB_TYPES = {
    0x0001: "HANDOFF",
    0x0002: "MEMORY_ALLOCATION",
    0x0003: "RESOURCE_DESCRIPTOR",
    0x0004: "GUID_EXTENSION",
    0x0005: "FIRMWARE_VOLUME",
    0x0006: "CPU",
    0x0007: "MEMORY_POOL",
    0xFFFF: "END_OF_HOB_LIST",
}
HOB_GUID_EXTENSION = 0x0004
HOB_END_OF_LIST = 0xFFFF
HOB_HEADER = 8          # HobType u16, HobLength u16, Reserved u32
GUID_HOB_DATA = 24      # the header and the name GUID

# A walk stops after this many HOBs: a list whose lengths loop never ends it.
MAX_HOBS = 65536


def guid_text(b):
    """The registry form of the 16 GUID bytes b, upper case."""
    d1, d2, d3 = struct.unpack_from("<IHH", b, 0)
    d4 = bytes(b[8:16])
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, d4[:2].hex().upper(), d4[2:].hex().upper())


def guid_bytes(text):
    """The 16 bytes of a GUID in registry form."""
    p = text.split("-")
    return struct.pack("<IHH", int(p[0], 16), int(p[1], 16), int(p[2], 16)) + bytes.fromhex(p[3] + p[4])


class Hob:
    def __init__(self, address, kind, length, body):
        self.address = address
        self.kind = kind          # HobType
        self.length = length      # HobLength
        self.body = body          # the HOB's bytes (length of them, header included)

    @property
    def type_name(self):
        return HOB_TYPES.get(self.kind, "OTHER")

    @property
    def name(self):
        """The name GUID's text of a GUID-extension HOB, else None."""
        if self.kind == HOB_GUID_EXTENSION and self.length >= GUID_HOB_DATA:
            return guid_text(self.body[8:24])
        return None

    @property
    def data(self):
        """A GUID-extension HOB's data: its bytes behind the name."""
        return self.body[GUID_HOB_DATA:]


def walk_hobs(read, start, limit=MAX_HOBS):
    """The HOBs from start to the end-of-list HOB, and how the walk ended:
    None at the end-of-list HOB, else the reason it stopped (a length too
    short to hold a header, or too many HOBs)."""
    hobs = []
    at = start
    while len(hobs) < limit:
        kind, length = struct.unpack("<HH", read(at, 4))
        if length < HOB_HEADER:
            return hobs, "HOB at 0x%08X has HobLength %u, shorter than its header; the walk stops" % (at, length)
        hob = Hob(at, kind, length, read(at, length))
        hobs.append(hob)
        if kind == HOB_END_OF_LIST:
            return hobs, None
        at += length
    return hobs, "no end-of-list HOB within %u HOBs" % limit


def describe_hob(hob, names):
    """One line for a HOB: what its type holds, the GUID's name where known.
    names maps a GUID's text to the names the project gives it."""
    b = hob.body
    text = "0x%08X %s %u bytes" % (hob.address, hob.type_name, hob.length)
    if hob.kind == 0x0001 and hob.length >= 56:
        mode = struct.unpack_from("<I", b, 12)[0]
        top, bottom = struct.unpack_from("<QQ", b, 32)   # EfiFreeMemoryTop, EfiFreeMemoryBottom
        return text + ", boot mode %u, free 0x%08X-0x%08X" % (mode, bottom, top)
    if hob.kind == 0x0002 and hob.length >= 48:
        base, size = struct.unpack_from("<QQ", b, 24)
        text += ", 0x%08X + 0x%08X" % (base, size)
        guid = guid_text(b[8:24])
        known = hob_guid_name(guid, names)
        return text + (" (%s)" % known if known else "")
    if hob.kind == 0x0003 and hob.length >= 48:
        base, size = struct.unpack_from("<QQ", b, 32)
        return text + ", 0x%08X + 0x%08X" % (base, size)
    if hob.kind == 0x0007:
        return text + " (%u bytes of pool)" % (hob.length - HOB_HEADER)
    if hob.name:
        known = hob_guid_name(hob.name, names)
        return text + " " + hob.name + (" (%s)" % known if known else "")
    return text


def hob_guid_name(guid, names):
    """The name of a GUID in a HOB: of several, the one that names a HOB."""
    known = names.get(guid, [])
    for n in known:
        if "_HOB_" in n:
            return n
    return known[0] if known else None


# ---- The PCD database (pcd_service_pei/pcd_db_format.h) ----

PCD_DB_HOB_GUID = "EA296D92-0B69-423C-8C28-33B4E0A91268"
VPD_BASE_SPACE_GUID = "A1AFF049-FDEB-442A-B320-13AB4CB72BBC"
VPD_BASE_TOKEN = 0x30006

HEADER_SIZE = 74
TOKEN_OFFSET_MASK = 0x20EFFFFF
TOKEN_BOOL_FLAG = 0x00100000
TOKEN_DATUM_MASK = 0x0F000000
TOKEN_DATUM_SHIFT = 24
TOKEN_STORAGE_MASK = 0xD0000000
DATUM_PTR, DATUM_8, DATUM_16, DATUM_32, DATUM_64 = 0, 1, 2, 4, 8
STORAGE_DATA, STORAGE_STRING, STORAGE_VPD = 0x00000000, 0x10000000, 0x40000000
STORAGE_HII, STORAGE_HII_STRING = 0x80000000, 0x90000000
STORAGE_NAMES = {STORAGE_DATA: "data", STORAGE_STRING: "string", STORAGE_VPD: "vpd",
                 STORAGE_HII: "hii", STORAGE_HII_STRING: "hii-string"}

HEADER_FIELDS = (  # (name, offset, format) of PCD_DB_HEADER
    ("DbLength", 20, "<I"), ("ActiveSku", 24, "<Q"), ("FullImageLength", 32, "<I"),
    ("ZeroFillSize", 36, "<I"), ("TokenInfoOffset", 40, "<I"), ("ExMapOffset", 44, "<I"),
    ("SpaceGuidOffset", 48, "<I"), ("StringPoolOffset", 52, "<I"), ("PtrSizeOffset", 56, "<I"),
    ("SkuListOffset", 60, "<I"), ("NamePairOffset", 64, "<I"), ("TokenCount", 68, "<H"),
    ("ExMapCount", 70, "<H"), ("SpaceGuidCount", 72, "<H"))


class Outside(Exception):
    """A read that would leave the database."""


class Db:
    """The database's bytes, every read bounded by them."""

    def __init__(self, data):
        self.b = bytes(data)
        if len(self.b) < HEADER_SIZE:
            raise Outside("the header of %u bytes does not fit in %u bytes" % (HEADER_SIZE, len(self.b)))
        self.h = {name: struct.unpack_from(f, self.b, at)[0] for name, at, f in HEADER_FIELDS}

    def at(self, offset, length, what):
        if offset < 0 or length < 0 or offset + length > len(self.b):
            raise Outside("%s of %u bytes at 0x%x lies outside the database" % (what, length, offset))
        return self.b[offset:offset + length]

    def u16(self, offset):
        return struct.unpack("<H", self.at(offset, 2, "field"))[0]

    def u32(self, offset):
        return struct.unpack("<I", self.at(offset, 4, "field"))[0]

    def ascii(self, offset):
        end = offset
        while self.at(end, 1, "name") != b"\0":
            end += 1
        return self.b[offset:end].decode("latin-1")


class Token:
    def __init__(self, number):
        self.number = number
        self.name = self.space_name = ""
        self.space_index = self.space_token = None
        self.datum = self.storage = self.location = 0
        self.boolean = False
        self.size = self.max_size = self.cur_size = 0
        self.value = b""
        self.vpd_offset = 0
        self.hii_name = ""
        self.hii_space_index = self.var_offset = 0
        self.problem = None       # why the token could not be read, if it could not


def decode_tokens(db):
    """Every token of the database, in local-number order."""
    h = db.h
    pool = h["StringPoolOffset"]
    tokens = []
    pairs_below = 0
    for n in range(1, h["TokenCount"] + 1):
        t = Token(n)
        tokens.append(t)
        try:
            desc = db.u32(h["TokenInfoOffset"] + 4 * (n - 1))
            t.datum = (desc & TOKEN_DATUM_MASK) >> TOKEN_DATUM_SHIFT
            t.boolean = t.datum == DATUM_8 and bool(desc & TOKEN_BOOL_FLAG)
            t.storage = desc & TOKEN_STORAGE_MASK
            t.location = desc & TOKEN_OFFSET_MASK
            size = t.datum
            if t.datum == DATUM_PTR:
                pair = h["PtrSizeOffset"] + pairs_below
                pairs_below += 4
                t.max_size, t.cur_size = db.u16(pair), db.u16(pair + 2)
                size = t.max_size if t.storage == STORAGE_VPD else t.cur_size
            t.size = size
            loc = t.location
            if t.storage == STORAGE_DATA:
                t.value = db.at(loc, size, "value")
            elif t.storage == STORAGE_STRING:
                t.value = db.at(pool + db.u32(loc), size, "value")
            elif t.storage == STORAGE_VPD:
                t.vpd_offset = db.u32(loc)
            else:
                name_off, default_off = db.u32(loc), db.u32(loc + 4)
                t.hii_space_index, t.var_offset = db.u16(loc + 8), db.u16(loc + 10)
                at = pool + name_off
                units = []
                while db.u16(at) != 0:
                    units.append(db.u16(at))
                    at += 2
                t.hii_name = "".join(map(chr, units))
                if t.storage == STORAGE_HII:
                    t.value = db.at(default_off, size, "value")
                else:
                    t.value = db.at(pool + db.u32(default_off), size, "value")
            if h["NamePairOffset"] != 0:
                pair = h["NamePairOffset"] + 8 * (n - 1)
                t.space_name = db.ascii(pool + db.u32(pair))
                t.name = db.ascii(pool + db.u32(pair + 4))
        except Outside as e:
            t.problem = str(e)
    for i in range(h["ExMapCount"]):
        entry = h["ExMapOffset"] + 8 * i
        try:
            space_token, local, space = db.u32(entry), db.u16(entry + 4), db.u16(entry + 6)
        except Outside:
            break
        if 1 <= local <= len(tokens) and tokens[local - 1].space_token is None:
            tokens[local - 1].space_token = space_token
            tokens[local - 1].space_index = space
    return tokens


def space_guids(db):
    h = db.h
    out = []
    for i in range(h["SpaceGuidCount"]):
        try:
            out.append(guid_text(db.at(h["SpaceGuidOffset"] + 16 * i, 16, "GUID")))
        except Outside:
            break
    return out


def fixed_value(v):
    return int.from_bytes(bytes(v[:8]), "little")


def value_text(t, v):
    """A value as pcdtool dump writes it: fixed values as numbers, pointer
    values as bytes, with the text when they hold NUL-terminated ASCII."""
    if t.datum != DATUM_PTR:
        n = fixed_value(v)
        if t.boolean:
            return "false" if n == 0 else "true" if n == 1 else "0x%x" % n
        return "0x%x (%u)" % (n, n)
    shown = "[" + " ".join("%02x" % c for c in v) + "]"
    text = len(v) > 0 and v[-1] == 0 and all(0x20 <= c < 0x7F for c in v[:-1])
    return '"%s" %s' % (bytes(v[:-1]).decode("ascii"), shown) if text else shown


def variable_text(name):
    return "".join(c if 0x20 <= ord(c) < 0x7F and c not in '\\"' else "\\u%04x" % ord(c) for c in name)


def type_name(t):
    return {DATUM_PTR: "ptr", DATUM_8: "bool" if t.boolean else "uint8", DATUM_16: "uint16",
            DATUM_32: "uint32"}.get(t.datum, "uint64")


def token_line(t):
    """The token's line, as pcdtool dump writes it."""
    if t.problem:
        return "token %u: %s" % (t.number, t.problem)
    if t.name or t.space_name:
        label = t.space_name + "." + t.name if t.space_name else t.name
    else:
        label = "(no names)"
    s = "token %u %s" % (t.number, label)
    if t.space_token is not None:
        s += " [space %u token 0x%x]" % (t.space_index, t.space_token)
    s += ": %s %s, size %u" % (type_name(t), STORAGE_NAMES.get(t.storage, "hii-string"), t.size)
    if t.datum == DATUM_PTR:
        s += " (max %u)" % t.max_size
    if t.storage == STORAGE_VPD:
        return s + ", vpd offset 0x%x" % t.vpd_offset
    hii = t.storage in (STORAGE_HII, STORAGE_HII_STRING)
    s += (", default " if hii else ", value ") + value_text(t, t.value)
    if hii:
        s += ', variable "%s" guid %u offset %u' % (variable_text(t.hii_name), t.hii_space_index, t.var_offset)
    return s


def header_line(db):
    h = db.h
    return ("database: DbLength 0x%x, ZeroFillSize 0x%x, FullImageLength 0x%x, %u tokens (%u in token spaces), "
            "%u GUIDs, names %s" % (h["DbLength"], h["ZeroFillSize"], h["FullImageLength"], h["TokenCount"],
                                    h["ExMapCount"], h["SpaceGuidCount"], "yes" if h["NamePairOffset"] else "no"))


def database_lines(data):
    """The database's header line, its GUIDs and its tokens, as pcdtool
    dump writes them for an image holding the same bytes."""
    db = Db(data)
    lines = [header_line(db)]
    lines += ["guid %u: %s" % (i, g) for i, g in enumerate(space_guids(db))]
    lines += [token_line(t) for t in decode_tokens(db)]
    return lines


def vpd_base(db, tokens):
    """The VPD area's address: the low 32 bits of the VPD base token, or None."""
    guids = space_guids(db)
    for t in tokens:
        if (t.space_token == VPD_BASE_TOKEN and t.space_index is not None and t.space_index < len(guids)
                and guids[t.space_index] == VPD_BASE_SPACE_GUID and not t.problem and t.datum != DATUM_PTR
                and t.storage != STORAGE_VPD):
            return fixed_value(t.value) & 0xFFFFFFFF
    return None


# ---- Status-code handler tables (status_code_dispatch_pei/handler_table.h) ----

RSC_HANDLER_TABLE_HOB_GUID = "E701458C-4900-4CA5-B772-3D37949F7927"
HANDLERS_PER_TABLE = 64


def handler_table(hob, pointer_size):
    """(EntryCount, slots, problem) of a handler-table HOB: the slots the
    dispatcher reads (EntryCount, at most 64) as addresses, 0 for a cleared
    one; problem says why a HOB holds no table the dispatcher would use.
    EntryCount is a u32 first in the data; the slots follow at their natural
    alignment, right after it on IA-32 and after 4 bytes of padding on X64."""
    first_slot = pointer_size
    needed = GUID_HOB_DATA + first_slot + pointer_size * HANDLERS_PER_TABLE
    if hob.length < needed:
        return 0, [], "%u bytes, too short for a table of %u (the dispatcher passes it over)" % (hob.length, needed)
    data = hob.data
    count = struct.unpack_from("<I", data, 0)[0]
    fmt = "<I" if pointer_size == 4 else "<Q"
    slots = [struct.unpack_from(fmt, data, first_slot + pointer_size * i)[0]
             for i in range(min(count, HANDLERS_PER_TABLE))]
    return count, slots, None
