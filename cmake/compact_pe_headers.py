#!/usr/bin/env python3
"""Fits a linked stub's headers into one 512-byte block of file when they can fit.

    compact_pe_headers.py STUB.exe

GNU ld writes a 128-byte DOS part (the 64-byte DOS header and a DOS program that prints "This
program cannot be run in DOS mode"), so the i686 stub's headers (DOS part, PE signature, file and
optional headers, five section headers) come to 576 bytes and take two blocks of file. Without
the DOS program they are 512: the PE headers then start right behind the DOS header, which is
all Windows reads of the DOS part. The section data moves one block forward and every field
that holds a file position follows it (each section's raw data pointer, SizeOfHeaders); the
checksum is computed again. Nothing else in the image holds a file position: the stub is
stripped (no symbol table), carries no debug directory and is not signed yet (morvik-pack and
signing tools work on the result). A file whose headers would not fit (the x86_64 stub's, with
its larger optional header and a sixth section) is left as it is.
"""

import struct
import sys

BLOCK = 512
DOS_HEADER = 64


def pe_checksum(data, checksum_at):
    total = 0
    for i in range(0, len(data) - 1, 2):
        if i == checksum_at or i == checksum_at + 2:
            continue
        total += data[i] | (data[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def compact(data):
    if data[:2] != b"MZ":
        raise ValueError("not an MZ file")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    (sections, ) = struct.unpack_from("<H", data, pe + 6)
    (optional_size, ) = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    (file_alignment, ) = struct.unpack_from("<I", data, optional + 36)
    (headers_size, ) = struct.unpack_from("<I", data, optional + 60)
    (magic, ) = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    (security_size, ) = struct.unpack_from("<I", data, directories + 8 * 4 + 4)
    table = optional + optional_size
    header_bytes = 4 + 20 + optional_size + 40 * sections
    if pe == DOS_HEADER or DOS_HEADER + header_bytes > BLOCK or headers_size != 2 * BLOCK or file_alignment != BLOCK:
        return None
    if struct.unpack_from("<I", data, pe + 12)[0] != 0 or security_size != 0:
        raise ValueError("a symbol table or a signature holds file positions")
    moved = bytearray(data[:DOS_HEADER])
    struct.pack_into("<I", moved, 0x3C, DOS_HEADER)
    moved += data[pe:table + 40 * sections]
    moved += bytes(BLOCK - len(moved))
    new_optional = DOS_HEADER + 24
    struct.pack_into("<I", moved, new_optional + 60, BLOCK)
    for i in range(sections):
        at = DOS_HEADER + (table - pe) + 40 * i
        (raw_size, raw_pointer) = struct.unpack_from("<II", moved, at + 16)
        if raw_size:
            if raw_pointer < headers_size:
                raise ValueError("a section starts inside the headers")
            struct.pack_into("<I", moved, at + 20, raw_pointer - BLOCK)
    moved += data[headers_size:]
    checksum_at = new_optional + 64
    struct.pack_into("<I", moved, checksum_at, pe_checksum(moved, checksum_at))
    return bytes(moved)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    result = compact(data)
    if result is not None:
        with open(argv[1], "wb") as f:
            f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
