"""gdb commands for the PEI phase of these images (source this file; the
script make qemu-debug writes does):

  pei hobs [ADDRESS]        the HOB list: address, type, length, what the
                            HOB holds, the names of the GUIDs the project knows
  pei pcd [HOB-ADDRESS]     the PCD database HOB: every token with its space,
                            kind, size and current value
  pei handlers              the status-code handler tables and their slots
  pei stack-bottom REGEX    functions whose frame begins a stack (a routine
                            that switches stacks): a backtrace ends there

Without an address the HOB list is found as the foundation keeps it: the PEI
services pointer's address lies in the pointer-sized bytes below the IDT
base (read with QEMU's "monitor info registers"), and the foundation's state,
FOUNDATION in its symbol file, begins there and holds the list's start.
Addresses and slot widths follow the target's pointer size.
"""

import os
import re
import sys

import gdb
import gdb.unwinder

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pei_layouts as layouts  # noqa: E402

try:
    from pei_guid_names import GUID_NAMES  # noqa: E402
except ImportError:
    GUID_NAMES = {}


def pointer_size():
    return gdb.lookup_type("void").pointer().sizeof


def read(address, length):
    try:
        return bytes(gdb.selected_inferior().read_memory(address, length))
    except gdb.MemoryError:
        raise gdb.GdbError("cannot read %u bytes at 0x%08X" % (length, address))


def read_pointer(address):
    return int.from_bytes(read(address, pointer_size()), "little")


def address_of(argument):
    """An address given as a gdb expression."""
    return int(gdb.parse_and_eval(argument).cast(gdb.lookup_type("unsigned long long")))


def idt_base():
    text = gdb.execute("monitor info registers", to_string=True)
    found = re.search(r"^IDT=\s*([0-9a-fA-F]+)", text, re.M)
    if not found:
        raise gdb.GdbError("the IDT base is unknown (no QEMU monitor); give the HOB list's address")
    return int(found.group(1), 16)


def hob_list_start():
    state = read_pointer(idt_base() - pointer_size())
    try:
        foundation = gdb.lookup_type("FOUNDATION")
    except gdb.error:
        raise gdb.GdbError("no FOUNDATION type (the foundation's symbols are not loaded); give the HOB list's address")
    start = int(gdb.Value(state).cast(foundation.pointer()).dereference()["HobList"])
    if start == 0:
        raise gdb.GdbError("the foundation has no HOB list yet")
    return start


def hobs(argument):
    start = address_of(argument) if argument.strip() else hob_list_start()
    found, problem = layouts.walk_hobs(read, start)
    return start, found, problem


def known_names(guid):
    names = GUID_NAMES.get(guid)
    return " (%s)" % ", ".join(names) if names else ""


def code_name(address):
    """The function at a code address and its source line, as far as the
    symbols loaded know them."""
    try:
        block = gdb.block_for_pc(address)
    except RuntimeError:
        block = None
    while block is not None and block.function is None:
        block = block.superblock
    if block is None:
        return "(no symbol)"
    line = gdb.find_pc_line(address)
    where = " at %s:%u" % (line.symtab.filename, line.line) if line.symtab else ""
    return block.function.print_name + where


class Pei(gdb.Command):
    """Commands for the PEI phase: pei hobs, pei pcd, pei handlers, pei stack-bottom."""

    def __init__(self):
        super().__init__("pei", gdb.COMMAND_DATA, prefix=True)


class PeiHobs(gdb.Command):
    """List the HOB list: pei hobs [ADDRESS].
Each HOB's address, type and length, what it holds, and the names the project
gives its GUID. Without ADDRESS the list the foundation keeps."""

    def __init__(self):
        super().__init__("pei hobs", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        start, found, problem = hobs(argument)
        gdb.write("HOB list at 0x%08X:\n" % start)
        for hob in found:
            gdb.write("  " + layouts.describe_hob(hob, GUID_NAMES) + "\n")
        if problem:
            gdb.write("  " + problem + "\n")


class PeiPcd(gdb.Command):
    """Decode the PCD database HOB: pei pcd [HOB-ADDRESS].
The header, the token-space GUIDs and every token: number, names, space
token, kind, size and current value (read from the VPD area for VPD tokens).
Without HOB-ADDRESS the first database HOB of the list, as the PCD module
finds it."""

    def __init__(self):
        super().__init__("pei pcd", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        if argument.strip():
            at = address_of(argument)
            kind, length = layouts.struct.unpack("<HH", read(at, 4))
            hob = layouts.Hob(at, kind, length, read(at, length))
        else:
            _, found, _ = hobs("")
            named = [h for h in found if h.name == layouts.PCD_DB_HOB_GUID]
            if not named:
                raise gdb.GdbError("no PCD database HOB in the HOB list")
            hob = named[0]
        if hob.name != layouts.PCD_DB_HOB_GUID:
            raise gdb.GdbError("the HOB at 0x%08X is not named PCD_DB_HOB_GUID" % hob.address)
        try:
            db = layouts.Db(hob.data)
        except layouts.Outside as e:
            raise gdb.GdbError("PCD database HOB at 0x%08X: %s" % (hob.address, e))
        sku = db.h["ActiveSku"]
        gdb.write("PCD database HOB at 0x%08X, %u bytes of data at 0x%08X, %s\n" % (
            hob.address, len(hob.data), hob.address + layouts.GUID_HOB_DATA,
            "SKU %u selected" % sku if sku else "no SKU selected"))
        gdb.write(layouts.header_line(db) + "\n")
        for i, guid in enumerate(layouts.space_guids(db)):
            gdb.write("guid %u: %s%s\n" % (i, guid, known_names(guid)))
        tokens = layouts.decode_tokens(db)
        base = layouts.vpd_base(db, tokens)
        for t in tokens:
            line = layouts.token_line(t)
            if t.storage == layouts.STORAGE_VPD and not t.problem:
                if base is None:
                    line += " (no VPD base)"
                else:
                    at = (base + t.vpd_offset) & 0xFFFFFFFF
                    try:
                        line += ", at 0x%08X value %s" % (at, layouts.value_text(t, read(at, t.size)))
                    except gdb.GdbError:
                        line += ", at 0x%08X (unreadable)" % at
            gdb.write(line + "\n")


class PeiHandlers(gdb.Command):
    """List the status-code handler tables: pei handlers [ADDRESS].
Each table HOB in list order with its EntryCount and the slots the dispatcher
calls (a cleared slot is 0), with the function each address names. ADDRESS
is the HOB list's, as for pei hobs."""

    def __init__(self):
        super().__init__("pei handlers", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        _, found, problem = hobs(argument)
        tables = [h for h in found if h.name == layouts.RSC_HANDLER_TABLE_HOB_GUID]
        if not tables:
            gdb.write("no status-code handler table in the HOB list\n")
        width = pointer_size()
        for n, hob in enumerate(tables):
            count, slots, why = layouts.handler_table(hob, width)
            if why:
                gdb.write("handler table HOB at 0x%08X: %s\n" % (hob.address, why))
                continue
            gdb.write("handler table %u in HOB 0x%08X: EntryCount %u\n" % (n, hob.address, count))
            for i, handler in enumerate(slots):
                text = "cleared" if handler == 0 else "0x%08X %s" % (handler, code_name(handler))
                gdb.write("  slot %u: %s\n" % (i, text))
        if problem:
            gdb.write(problem + "\n")


class FrameId:
    def __init__(self, sp, pc):
        self.sp = sp
        self.pc = pc


class StackBottom(gdb.unwinder.Unwinder):
    """Ends a backtrace in a function that switched stacks: the frame of such
    a function, once it has called on (a frame above the innermost), gets a
    caller at PC 0, where gdb stops unwinding, since what lies above it on
    the new stack is no return address. The backtrace's filter below leaves
    that caller out."""

    def __init__(self):
        super().__init__("pei stack bottom")
        self.patterns = []
        self.name = "pei stack bottom"
        self.priority = 100
        gdb.frame_filters[self.name] = self

    def begins_stack(self, pc, level):
        if not self.patterns or level < 1 or pc == 0:
            return None
        try:
            block = gdb.block_for_pc(pc - 1)
        except RuntimeError:
            return None
        while block is not None and block.function is None:
            block = block.superblock
        if block is None:
            return None
        name = block.function.linkage_name or block.function.name
        return block if any(p.search(name) for p in self.patterns) else None

    def __call__(self, pending):
        block = self.begins_stack(int(pending.read_register("pc")), pending.level())
        if block is None:
            return None
        code = pending.read_register("pc").type
        info = pending.create_unwind_info(FrameId(pending.read_register("sp"), gdb.Value(block.start).cast(code)))
        # The caller's registers as they are, but its PC.
        for r in pending.architecture().registers("general"):
            if r.name not in ("eip", "rip"):
                info.add_saved_register(r.name, pending.read_register(r.name))
        info.add_saved_register("pc", gdb.Value(0).cast(code))
        return info

    def filter(self, frames):
        for decorator in frames:
            yield decorator
            frame = decorator.inferior_frame()
            if self.begins_stack(frame.pc(), frame.level()) is not None:
                return


STACK_BOTTOM = StackBottom()


class PeiStackBottom(gdb.Command):
    """Mark functions whose frame begins a stack: pei stack-bottom REGEX.
A routine that moves the stack and calls on from the new one leaves no
return address above it there; a backtrace ends at its frame."""

    def __init__(self):
        super().__init__("pei stack-bottom", gdb.COMMAND_STACK)

    def invoke(self, argument, from_tty):
        if not argument.strip():
            raise gdb.GdbError("usage: pei stack-bottom REGEX")
        STACK_BOTTOM.patterns.append(re.compile(argument.strip()))
        gdb.invalidate_cached_frames()


Pei()
PeiHobs()
PeiPcd()
PeiHandlers()
PeiStackBottom()
gdb.unwinder.register_unwinder(None, STACK_BOTTOM, replace=True)
