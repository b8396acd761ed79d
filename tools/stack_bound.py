#!/usr/bin/python3
"""The worst-case depth of a Cortex-M33 image's main stack, from the compiler's call graph.

Every object of the cross build is compiled with -fcallgraph-info=su, which writes beside it
the object's call graph with each function's stack frame (a .ci file). This script joins them
into the image's call graph and proves a bound on the stack:

    main's deepest chain (from the reset handler)
  + for each interrupt level, from the least urgent to the most urgent, the deepest chain of
    its handlers plus the exception frame the core pushes on entry

since a handler preempts only a less urgent level, and handlers of one level never preempt
each other. Each exception frame is counted as the FPU's extended frame (104 bytes) plus 4
bytes of alignment: lazy stacking is on (the reset value of FPCCR), so the core reserves the
extended frame whenever the interrupted context has used the FPU, and the main loop always has.

What the compiler's graph cannot see comes from a table (tools/stack_graph.txt): the contexts
(the thread's root and the handlers of each level) and the calls through pointers. The build
keeps the table true: every pointer call site must be covered by a row, every function whose
address the image stores (in data or in a literal pool) must be a callee of some row or a
context's handler, and every entry of the vector table must have a context.

Functions of the C and compiler libraries come without a .ci file. The newlib sources the
build compiles for the board with the same option (cmake/stack_bound.cmake) give theirs where
the compiled code is byte for byte the linked one; for the rest (hand-written assembly, files
newlib builds from other sources) the frame is bounded from the linked code itself: the sum of
every instruction that lowers the stack pointer, with their calls from their branches; a
function that moves the stack pointer any other way, or calls through a register, has no
bound.

The build fails, with one line naming the chain, if the bound exceeds the stack the linker
script reserves (__stack_top - __stack_limit), or on a function with a dynamic or unknown
frame, a cycle in the graph, or a pointer call or stored function address the table does not
cover. On success the report (--report) lists the bound per context and the headroom.

--check-run compares a run of the emulated board (the high-water mark and interrupt levels
its harness writes) with a report.
"""
import argparse
import bisect
import os
import re
import struct
import subprocess
import sys

# FPU extended frame: R0-R3, R12, LR, PC, xPSR, S0-S15, FPSCR and a reserved word (26 words),
# plus the 4 bytes the core may skip to align the frame to 8 bytes.
EXCEPTION_FRAME = 26 * 4 + 4
FAULT_LEVEL = -1


class StackError(Exception):
    """A one-line reason why the bound cannot be proven."""


# ---- ELF ------------------------------------------------------------------------------------

class Elf:
    """The sections, symbols and relocations of a 32-bit little-endian ELF file."""

    SHT_SYMTAB, SHT_REL, SHT_NOBITS = 2, 9, 8
    SHF_ALLOC, SHF_EXECINSTR = 0x2, 0x4
    STT_OBJECT, STT_FUNC = 1, 2

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        if self.raw[:4] != b"\x7fELF" or self.raw[4] != 1 or self.raw[5] != 1:
            raise StackError(f"{path}: not a 32-bit little-endian ELF file")
        (shoff,) = struct.unpack_from("<I", self.raw, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.raw, 0x2E)
        self.sections = []
        for i in range(shnum):
            name, stype, flags, addr, offset, size, link, info, _, entsize = struct.unpack_from(
                "<10I", self.raw, shoff + i * shentsize)
            self.sections.append(dict(name=name, type=stype, flags=flags, addr=addr,
                                      offset=offset, size=size, link=link, info=info,
                                      entsize=entsize))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(names, s["name"])
        self.symbols = []
        for s in self.sections:
            if s["type"] == self.SHT_SYMTAB:
                strtab = self.sections[s["link"]]
                for k in range(s["size"] // 16):
                    name, value, size, info, _, shndx = struct.unpack_from(
                        "<IIIBBH", self.raw, s["offset"] + 16 * k)
                    self.symbols.append(dict(name=self._string(strtab, name), value=value,
                                             size=size, type=info & 0xF, bind=info >> 4,
                                             shndx=shndx))

    def _string(self, section, offset):
        start = section["offset"] + offset
        return self.raw[start:self.raw.index(b"\0", start)].decode("utf-8", "replace")

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        return None

    def data(self, section):
        if section["type"] == self.SHT_NOBITS:
            return b""
        return self.raw[section["offset"]:section["offset"] + section["size"]]

    def read(self, addr, size):
        """Bytes of the image at an address of an allocated section with contents."""
        for s in self.sections:
            if (s["flags"] & self.SHF_ALLOC and s["type"] != self.SHT_NOBITS
                    and s["addr"] <= addr and addr + size <= s["addr"] + s["size"]):
                return self.data(s)[addr - s["addr"]:addr - s["addr"] + size]
        return None

    def relocated_offsets(self, index):
        """Offsets in section `index` that a relocation rewrites (4 bytes each)."""
        offsets = set()
        for s in self.sections:
            if s["type"] == self.SHT_REL and s["info"] == index:
                for k in range(s["size"] // 8):
                    offsets.add(struct.unpack_from("<I", self.raw, s["offset"] + 8 * k)[0])
        return offsets


# ---- The compiler's call graphs -------------------------------------------------------------

CI_NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
CI_EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"'
                     r'(?: label: "([^"]*)")?')
CI_FRAME = re.compile(r'\\n(\d+) bytes \(([a-z,]+)\)')
INDIRECT = "__indirect_call"


def ci_name(title):
    """The symbol of a .ci title: GCC prefixes a function that is not public with its file."""
    return title.rsplit(":", 1)[-1]


class Unit:
    """One object's call graph: frames of the functions it defines, and its calls."""

    def __init__(self, text, path):
        self.path = path
        self.frames = {}  # symbol -> (bytes, "static" | "dynamic" | "dynamic,bounded")
        self.calls = {}  # symbol -> [(target symbol or INDIRECT, place)]
        for line in text.splitlines():
            m = CI_NODE.match(line)
            if m:
                f = CI_FRAME.search(m.group(2))
                if f:
                    self.frames[ci_name(m.group(1))] = (int(f.group(1)), f.group(2))
                continue
            m = CI_EDGE.match(line)
            if m:
                self.calls.setdefault(ci_name(m.group(1)), []).append(
                    (INDIRECT if m.group(2) == INDIRECT else ci_name(m.group(2)),
                     m.group(3) or ""))


def read_unit(path):
    try:
        with open(path) as f:
            return Unit(f.read(), path)
    except OSError as e:
        raise StackError(f"cannot read the call graph {path}: {e.strerror}")


# ---- The table of contexts and pointer calls ------------------------------------------------

class Table:
    """tools/stack_graph.txt: `thread ROOT`, `level N HANDLER...`, `never HANDLER...` and
    `call SITE: CALLEE...` rows; # starts a comment."""

    def __init__(self, text, path):
        self.path = path
        self.threads = []
        self.levels = {}  # level -> [handler patterns]
        self.never = []
        self.calls = []  # (site pattern, [callee patterns])
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            word, _, rest = line.partition(" ")
            rest = rest.strip()
            where = f"{path}:{number}"
            if word == "thread" and rest:
                self.threads += rest.split()
            elif word == "level":
                level, _, handlers = rest.partition(" ")
                try:
                    n = int(level)
                except ValueError:
                    raise StackError(f"{where}: expected `level N HANDLER...`, not '{line}'")
                if not handlers.split():
                    raise StackError(f"{where}: level {n} names no handler")
                self.levels.setdefault(n, []).extend(handlers.split())
            elif word == "never" and rest:
                self.never += rest.split()
            elif word == "call" and ":" in rest:
                site, _, callees = rest.partition(":")
                if not site.strip():
                    raise StackError(f"{where}: a call row needs a site before the colon")
                self.calls.append((site.strip(), callees.split()))
            else:
                raise StackError(f"{where}: expected thread, level, never or call, not '{line}'")
        if not self.threads:
            raise StackError(f"{path}: no `thread` row (the main stack's root)")

    def callee_patterns(self):
        return [c for _, callees in self.calls for c in callees]


def read_table(path):
    try:
        with open(path) as f:
            return Table(f.read(), path)
    except OSError as e:
        raise StackError(f"cannot read {path}: {e.strerror}")


# ---- The graph and the bound ----------------------------------------------------------------

class Function:
    def __init__(self, key, name, short, frame=None, kind="static", source="compiler",
                 where=""):
        self.key = key
        self.name = name  # the symbol
        self.short = short  # demangled, without parameters and return type
        self.frame = frame  # bytes, or None when unknown
        self.kind = kind  # "static", "dynamic", "dynamic,bounded", or why it is unknown
        self.source = source  # "compiler" (a .ci file) or "code" (bounded from the code)
        self.where = where  # the object or library it comes from
        self.calls = set()  # keys
        self.sites = []  # pointer calls: places ("" where only the code shows one)
        self.file = ""  # the basename of its source, for site patterns
        # In an image: the map file's input it comes from, its object of the build (None for
        # a library's), its extent, instructions and symbols.
        self.input_name = where
        self.obj = None
        self.library = True
        self.extent = (0, 0)
        self.body = []
        self.sym_names = [name]


class Graph:
    def __init__(self):
        self.functions = {}

    def add(self, f):
        self.functions[f.key] = f
        return f

    def match(self, pattern):
        """The functions a table pattern names: a short name, or FILE:NAME."""
        file, _, name = pattern.rpartition(":") if ":" in pattern and not pattern.startswith(
            "(") else ("", "", pattern)
        return [f for f in self.functions.values()
                if f.short == name and (not file or f.file == file)]


def chain_text(graph, chain, frames=False):
    """`a > b > c`, or with each function's frame, `a 16 > b 8 > c 400`."""
    return " > ".join(graph.functions[k].short + (f" {graph.functions[k].frame}" if frames else "")
                      for k in chain)


def deepest(graph, root, memo, active):
    """(bytes, chain) of the deepest call chain from `root`, its own frame included (every
    frame known and static: bound() checks that first)."""
    if root in memo:
        return memo[root]
    if root in active:
        cycle = active[active.index(root):] + [root]
        raise StackError(f"the call graph has a cycle: {chain_text(graph, cycle)}")
    f = graph.functions[root]
    active.append(root)
    best = (0, [])
    for callee in sorted(f.calls):
        depth, chain = deepest(graph, callee, memo, active)
        if (depth, len(chain)) > (best[0], len(best[1])):
            best = (depth, chain)
    active.pop()
    memo[root] = (f.frame + best[0], [root] + best[1])
    return memo[root]


class Context:
    def __init__(self, name, level, depth, chain, frame):
        self.name = name
        self.level = level  # None for the thread
        self.depth = depth  # the chain's frames
        self.chain = chain
        self.frame = frame  # the exception frame

    @property
    def total(self):
        return self.depth + self.frame


LEVEL_NAMES = {FAULT_LEVEL: "faults"}


def level_name(level):
    return LEVEL_NAMES.get(level, f"level {level}")


def bound(graph, table, stack_size, exception_frame=EXCEPTION_FRAME):
    """The contexts (thread first, then the levels from least to most urgent) and their sum;
    raises StackError if it exceeds stack_size."""
    for f in graph.functions.values():  # every function, reached or not
        if f.frame is None or f.kind != "static":
            why = f.kind if f.frame is None else f"a {f.kind} stack frame"
            raise StackError(f"{f.short} ({f.where}) has {why}")
    memo = {}
    contexts = []
    roots = [f.key for p in table.threads for f in graph.match(p)]
    if not roots:
        raise StackError(f"no function of the image is the thread's root "
                         f"({' '.join(table.threads)}, {table.path})")
    depth, chain = max((deepest(graph, r, memo, []) for r in roots), key=lambda d: d[0])
    contexts.append(Context("main", None, depth, chain, 0))
    for level in sorted(table.levels, reverse=True):
        handlers = [f.key for p in table.levels[level] for f in graph.match(p)]
        if not handlers:
            continue
        depth, chain = max((deepest(graph, h, memo, []) for h in handlers),
                           key=lambda d: d[0])
        contexts.append(Context(level_name(level), level, depth, chain, exception_frame))
    total = sum(c.total for c in contexts)
    if total > stack_size:
        # The deepest context first: the chain that most likely grew.
        parts = []
        for i, c in enumerate(sorted(contexts, key=lambda c: -c.total)):
            frame = f" + {c.frame}" if c.frame else ""
            parts.append(f"{c.name}: {chain_text(graph, c.chain, frames=i == 0)} "
                         f"({c.depth}{frame} B)")
        raise StackError(f"the worst case, {total} bytes, exceeds the {stack_size}-byte stack "
                         f"by {total - stack_size}: {parts[0]}; with {', '.join(parts[1:])}")
    return contexts, total


def unit_graph(units):
    """The call graph of .ci units alone, without an image: functions by symbol; a callee no
    unit defines has no known frame."""
    graph = Graph()
    for u in units:
        for name, (frame, kind) in u.frames.items():
            f = graph.add(Function(name, name, name, frame, kind, where=os.path.basename(u.path)))
            f.file = os.path.basename(u.path).rsplit(".", 1)[0]
    for u in units:
        for name, calls in u.calls.items():
            for target, place in calls:
                if target == INDIRECT:
                    graph.functions[name].sites.append(place)
                    continue
                if target not in graph.functions:
                    graph.add(Function(target, target, target, None, "no known stack size",
                                       where="?"))
                graph.functions[name].calls.add(target)
    return graph


def apply_pointer_calls(graph, table, data_objects=None):
    """Adds the table's pointer calls as edges. data_objects: name -> function keys stored in
    the data object of that name (for `*OBJECT` and `OBJECT[N]` callees)."""
    data_objects = data_objects or {}
    for f in graph.functions.values():
        for place in f.sites:
            site_file = place.split(":", 1)[0]
            # By the function, the file the call is written in, or the function's own file
            # (a call inlined from a header into one of its functions).
            rows = [r for r in table.calls
                    if r[0] == f.short or r[0] == f.file
                    or (site_file and (site_file == r[0] or site_file.endswith("/" + r[0])))]
            if not rows:
                at = f" at {short_place(place)}" if place else ""
                raise StackError(f"a call through a pointer in {f.short}{at} is in no `call` "
                                 f"row of {table.path}")
            for _, callees in rows:
                for c in callees:
                    f.calls.update(callee_keys(graph, c, data_objects, table))


CALLEE_ELEMENT = re.compile(r"^(.*)\[(\d+)\]$")


def callee_keys(graph, pattern, data_objects, table):
    if pattern.startswith("*"):
        return set(data_objects.get(pattern[1:], {}).get("all", []))
    m = CALLEE_ELEMENT.match(pattern)
    if m:
        words = data_objects.get(m.group(1), {}).get("words", [])
        index = int(m.group(2))
        if index < len(words) and words[index] is not None:
            return {words[index]}
        return set()
    return {f.key for f in graph.match(pattern)}


def short_place(place):
    """file:line of a .ci place, the file by its basename."""
    parts = place.split(":")
    return f"{os.path.basename(parts[0])}:{parts[1]}" if len(parts) >= 2 else place


# ---- The image ------------------------------------------------------------------------------

def run(cmd, stdin=None):
    try:
        return subprocess.run(cmd, input=stdin, capture_output=True, text=True,
                              check=True).stdout
    except FileNotFoundError:
        raise StackError(f"{cmd[0]} not found (tools/setup-debian.sh installs it)")
    except subprocess.CalledProcessError as e:
        raise StackError(f"{cmd[0]} failed: {e.stderr.strip().splitlines()[-1:]}")


def short_name(demangled):
    """`void slot_entry<0>()` -> `slot_entry<0>`, `(anonymous namespace)::reg(unsigned long)`
    -> `reg`: parameters, return type and the anonymous namespace dropped."""
    s = demangled
    if s.endswith(")"):
        depth = 0
        for i in range(len(s) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(s[i], 0)
            if depth == 0:
                s = s[:i]
                break
    depth = 0
    cut = 0
    for i, ch in enumerate(s):
        depth += {"<": 1, "(": 1, "{": 1, ">": -1, ")": -1, "}": -1}.get(ch, 0)
        if ch == " " and depth == 0:
            cut = i + 1
    s = s[cut:]
    return s.replace("(anonymous namespace)::", "")


MAP_SECTION = re.compile(r"^ (\.\S+)\s*\n?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S.*)$", re.M)


def input_sections(map_path):
    """(start, end, input) of every code section the link placed, from its map file."""
    try:
        with open(map_path) as f:
            text = f.read()
    except OSError as e:
        raise StackError(f"cannot read the map file {map_path}: {e.strerror}")
    text = text[text.find("Linker script and memory map"):]
    out = []
    for m in MAP_SECTION.finditer(text):
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        if size and m.group(1).startswith(".text"):
            out.append((start, start + size, m.group(4).strip()))
    out.sort()
    return out


INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^([0-9a-f]+) <([^>]+)>")


def disassemble(image):
    """address -> (mnemonic, operands) of every instruction and literal word of the code."""
    out = {}
    for line in run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", image]).splitlines():
        m = INSN.match(line)
        if m:
            out[int(m.group(1), 16)] = (m.group(2), m.group(3).split(";")[0].split("@")[0]
                                        .strip())
    return out


REGISTER_LIST = re.compile(r"\{([^}]*)\}")


def list_words(operands):
    """Words a register list moves: r4-r7 is four; d registers are two words each."""
    m = REGISTER_LIST.search(operands)
    if not m:
        return 0
    words = 0
    for part in m.group(1).split(","):
        part = part.strip()
        lo, _, hi = part.partition("-")
        size = 2 if lo.startswith("d") else 1
        if hi:
            words += size * (int(hi[1:]) - int(lo[1:]) + 1)
        elif part:
            words += size
    return words


CONDITION = r"(?:eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
BRANCH = re.compile(rf"^(blx|bl|bx|b|cbz|cbnz)({CONDITION})(?:\.[nw])?$")
WRITEBACK_STORE = re.compile(r"\[sp, #-(\d+)\]!$")
SP_IMMEDIATE = re.compile(r"^sp, (?:sp, )?#(\d+)$")
STORES = ("str", "stm", "vst", "cmp", "cmn", "tst", "teq", "vcmp", "push", "vpush")


def code_frame(insns):
    """(bytes, reason or None, direct targets, pointer calls, falls through) of a function's
    code: every instruction that lowers the stack pointer counts once, whatever path it is on;
    any other change of the stack pointer but the frame's release makes the frame unknown."""
    frame = 0
    targets = set()
    pointer = 0
    ends = False
    for _, (mnemonic, ops) in insns:
        if mnemonic.startswith("."):  # a literal
            continue
        base = mnemonic.split(".")[0]
        if base == "nop":  # padding
            continue
        ends = False
        if base in ("push", "vpush") or (base in ("stmdb", "stmfd", "vstmdb")
                                          and ops.startswith("sp!")):
            frame += 4 * list_words(ops)
        elif base in ("pop", "vpop") or (base in ("ldmia", "ldmfd", "ldm", "vldmia")
                                          and ops.startswith("sp!")):
            ends = "pc" in ops
        elif base.startswith("str") and WRITEBACK_STORE.search(ops):
            frame += int(WRITEBACK_STORE.search(ops).group(1))
        elif base in ("sub", "subw") and SP_IMMEDIATE.match(ops):
            frame += int(SP_IMMEDIATE.match(ops).group(1))
        elif base in ("add", "addw") and SP_IMMEDIATE.match(ops):
            pass  # the frame released
        elif base.startswith("ldr") and ops.startswith("pc, [sp], #"):
            ends = True  # a return
        elif base.startswith(STORES):
            if "sp!" in ops:
                return frame, f"an unknown stack frame (`{mnemonic} {ops}`)", targets, pointer, False
        elif ops == "sp" or ops.startswith("sp,"):
            return frame, f"an unknown stack frame (`{mnemonic} {ops}`)", targets, pointer, False
        m = BRANCH.match(mnemonic)
        if m:
            t = TARGET.match(ops)
            if t:
                targets.add(int(t.group(1), 16))
                ends = m.group(1) == "b" and not m.group(2)
            elif m.group(1) == "bx" and ops == "lr":
                ends = not m.group(2)
            elif m.group(1) in ("bx", "blx"):
                pointer += 1
                ends = m.group(1) == "bx" and not m.group(2)
        elif ops.startswith("pc") and base in ("mov", "ldr"):
            if ops != "pc, lr" and not ops.startswith("pc, [sp], #"):
                pointer += 1
            ends = True
    return frame, None, targets, pointer, not ends


def demangle(names):
    out = run(["arm-none-eabi-c++filt"], "\n".join(names) + "\n").splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def matching_object(input_name, objects, build_dir):
    """The object file of the build that a map file's input names, or None for a library."""
    m = re.match(r"^(.*)\((.*)\)$", input_name)
    if m:
        archive, member = m.groups()
        candidates = [o for o in objects if os.path.basename(o) == member]
        if not os.path.isabs(archive):
            stem = os.path.basename(archive)
            stem = stem[3:] if stem.startswith("lib") else stem
            stem = stem[:-2] if stem.endswith(".a") else stem
            # The archive's own objects, or those of an object library it holds
            # (korva_add_firmware's STEM_effects).
            own = re.compile(rf"/CMakeFiles/{re.escape(stem)}(_effects)?\.dir/")
            mine = [o for o in candidates if own.search(o)]
            if len(mine) != 1:
                raise StackError(f"no single object of the build for {input_name} "
                                 f"(found {len(mine)}): is its target in the list?")
            return mine[0], False
        return (candidates[0], True) if candidates else (None, True)
    path = input_name if os.path.isabs(input_name) else os.path.normpath(
        os.path.join(build_dir, input_name))
    for o in objects:
        if os.path.normpath(o) == path:
            return o, False
    if path.startswith(os.path.normpath(build_dir)) or not os.path.isabs(input_name):
        raise StackError(f"no call graph for {input_name}: its target is not in the list")
    return None, True


def ci_path(obj):
    """The compiler writes x.ci beside x.o (and beside x.cpp.obj, x.cpp.ci)."""
    return os.path.splitext(obj)[0] + ".ci"


def same_code(image_bytes, obj, symbol):
    """Whether `symbol` of object `obj` (an Elf) holds the image's bytes, but for the fields
    relocations fill in."""
    for s in obj.symbols:
        if s["name"] == symbol and s["type"] == Elf.STT_FUNC and s["shndx"] < len(obj.sections):
            sec = obj.sections[s["shndx"]]
            start = s["value"] & ~1
            code = obj.data(sec)[start:start + s["size"]]
            if len(code) != len(image_bytes):
                return False
            masked = set()
            for off in obj.relocated_offsets(s["shndx"]):
                masked.update(range(off - start, off - start + 4))
            return all(a == b or i in masked
                       for i, (a, b) in enumerate(zip(code, image_bytes)))
    return False


def image_graph(image_path, map_path, objects, table, build_dir):
    """The image's call graph with frames, the pointer calls applied; and the checks that keep
    the table true. Returns (graph, stack size, notes)."""
    image = Elf(image_path)
    sym = {s["name"]: s for s in image.symbols}
    for needed in ("__stack_top", "__stack_limit"):
        if needed not in sym:
            raise StackError(f"{image_path} has no symbol {needed} (the linker script's stack)")
    stack_size = sym["__stack_top"]["value"] - sym["__stack_limit"]["value"]
    if image.section(".text") is None:
        raise StackError(f"{image_path} has no .text")
    funcs = {}  # address -> [symbols]
    for s in image.symbols:
        if s["type"] == Elf.STT_FUNC:
            funcs.setdefault(s["value"] & ~1, []).append(s)
    starts = sorted(funcs)
    code_end = max(sec["addr"] + sec["size"] for sec in image.sections
                   if sec["flags"] & Elf.SHF_EXECINSTR)
    names = sorted({s["name"] for s in image.symbols
                    if s["type"] in (Elf.STT_FUNC, Elf.STT_OBJECT)})
    shorts = {n: short_name(d) for n, d in demangle(names).items()}
    sections = input_sections(map_path)
    section_starts = [s[0] for s in sections]
    insns = disassemble(image_path)
    insn_addrs = sorted(insns)
    objects_cache = {}
    units = {}
    graph = Graph()
    notes = []
    key_of = {}  # address -> key
    by_name = {}  # (input, symbol) -> key; ("", symbol) for globals

    def extent(addr):
        size = max(s["size"] for s in funcs[addr])
        if size == 0:
            later = bisect.bisect_right(starts, addr)
            size = (starts[later] if later < len(starts) else code_end) - addr
        return size

    for addr in starts:
        ss = funcs[addr]
        glob = [s for s in ss if s["bind"] != 0]
        s = glob[0] if glob else ss[0]
        i = bisect.bisect_right(section_starts, addr) - 1
        where = sections[i][2] if i >= 0 and addr < sections[i][1] else "?"
        key = f"{s['name']}@{addr:#x}"
        f = graph.add(Function(key, s["name"], shorts.get(s["name"], s["name"]), where=where))
        key_of[addr] = key
        for x in ss:
            by_name[(where, x["name"])] = key
            if x["bind"] != 0:
                by_name[("", x["name"])] = key
        size = extent(addr)
        lo = bisect.bisect_left(insn_addrs, addr)
        hi = bisect.bisect_left(insn_addrs, addr + size)
        f.body = [(a, insns[a]) for a in insn_addrs[lo:hi]]
        f.extent = (addr, addr + size)
        if where != "?":
            f.obj, f.library = matching_object(where, objects, build_dir)
        f.sym_names = [x["name"] for x in ss]

    for addr in starts:
        f = graph.functions[key_of[addr]]
        unit = None
        if f.obj is not None:
            path = ci_path(f.obj)
            if path not in units:
                units[path] = read_unit(path) if os.path.exists(path) or not f.library else None
            unit = units[path]
            if unit is not None and f.obj not in objects_cache:
                objects_cache[f.obj] = Elf(f.obj)
        name = next((n for n in f.sym_names if unit is not None and n in unit.frames), None)
        image_bytes = image.read(addr, f.extent[1] - f.extent[0])
        if name is not None and image_bytes is not None and not same_code(
                image_bytes, objects_cache[f.obj], name):
            if not f.library:
                raise StackError(f"the call graph {ci_path(f.obj)} is not of the linked "
                                 f"{f.short}: rebuild")
            notes.append(f"{f.short}: the linked library's code is not the newlib source "
                         f"compiled here; its frame is bounded from its code")
            name = None
        code, reason, targets, pointer, falls = code_frame(f.body)
        for t in targets:
            if not (f.extent[0] <= t < f.extent[1]):
                j = bisect.bisect_right(starts, t) - 1
                if j >= 0 and t < starts[j] + extent(starts[j]):
                    f.calls.add(key_of[starts[j]])
        if falls and f.library and f.extent[1] in key_of:
            f.calls.add(key_of[f.extent[1]])  # hand-written code running on into the next
        if name is not None:
            f.frame, f.kind = unit.frames[name]
            if reason is None and code != f.frame:
                # Never seen: the compiler's frame and the code's agree on every function.
                notes.append(f"{f.short}: the compiler says {f.frame} bytes, its code lowers the "
                             f"stack by {code}; the larger counts")
                f.frame = max(f.frame, code)
            f.source = "compiler"
            f.where = os.path.basename(f.obj)
            f.file = os.path.basename(f.obj).rsplit(".", 1)[0]
            for target, place in unit.calls.get(name, []):
                if target == INDIRECT:
                    f.sites.append(place)
                    continue
                k = by_name.get((f.input_name, target)) or by_name.get(("", target))
                if k is None:
                    # The link resolves every call the code makes, so the compiler recorded
                    # a call it later removed (a library call it expanded otherwise).
                    continue
                f.calls.add(k)
            if pointer and not f.sites:
                f.sites.append("")
        elif not f.library:
            raise StackError(f"no call graph of {f.short} in {ci_path(f.obj)}: rebuild")
        else:
            f.source = "code"
            f.frame = None if reason else code
            f.kind = reason or "static"
            f.where = os.path.basename(f.where) if "(" not in f.where else re.sub(
                r"^.*/", "", f.where)
            if pointer:
                f.sites.append("")
    # Function addresses stored in the image: data sections and literal pools.
    stored = {}  # key -> where
    data_objects = {}
    data_symbols = sorted((s["value"], s["size"], s["name"]) for s in image.symbols
                          if s["type"] == Elf.STT_OBJECT and s["size"])

    def place_of(addr, fallback):
        i = bisect.bisect_right(data_symbols, (addr, float("inf"), "")) - 1
        if i >= 0 and addr < data_symbols[i][0] + data_symbols[i][1]:
            name = shorts.get(data_symbols[i][2], data_symbols[i][2])
            return f"{name}, word {(addr - data_symbols[i][0]) // 4}"
        return fallback

    for sec in image.sections:
        if not sec["flags"] & Elf.SHF_ALLOC or sec["type"] == Elf.SHT_NOBITS:
            continue
        if sec["flags"] & Elf.SHF_EXECINSTR:
            continue
        data = image.data(sec)
        for off in range(0, len(data) - 3, 4):
            (w,) = struct.unpack_from("<I", data, off)
            if w & 1 and (w & ~1) in key_of:
                stored.setdefault(key_of[w & ~1],
                                  place_of(sec["addr"] + off, f"{sec['name']}+{off:#x}"))
    for a in insn_addrs:
        mnemonic, ops = insns[a]
        if mnemonic == ".word":
            try:
                w = int(ops.split()[0], 16)
            except (ValueError, IndexError):
                continue
            if w & 1 and (w & ~1) in key_of:
                stored.setdefault(key_of[w & ~1], f"the literal at {a:#x}")
    for s in image.symbols:
        if s["type"] != Elf.STT_OBJECT or not s["size"]:
            continue
        data = image.read(s["value"], s["size"])
        if data is None:
            continue
        words = []
        for off in range(0, len(data) - 3, 4):
            (w,) = struct.unpack_from("<I", data, off)
            words.append(key_of.get(w & ~1) if w & 1 else None)
        entry = data_objects.setdefault(shorts.get(s["name"], s["name"]),
                                        {"words": words, "all": []})
        entry["all"] += [w for w in words if w]
    apply_pointer_calls(graph, table, data_objects)
    contexts = set()  # the functions the table names as contexts or as never run
    for p in table.threads + table.never + [h for hs in table.levels.values() for h in hs]:
        contexts.update(f.key for f in graph.match(p))
    vectors = image.section(".vectors")
    if vectors is not None:
        data = image.data(vectors)
        for n in range(1, len(data) // 4):
            (w,) = struct.unpack_from("<I", data, 4 * n)
            if w and (w & ~1) in key_of and key_of[w & ~1] not in contexts:
                raise StackError(f"the vector table's entry {n} "
                                 f"({graph.functions[key_of[w & ~1]].short}) has no context in "
                                 f"{table.path}")
    covered = set(contexts)
    for c in table.callee_patterns():
        covered.update(callee_keys(graph, c, data_objects, table))
    for key, where in sorted(stored.items()):
        if key not in covered:
            raise StackError(f"the address of {graph.functions[key].short} is stored in the "
                             f"image ({where}), but no row of {table.path} calls it")
    return graph, stack_size, notes


def report_text(image, graph, table, contexts, total, stack_size, notes):
    lines = [f"# The main stack of {os.path.basename(image)}, proven by tools/stack_bound.py from the",
             f"# compiler's call graph and {os.path.basename(table.path)}; bytes.",
             f"stack {stack_size}",
             f"bound {total}",
             f"headroom {stack_size - total}"]
    for c in contexts:
        lines.append(f"context {c.name.replace(' ', '_')} {c.depth} {c.frame} "
                     f"{chain_text(graph, c.chain, frames=True)}")
    for level in sorted(table.levels):
        for p in table.levels[level]:
            for f in graph.match(p):
                lines.append(f"handler {level} {f.short}")
    for f in sorted(graph.functions.values(), key=lambda f: f.short):
        if f.source == "code":
            lines.append(f"from_code {f.short} {f.frame} {f.where}")
    for n in notes:
        lines.append(f"note {n}")
    return "\n".join(lines) + "\n"


def write_atomically(path, text):
    tmp = f"{path}.{os.getpid()}.part"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def read_report(path):
    values, handlers = {}, {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[0] in ("stack", "bound", "headroom"):
                    values[parts[0]] = int(parts[1])
                elif len(parts) == 3 and parts[0] == "handler":
                    handlers.setdefault(parts[2], set()).add(int(parts[1]))
    except OSError as e:
        raise StackError(f"cannot read the report {path}: {e.strerror}")
    if "bound" not in values:
        raise StackError(f"{path} holds no bound")
    return values, handlers


def check_run(image_path, report_path, run_path):
    """One line on the run against the report; raises StackError if the high-water mark
    exceeds the bound or an enabled line's handler is not in the table at its level."""
    values, handlers = read_report(report_path)
    try:
        with open(run_path) as f:
            rows = [line.split() for line in f if line.strip()]
    except OSError as e:
        raise StackError(f"cannot read the run's stack file {run_path}: {e.strerror}")
    high = [int(r[1]) for r in rows if r[0] == "high_water" and len(r) == 3]
    if not high:
        raise StackError(f"{run_path} holds no high-water mark")
    image = Elf(image_path)
    vectors = image.section(".vectors")
    if vectors is None:
        raise StackError(f"{image_path} has no .vectors")
    data = image.data(vectors)
    funcs = {s["value"] & ~1: s["name"] for s in image.symbols if s["type"] == Elf.STT_FUNC}
    shorts = {n: short_name(d) for n, d in demangle(sorted(set(funcs.values()))).items()}
    for r in rows:
        if r[0] not in ("line", "exception") or len(r) != 3:
            continue
        entry = int(r[1]) + (16 if r[0] == "line" else 0)
        level = int(r[2])
        if 4 * entry + 4 > len(data):
            raise StackError(f"{r[0]} {r[1]} has no entry in the vector table")
        (w,) = struct.unpack_from("<I", data, 4 * entry)
        name = shorts.get(funcs.get(w & ~1, ""), f"{w:#x}")
        if level not in handlers.get(name, set()):
            listed = ", ".join(f"level {x}" for x in sorted(handlers.get(name, []))) or "nowhere"
            raise StackError(f"{r[0]} {r[1]} ran {name} at level {level}, which the stack "
                             f"bound has at {listed}")
    if high[0] > values["bound"]:
        raise StackError(f"the stack's high-water mark, {high[0]} bytes, exceeds the proven "
                         f"bound of {values['bound']}")
    return (f"stack: high-water mark {high[0]} bytes, within the bound of {values['bound']} "
            f"(stack {values.get('stack', '?')})")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--image", required=True, help="the linked image (ELF)")
    ap.add_argument("--map", help="its map file (the input object of every function)")
    ap.add_argument("--objects", help="a file naming the build's objects of the image, one a "
                    "line; a .ci file beside each (and beside the newlib objects compiled for "
                    "the analysis)")
    ap.add_argument("--link-dir", help="the folder the link ran in (the map's relative paths)")
    ap.add_argument("--table", help="contexts and pointer calls (tools/stack_graph.txt)")
    ap.add_argument("--report", help="where to write the bound per context (on success only)")
    ap.add_argument("--check-run", nargs=2, metavar=("REPORT", "RUN"),
                    help="compare a run's high-water mark and interrupt levels (the emulated "
                    "board's korva_stack.txt) with a report, and exit")
    args = ap.parse_args()
    name = os.path.basename(args.image)
    try:
        if args.check_run:
            print(check_run(args.image, *args.check_run))
            return 0
        missing = [o for o in ("map", "objects", "link_dir", "table") if not getattr(args, o)]
        if missing:
            ap.error("needs " + ", ".join("--" + m.replace("_", "-") for m in missing))
        try:
            with open(args.objects) as f:
                objects = [os.path.abspath(line.strip()) for line in f if line.strip()]
        except OSError as e:
            raise StackError(f"cannot read {args.objects}: {e.strerror}")
        table = read_table(args.table)
        graph, stack_size, notes = image_graph(args.image, args.map, objects, table,
                                               os.path.abspath(args.link_dir))
        contexts, total = bound(graph, table, stack_size)
        if args.report:
            write_atomically(args.report, report_text(args.image, graph, table, contexts, total,
                                                      stack_size, notes))
    except StackError as e:
        print(f"stack_bound: {name}: {e}", file=sys.stderr)
        return 1
    print(f"stack_bound: {name}: worst case {total} of {stack_size} bytes "
          f"({stack_size - total} free)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
