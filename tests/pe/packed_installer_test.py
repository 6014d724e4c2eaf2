#!/usr/bin/env python3
"""Installers as morvik-pack writes them from a real stub, read back with independent tools.

Reproducibility: two runs from copies of a folder made differently (other modification times,
umask, creation order, time zone and locale) give the same bytes under SOURCE_DATE_EPOCH, whose
value is the PE time stamp and the newest archived time. The PE checksum matches pefile's
computation, and the last line of the run names the installer, its size and its SHA-256.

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
from pathlib import Path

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


def pe_header_fields(data):
    """(time stamp, checksum) of a PE image."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    (time_stamp,) = struct.unpack_from("<I", data, pe + 8)
    (checksum,) = struct.unpack_from("<I", data, pe + 24 + 64)
    return time_stamp, checksum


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


if __name__ == "__main__":
    unittest.main()
