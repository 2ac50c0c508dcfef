#!/usr/bin/env python3
"""Checks the 16-bit driver DLLs against the NE format on its own reading of
it, apart from the writer that made them: the header, the segment table,
both name tables with their ordinals, the entry table and the relocations.

    check_ne.py FILE.dll...

Each file is named after its deliverable (tansy1.dll ...): its module name
is the name in capitals, its description the name with ".DLL".
"""
import os
import struct
import sys

EXPORTS = ["DLLFUNCTIONDIRECTORY", "EA", "NEA", "EAD", "NEAD", "SA", "NSA", "SAD", "NSAD",
           "EB", "NEB", "SB", "NSB", "DETAIL", "TITRE", "PEAD", "PSAD", "WEP"]
RESIDENT = {"WEP"}
# What the libraries may import: USER's communications functions and
# GetCurrentTime, by ordinal.
USER_ORDINALS = {15, 200, 201, 203, 204, 205, 206, 207, 213}
# What every library calls: OpenComm, SetCommState, ReadComm, CloseComm and
# BuildCommDCB; and what a library of a meter that only talks (the MY77,
# sorel) must not: WriteComm and TransmitCommChar.
USER_EVERY = {200, 201, 204, 207, 213}
USER_SENDING = {205, 206}

SEG_DATA = 0x0001
SEG_RELOCS = 0x0100


class Problem(Exception):
    pass


def need(condition, what):
    if not condition:
        raise Problem(what)


def word(data, at):
    need(at + 2 <= len(data), "the file ends at %#x" % at)
    return struct.unpack_from("<H", data, at)[0]


def dword(data, at):
    need(at + 4 <= len(data), "the file ends at %#x" % at)
    return struct.unpack_from("<I", data, at)[0]


def names(data, at):
    """A name table: (name, ordinal) pairs up to the zero length."""
    out = []
    while True:
        need(at < len(data), "a name table runs off the file")
        n = data[at]
        if n == 0:
            return out
        name = data[at + 1:at + 1 + n].decode("latin-1")
        out.append((name, word(data, at + 1 + n)))
        at += 1 + n + 2


def entries(data, at, end):
    """The entry table: {ordinal: (flags, segment, offset)}."""
    out = {}
    ordinal = 1
    while True:
        need(at < end, "the entry table runs past its length")
        count, indicator = data[at], data[at + 1] if at + 1 < end else 0
        if count == 0:
            return out
        at += 2
        for _ in range(count):
            if indicator == 0:
                pass  # unused ordinals
            elif indicator == 0xFF:
                flags = data[at]
                need(data[at + 1:at + 3] == b"\xCD\x3F", "a moveable entry lacks int 3Fh")
                out[ordinal] = (flags, data[at + 3], word(data, at + 4))
                at += 6
            else:
                out[ordinal] = (data[at], indicator, word(data, at + 1))
                at += 3
            ordinal += 1


def check(path):
    data = open(path, "rb").read()
    base = os.path.splitext(os.path.basename(path))[0]
    need(data[:2] == b"MZ", "no DOS header")
    ne = dword(data, 0x3C)
    need(data[ne:ne + 2] == b"NE", "no NE header at %#x" % ne)
    h = lambda off: word(data, ne + off)

    flags = h(0x0C)
    need(flags & 0x8000, "not flagged a library")
    need(flags & 0x0003 == 0x0001, "not single data (flags %#06x)" % flags)
    need(data[ne + 0x36] in (2, 4), "target OS %d is not Windows" % data[ne + 0x36])
    need(h(0x1C) == 2, "%d segments, not a code and a data segment" % h(0x1C))
    need(h(0x0E) == 2, "automatic data segment %d, not segment 2" % h(0x0E))
    need(h(0x12) == 0 and dword(data, ne + 0x18) == 0, "a library has no stack of its own")
    shift = h(0x32)
    need(shift <= 15, "alignment shift %d" % shift)

    # Segment table.
    segments = []
    for i in range(h(0x1C)):
        at = ne + h(0x22) + 8 * i
        sector, length, sflags, alloc = struct.unpack_from("<HHHH", data, at)
        length = length or 0x10000
        alloc = alloc or 0x10000
        start = sector << shift
        need(start + length <= len(data), "segment %d lies outside the file" % (i + 1))
        need(alloc >= length, "segment %d allocates less than it holds" % (i + 1))
        segments.append((start, length, sflags, alloc))
    need(not segments[0][2] & SEG_DATA, "segment 1 is not code")
    need(segments[1][2] & SEG_DATA, "segment 2 is not data")

    # Entry point: in the code segment.
    ip, cs = h(0x14), h(0x16)
    need(cs == 1 and ip < segments[0][1], "the entry point %d:%#x is not in the code" % (cs, ip))

    # Name tables: module name and WEP resident, description and the rest
    # non-resident, every name in capitals.
    resident = names(data, ne + h(0x26))
    need(resident and resident[0] == (base.upper(), 0),
         "the resident table starts %r, not %r" % (resident[:1], (base.upper(), 0)))
    nonresident = names(data, dword(data, ne + 0x2C))
    need(h(0x20) >= 1, "no non-resident table size")
    need(nonresident and nonresident[0] == (base + ".DLL", 0),
         "the non-resident table starts %r, not %r" % (nonresident[:1], (base + ".DLL", 0)))
    want_resident = sorted((n, EXPORTS.index(n) + 1) for n in RESIDENT)
    want_nonresident = sorted((n, i + 1) for i, n in enumerate(EXPORTS) if n not in RESIDENT)
    need(sorted(resident[1:]) == want_resident, "resident exports %r" % resident[1:])
    need(sorted(nonresident[1:]) == want_nonresident, "non-resident exports %r" % nonresident[1:])
    for name, _ in resident + nonresident[1:]:
        need(name == name.upper(), "%s is not in capitals" % name)

    # Entry table: ordinals 1 to 18, exported, in the code segment.
    table = entries(data, ne + h(0x04), ne + h(0x04) + h(0x06))
    need(sorted(table) == list(range(1, 19)), "entry ordinals %r" % sorted(table))
    for ordinal, (eflags, segment, offset) in table.items():
        need(eflags & 1, "entry %d is not exported" % ordinal)
        need(segment == 1 and offset < segments[0][1],
             "entry %d at %d:%#x is not in the code" % (ordinal, segment, offset))

    # Imported modules: USER alone.
    imported = ne + h(0x2A)
    modules = []
    for i in range(h(0x1E)):
        at = imported + word(data, ne + h(0x28) + 2 * i)
        modules.append(data[at + 1:at + 1 + data[at]].decode("latin-1"))
    need(modules == ["USER"], "imported modules %r" % modules)

    # Relocations: USER functions by ordinal, and the selector of the data
    # segment; no import by name, no floating-point fixups of the OS.
    used = set()
    for index, (start, length, sflags, _) in enumerate(segments, 1):
        if not sflags & SEG_RELOCS:
            continue
        at = start + length
        for _ in range(word(data, at)):
            address, kind, site, t1, t2 = struct.unpack_from("<BBHHH", data, at + 2)
            at += 8
            need(site + (4 if address == 3 else 2) <= length,
                 "segment %d has a site outside it at %#x" % (index, site))
            if kind & 3 == 1:
                need(address == 3, "an import that is not a far pointer")
                need(t1 == 1 and t2 in USER_ORDINALS,
                     "an import of module %d ordinal %d" % (t1, t2))
                used.add(t2)
            elif kind & 3 == 0:
                need(address == 2 and t1 & 0xFF == 2,
                     "an internal fixup of type %d to segment %d" % (address, t1 & 0xFF))
            else:
                raise Problem("a relocation of target type %d" % (kind & 3))
    need(USER_EVERY <= used, "USER %s not imported" % sorted(USER_EVERY - used))
    if base.startswith("sorel"):
        need(not used & USER_SENDING, "a library that only listens imports USER %s" %
             sorted(used & USER_SENDING))
    return "module %s, %d-byte code, %d-byte data, imports USER %s" % (
        base.upper(), segments[0][1], segments[1][3], " ".join(map(str, sorted(used))))


def main(paths):
    failures = 0
    for path in paths:
        try:
            print("%s: %s" % (path, check(path)))
        except (Problem, OSError, struct.error, IndexError) as e:
            print("%s: FAILED: %s" % (path, e))
            failures += 1
    return 1 if failures or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
