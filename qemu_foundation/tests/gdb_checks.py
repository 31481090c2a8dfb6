"""The debugging session qemu_rom_test.sh gdb runs in gdb, after the script
make qemu-debug writes, in the order the boot reaches each place: the
arguments at the modules' entries, backtraces that end in the foundation,
next over a call in both modules, a PCD worker's caller seen with up and
left with finish into the demo, the same in the shadowed copies, and the
extension's commands at the end of the boot. Each check prints one line,
"ok ..." or "FAIL ...", and the session ends with "checks done". The
extension's outputs go to files in $PEI_GDB_OUT, which the script compares
with the boot log. $PEI_PCD_FILE is the address of the PCD module's file in
the ROM.
"""

import os
import re

import gdb

OUT = os.environ["PEI_GDB_OUT"]
PCD_FILE = int(os.environ["PEI_PCD_FILE"], 16)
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
    return int(real(frame).older().read_register("esp"))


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
    runs, inlined or called: the entry's worker. Null if none is reached."""
    for _ in range(400):
        gdb.execute("stepi", to_string=True)
        f = gdb.newest_frame()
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


def read32(address):
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, 4)), "little")


def shown(value):
    return "not shown" if value is None else "0x%x" % value


def in_place():
    """The boot before memory: every module runs from the ROM."""
    # The PCD module's entry: its PI arguments, and a backtrace into the
    # boot block.
    entry = run_to("PcdServiceEntry", in_rom)
    check(name_of(entry) == "PcdServiceEntry" and in_rom(entry.pc()), "at PcdServiceEntry in the ROM")
    handle = arg(entry, "FileHandle")
    check(handle == PCD_FILE, "FileHandle %s is the PCD module's file in the ROM, 0x%x" % (shown(handle), PCD_FILE))
    services = arg(entry, "PeiServices")
    idt = idt_base()
    check(idt is not None and services == read32(idt - 4),
          "PeiServices %s is the pointer below the IDT" % shown(services))
    ends_in(stack(), "start32", "backtrace at PcdServiceEntry")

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

    # Its second, Get16 of BootTimeout: into the worker, up to the entry and
    # its argument in that outer frame, finish back into the demo with the
    # value.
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
        value = finish_into("demo_pei.cpp", "from the worker")
        check(value == 5, "the value returned to the demo is BootTimeout's, %u" % value)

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


def hob_fields(lines):
    """Address, type, length and (of a GUID HOB) the name of each HOB line."""
    out = []
    for line in lines:
        f = line.split()
        out.append((f[0], f[1], f[2], f[4] if f[1] == "GUID_EXTENSION" else ""))
    return out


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
    gdb.execute("delete")
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        pass  # the connection closes as the boot ends
    log = open(os.environ["PEI_QEMU_LOG"], errors="replace").read().splitlines()

    start = next(i for i, line in enumerate(log) if line.startswith("HOB list at ")) + 1
    end = next(i for i in range(start, len(log)) if not log[i].startswith("  0x"))
    ours = [line for line in out["hobs"].splitlines()[1:] if line.startswith("  0x")]
    check(hob_fields(ours) == hob_fields(log[start:end]),
          "pei hobs lists the %u HOBs of the foundation's listing (address, type, length, name): %u" % (end - start, len(ours)))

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


try:
    registered = in_place()
    from_memory()
    at_the_end(registered)
except Exception as e:  # a stop the session did not expect ends it, as a failure
    check(False, "the session stopped: %s: %s" % (type(e).__name__, e))
else:
    gdb.write("checks done\n")
