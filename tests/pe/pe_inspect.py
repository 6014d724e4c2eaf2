#!/usr/bin/env python3
"""Inspects the built stub executable: the things an end user's Windows and the packaging step
rely on, read straight from the PE file.

    pe_inspect.py CHECK STUB.exe --machine i386|amd64 --version X.Y.Z [--map STUB.map]

Checks:
  format     PE32 for i386 (PE32+ for amd64), GUI subsystem, ASLR (flag and relocations) and DEP
  imports    only system DLLs, no delay-loaded ones
  fields     the three stub fields' contents as built occur exactly once in the file
  icon       MAINICON with 16, 32, 48, 64, 128 and 256 pixels at 32 bits per pixel
  resources  nothing but the icon and the version record: no manifest, dialog or menu
  version    file description, internal name, product name and consistent versions
  size       prints file size and code + data without resources (a figure, never a failure);
             with --map (the linker's map of the stub) also where the bytes go: by source file
             or library, and the biggest functions and tables
  selftest   damages copies of the stub and makes sure the checks above notice
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll"}
FIELDS = {
    "PayloadOffsetField": b"493609",
    "InstallDirField": b"INSTALL" + b"0" * 121,
    "SetupCommandField": b"SETUP.EXE" + b" " * 119,
}
ICON_SIZES = (16, 32, 48, 64, 128, 256)
SIZE_TARGET = 32 * 1024  # code and data of the i686 stub, resources not counted
FILE_TARGET = 56 * 1000  # the whole i686 stub, with the six-size icon

SECURITY_DIRECTORY = 4  # the certificate table of a signed file
RT_ICON, RT_MENU, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 4, 5, 14, 16, 24
RESOURCE_TYPE_NAMES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING", 9: "ACCELERATOR",
                       10: "RCDATA", 12: "GROUP_CURSOR", 14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}


class Failure(Exception):
    pass


def need(condition, message):
    if not condition:
        raise Failure(message)


# --- PE reading ---------------------------------------------------------------------------------


class Section:
    def __init__(self, raw):
        name, self.vsize, self.rva, self.raw_size, self.raw_ptr = struct.unpack_from("<8sIIII", raw)
        self.name = name.rstrip(b"\0").decode("ascii", "replace")
        (self.characteristics,) = struct.unpack_from("<I", raw, 36)


class PeFile:
    """The headers of a PE image, and where the fields that packing and signing rewrite lie in the
    file (time_stamp_at, checksum_at, directory_at)."""

    def __init__(self, data):
        self.data = data
        need(len(data) >= 64 and data[:2] == b"MZ", "no MZ header")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        need(pe + 24 <= len(data) and data[pe:pe + 4] == b"PE\0\0", "no PE signature")
        (self.machine, count, self.time_stamp, _, _, opt_size, self.characteristics) = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.time_stamp_at = pe + 8
        opt = pe + 24
        need(opt + opt_size <= len(data), "optional header cut short")
        (self.magic,) = struct.unpack_from("<H", data, opt)
        need(self.magic in (0x10B, 0x20B), "unknown optional header magic %#x" % self.magic)
        (self.subsystem, self.dll_characteristics) = struct.unpack_from("<HH", data, opt + 68)
        (self.size_of_headers,) = struct.unpack_from("<I", data, opt + 60)
        self.checksum_at = opt + 64
        (self.checksum,) = struct.unpack_from("<I", data, self.checksum_at)
        self.directories_at = opt + (96 if self.magic == 0x10B else 112)
        (ndirs,) = struct.unpack_from("<I", data, self.directories_at - 4)
        self.directories = [struct.unpack_from("<II", data, self.directory_at(i)) for i in range(min(ndirs, 16))]
        first = opt + opt_size
        need(first + 40 * count <= len(data), "section table cut short")
        self.sections = [Section(data[first + 40 * i:first + 40 * (i + 1)]) for i in range(count)]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def directory_at(self, index):
        """File offset of data directory `index`'s entry (an RVA and a size; for the security
        directory a file offset and a size)."""
        return self.directories_at + 8 * index

    def offset(self, rva):
        for s in self.sections:
            if s.rva <= rva < s.rva + max(s.vsize, s.raw_size):
                need(rva - s.rva < s.raw_size, "RVA %#x lies in the uninitialised part of %s" % (rva, s.name))
                return s.raw_ptr + rva - s.rva
        raise Failure("RVA %#x is in no section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("ascii", "replace")

    def imports(self):
        """DLL names of the import directory and of the delay-load directory."""
        names = []
        rva, size = self.directory(1)
        if rva:
            pos = self.offset(rva)
            while True:
                desc = struct.unpack_from("<IIIII", self.data, pos)
                if not any(desc):
                    break
                names.append(self.c_string(desc[3]))
                pos += 20
        delayed = []
        rva, size = self.directory(13)
        if rva:
            pos = self.offset(rva)
            while True:
                desc = struct.unpack_from("<IIIIIIII", self.data, pos)
                if not any(desc):
                    break
                delayed.append(self.c_string(desc[1]))
                pos += 32
        return names, delayed

    def resources(self):
        """{type: {name: (language, bytes)}} with names as ints or upper-case strings."""
        rva, size = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)

        def entries(offset):
            _, _, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, base + offset)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    (length,) = struct.unpack_from("<H", self.data, at)
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le").upper()
                yield name, target

        out = {}
        for kind, kind_dir in entries(0):
            need(kind_dir & 0x80000000, "resource type %r is not a folder" % (kind,))
            for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
                need(name_dir & 0x80000000, "resource %r/%r is not a folder" % (kind, name))
                for lang, leaf in entries(name_dir & 0x7FFFFFFF):
                    need(not leaf & 0x80000000, "resource %r/%r/%r nests too deep" % (kind, name, lang))
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", self.data, base + leaf)
                    start = self.offset(data_rva)
                    need(start + data_size <= len(self.data), "resource %r/%r runs past the file" % (kind, name))
                    out.setdefault(kind, {})[name] = (lang, self.data[start:start + data_size])
        return out


# --- Version record -----------------------------------------------------------------------------


def parse_version_node(data, pos):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    need(length >= 6 and pos + length <= len(data), "version node at %d has a bad length" % pos)
    end = pos + length
    key_start = pos + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[at:at + value_bytes]
    at = (at + value_bytes + 3) & ~3
    children = []
    while at < end:
        child = parse_version_node(data, at)
        children.append(child)
        at = (child[4] + 3) & ~3
    return key, value, value_type, children, end


def version_record(pe):
    versions = pe.resources().get(RT_VERSION, {})
    need(len(versions) == 1, "expected one version record, found %d" % len(versions))
    (_, data), = versions.values()
    key, fixed, _, children, _ = parse_version_node(data, 0)
    need(key == "VS_VERSION_INFO", "version record key is %r" % key)
    need(len(fixed) == 52, "no fixed file info")
    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    need(sig == 0xFEEF04BD, "fixed file info signature %#x" % sig)
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for entry in table[3]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    fixed_versions = ((fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF), (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF))
    return strings, fixed_versions


# --- Checks -------------------------------------------------------------------------------------


def check_format(pe, args):
    want_machine, want_magic = {"i386": (0x14C, 0x10B), "amd64": (0x8664, 0x20B)}[args.machine]
    need(pe.machine == want_machine, "machine %#x, expected %#x (%s)" % (pe.machine, want_machine, args.machine))
    need(pe.magic == want_magic, "optional header magic %#x, expected %#x" % (pe.magic, want_magic))
    need(pe.subsystem == 2, "subsystem %d, expected 2 (Windows GUI)" % pe.subsystem)
    need(pe.characteristics & 0x0002, "not marked executable")
    # ASLR needs the relocations kept as well as the flag; DEP needs only the flag.
    need(pe.dll_characteristics & 0x0040, "not marked for address space layout randomisation (DYNAMIC_BASE)")
    need(not pe.characteristics & 0x0001, "relocations stripped: the image cannot move")
    need(pe.directory(5)[1] > 0, "no base relocations: the image cannot move")
    need(pe.dll_characteristics & 0x0100, "not marked for data execution prevention (NX_COMPAT)")
    print("machine %#x, magic %#x, GUI subsystem, ASLR and DEP" % (pe.machine, pe.magic))


def check_imports(pe, args):
    names, delayed = pe.imports()
    print("imports: %s" % ", ".join(names))
    need(names, "no import directory")
    foreign = sorted(n for n in names if n.lower() not in ALLOWED_DLLS)
    need(not foreign, "imports from DLLs outside the system set: %s" % ", ".join(foreign))
    need(not delayed, "delay-loaded DLLs: %s" % ", ".join(delayed))


def check_fields(pe, args):
    for name, contents in FIELDS.items():
        count = pe.data.count(contents)
        offset = pe.data.find(contents)
        print("%s: %d time(s), first at file offset %d" % (name, count, offset))
        need(count == 1, "%s contents as built occur %d times, expected once" % (name, count))
        # The packager patches the file; the bytes must be ones the loader maps into the image.
        need(any(s.raw_ptr <= offset and offset + len(contents) <= s.raw_ptr + loaded_bytes(s) for s in pe.sections),
             "%s lies outside every section's loaded bytes" % name)


def loaded_bytes(section):
    """File bytes of a section that the loader maps (the rest of its raw size is alignment)."""
    return min(section.raw_size, section.vsize) if section.vsize else section.raw_size


def image_facts(data):
    """(width, height, bits per pixel, kind) of an icon image: PNG or a BMP without file header."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        need(data[12:16] == b"IHDR", "PNG image without IHDR")
        width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
        need(colour == 6, "PNG colour type %d, expected 6 (RGBA)" % colour)
        return width, height, depth * 4, "PNG"
    header, width, height, planes, bits = struct.unpack_from("<IiiHH", data)
    need(header == 40, "icon image is neither PNG nor BMP (header size %d)" % header)
    need(planes == 1, "BMP icon image with %d planes" % planes)
    need(height == 2 * width, "BMP icon height %d is not twice the width %d" % (height, width))
    need(len(data) >= 40 + width * width * 4, "BMP icon image cut short")
    return width, height // 2, bits, "BMP"


def check_icon(pe, args):
    res = pe.resources()
    groups = res.get(RT_GROUP_ICON, {})
    need("MAINICON" in groups, "no icon group named MAINICON (groups: %r)" % list(groups))
    _, group = groups["MAINICON"]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    need(reserved == 0 and kind == 1, "MAINICON is not an icon group")
    icons = res.get(RT_ICON, {})
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        need(w == h, "entry %d is %dx%d, not square" % (i, w, h))
        need(bits == 32 and planes == 1, "entry %d (%d px) has %d bits per pixel, %d planes" % (i, w, bits, planes))
        need(ident in icons, "entry %d (%d px) names icon %d, which is missing" % (i, w, ident))
        image = icons[ident][1]
        need(len(image) == size, "entry %d (%d px) says %d bytes, the icon has %d" % (i, w, size, len(image)))
        iw, ih, ibits, form = image_facts(image)
        need((iw, ih, ibits) == (w, w, 32), "icon %d is %dx%d at %d bpp, its entry says %d px at 32" % (ident, iw, ih, ibits, w))
        print("MAINICON %3d px: %s, %d bytes" % (w, form, len(image)))
        sizes.append(w)
    need(sorted(sizes) == list(ICON_SIZES), "MAINICON sizes %s, expected %s" % (sorted(sizes), list(ICON_SIZES)))


def check_resources(pe, args):
    res = pe.resources()
    kinds = sorted(RESOURCE_TYPE_NAMES.get(k, str(k)) for k in res)
    print("resource types: %s" % ", ".join(kinds))
    for kind, label in ((RT_MANIFEST, "manifest"), (RT_DIALOG, "dialog"), (RT_MENU, "menu")):
        need(kind not in res, "the stub carries a %s resource" % label)
    extra = sorted(RESOURCE_TYPE_NAMES.get(k, str(k)) for k in res if k not in (RT_ICON, RT_GROUP_ICON, RT_VERSION))
    need(not extra, "unexpected resource types: %s" % ", ".join(extra))


def check_version(pe, args):
    strings, (file_version, product_version) = version_record(pe)
    for key in sorted(strings):
        print("%s = %s" % (key, strings[key]))
    expected = {"FileDescription": "Package Installer", "InternalName": "Installer", "ProductName": "Morvik Stub",
                "FileVersion": args.version, "ProductVersion": args.version}
    for key, value in expected.items():
        need(strings.get(key) == value, "%s is %r, expected %r" % (key, strings.get(key), value))
    numbers = tuple(int(p) for p in args.version.split(".")) + (0,) * (4 - len(args.version.split(".")))
    need(file_version == numbers, "fixed file version %s, expected %s" % (file_version, numbers))
    need(product_version == numbers, "fixed product version %s, expected %s" % (product_version, numbers))


def check_size(pe, args):
    size = len(pe.data)
    resources = sum(s.raw_size for s in pe.sections if s.name == ".rsrc")
    print("%-8s %10s %10s" % ("section", "file bytes", "memory"))
    print("%-8s %10d" % ("headers", pe.size_of_headers))
    for s in pe.sections:
        print("%-8s %10d %10d" % (s.name, s.raw_size, s.vsize))
    tail = size - max(s.raw_ptr + s.raw_size for s in pe.sections)
    if tail:
        print("%-8s %10d" % ("(tail)", tail))
    without = size - resources
    print("file size: %d bytes" % size)
    print("code + data without resources: %d bytes (%.1f KiB)" % (without, without / 1024.0))
    if args.machine == "i386":
        verdict = "within" if without <= SIZE_TARGET else "OVER"
        print("target for the i686 stub: %d bytes or less -- %s" % (SIZE_TARGET, verdict))
        verdict = "within" if size <= FILE_TARGET else "OVER"
        print("target for the i686 stub's file: %d bytes or less -- %s" % (FILE_TARGET, verdict))
    if args.map:
        if os.path.exists(args.map):
            print_map_breakdown(read_link_map(args.map))
        else:
            print("no link map at %s: no breakdown" % args.map)


# --- Link map -----------------------------------------------------------------------------------
# GNU ld's map: after "Linker script and memory map", output sections start in column 0, input
# sections one space in (a long name wraps its address, size and file onto the next line), and
# the symbols an input section defines follow it, indented, with an address but no size.

MAP_SECTIONS = (".text", ".rdata", ".data", ".bss", ".idata")
IMPORT_MEMBER = re.compile(r"^lib\w+?(s\d+|h|t|_defs\d+|_defh|_deft)\.o$")


class MapPiece:
    def __init__(self, section, name, size, origin):
        self.section, self.name, self.size, self.origin = section, name, size, origin
        self.symbols = []


LTO_ORIGIN = "our code (optimised as one)"


def map_origin(path):
    """Short name of where an input section came from: the source file for project objects, the
    library for import stubs, library(member) for other archive members."""
    m = re.match(r"^(.*?)([^/]+)\((.+)\)$", path)
    if not m:
        if re.search(r"\.ltrans\d+\.ltrans\.o$", path):
            # Link-time optimisation compiles the project's code as one object: a split by file
            # needs a stub linked with -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF.
            return LTO_ORIGIN
        return re.sub(r"\.(obj|o)$", "", os.path.basename(path))
    library, member = m.group(2), m.group(3)
    if library.startswith("libmorvik"):
        return re.sub(r"\.(obj|o)$", "", member)
    if IMPORT_MEMBER.match(member):
        return "%s imports" % re.sub(r"^lib|\.a$", "", library)
    return "%s(%s)" % (library, re.sub(r"^lib\d*_lib\w+?_a-", "", member))


def map_column(section, name):
    """The column a piece counts in: read-only data and the import tables share the code's output
    section in the stub's layout, but count as read-only data."""
    if section == ".text" and name.startswith((".rdata", ".xdata", ".idata")):
        return ".rdata"
    return section


def read_link_map(path):
    pieces = []
    section = None
    pending = None  # an input section name whose address and size are on the next line
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = iter(f)
        for line in lines:
            if line.startswith("Linker script and memory map"):
                break
        for line in lines:
            line = line.rstrip("\n")
            out = re.match(r"^(\.\S+|/DISCARD/)\s", line) or re.match(r"^(\.\S+)$", line)
            if out:
                section = out.group(1)
                pending = None
                continue
            if pending:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
                if m:
                    pieces.append(MapPiece(map_column(section, pending), pending, int(m.group(2), 16),
                                          map_origin(m.group(3))))
                pending = None
                continue
            m = re.match(r"^ (\.\S+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                pieces.append(MapPiece(map_column(section, m.group(1)), m.group(1), int(m.group(3), 16),
                                      map_origin(m.group(4))))
                continue
            m = re.match(r"^ (\.\S+|COMMON)$", line)
            if m:
                pending = m.group(1)
                continue
            m = re.match(r"^\s{16,}0x[0-9a-f]+\s+(\S.*)$", line)
            if m and pieces and " = " not in m.group(1) and not m.group(1).startswith(("LONG ", "PROVIDE")):
                pieces[-1].symbols.append(m.group(1).strip())
    return [p for p in pieces if p.size and p.section in MAP_SECTIONS]


def demangled(names):
    """C++ names as written in the source, where the toolchain's c++filt is at hand."""
    tool = shutil.which("c++filt")
    if not tool or not names:
        return names
    try:
        out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return names
    lines = out.split("\n")
    return lines[:len(names)] if len(lines) >= len(names) else names


def piece_name(piece):
    """A function in its own section is named by its first symbol; local functions have none in
    the map, so their section name (.text$<mangled name>) stands in."""
    if piece.origin == LTO_ORIGIN and piece.name == ".text":
        return "(all functions: one section when optimised as one)"
    if piece.symbols:
        return piece.symbols[0]
    m = re.match(r"^\.\w+\$(_Z.*)$", piece.name)
    return m.group(1) if m else piece.name


def print_map_breakdown(pieces):
    """Sizes in memory, by origin and by piece; .bss takes no room in the file."""
    by_origin = {}
    for p in pieces:
        row = by_origin.setdefault(p.origin, dict.fromkeys(MAP_SECTIONS, 0))
        row[p.section] += p.size
    file_sections = [s for s in MAP_SECTIONS if s != ".bss"]
    print()
    print("where the bytes go, by source (bytes in memory; .bss is not in the file):")
    print("  %-34s %7s %7s %7s %7s %7s %8s" % (("origin",) + MAP_SECTIONS + ("in file",)))
    rows = sorted(by_origin.items(), key=lambda kv: -sum(kv[1][s] for s in file_sections))
    for origin, row in rows:
        in_file = sum(row[s] for s in file_sections)
        if not in_file and not row[".bss"]:
            continue
        print("  %-34s %7d %7d %7d %7d %7d %8d" % ((origin[:34],) + tuple(row[s] for s in MAP_SECTIONS) + (in_file,)))
    totals = tuple(sum(r[s] for r in by_origin.values()) for s in MAP_SECTIONS)
    print("  %-34s %7d %7d %7d %7d %7d %8d" % (("total",) + totals + (sum(totals) - totals[3],)))
    print()
    print("the biggest functions and tables in the file:")
    biggest = sorted((p for p in pieces if p.section != ".bss"), key=lambda p: -p.size)[:30]
    for p, name in zip(biggest, demangled([piece_name(p) for p in biggest])):
        print("  %7d  %-6s %-64s %s" % (p.size, p.section, name[:64], p.origin))


CHECKS = {"format": check_format, "imports": check_imports, "fields": check_fields, "icon": check_icon,
          "resources": check_resources, "version": check_version, "size": check_size}


def run_check(name, data, args):
    CHECKS[name](PeFile(data), args)


def selftest(pe, args):
    """Each damage must make its check fail; the undamaged stub must pass them all."""
    data = pe.data
    quiet = open(os.devnull, "w")

    def fails(name, damaged):
        saved = sys.stdout
        sys.stdout = quiet
        try:
            run_check(name, damaged, args)
            return False
        except (Failure, struct.error, ValueError, IndexError):
            return True
        finally:
            sys.stdout = saved

    def replaced(old, new):
        at = data.find(old)
        need(at >= 0, "selftest: %r not found in the stub" % old)
        return data[:at] + new + data[at + len(old):]

    pe_at = struct.unpack_from("<I", data, 0x3C)[0]
    console = bytearray(data)
    struct.pack_into("<H", console, pe_at + 24 + 68, 3)

    def without_dll_characteristic(bit):
        damaged = bytearray(data)
        (flags,) = struct.unpack_from("<H", damaged, pe_at + 24 + 70)
        struct.pack_into("<H", damaged, pe_at + 24 + 70, flags & ~bit)
        return bytes(damaged)

    no_relocs = bytearray(data)
    relocs_at = pe_at + 24 + (96 if pe.magic == 0x10B else 112) + 8 * 5
    struct.pack_into("<II", no_relocs, relocs_at, 0, 0)
    names, _ = pe.imports()
    kernel = next(n for n in names if n.lower() == "kernel32.dll").encode()
    cases = [
        ("format", bytes(console), "console subsystem"),
        ("format", without_dll_characteristic(0x0040), "no ASLR flag"),
        ("format", without_dll_characteristic(0x0100), "no DEP flag"),
        ("format", bytes(no_relocs), "no base relocations"),
        ("imports", replaced(kernel, b"X" * (len(kernel) - 4) + b".dll"), "foreign DLL"),
        ("fields", data + FIELDS["SetupCommandField"], "field contents twice"),
        ("fields", replaced(FIELDS["PayloadOffsetField"], b"000001"), "field contents missing"),
        ("version", replaced("Package Installer".encode("utf-16-le"), "Package Installor".encode("utf-16-le")),
         "wrong description"),
        ("icon", replaced(b"M\0A\0I\0N\0I\0C\0O\0N\0", b"M\0A\0I\0N\0I\0C\0O\0X\0"), "icon group renamed"),
        ("format", b"MZ" + b"\0" * 100, "truncated file"),
    ]
    for name in CHECKS:
        run_check(name, data, argparse.Namespace(**vars(args)))
    for name, damaged, what in cases:
        need(fails(name, damaged), "selftest: check %r did not notice: %s" % (name, what))
        print("%-9s notices %s" % (name, what))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=sorted(list(CHECKS) + ["selftest"]))
    parser.add_argument("stub")
    parser.add_argument("--machine", choices=("i386", "amd64"), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--map", help="the linker's map of the stub, for the size breakdown")
    args = parser.parse_args()
    with open(args.stub, "rb") as f:
        data = f.read()
    try:
        if args.check == "selftest":
            selftest(PeFile(data), args)
        else:
            run_check(args.check, data, args)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
