"""Archives written by other tools (the shared fixtures, read where they lie) through the stub's
own engine under Wine: each archive is placed as "uztemp.zip" in a folder of its own and
extracted with "123 RD <folder>\\", the mode with the fewest moving parts (no packing, no copy of
the stub, no prompt, no start). Every entry of every method (Stored, Shrunk, Reduced 1-4,
Imploded, Deflated) must come out with the SHA-256 the manifest records, folders as folders,
nothing else, and without a box. Where the archive holds what the stub cannot or must not
extract (early-PKZIP Implode quirk, methods it does not know, encryption, ZIP64 records), the
stub's message must appear and the entry must leave no file.

Names are written through the ANSI code page, so a name that is not ASCII is expected as Wine
turns those bytes into a Unix name (through the prefix's ANSI code page). A name marked as UTF-8
is converted into that code page first; one it cannot hold is skipped with a message."""

import hashlib
import json
import os
import unittest
import zipfile
from pathlib import Path

import harness
import install_scenes as scenes

FIXTURES = Path(os.environ.get("MORVIK_FIXTURES_DIR", harness.REPO.parent / "shared" / "fixtures"))
MANIFEST = FIXTURES / "legacy" / "MANIFEST.json"

# Entries written the way PKZIP 1.01/1.02 did by mistake: a decoder that follows the format
# (the stub's, Info-ZIP's, 7-Zip's) gets other bytes and reports the CRC.
EARLY_PKZIP_QUIRK = {("legacy/hw-implode-allflags.zip", "f"), ("legacy/hw-implode-allflags.zip", "g")}
# Archives whose whole outcome differs from "every entry as the manifest says".
SPECIAL_BOXES = {
    "legacy/hw-implode-allflags.zip": ["CRC-Error!", "CRC-Error!"],
    "legacy/hw-empty-archive.zip": ["Error in Zip file structure!"],
    "unsupported/cc-moby-tokenized.zip": ["ZIP Format not supported!"],
    "unsupported/cc-bzip2.zip": ["Unknown pack method!"],
    "unsupported/cc-deflate64.zip": ["Unknown pack method!"],
    "unsupported/lz-lzma.zip": ["Unknown pack method!"],
    "unsupported/lz-xz.zip": ["Unknown pack method!"],
    "unsupported/lz-zstd.zip": ["Unknown pack method!"],
    "unsupported/z2-ppmd.zip": ["Unknown pack method!"],
    "unsupported/lz-encrypt-zipcrypto.zip": ["File encrypted, skipped!"],
    "unsupported/lz-encrypt-aes128.zip": ["Unknown pack method!"],  # method 99 is looked at first
    # ZIP64 end records: the whole archive is refused, nothing is written.
    "unsupported/lz-zip64-eocd64.zip": ["ZIP Format not supported!"],
    # The local header keeps its sizes in a ZIP64 record: that entry is refused.
    "unsupported/la-zip64-local-extra.zip": ["ZIP Format not supported!"],
}
SUPPORTED_METHODS = {0, 1, 2, 3, 4, 5, 6, 8}
# The central directory is not where the end record says it is.
DIRECTORY_ELSEWHERE = {"legacy/lz-junk-at-start.zip", "legacy/lz-zip-in-archive-comment.zip"}


def setUpModule():
    global session, manifest, stub, ansi_code_page
    if not MANIFEST.exists():
        # The corpus comes with the team's workspace, not with the repository (see the README).
        message = (f"the shared fixture corpus is missing (no {MANIFEST}); it lies beside the checkout in "
                   f"../shared/fixtures. Without CI set, this scenario skips")
        if os.environ.get("CI", "") not in ("", "0", "false"):
            raise AssertionError(message)
        raise unittest.SkipTest(message)
    manifest = json.loads(MANIFEST.read_text())["archives"]
    session = harness.Session("legacy_fixtures")
    # A blank destination: "123" extracts into the archive's own folder.
    stub = scenes.stub_with_fields(session.folder("stub") / "Extract.exe", dest="")
    nls = session.reg_get(r"HKLM\System\CurrentControlSet\Control\Nls\CodePage", "ACP")
    ansi_code_page = "cp" + nls[1]


def tearDownModule():
    session.close()


def raw_name(entry):
    if entry.get("name_hex"):
        return bytes.fromhex(entry["name_hex"])
    return entry["name"].encode("utf-8" if entry["flags"] & 0x800 else "cp437")


def unix_name(entry):
    """The entry's name as it lands on disk: its bytes read in the ANSI code page (a byte the
    code page leaves undefined keeps its own code point, as in Wine's tables). For a name marked
    as UTF-8, the name itself, or None when the code page cannot hold it."""
    if entry["flags"] & 0x800:
        try:
            name = raw_name(entry).decode("utf-8")
            name.encode(ansi_code_page)
            return name
        except UnicodeError:
            return None
    text = ""
    for byte in raw_name(entry):
        try:
            text += bytes([byte]).decode(ansi_code_page)
        except UnicodeDecodeError:
            text += chr(byte)
    return text


def is_folder(entry):
    return entry["name"].endswith("/") or entry.get("dos_dir_attribute")


def extractable(key, entry):
    """False for an entry the stub refuses or cannot decode to the recorded bytes."""
    if (key, entry["name"]) in EARLY_PKZIP_QUIRK:
        return False
    if entry["method"] not in SUPPORTED_METHODS or entry["encrypted"]:
        return False
    # Sizes in a ZIP64 record: "not supported", like the archive that has one.
    return "0x0001" not in entry["local_header"].get("extra_ids", [])


class ArchivesFromOtherTools(unittest.TestCase):
    maxDiff = None

    def run_rd(self, key, boxes=0):
        """Runs "123 RD" on a copy of the fixture, answering `boxes` boxes; returns the run and
        {path: bytes, or None for a folder} of what was extracted."""
        folder = session.folder(key.replace("/", "_"))
        (folder / "uztemp.zip").write_bytes((FIXTURES / key).read_bytes())
        r = session.run(stub, ["123", "RD", session.win_path(folder) + "\\"], answers=["OK"] * boxes, timeout=300,
                        strict=False)
        self.assertEqual(r.exit_code, 0, r.describe())
        found = scenes.tree(folder)
        found.pop("uztemp.zip")
        return r, found

    def check_against_manifest(self, key):
        boxes = SPECIAL_BOXES.get(key, []) + [
            "File name not supported by this system's code page, skipped: " + raw_name(e).decode().replace("/", "\\")
            for e in manifest[key]["entries"] if unix_name(e) is None]
        r, found = self.run_rd(key, len(boxes))
        self.assertEqual([(b.caption, b.text) for b in r.boxes], [("Installer", text) for text in boxes])
        expected = {}
        for entry in manifest[key]["entries"]:
            if unix_name(entry) is None:
                continue
            name = unix_name(entry).rstrip("/")
            parts = name.split("/")
            for i in range(1, len(parts)):
                expected["/".join(parts[:i])] = "folder"
            if is_folder(entry):
                expected[name] = "folder"
            elif extractable(key, entry):
                expected[name] = entry["sha256"]
        got = {name: "folder" if data is None else hashlib.sha256(data).hexdigest() for name, data in found.items()}
        self.assertEqual(got, expected)

    def test_every_entry_of_every_legacy_archive_extracts_to_its_recorded_bytes(self):
        keys = sorted(k for k in manifest if k.startswith("legacy/") and k not in DIRECTORY_ELSEWHERE)
        methods = set()
        for key in keys:
            with self.subTest(key):
                self.check_against_manifest(key)
                methods |= {e["method"] for e in manifest[key]["entries"]}
        self.assertEqual(methods, SUPPORTED_METHODS, "the corpus has every supported method")

    def test_archive_whose_directory_is_not_at_its_recorded_offset_is_not_silently_skipped(self):
        # Bytes in front of the archive (offsets not adjusted), or an archive inside another's
        # comment (both end records end the file; the inner one's offsets count from its own
        # start): the directory is not where the end record says. Info-ZIP and morvik-unzip find
        # the archive's start and extract it; the stub must do so too, or at least say that it
        # could not; ending quietly with nothing extracted reports a failure as success.
        for key in sorted(DIRECTORY_ELSEWHERE):
            with self.subTest(key):
                with zipfile.ZipFile(FIXTURES / key) as z:  # zipfile reads them as Info-ZIP does
                    expected = {}
                    for name in z.namelist():
                        expected.update({"/".join(name.split("/")[:i]): None for i in range(1, name.count("/") + 1)})
                        expected[name.rstrip("/")] = None if name.endswith("/") else z.read(name)
                r, found = self.run_rd(key)
                if found or not r.boxes:
                    self.assertEqual(found, expected, "extracted as other tools do (or refused with a message)")

    def test_unsupported_entries_give_their_message_and_leave_no_file(self):
        for key in sorted(k for k in manifest if k.startswith("unsupported/")):
            with self.subTest(key):
                self.check_against_manifest(key)


if __name__ == "__main__":
    unittest.main()
