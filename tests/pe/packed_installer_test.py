#!/usr/bin/env python3
"""Installers as morvik-pack writes them from a real stub, read back with independent tools.

Reproducibility: two runs from copies of a folder made differently (other modification times,
umask, creation order, time zone and locale) give the same bytes under SOURCE_DATE_EPOCH, whose
value is the PE time stamp and the newest archived time. The PE checksum matches pefile's
computation, and the last line of the run names the installer, its size and its SHA-256.

Branding: --icon and the version options rewrite the resources; wrestool and icotool read the
new icon back image for image, pefile reads the version record, and the PE suite's checks pass on
an installer re-resourced with the stub's own icon. The internal name that makes Windows start
the stub elevated stays "Installer".

Needs the stub (MORVIK_STUB) and the host build's morvik-pack (MORVIK_HOST_BIN, default
build/host/bin), which scripts/test.sh builds first."""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib
from pathlib import Path

from pe_inspect import PeFile

REPO = Path(__file__).resolve().parents[2]
STUB = Path(os.environ.get("MORVIK_STUB", REPO / "build" / "win32" / "bin" / "morvik-stub.exe"))
PACK = Path(os.environ.get("MORVIK_HOST_BIN", REPO / "build" / "host" / "bin")) / "morvik-pack"
EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC
# Debian's pefile is installed for the system's Python, which may not be the one running this.
SYSTEM_PYTHON = "/usr/bin/python3"

# The folder to pack: relative path -> contents (None: an empty folder).
TREE = {
    "SETUP.EXE": b"MZ a stand-in setup program",
    "docs/manual.txt": b"".join(b"line %d of the manual\n" % i for i in range(3000)),
    "docs/Zeta.txt": b"capital letters sort before small ones in byte order",
    "docs/alpha.txt": b"alpha",
    "data/random.bin": bytes((i * 7919 + 13) % 251 for i in range(40000)),
    "data/nested/deeper/leaf.txt": b"leaf",
    "empty/inside": None,
    "read-only.txt": b"keep me as I am",
}


def png_image(size, rgba):
    """A square PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgba) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib_image(size, rgba):
    """A square 32-bit DIB of one colour, as icons store them: double height, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    r, g, b, a = rgba
    mask = b"\0" * (((size + 31) // 32 * 4) * size)
    return header + bytes((b, g, r, a)) * (size * size) + mask


def ico_file(images):
    """An .ico of (size, image bytes, bits per pixel) entries."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data, bits in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


RED = (220, 30, 30, 255)
BRANDED_ICON = [(16, dib_image(16, RED), 32), (32, dib_image(32, RED), 32), (48, dib_image(48, RED), 32),
                (256, png_image(256, RED), 32)]


def pe_header_fields(data):
    """(time stamp, checksum) of a PE image."""
    pe = PeFile(data)
    return pe.time_stamp, pe.checksum


def make_copy(root, order, mtime, umask):
    """Writes TREE under root, in the given order of its paths, with the given umask and times."""
    old = os.umask(umask)
    try:
        for rel in order:
            path = root / rel
            if TREE[rel] is None:
                path.mkdir(parents=True, exist_ok=True)
            else:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(TREE[rel])
        (root / "read-only.txt").chmod(0o444)
        for path in [root, *root.rglob("*")]:
            os.utime(path, (mtime, mtime))
    finally:
        os.umask(old)


def pack(folder, out, env_changes, umask=0o022, extra=()):
    env = dict(os.environ)
    env.update(env_changes)
    old = os.umask(umask)
    try:
        result = subprocess.run([str(PACK), "--stub", str(STUB), "--folder", str(folder), "-o", str(out), *extra],
                                capture_output=True, text=True, env=env, timeout=300)
    finally:
        os.umask(old)
    if result.returncode != 0:
        raise AssertionError("morvik-pack failed with %d:\n%s" % (result.returncode, result.stderr))
    return result.stderr


class PackedInstaller(unittest.TestCase):
    def setUp(self):
        for needed in (STUB, PACK):
            if not needed.exists():
                self.fail("%s is missing: build the host and Windows presets first" % needed)
        self.scratch = Path(tempfile.mkdtemp(prefix="morvik-packed-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_copies_made_differently_give_identical_installers_under_source_date_epoch(self):
        first, second = self.scratch / "one" / "app", self.scratch / "two" / "app"
        make_copy(first, sorted(TREE), mtime=EPOCH + 86400, umask=0o022)
        make_copy(second, sorted(TREE, reverse=True), mtime=EPOCH + 5 * 86400 + 1, umask=0o077)
        runs = [
            (first, {"SOURCE_DATE_EPOCH": str(EPOCH), "TZ": "UTC0", "LC_ALL": "C"}, 0o022),
            (second, {"SOURCE_DATE_EPOCH": str(EPOCH), "TZ": "JST-9", "LC_ALL": "C.UTF-8", "LANG": "de_DE.UTF-8"},
             0o077),
        ]
        outputs = []
        for folder, env, umask in runs:
            out = folder.parent / "Setup-App.exe"
            report = pack(folder, out, env, umask)
            data = out.read_bytes()
            # The last line names the installer, its size and its SHA-256.
            last = report.rstrip("\n").split("\n")[-1]
            self.assertEqual(last, "morvik-pack: wrote %s (%d bytes, SHA-256 %s)"
                             % (out, len(data), hashlib.sha256(data).hexdigest()))
            outputs.append(data)
        self.assertEqual(hashlib.sha256(outputs[0]).hexdigest(), hashlib.sha256(outputs[1]).hexdigest())

        data = outputs[0]
        time_stamp, _ = pe_header_fields(data)
        self.assertEqual(time_stamp, EPOCH)
        with zipfile.ZipFile(self.scratch / "one" / "Setup-App.exe") as archive:
            infos = archive.infolist()
            self.assertEqual([i.filename for i in infos], sorted(i.filename for i in infos))  # byte order
            self.assertEqual({i.date_time for i in infos}, {(2023, 11, 14, 22, 13, 20)})  # clamped, in UTC
            read_only = next(i for i in infos if i.filename == "read-only.txt")
            self.assertEqual(read_only.external_attr & 0x21, 0x21)  # archive + read-only, whatever the umask

    def test_older_files_keep_their_times_and_without_the_variable_the_time_stamp_is_the_stubs(self):
        folder = self.scratch / "app"
        make_copy(folder, sorted(TREE), mtime=EPOCH - 86400, umask=0o022)
        out = self.scratch / "Setup-App.exe"
        pack(folder, out, {"SOURCE_DATE_EPOCH": str(EPOCH), "TZ": "UTC0"})
        with zipfile.ZipFile(out) as archive:
            self.assertEqual({i.date_time for i in archive.infolist()}, {(2023, 11, 13, 22, 13, 20)})
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        plain = self.scratch / "Plain-App.exe"
        result = subprocess.run([str(PACK), "--stub", str(STUB), "--folder", str(folder), "-o", str(plain)],
                                capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(pe_header_fields(plain.read_bytes())[0], pe_header_fields(STUB.read_bytes())[0])

    def test_malformed_source_date_epoch_is_refused_and_writes_nothing(self):
        folder = self.scratch / "app"
        make_copy(folder, sorted(TREE), mtime=EPOCH, umask=0o022)
        out = self.scratch / "Setup-App.exe"
        env = dict(os.environ, SOURCE_DATE_EPOCH="yesterday")
        result = subprocess.run([str(PACK), "--stub", str(STUB), "--folder", str(folder), "-o", str(out)],
                                capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(result.returncode, 2)
        self.assertIn("SOURCE_DATE_EPOCH", result.stderr)
        self.assertFalse(out.exists())

    def test_pe_checksum_matches_pefile_for_odd_and_even_lengths(self):
        if subprocess.run([SYSTEM_PYTHON, "-c", "import pefile"], capture_output=True).returncode != 0:
            self.fail("pefile is missing: run scripts/bootstrap.sh (Debian's python3-pefile)")
        folder = self.scratch / "app"
        make_copy(folder, sorted(TREE), mtime=EPOCH, umask=0o022)
        parities = set()
        for extra in range(1, 40):
            (folder / "padding.bin").write_bytes(bytes(range(extra)) * 3)
            out = self.scratch / ("Setup-%d.exe" % extra)
            pack(folder, out, {"SOURCE_DATE_EPOCH": str(EPOCH)})
            size = out.stat().st_size
            if size % 2 in parities:
                out.unlink()
                continue
            parities.add(size % 2)
            script = "import pefile, sys; p = pefile.PE(sys.argv[1]); print(p.OPTIONAL_HEADER.CheckSum, p.generate_checksum())"
            written, computed = subprocess.run([SYSTEM_PYTHON, "-c", script, str(out)], capture_output=True, text=True,
                                               check=True).stdout.split()
            self.assertEqual(written, computed, "%d bytes" % size)
            self.assertNotEqual(int(written), 0)
            if len(parities) == 2:
                break
        self.assertEqual(parities, {0, 1})


class BrandedInstaller(unittest.TestCase):
    """--icon and the version record options."""

    @classmethod
    def setUpClass(cls):
        for needed in (STUB, PACK):
            if not needed.exists():
                raise unittest.SkipTest("%s is missing: build the host and Windows presets first" % needed)
        cls.scratch = Path(tempfile.mkdtemp(prefix="morvik-branded-"))
        cls.folder = cls.scratch / "app"
        make_copy(cls.folder, sorted(TREE), mtime=EPOCH, umask=0o022)
        cls.icon = cls.scratch / "brand.ico"
        cls.icon.write_bytes(ico_file(BRANDED_ICON))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def run_pack(self, out, *options, env=None):
        return subprocess.run([str(PACK), "--stub", str(STUB), "--folder", str(self.folder), "-o", str(out), *options],
                              capture_output=True, text=True, env=env, timeout=300)

    def branded(self, name, *options):
        out = self.scratch / name
        result = self.run_pack(out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def version_strings(self, path):
        script = ("import pefile, sys, json; p = pefile.PE(sys.argv[1]); s = {}\n"
                  "for info in p.FileInfo[0]:\n"
                  "    for table in getattr(info, 'StringTable', []):\n"
                  "        s.update({k.decode(): v.decode() for k, v in table.entries.items()})\n"
                  "        s['table'] = table.LangID.decode()\n"
                  "    for var in getattr(info, 'Var', []):\n"
                  "        s['translation'] = str(var.entry[b'Translation'])\n"
                  "f = p.VS_FIXEDFILEINFO[0]\n"
                  "s['fixed'] = [f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF,"
                  " f.ProductVersionMS >> 16, f.ProductVersionMS & 0xFFFF, f.ProductVersionLS >> 16, f.ProductVersionLS & 0xFFFF]\n"
                  "s['checksum_ok'] = p.verify_checksum()\n"
                  "print(json.dumps(s))")
        import json
        out = subprocess.run([SYSTEM_PYTHON, "-c", script, str(path)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_icon_reads_back_image_for_image_with_wrestool_and_icotool(self):
        out = self.branded("Brand-Setup.exe", "--icon", str(self.icon))
        listing = subprocess.run(["wrestool", "-l", str(out)], capture_output=True, text=True, check=True).stdout
        self.assertIn("--name='MAINICON'", listing)
        self.assertEqual(listing.count("--type=3 "), len(BRANDED_ICON))  # the stub's six images are gone
        extracted = self.scratch / "extracted.ico"
        with open(extracted, "wb") as f:
            subprocess.run(["wrestool", "-x", "--type=14", "--name=MAINICON", str(out)], stdout=f, check=True)
        icons = subprocess.run(["icotool", "-l", str(extracted)], capture_output=True, text=True, check=True).stdout
        sizes = sorted(int(m) for m in re.findall(r"--width=(\d+)", icons))
        self.assertEqual(sizes, [16, 32, 48, 256])
        # The same images in the same order. (wrestool 0.32 writes some bytes behind the last image,
        # for the stub as built too.)
        self.assertEqual(extracted.read_bytes()[:self.icon.stat().st_size], self.icon.read_bytes())
        self.assertTrue(self.version_strings(out)["checksum_ok"])

    def test_version_options_read_back_with_pefile_and_the_internal_name_stays(self):
        out = self.branded("Acme-Setup.exe", "--product-name", "Acme Rocket Skates", "--company", "Acme Café GmbH",
                           "--description", "Acme Rocket Skates Setup", "--file-version", "2.5.1.77",
                           "--product-version", "2.5 beta", "--copyright", "© 2026 Acme")
        s = self.version_strings(out)
        self.assertEqual(s["ProductName"], "Acme Rocket Skates")
        self.assertEqual(s["CompanyName"], "Acme Café GmbH")
        self.assertEqual(s["FileDescription"], "Acme Rocket Skates Setup")
        self.assertEqual(s["FileVersion"], "2.5.1.77")
        self.assertEqual(s["ProductVersion"], "2.5 beta")
        self.assertEqual(s["LegalCopyright"], "© 2026 Acme")
        self.assertEqual(s["OriginalFilename"], "Acme-Setup.exe")
        self.assertEqual(s["InternalName"], "Installer")
        # The table Explorer's Details tab finds through the translation: US English, Unicode.
        self.assertEqual((s["table"], s["translation"]), ("040904B0", "0x0409 0x04b0"))
        self.assertEqual(s["fixed"], [2, 5, 1, 77, 2, 5, 1, 77])  # words in the product version: the file's numbers
        self.assertTrue(s["checksum_ok"])
        # The stub's icon is untouched when only the version changes.
        self.assertIn("--name='MAINICON'", subprocess.run(["wrestool", "-l", str(out)], capture_output=True,
                                                             text=True, check=True).stdout)

    def test_one_numeric_version_stands_for_both_and_unset_texts_keep_the_stubs(self):
        s = self.version_strings(self.branded("One-Setup.exe", "--product-version", "3.1"))
        self.assertEqual((s["FileVersion"], s["ProductVersion"], s["fixed"]), ("3.1", "3.1", [3, 1, 0, 0, 3, 1, 0, 0]))
        self.assertEqual((s["FileDescription"], s["ProductName"]), ("Package Installer", "Morvik Stub"))

    def test_pe_suite_passes_on_an_installer_re_resourced_with_the_stubs_own_icon(self):
        own_icon = STUB.parent.parent / "resources" / "morvik.ico"
        version = subprocess.run([sys.executable, str(REPO / "tests" / "pe" / "pe_inspect.py"), "version", str(STUB),
                                  "--machine", "i386", "--version", "0"], capture_output=True, text=True).stdout
        project_version = re.search(r"^FileVersion = (\S+)$", version, re.M).group(1)
        out = self.branded("Own-Setup.exe", "--icon", str(own_icon), "--file-version", project_version,
                           "--description", "Package Installer")
        machine = "amd64" if PeFile(STUB.read_bytes()).machine == 0x8664 else "i386"
        for check in ("format", "imports", "icon", "resources", "version"):
            result = subprocess.run([sys.executable, str(REPO / "tests" / "pe" / "pe_inspect.py"), check, str(out),
                                     "--machine", machine, "--version", project_version],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, "%s: %s" % (check, result.stdout))
        # The archive still starts where the offset field says, and the rest of the image did not move.
        with zipfile.ZipFile(out) as archive:
            self.assertIsNone(archive.testzip())
        listing = subprocess.run([str(PACK), "--list", str(out)], capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)

    def test_bad_icons_and_versions_are_refused_with_a_reason_and_nothing_is_written(self):
        no_32 = self.scratch / "no32.ico"
        no_32.write_bytes(ico_file([(16, dib_image(16, RED), 32), (48, dib_image(48, RED), 32)]))
        cut = self.scratch / "cut.ico"
        cut.write_bytes(ico_file(BRANDED_ICON)[:-100])
        png_named_ico = self.scratch / "picture.ico"
        png_named_ico.write_bytes(png_image(32, RED))
        cases = [
            (["--icon", str(no_32)], 1, "needs at least a 16x16 and a 32x32 image"),
            (["--icon", str(cut)], 1, "runs past the end of the file"),
            (["--icon", str(png_named_ico)], 1, "is not a Windows icon file"),
            (["--icon", str(self.scratch / "missing.ico")], 3, "cannot open the icon"),
            (["--file-version", "2.1 beta"], 2, "--file-version"),
            (["--file-version", "1.2.3.4.5"], 2, "--file-version"),
            (["--file-version", "70000"], 2, "--file-version"),
            (["--company", b"Acme \xff".decode("utf-8", "surrogateescape")], 2, "not valid UTF-8"),
        ]
        for options, status, message in cases:
            with self.subTest(options=options):
                out = self.scratch / "Refused-Setup.exe"
                result = self.run_pack(out, *options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
