"""Packaging end to end: a publisher's folder packed by morvik-pack installs under Wine exactly as
it was (bytes, empty folders, read-only attribute, times), the setup program starts from the work
folder, and an installer signed afterwards with osslsigncode (Authenticode puts its certificate
table behind the appended archive) still installs and still lists with morvik-pack --list and
morvik-unzip. The fields written for the direct-extract mode (destination, "*") are read as meant.

morvik-pack and morvik-unzip are host tools: they come from the host build (build/host/bin, or
the folder in MORVIK_HOST_BIN), which scripts/test.sh builds before the Windows ones."""

import io
import json
import os
import random
import shutil
import stat
import struct
import sys
import unittest
import zipfile
from pathlib import Path

import harness
from install_scenes import HOST_BIN, PACK, tool

# The PE suite's reader of the headers, one copy for every test.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pe"))
from pe_inspect import SECURITY_DIRECTORY, PeFile  # noqa: E402

UNZIP = HOST_BIN / "morvik-unzip"
TIME = 1700000000  # 2023-11-14, an even second: MS-DOS times keep two-second steps


def setUpModule():
    global session
    for tool in (PACK, UNZIP):
        if not tool.exists():
            raise RuntimeError(f"{tool} is missing: build the host preset first (cmake --build --preset host)")
    session = harness.Session("pack_install")


def tearDownModule():
    session.close()


def make_publisher_folder(root):
    """SETUP.EXE (the setup stand-in), text that compresses, bytes that do not, a read-only file,
    an empty folder inside a folder."""
    root.mkdir(parents=True)
    shutil.copyfile(session.helper("wine-fake-setup.exe"), root / "SETUP.EXE")
    (root / "docs").mkdir()
    (root / "docs" / "readme.txt").write_text("".join(f"line {i} of the manual\n" for i in range(4000)))
    (root / "bin").mkdir()
    (root / "bin" / "data.bin").write_bytes(random.Random(3).randbytes(50000))
    (root / "cache" / "empty").mkdir(parents=True)
    (root / "license.txt").write_text("read me, do not change me\n")
    (root / "license.txt").chmod(0o444)
    for p in root.rglob("*"):
        os.utime(p, (TIME, TIME))
    return root


def pack_and_sign(scene, publisher, name):
    """Packs the publisher's folder into unsigned.exe, then signs a copy named `name` with a
    throwaway publisher certificate, in the order the README gives: package, then sign. Returns
    (unsigned installer, signed installer, certificate)."""
    unsigned = scene / "unsigned.exe"
    tool(PACK, "--stub", harness.STUB, "--folder", publisher, "-o", unsigned)
    key, cert = scene / "key.pem", scene / "cert.pem"
    tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
         "-subj", "/CN=Morvik Test Publisher")
    signed = scene / name
    tool("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Morvik test", "-in", unsigned, "-out", signed)
    return unsigned, signed, cert


def without_signing_fields(image):
    """The PE image with the two header fields that signing rewrites zeroed: the checksum and the
    certificate-table entry (a file offset and size)."""
    pe = PeFile(image)
    image = bytearray(image)
    image[pe.checksum_at:pe.checksum_at + 4] = bytes(4)
    security = pe.directory_at(SECURITY_DIRECTORY)
    image[security:security + 8] = bytes(8)
    return bytes(image)


def tree(root):
    """{relative path: bytes, or None for a folder} of everything below root."""
    return {p.relative_to(root).as_posix(): (None if p.is_dir() else p.read_bytes()) for p in sorted(root.rglob("*"))}


def install(installer, scene):
    """Runs the installer as the end user does (no arguments, TEMP set); returns the work folder."""
    temp = scene / "Temp"
    temp.mkdir()
    session.set_temp(session.win_path(temp))
    r = session.run(installer, answers=[], timeout=120)
    assert r.exit_code == 0, r.describe()
    return temp / installer.name[:-4]


class PackAndInstall(unittest.TestCase):
    def check_installed(self, work, publisher):
        # Every file and the empty folder, byte for byte, nothing left of the split-off archive.
        installed = tree(work)
        installed.pop("SETUP.EXE.ran", None)
        self.assertEqual(installed, tree(publisher))
        # The read-only attribute and the modification times came through the archive.
        self.assertFalse(os.stat(work / "license.txt").st_mode & stat.S_IWUSR)
        self.assertTrue(os.stat(work / "docs" / "readme.txt").st_mode & stat.S_IWUSR)
        self.assertEqual(int(os.stat(work / "docs" / "readme.txt").st_mtime), TIME)
        # The setup program ran from the work folder.
        runs = [json.loads(line) for line in (work / "SETUP.EXE.ran").read_text().splitlines()]
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["exe"].lower(), (session.win_path(work) + "\\SETUP.EXE").lower())

    def test_packaged_folder_installs_as_it_was(self):
        scene = session.folder("plain")
        publisher = make_publisher_folder(scene / "publisher")
        installer = scene / "MyApp.exe"
        packed = tool(PACK, "--stub", harness.STUB, "--folder", publisher, "-o", installer)
        self.assertNotIn("warning", packed.stderr)
        work = install(installer, scene)
        self.check_installed(work, publisher)

    def test_signed_installer_still_installs_and_lists(self):
        scene = session.folder("signed")
        publisher = make_publisher_folder(scene / "publisher")
        unsigned, installer, cert = pack_and_sign(scene, publisher, "Signed.exe")
        self.assertGreater(installer.stat().st_size, unsigned.stat().st_size)
        self.assertEqual(without_signing_fields(installer.read_bytes()[:unsigned.stat().st_size]),
                         without_signing_fields(unsigned.read_bytes()),
                         "signing may only append and patch the PE checksum and certificate-table entry")
        verified = tool("osslsigncode", "verify", "-CAfile", cert, "-in", installer, check=False)
        self.assertIn("Signature verification: ok", verified.stdout + verified.stderr)

        listed = tool(PACK, "--list", installer)
        self.assertIn("Authenticode signature", listed.stdout)
        self.assertIn("docs\\readme.txt", listed.stdout)
        self.assertIn("The stub can install this archive.", listed.stdout)
        unzipped = tool(UNZIP, "list", installer)
        self.assertIn("docs/readme.txt", unzipped.stdout + unzipped.stderr)
        tool(UNZIP, "test", installer)

        work = install(installer, scene)
        self.check_installed(work, publisher)

    def test_signed_installer_tampered_behind_its_signature_installs_the_genuine_files(self):
        # The attack: a signed installer stays "verified" when its certificate table grows by a
        # second archive (both the security directory's size and the certificate's own length
        # raised by as much), or when bytes are appended behind it. A backward search for the
        # archive's end would find the stranger's archive there, with its own SETUP.EXE.
        scene = session.folder("tampered")
        publisher = make_publisher_folder(scene / "publisher")
        unsigned, signed, cert = pack_and_sign(scene, publisher, "signed.exe")
        image = signed.read_bytes()
        archive_start = int(next(line for line in tool(PACK, "--list", signed).stdout.splitlines()
                                 if line.startswith("Payload offset field")).split('"')[1]) - 1
        security = PeFile(image).directory_at(SECURITY_DIRECTORY)
        table, table_size = struct.unpack_from("<II", image, security)
        self.assertEqual(table + table_size, len(image), "osslsigncode puts the table at the end")

        stranger_root = scene / "stranger"
        stranger_root.mkdir()
        stranger_setup = session.helper("wine-fake-setup.exe").read_bytes() + b"\0someone else's program"

        def stranger_archive(at):
            """A ZIP whose offsets count from the genuine archive's start, as the stub's split would
            see it when placed at file offset `at`."""
            buffer = io.BytesIO()
            buffer.write(bytes(at - archive_start))
            with zipfile.ZipFile(buffer, "a") as z:
                z.writestr("SETUP.EXE", stranger_setup)
                z.writestr("planted.txt", b"not from the publisher")
            return buffer.getvalue()[at - archive_start:]

        grown = bytearray(image)
        hidden = stranger_archive(len(image))
        hidden += bytes(-len(hidden) % 8)
        grown += hidden
        struct.pack_into("<I", grown, security + 4, table_size + len(hidden))
        certificate_length = struct.unpack_from("<I", grown, table)[0]
        struct.pack_into("<I", grown, table, certificate_length + len(hidden))
        appended = image + stranger_archive(len(image))

        for name, data, warning in (("Grown.exe", bytes(grown), "bytes behind its signature"),
                                    ("Appended.exe", appended, "bytes follow the certificate table")):
            with self.subTest(name):
                installer = scene / name
                installer.write_bytes(data)
                if name == "Grown.exe":
                    # (osslsigncode refuses a table that does not end the file; the stub does not
                    # rely on any verifier's view of the bytes behind it.)
                    verified = tool("osslsigncode", "verify", "-CAfile", cert, "-in", installer, check=False)
                    self.assertIn("Signature verification: ok", verified.stdout + verified.stderr,
                                  "the tampered file still passes as signed")
                # What everything up to the end of the file would hold: the stranger's program.
                with zipfile.ZipFile(io.BytesIO(data[archive_start:])) as naive:
                    self.assertEqual(naive.read("SETUP.EXE"), stranger_setup)

                listed = tool(PACK, "--list", installer)
                self.assertIn(f"bytes {archive_start} to {table} ", listed.stdout)
                self.assertIn(warning, listed.stdout)
                self.assertNotIn("planted.txt", listed.stdout)
                unzipped = scene / (name + "-unzipped")
                tool(UNZIP, "extract", installer, unzipped)
                self.assertEqual(tree(unzipped), tree(publisher))

                (scene / name[:-4]).mkdir()
                work = install(installer, scene / name[:-4])
                self.check_installed(work, publisher)

    def test_direct_extract_reads_the_destination_and_start_marker(self):
        # "123" extracts an archive split off earlier: uztemp.zip beside the stub. The packed
        # installer's fields send it to the destination and start the program without asking.
        scene = session.folder("direct")
        publisher = make_publisher_folder(scene / "publisher")
        destination = scene / "dest"
        installer = scene / "Direct.exe"
        packed = tool(PACK, "--stub", harness.STUB, "--folder", publisher, "-o", installer, "--dest",
                      session.win_path(destination), "--no-prompt")
        self.assertIn("markers serve only the direct-extract mode", packed.stderr)
        offset = int(next(line for line in tool(PACK, "--list", installer).stdout.splitlines()
                          if line.startswith("Payload offset field")).split('"')[1])
        (scene / "uztemp.zip").write_bytes(installer.read_bytes()[offset - 1:])
        r = session.run(installer, ["123"], answers=[], timeout=120)
        self.assertEqual(r.exit_code, 0, r.describe())
        self.check_installed(destination, publisher)


if __name__ == "__main__":
    unittest.main()
