"""Archives made to hurt, through the real stub under Wine, as an attacker would hand them over
(written by hand, not by morvik-pack, which refuses every one of them):

- an entry declaring 10 bytes whose Deflate stream expands to 50 MB: the stub stops at the
  declared size, reports "CRC-Error!", leaves no file and goes on with the next entry;
- names Windows opens as devices in any folder (COM and LPT with a superscript digit, CONIN$,
  CONOUT$, CLOCK$): skipped with "Unsafe file name, skipped: ...", nothing opened or created;
- a ZIP64 archive: "ZIP Format not supported!" and nothing written.

Each archive is placed as "uztemp.zip" in a folder of its own and extracted with "123 RD
<folder>\\", the mode with the fewest moving parts."""

import struct
import unittest
import zlib

import harness
import install_scenes as scenes


def setUpModule():
    global session, stub
    scenes.require_host_tools()
    session = harness.Session("hostile_archives")
    stub = scenes.stub_with_fields(session.folder("stub") / "Extract.exe", dest="")


def tearDownModule():
    session.close()


def archive(entries, zip64=False):
    """A ZIP archive from (name bytes, data, method, declared size or None) with every field as
    given; zip64 adds a ZIP64 end record and locator in front of the end record."""
    body, central = b"", b""
    for name, data, method, declared in entries:
        packed = data
        if method == 8:
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = z.compress(data) + z.flush()
        size = len(data) if declared is None else declared
        crc = zlib.crc32(data)
        fields = struct.pack("<HHHIIIIHH", 20, 0, method, 0x52CF528F, crc, len(packed), size, len(name), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0x20,
                                                                               len(body)) + name
        body += b"PK\x03\x04" + fields + name + packed
    directory_at = len(body)
    body += central
    count = len(entries)
    if zip64:
        zip64_at = len(body)
        body += b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count, len(central), directory_at)
        body += b"PK\x06\x07" + struct.pack("<IQI", 0, zip64_at, 1)
        count, directory_at = 0xFFFF, 0xFFFFFFFF
    return body + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), directory_at, 0)


class HostileArchives(unittest.TestCase):
    def extract(self, name, data, boxes):
        folder = session.folder(name)
        (folder / "uztemp.zip").write_bytes(data)
        # The packer refuses what follows; the stub must hold on its own.
        packed = scenes.tool(scenes.PACK, "--stub", harness.STUB, "--zip", folder / "uztemp.zip", "-o",
                             session.folder("refused") / (name + ".exe"), "--setup", "after.txt", check=False)
        self.assertEqual(packed.returncode, 1, packed.stderr)
        r = session.run(stub, ["123", "RD", session.win_path(folder) + "\\"], answers=["OK"] * len(boxes),
                        timeout=300, strict=False)
        self.assertEqual(r.exit_code, 0, r.describe())
        self.assertEqual([(b.caption, b.text) for b in r.boxes], [("Installer", text) for text in boxes])
        found = scenes.tree(folder)
        found.pop("uztemp.zip")
        return found

    def test_entry_decoding_far_beyond_its_declared_size_stops_there(self):
        bomb = archive([(b"bomb.bin", bytes(50 << 20), 8, 10), (b"after.txt", b"after", 0, None)])
        self.assertLess(len(bomb), 100000)
        self.assertEqual(self.extract("bomb", bomb, ["CRC-Error!"]), {"after.txt": b"after"})

    def test_device_names_are_skipped(self):
        names = [b"COM\xb9", b"lpt\xb2.txt", b"sub/com\xb3.log", b"CONIN$", b"conout$.txt", b"CLOCK$"]
        entries = [(n, b"device", 0, None) for n in names] + [(b"after.txt", b"after", 0, None)]
        boxes = ["Unsafe file name, skipped: " + n.replace(b"/", b"\\").decode("latin-1") for n in names]
        found = self.extract("devices", archive(entries), boxes)
        self.assertEqual(found, {"after.txt": b"after"})

    def test_zip64_archive_is_not_supported_and_nothing_is_written(self):
        zip64 = archive([(b"after.txt", b"after", 0, None)], zip64=True)
        self.assertEqual(self.extract("zip64", zip64, ["ZIP Format not supported!"]), {})


if __name__ == "__main__":
    unittest.main()
