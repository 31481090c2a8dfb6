"""The debugging sessions qemu_rom_test.sh gdb runs in gdb, after the script
make qemu-debug writes. On the sample ROM, in the order the boot reaches
each place: the arguments at the modules' entries, backtraces that end in
the foundation, next over a call in both modules, a PCD worker's caller seen
with up and left with finish into the demo, the same in the shadowed copies,
and the extension's commands at the end of the boot. With
$PEI_GDB_SESSION=refused, on the ROM whose PCD module's file fails its data
checksum: the foundation's refusal of it. With $PEI_GDB_SESSION=modules, on
the ROM of the two modules and the probe that calls them (modules_rom/, the
X64 ROM's test): the same kinds of checks on the probe's calls. Each check
prints one line, "ok ..." or "FAIL ...", and the session ends with "checks
done". The extension's outputs go to files in $PEI_GDB_OUT, which the
script compares with the boot log. $PEI_PCD_FILE is the address of the PCD
module's file in the ROM; $PEI_BOOT_FRAME the boot block's frame a
backtrace before memory ends in (start32, or start64 in the X64 block).
"""

import os
import re

import gdb

OUT = os.environ["PEI_GDB_OUT"]
PCD_FILE = int(os.environ["PEI_PCD_FILE"], 16)
PCD_FILE_SIZE = int(os.environ.get("PEI_PCD_FILE_SIZE", "0"))  # of the refused session: the file's size
BOOT_FRAME = os.environ.get("PEI_BOOT_FRAME", "start32")
ROM = 0xFFF00000                    # the ROM lies above, memory below
SHADOW = (0x01000000, 0x02000000)   # where the foundation loads shadowed images
PCD_SOURCES = ("pcd_service_pei/", "pei_support/")


def check(condition, what):
    gdb.write(("ok   " if condition else "FAIL ") + what + "\n")
    return condition


def source_of(frame):
    sal = frame.find_sal()
    return sal.symtab.filename if sal.symtab else ""


def name_of(frame):
    return frame.name() or "??"


def stack():
    """The frames from the innermost out; a frame at PC 0 ends the walk, as
    the backtrace ends at a function that switched stacks."""
    frames, f = [], gdb.newest_frame()
    while f is not None and (not frames or f.pc() != 0):
        frames.append(f)
        f = f.older()
    return frames


def real(frame):
    """The frame itself, or the function an inlined frame lies in."""
    while frame.type() == gdb.INLINE_FRAME:
        frame = frame.older()
    return frame


def cfa(frame):
    """The call frame address of the function the frame runs: its caller's
    stack pointer."""
    return int(real(frame).older().read_register("sp"))


def ends_in(frames, last, what):
    names = [name_of(f) for f in frames]
    check("??" not in names, what + ": every frame named: " + " <- ".join(names))
    check(last in names[-1], what + ": the last frame is " + last + " (" + names[-1] + ")")
    shown = [line for line in gdb.execute("bt", to_string=True).splitlines() if line.startswith("#")]
    check(len(shown) == len(frames) and last in shown[-1],
          what + ": bt shows the %u frames, the last in %s: %s" % (len(frames), last, shown[-1] if shown else "none"))


def run_to(where_to, where=lambda pc: True, places=None):
    """Continues to the next stop at where_to, a location or a regex of
    function names (rbreak's, when it starts with ^), at a PC that satisfies
    where; places, if given, is how many places the breakpoint must have."""
    before = {b.number for b in gdb.breakpoints()}
    gdb.execute(("rbreak " if where_to.startswith("^") else "break ") + where_to, to_string=True)
    added = [b for b in gdb.breakpoints() if b.number not in before]
    check(added, "a breakpoint at " + where_to)
    if places is not None:
        listed = re.findall(r"^\d+\.\d+ ", gdb.execute("info breakpoints", to_string=True), re.M)
        check(len(listed) == places, "%s has %u places (in the ROM and in memory): %u" % (where_to, places, len(listed)))
    for _ in range(64):
        gdb.execute("continue", to_string=True)
        if where(gdb.selected_frame().pc()):
            break
    for b in added:
        b.delete()
    return gdb.selected_frame()


def in_rom(pc):
    return pc >= ROM


def in_memory(pc):
    return SHADOW[0] <= pc < SHADOW[1]


def first_call(frame):
    """The address of the first call instruction of the function the frame runs."""
    block = real(frame).block()
    while block.function is None:
        block = block.superblock
    for insn in frame.architecture().disassemble(block.start, block.end - 1):
        if insn["asm"].startswith("call"):
            return insn["addr"]
    return None


def next_over_call(what):
    """From the selected frame's function, at its first call: next stops in
    that function or, when the call was on its last line, in its caller;
    never in the callee."""
    frame = gdb.selected_frame()
    call = first_call(frame)
    if not check(call is not None, what + ": the function makes a call"):
        return
    own, caller = cfa(frame), cfa(real(frame).older())
    if frame.pc() != call:
        gdb.Breakpoint("*0x%x" % call, temporary=True, internal=True)
        gdb.execute("continue", to_string=True)
    check(gdb.selected_frame().pc() == call, what + ": at the call, 0x%x" % call)
    gdb.execute("next", to_string=True)
    after = gdb.newest_frame()
    here = cfa(after)
    check(here in (own, caller) and after.pc() != call,
          what + ": next over it stops in %s, frame 0x%x (the function's 0x%x, its caller's 0x%x)"
          % (name_of(after), here, own, caller))


def step_into_worker(entry):
    """Single-steps from a PCD entry until another function of the module
    runs, inlined or called: the entry's worker. Null if none is reached. A
    call into code without line information (a routine written in
    assembly, which may have no call-frame information either) is stepped
    over by the return address it pushed, with a note."""
    for _ in range(400):
        pc = gdb.newest_frame().pc()
        calls = gdb.newest_frame().architecture().disassemble(pc)[0]["asm"].startswith("call")
        gdb.execute("stepi", to_string=True)
        f = gdb.newest_frame()
        if calls and not source_of(f):
            back = read_pointer(int(f.read_register("sp")))
            gdb.write("note: the routine at 0x%x, called at 0x%x, has no line information; stepped over\n" % (f.pc(), pc))
            gdb.Breakpoint("*0x%x" % back, temporary=True, internal=True)
            gdb.execute("continue", to_string=True)
            continue
        if f.name() != entry and source_of(f).endswith(".cpp") and any(s in source_of(f) for s in PCD_SOURCES):
            return f
        if not any(s in source_of(f) for s in PCD_SOURCES):
            return None
    return None


def finish_into(source, what):
    """finish until the innermost frame runs code of source; the value the
    last finish returned."""
    for _ in range(6):
        if source in source_of(gdb.newest_frame()):
            break
        gdb.execute("finish", to_string=True)
    check(source in source_of(gdb.newest_frame()),
          what + ": finish returns into " + source + " (" + name_of(gdb.newest_frame()) + ")")
    return int(gdb.history(0))


def idt_base():
    for line in gdb.execute("monitor info registers", to_string=True).splitlines():
        if line.startswith("IDT="):
            return int(line.split()[1], 16)
    return None


def arg(frame, name):
    """An integer argument or variable of frame; None when gdb cannot show it."""
    try:
        value = frame.read_var(name)
        return None if value.is_optimized_out else int(value)
    except (gdb.error, ValueError):
        return None


def pointer_size():
    return gdb.lookup_type("void").pointer().sizeof


def read_pointer(address):
    """An address as the target holds it: 4 bytes on IA-32, 8 on X64."""
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, pointer_size())), "little")


def shown(value):
    return "not shown" if value is None else "0x%x" % value


def pcd_entry_in_rom():
    """The PCD module's entry in the ROM: its PI arguments, and a backtrace
    into the boot block."""
    entry = run_to("PcdServiceEntry", in_rom)
    check(name_of(entry) == "PcdServiceEntry" and in_rom(entry.pc()), "at PcdServiceEntry in the ROM")
    handle = arg(entry, "FileHandle")
    check(handle == PCD_FILE, "FileHandle %s is the PCD module's file in the ROM, 0x%x" % (shown(handle), PCD_FILE))
    services = arg(entry, "PeiServices")
    idt = idt_base()
    check(idt is not None and services == read_pointer(idt - pointer_size()),
          "PeiServices %s is the pointer below the IDT" % shown(services))
    ends_in(stack(), BOOT_FRAME, "backtrace at PcdServiceEntry")
    return entry


def get16_through_worker(caller):
    """Get16 of BootTimeout, called from the source caller in the ROM: into
    the worker, up to the entry and its argument in that outer frame, finish
    back into the caller with the value."""
    get16 = run_to(r"^\?Get16@@", in_rom)
    worker = step_into_worker(name_of(get16))
    if check(worker is not None, "Get16 hands the call to a worker (%s)" % (name_of(worker) if worker else "none")):
        check(in_rom(worker.pc()), "the worker runs in place")
        for _ in range(4):
            gdb.execute("up", to_string=True)
            if "Get16@@" in name_of(gdb.selected_frame()):
                break
        check("Get16@@" in name_of(gdb.selected_frame()) and arg(gdb.selected_frame(), "TokenNumber") == 2,
              "up into Get16: its TokenNumber is BootTimeout's, 2")
        gdb.execute("frame 0", to_string=True)
        value = finish_into(caller, "from the worker")
        check(value == 5, "the value returned to %s is BootTimeout's, %u" % (caller, value))


def in_place():
    """The boot before memory: every module runs from the ROM."""
    pcd_entry_in_rom()

    # The console registers its handler with the status-code module: the
    # argument, and next over Register's first call.
    register = run_to(r"^\?Register@@", in_rom)
    callback = arg(register, "Callback")
    function = gdb.block_for_pc(callback).function if callback else None
    check(function is not None and "ConsoleHandler" in function.name,
          "Register's Callback %s is the console's handler" % shown(callback))
    next_over_call("status-code Register")

    # The demo's first read, Get32 of DebugLevel: the argument, next over
    # the entry's first call.
    get32 = run_to(r"^\?Get32@@", in_rom, places=2)
    check(arg(get32, "TokenNumber") == 1, "Get32's TokenNumber is DebugLevel's, 1")
    check("demo_pei.cpp" in source_of(real(get32).older()), "Get32 is called by the demo")
    next_over_call("Get32")

    # Its second, Get16 of BootTimeout.
    get16_through_worker("demo_pei.cpp")

    # A write entry's typed arguments: the demo's Set32 of SerialBaud to 57600.
    setter = run_to(r"^\?Set32InSpace@@", in_rom)
    guid = arg(setter, "Guid")
    name = bytes(gdb.selected_inferior().read_memory(guid, 16)) if guid else b""
    check(name.hex().upper().startswith("428A6E1C"), "Set32InSpace's Guid points at the platform space's GUID")
    check(arg(setter, "TokenNumber") == 0x1001, "Set32InSpace's TokenNumber is SerialBaud's, 0x1001")
    check(arg(setter, "Value") == 57600, "Set32InSpace's Value is 57600")
    return callback


def from_memory():
    """The demo's first read again, from memory through the PCD module's
    copy in memory; the backtrace ends where the stack was moved."""
    get32 = run_to(r"^\?Get32@@", in_memory)
    frames = stack()
    check(all(in_memory(f.pc()) for f in frames[:2]), "Get32 and its caller run from memory")
    ends_in(frames, "SwitchStack", "backtrace from memory")
    check(arg(get32, "TokenNumber") == 1, "the shadowed Get32's TokenNumber is 1")
    value = finish_into("demo_pei.cpp", "the shadowed Get32")
    check(in_memory(gdb.newest_frame().pc()) and value == 2147483714,
          "finish returns into the shadowed demo with DebugLevel's value, %u" % value)
    # The demo's next read, Get16, in the shadowed copy: next over its call.
    get16 = run_to(r"^\?Get16@@", in_memory)
    check(arg(get16, "TokenNumber") == 2, "the shadowed Get16's TokenNumber is 2")
    next_over_call("the shadowed Get16")


def boot_to_end():
    """Deletes the breakpoints and lets the boot run to its end, which closes
    the connection; the boot log's lines."""
    gdb.execute("delete")
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        pass  # the connection closes as the boot ends
    return open(os.environ["PEI_QEMU_LOG"], errors="replace").read().splitlines()


def hob_fields(lines):
    """Address, type, length and (of a GUID HOB) the name of each HOB line."""
    out = []
    for line in lines:
        f = line.split()
        out.append((f[0], f[1], f[2], f[4] if f[1] == "GUID_EXTENSION" else ""))
    return out


def logged_hobs(log):
    """The HOB lines of the foundation's listing in a boot log."""
    start = next(i for i, line in enumerate(log) if line.startswith("HOB list at ")) + 1
    end = next(i for i in range(start, len(log)) if not log[i].startswith("  0x"))
    return log[start:end]


def number(text):
    return int(text, 16) if text.startswith("0x") else int(text)


def value_of(line):
    """The current value in a pei pcd token line: a number, or the text or
    bytes of a pointer token."""
    v = re.search(r"(?:, value |, default | value )(.*)", line).group(1)
    if v.startswith('"'):
        return v[1:v.index('"', 1)]
    if v.startswith("["):
        return v[1:v.index("]")]
    v = v.split()[0].rstrip(",")
    return {"false": 0, "true": 1}[v] if v in ("false", "true") else number(v)


def at_the_end(callback):
    """The extension's view of the HOB list, the database and the handler
    tables at the end of the boot, compared with the boot log once the boot
    is over: the foundation's own listing of the HOBs, and the values the
    demo read last through the PCD service."""
    run_to(r"^\?Conclude@")
    out = {name: gdb.execute("pei " + name, to_string=True) for name in ("hobs", "pcd", "handlers")}
    for name, text in out.items():
        with open(os.path.join(OUT, name + ".txt"), "w") as f:
            f.write(text)
    check(callback is not None and "slot 0: 0x%08X " % callback in out["handlers"] and out["handlers"].count("slot ") == 1,
          "pei handlers: one slot, holding the handler the console registered")
    check("SKU 2 selected" in out["pcd"], "pei pcd: SKU 2 selected, as the demo chose")
    log = boot_to_end()

    listed = logged_hobs(log)
    ours = [line for line in out["hobs"].splitlines()[1:] if line.startswith("  0x")]
    check(hob_fields(ours) == hob_fields(listed),
          "pei hobs lists the %u HOBs of the foundation's listing (address, type, length, name): %u" % (len(listed), len(ours)))

    printed = {}
    for line in log:
        if line.startswith("demo: ") and " = " in line:
            name, value = line[6:].split(" = ", 1)
            if " " not in name:
                printed[name] = value
    tokens = {l.split()[2].split(".")[-1].rstrip(":"): l for l in out["pcd"].splitlines() if l.startswith("token ")}
    tokens["BoardRevision"] = tokens.get("Revision", "")  # the demo's name for SampleBoard.Revision
    compared = [name for name in printed if name in tokens]
    check(len(compared) >= 12, "pei pcd: the demo read %u of its tokens" % len(compared))
    for name in compared:
        value = printed[name]
        want = value.split(" (size")[0] if name == "BoardName" else value if name == "FanCurve" else number(value)
        got = value_of(tokens[name])
        check(got == want, "pei pcd: %s is %r, as the demo last read it (%r)" % (name, got, want))


def text(frame, name):
    """A string argument or variable of frame (a pointer or an array of
    characters); None when gdb cannot show it."""
    try:
        value = frame.read_var(name)
        return None if value.is_optimized_out else value.string(length=-1 if value.type.code == gdb.TYPE_CODE_PTR else
                                                                 value.type.sizeof).split("\0")[0]
    except (gdb.error, ValueError, UnicodeDecodeError):
        return None


def refused():
    """The foundation refuses the PCD module's file in Refuse, which rounds
    its stack pointer down to align its locals (its frame is on EBP, its
    locals addressed from ESP): its arguments and its local copy of the
    file's name, at its start and from the Log call it makes (ESP moved by
    that call's pushed arguments), bt and up from that call, finish back
    into it and out of it; all compared with the refusal line of the log."""
    refuse = run_to(r"^\?Refuse@", in_rom)
    check("Refuse" in name_of(refuse) and in_rom(refuse.pc()), "at Refuse in the ROM")
    check(arg(refuse, "H") == PCD_FILE, "Refuse's H %s is the PCD module's file, 0x%x" % (shown(arg(refuse, "H")), PCD_FILE))
    shown_at_start = (arg(refuse, "Size"), text(refuse, "Why"), arg(refuse, "Offset"))
    ends_in(stack(), BOOT_FRAME, "backtrace at Refuse")

    log = run_to(r"^\?Log@@", lambda pc: "Refuse" in name_of(real(gdb.selected_frame()).older()))
    check("Log" in name_of(log) and "Refuse" in name_of(real(log).older()), "at Log, called by Refuse")
    ends_in(stack(), BOOT_FRAME, "backtrace at Log from Refuse")
    for _ in range(4):
        gdb.execute("up", to_string=True)
        if "Refuse" in name_of(gdb.selected_frame()):
            break
    outer = gdb.selected_frame()
    check("Refuse" in name_of(outer), "up into Refuse")
    shown_outside = (arg(outer, "Size"), text(outer, "Why"), arg(outer, "Offset"))
    check(shown_outside == shown_at_start,
          "Refuse's arguments from the Log call are those at its start: %r, %r" % (shown_outside, shown_at_start))
    name = text(outer, "Name")
    gdb.execute("frame 0", to_string=True)
    gdb.execute("finish", to_string=True)
    check("Refuse" in name_of(gdb.newest_frame()), "finish from Log returns into Refuse (%s)" % name_of(gdb.newest_frame()))
    gdb.execute("finish", to_string=True)
    check("dispatcher.cpp" in source_of(gdb.newest_frame()) and "Refuse" not in name_of(gdb.newest_frame()),
          "finish from Refuse returns into its caller (%s)" % name_of(gdb.newest_frame()))

    log_lines = boot_to_end()
    line = next((l for l in log_lines if l.startswith("Refused file ")), "")
    m = re.match(r"Refused file (\S+) \S+: (.*) \(volume offset (0x[0-9A-F]+)\)$", line)
    check(m is not None, "the log's refusal line: %s" % line)
    if m:
        check(name == m.group(1), "Refuse's local Name, from the Log call, is the file's name in the log: %r" % name)
        check(shown_at_start[1] == m.group(2), "Refuse's Why is the log's reason: %r" % shown_at_start[1])
        check(shown_at_start[2] == int(m.group(3), 16), "Refuse's Offset %s is the log's volume offset %s"
              % (shown(shown_at_start[2]), m.group(3)))
    check(shown_at_start[0] == PCD_FILE_SIZE, "Refuse's Size %s is the file's, %u" % (shown(shown_at_start[0]), PCD_FILE_SIZE))


def modules():
    """The ROM of the two modules and module_probe, in the order the boot
    reaches each place: the PCD module's entry (its PI arguments, bt into the
    boot block, finish with its status), the status-code module's, the
    probe's Register (its Callback, next over a call), Get32 (its
    TokenNumber, finish with the value), Get16 into its worker and up, Set32's
    arguments, the shadowed entry's backtrace ending where the stack was
    moved, and the extension's commands at the end against the boot log."""
    pcd_entry_in_rom()
    gdb.execute("finish", to_string=True)
    check("dispatcher.cpp" in source_of(gdb.newest_frame()) and int(gdb.history(0)) == 0,
          "finish from PcdServiceEntry returns EFI_SUCCESS into the dispatcher (%s: %u)"
          % (name_of(gdb.newest_frame()), int(gdb.history(0))))

    dispatch = run_to("StatusCodeDispatchEntry", in_rom)
    check(in_rom(dispatch.pc()), "at StatusCodeDispatchEntry in the ROM")
    ends_in(stack(), BOOT_FRAME, "backtrace at StatusCodeDispatchEntry")

    register = run_to(r"^\?Register@@", in_rom)
    callback = arg(register, "Callback")
    function = gdb.block_for_pc(callback).function if callback else None
    check(function is not None and "ProbeHandler" in function.name,
          "Register's Callback %s is the probe's handler" % shown(callback))
    check("module_probe.cpp" in source_of(real(register).older()), "Register is called by the probe")
    next_over_call("status-code Register")

    get32 = run_to(r"^\?Get32@@", in_rom, places=2)
    check(arg(get32, "TokenNumber") == 1, "Get32's TokenNumber is DebugLevel's, 1")
    value = finish_into("module_probe.cpp", "Get32")
    check(value == 0x80000042, "the value returned to the probe is DebugLevel's, 0x%x" % value)

    get16_through_worker("module_probe.cpp")

    setter = run_to(r"^\?Set32@@", in_rom)
    check(arg(setter, "TokenNumber") == 3, "Set32's TokenNumber is SerialBaud's, 3")
    check(arg(setter, "Value") == 57600, "Set32's Value is 57600")

    shadowed = run_to("PcdServiceEntry", in_memory)
    check(arg(shadowed, "FileHandle") == PCD_FILE, "the shadowed entry's FileHandle is the file in the ROM")
    ends_in(stack(), "SwitchStack", "backtrace from memory")

    run_to(r"^\?Conclude@")
    out = {name: gdb.execute("pei " + name, to_string=True) for name in ("hobs", "pcd", "handlers")}
    check(callback is not None and "slot 0: 0x%08X " % callback in out["handlers"] and out["handlers"].count("slot ") == 1,
          "pei handlers: one slot, holding the handler the probe registered")
    check(re.search(r"SerialBaud .*value 0xe100 \(57600\)", out["pcd"]) is not None,
          "pei pcd: SerialBaud holds the 57600 the probe wrote")
    check(re.search(r"DebugLevel: uint32 data, size 4, value 0x80000042", out["pcd"]) is not None,
          "pei pcd: DebugLevel is the 0x80000042 the probe read")
    log = boot_to_end()
    listed = logged_hobs(log)
    ours = [line for line in out["hobs"].splitlines()[1:] if line.startswith("  0x")]
    check(hob_fields(ours) == hob_fields(listed),
          "pei hobs lists the %u HOBs of the foundation's listing (address, type, length, name): %u" % (len(listed), len(ours)))
    handler_hob = next((l for l in listed if "(status-code handler table)" in l), "")
    check(handler_hob.split()[0] in out["handlers"] if handler_hob else False,
          "pei handlers reads the table in the HOB the log lists: %s" % handler_hob.strip())


try:
    if os.environ.get("PEI_GDB_SESSION") == "refused":
        refused()
    elif os.environ.get("PEI_GDB_SESSION") == "modules":
        modules()
    else:
        registered = in_place()
        from_memory()
        at_the_end(registered)
except Exception as e:  # a stop the session did not expect ends it, as a failure
    check(False, "the session stopped: %s: %s" % (type(e).__name__, e))
else:
    gdb.write("checks done\n")
