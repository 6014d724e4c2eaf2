#!/usr/bin/env python3
"""morvik-unzip against archives written by other tools.

The shared fixtures are checked against their manifest (SHA-256 of every entry as independent
extractors produced it); Info-ZIP zip and Python's zipfile write further archives at test time,
which must come out as the original files with their times and attributes.
"""
import argparse
import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

TOOL = None
FIXTURES = None
SUPPORTED_NOW = {0, 8}


def run_tool(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=600, cwd=cwd)


def tree(root):
    """Every file and folder below root as relative paths, folders ending in '/'."""
    found = set()
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        for d in dirs:
            found.add(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            found.add(os.path.normpath(os.path.join(rel, f)))
    return found


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def raw_name(entry):
    if entry.get("name_hex"):
        return bytes.fromhex(entry["name_hex"])
    return entry["name"].encode("utf-8" if entry["flags"] & 0x800 else "cp437")


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="morvik-unzip-test-")

    def tearDown(self):
        for base, dirs, files in os.walk(self.tmp):
            for name in dirs + files:
                os.chmod(os.path.join(base, name), 0o755, follow_symlinks=False)
        shutil.rmtree(self.tmp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)


def require_fixture_corpus():
    """The shared corpus comes with the team's workspace (../shared/fixtures beside the checkout),
    not with the repository: without it these tests skip, unless CI is set, where they fail."""
    for part in (("legacy", "MANIFEST.json"), ("unsupported",)):
        path = os.path.join(FIXTURES, *part)
        if not os.path.exists(path):
            message = (f"the shared fixture corpus is missing (no {path}); it lies beside the checkout in "
                       f"../shared/fixtures (see the README). Without CI set, tests that need it skip")
            if os.environ.get("CI", "") not in ("", "0", "false"):
                raise AssertionError(message)
            raise unittest.SkipTest(message)


class ManifestFixtures(Scratch):
    """The Stored and Deflated fixtures; the legacy-method ones wait for their decoders."""

    @classmethod
    def setUpClass(cls):
        require_fixture_corpus()
        with open(os.path.join(FIXTURES, "legacy", "MANIFEST.json")) as f:
            cls.manifest = json.load(f)["archives"]

    def test_stored_and_deflated_fixtures_extract_to_the_manifest_content(self):
        checked = 0
        for key, archive in sorted(self.manifest.items()):
            if not key.startswith("legacy/") or not archive["entries"]:
                continue
            if not set(archive["methods"]) <= SUPPORTED_NOW:
                continue
            if key == "legacy/lz-zip-in-archive-comment.zip":
                continue  # its own test below: the manifest follows the other reading
            with self.subTest(archive=key):
                dest = self.path(os.path.basename(key))
                result = run_tool("extract", os.path.join(FIXTURES, key), dest)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                expected = set()
                for entry in archive["entries"]:
                    name = os.fsdecode(raw_name(entry))
                    is_dir = name.endswith("/") or entry.get("dos_dir_attribute")
                    target = os.path.join(dest, name)
                    if is_dir:
                        self.assertTrue(os.path.isdir(target), name)
                    else:
                        self.assertEqual(sha256(target), entry["sha256"], name)
                    parts = name.rstrip("/").split("/")
                    for i in range(1, len(parts)):
                        expected.add("/".join(parts[:i]) + "/")
                    expected.add(name.rstrip("/") + ("/" if is_dir else ""))
                self.assertEqual(tree(dest), expected)
                checked += 1
        self.assertGreaterEqual(checked, 20)

    def test_test_mode_accepts_every_stored_and_deflated_fixture_and_writes_nothing(self):
        for key, archive in sorted(self.manifest.items()):
            if key.startswith("legacy/") and archive["entries"] and set(archive["methods"]) <= SUPPORTED_NOW:
                with self.subTest(archive=key):
                    result = run_tool("test", os.path.join(FIXTURES, key), cwd=self.tmp)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(tree(self.tmp), set())

    def test_zip_in_archive_comment_reads_the_archive_whose_record_ends_the_file(self):
        # Both end records end at the file's end; the last one belongs to the archive held in the
        # comment, whose offsets count from its own start.
        dest = self.path("out")
        result = run_tool("extract", os.path.join(FIXTURES, "legacy", "lz-zip-in-archive-comment.zip"), dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(dest), {"testfile.txt"})

    def test_empty_archive_is_a_structure_error(self):
        result = run_tool("extract", os.path.join(FIXTURES, "legacy", "hw-empty-archive.zip"), self.path("d"))
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"Error in Zip file structure!", result.stderr)
        self.assertEqual(tree(self.path("d")), set())

    def test_unsupported_fixtures_give_their_message_and_leave_no_file(self):
        cases = {
            "cc-moby-tokenized.zip": ["ZIP Format not supported!"],
            "cc-bzip2.zip": ["Unknown pack method!"],
            "cc-deflate64.zip": ["Unknown pack method!"],
            "lz-lzma.zip": ["Unknown pack method!"],
            "lz-xz.zip": ["Unknown pack method!"],
            "lz-zstd.zip": ["Unknown pack method!"],
            "z2-ppmd.zip": ["Unknown pack method!"],
            "lz-encrypt-zipcrypto.zip": ["File encrypted, skipped!"],
            "lz-encrypt-aes128.zip": ["Unknown pack method!"],  # method 99 is checked first
            # Sizes in a ZIP64 record of the local header (the directory looks classic).
            "la-zip64-local-extra.zip": ["ZIP Format not supported!"],
        }
        for name, messages in cases.items():
            with self.subTest(archive=name):
                archive = self.manifest["unsupported/" + name]
                dest = self.path(name)
                result = run_tool("extract", os.path.join(FIXTURES, "unsupported", name), dest)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode().splitlines(), messages)
                for entry in archive["entries"]:
                    target = os.path.join(dest, entry["name"])
                    if entry["method"] in SUPPORTED_NOW and not entry["encrypted"] and "0x0001" not in entry[
                            "local_header"].get("extra_ids", []):
                        self.assertEqual(sha256(target), entry["sha256"], entry["name"])
                    else:
                        self.assertFalse(os.path.exists(target), entry["name"])

    def test_zip64_end_record_is_not_supported_by_any_command_and_writes_nothing(self):
        archive = os.path.join(FIXTURES, "unsupported", "lz-zip64-eocd64.zip")
        for command in ("list", "test", "extract"):
            with self.subTest(command=command):
                dest = self.path(command)
                result = run_tool(command, archive, *([dest] if command == "extract" else []), cwd=self.tmp)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines(), ["ZIP Format not supported!"])
                self.assertFalse(os.path.exists(os.path.join(dest, "-")))


def make_source_tree(root):
    """Nested folders, empty files and folders, sizes across the block boundaries."""
    files = {
        "readme.txt": b"hello from the source tree\n" * 3,
        "empty.bin": b"",
        "a/b/c/deep.txt": b"deep " * 5000,
        "a/block.bin": bytes((i * 7 + i // 251) & 0xFF for i in range(32768)),
        "a/block1.bin": bytes((i * 13) & 0xFF for i in range(32769)),
        "big/random.bin": os.urandom(300000),
        "big/text.txt": b"".join(b"line %d of a long text file\n" % i for i in range(40000)),
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty-dir"))
    os.makedirs(os.path.join(root, "a", "empty-inner"))
    stamp = time.mktime((2020, 7, 14, 9, 26, 54, 0, 0, -1))
    for base, dirs, names in os.walk(root):
        for n in names:
            os.utime(os.path.join(base, n), (stamp, stamp))
            stamp -= 86400 * 3 + 3602
    return files


class DifferentialInfoZip(Scratch):
    def check_extraction(self, archive, src, files):
        dest = self.path("dest")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(tree(dest), tree(src))
        for rel, data in files.items():
            got = os.path.join(dest, rel)
            with open(got, "rb") as f:
                self.assertEqual(f.read(), data, rel)
            self.assertEqual(int(os.stat(got).st_mtime), int(os.stat(os.path.join(src, rel)).st_mtime), rel)
            # Info-ZIP on Unix records host 3: no MS-DOS attributes, a plain writable file.
            self.assertTrue(os.stat(got).st_mode & stat.S_IWUSR, rel)
        shutil.rmtree(dest)

    def test_levels_folders_empty_files_and_comment(self):
        src = self.path("src")
        os.makedirs(src)
        files = make_source_tree(src)
        for level in ("-0", "-1", "-6", "-9"):
            with self.subTest(level=level):
                archive = self.path("l%s.zip" % level)
                subprocess.run(["zip", "-q", "-r", "-X", level, "-z", archive, "."], cwd=src, check=True,
                               input=b"an archive comment\nover two lines\n")
                with zipfile.ZipFile(archive) as z:
                    self.assertIn(b"over two lines", z.comment)
                self.check_extraction(archive, src, files)

    def test_relative_archive_and_destination_from_another_folder(self):
        # The engine enters each new folder as it creates it; the archive must still be found.
        src = self.path("src")
        os.makedirs(src)
        files = make_source_tree(src)
        os.makedirs(self.path("in"))
        os.makedirs(self.path("work"))
        subprocess.run(["zip", "-q", "-r", "-X", "../in/rel.zip", "."], cwd=src, check=True)
        for command in ("test", "extract"):
            with self.subTest(command=command):
                args = [command, "../in/rel.zip"] + (["out/nested"] if command == "extract" else [])
                result = run_tool(*args, cwd=self.path("work"))
                self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(self.path("work", "out", "nested")), tree(src))
        for rel, data in files.items():
            with open(self.path("work", "out", "nested", rel), "rb") as f:
                self.assertEqual(f.read(), data, rel)

    def test_streamed_entries_with_data_descriptors(self):
        src = self.path("src")
        os.makedirs(src)
        files = make_source_tree(src)
        for level in ("-0", "-6"):
            with self.subTest(level=level):
                archive = self.path("s%s.zip" % level)
                with open(archive, "wb") as out:
                    # Written to a pipe, zip cannot seek back: every entry gets a descriptor.
                    zip_proc = subprocess.Popen(["zip", "-q", "-r", "-X", level, "-", "."], cwd=src,
                                                stdout=subprocess.PIPE)
                    shutil.copyfileobj(zip_proc.stdout, out)
                    zip_proc.stdout.close()
                    self.assertEqual(zip_proc.wait(), 0)
                with zipfile.ZipFile(archive) as z:
                    infos = z.infolist()
                self.assertTrue(all(i.flag_bits & 8 for i in infos if not i.is_dir()))
                self.check_extraction(archive, src, files)


def dos_time_to_local(date_time):
    return int(time.mktime(date_time + (0, 0, -1)))


class DifferentialPython(Scratch):
    def write(self, path, entries, comment=b""):
        """entries: (ZipInfo or name, data, compress_type)."""
        with zipfile.ZipFile(path, "w") as z:
            z.comment = comment
            for info, data, method in entries:
                z.writestr(info, data, compress_type=method)

    def info(self, name, date_time=(2018, 3, 4, 5, 6, 8), host=0, attributes=0x20, comment=b""):
        zi = zipfile.ZipInfo(name, date_time)
        zi.create_system = host
        zi.external_attr = attributes
        zi.comment = comment
        return zi

    def test_comments_hosts_attributes_and_slashes(self):
        archive = self.path("p.zip")
        entries = [
            (self.info("dos/readonly.txt", attributes=0x21, comment=b"entry comment one"), b"ro", zipfile.ZIP_STORED),
            (self.info("dos/hidden-archive.txt", attributes=0x22), b"h" * 1000, zipfile.ZIP_DEFLATED),
            (self.info("unix/readonly-bits.txt", host=3, attributes=(0o100444 << 16) | 0x01), b"u",
             zipfile.ZIP_DEFLATED),
            (self.info("ntfs/file.txt", host=10, attributes=0x01, comment=b"x" * 500), b"n", zipfile.ZIP_STORED),
            (self.info("dos/sub/", attributes=0x10), b"", zipfile.ZIP_STORED),
        ]
        self.write(archive, entries, comment=b"archive comment")
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(dest), {"dos/", "dos/sub/", "dos/readonly.txt", "dos/hidden-archive.txt", "unix/",
                                      "unix/readonly-bits.txt", "ntfs/", "ntfs/file.txt"})
        writable = lambda rel: bool(os.stat(os.path.join(dest, rel)).st_mode & stat.S_IWUSR)
        self.assertFalse(writable("dos/readonly.txt"))
        self.assertTrue(writable("dos/hidden-archive.txt"))
        self.assertTrue(writable("unix/readonly-bits.txt"), "only an MS-DOS host's attributes count")
        self.assertTrue(writable("ntfs/file.txt"))
        for rel in ("dos/readonly.txt", "unix/readonly-bits.txt"):
            self.assertEqual(int(os.stat(os.path.join(dest, rel)).st_mtime), dos_time_to_local((2018, 3, 4, 5, 6, 8)))

    def test_symlink_entries_and_escaping_names_never_write_outside_the_destination(self):
        outside = self.path("outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious.txt"), "wb") as f:
            f.write(b"precious")
        archive = self.path("attack.zip")
        link = (0o120777 << 16)
        self.write(archive, [
            (self.info("link", host=3, attributes=link), outside.encode(), zipfile.ZIP_STORED),
            (self.info("link/evil.txt"), b"evil", zipfile.ZIP_STORED),
            (self.info("filelink", host=3, attributes=link), os.path.join(outside, "precious.txt").encode(),
             zipfile.ZIP_STORED),
            (self.info("../escape.txt"), b"evil", zipfile.ZIP_STORED),
            (self.info("ok.txt"), b"ok", zipfile.ZIP_DEFLATED),
        ])
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertIn("FAILED  link/evil.txt", lines)
        self.assertIn("FAILED  ../escape.txt", lines)
        self.assertIn(b"Unsafe file name, skipped: ..", result.stderr)
        # A link entry is extracted as the plain file it is to this engine: its target as text.
        self.assertFalse(os.path.islink(os.path.join(dest, "link")))
        with open(os.path.join(dest, "link"), "rb") as f:
            self.assertEqual(f.read(), outside.encode())
        self.assertEqual(tree(dest), {"link", "filelink", "ok.txt"})
        self.assertEqual(os.listdir(outside), ["precious.txt"])
        with open(os.path.join(outside, "precious.txt"), "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.assertFalse(os.path.exists(self.path("escape.txt")))

    def test_an_entry_that_replaces_the_archive_stops_the_run_at_what_the_archive_became(self):
        # Extracted into its own folder, an entry named as the archive (or as a link planted there
        # that leads to it) rewrites the archive while the run still reads it. The entries behind
        # must be read from what the archive is now, never from bytes read before: the next one has
        # no local header any more, and nothing behind it comes out.
        for how in ("own name", "symbolic link", "hard link"):
            with self.subTest(how):
                folder = self.path(how.replace(" ", "-"))
                os.makedirs(folder)
                archive = os.path.join(folder, "setup.zip")
                name = {"own name": "setup.zip", "symbolic link": "planted.zip", "hard link": "hard.zip"}[how]
                self.write(archive, [
                    (self.info("first.txt"), b"first", zipfile.ZIP_STORED),
                    (self.info(name), b"replaced", zipfile.ZIP_STORED),
                    (self.info("after.txt"), b"after", zipfile.ZIP_DEFLATED),
                    # Enough behind it that a read of the archive before the replacement holds all
                    # a local header's read needs.
                    (self.info("padding.bin"), b"p" * 20000, zipfile.ZIP_STORED),
                ])
                if how == "symbolic link":
                    os.symlink(archive, os.path.join(folder, name))
                if how == "hard link":
                    os.link(archive, os.path.join(folder, name))
                result = run_tool("extract", archive, folder)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stdout.decode().splitlines()
                self.assertEqual(lines, ["done    first.txt", "done    " + name, "FAILED  after.txt"])
                self.assertIn(b"Error in Zip file structure!", result.stderr)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), b"replaced")
                self.assertFalse(os.path.exists(os.path.join(folder, "after.txt")))
                if how == "symbolic link":
                    os.unlink(os.path.join(folder, name))  # the clean-up cannot change a link's mode

    def test_directory_larger_than_the_sliding_window(self):
        archive = self.path("many.zip")
        entries = [(self.info("folder%02d/%s-%04d.txt" % (i % 17, "n" * 60, i)), b"%d" % i, zipfile.ZIP_DEFLATED)
                   for i in range(1500)]
        self.write(archive, entries)
        with zipfile.ZipFile(archive) as z:
            self.assertGreater(sum(46 + len(i.filename) for i in z.infolist()), 65535)
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        for i in range(1500):
            with open(os.path.join(dest, "folder%02d/%s-%04d.txt" % (i % 17, "n" * 60, i)), "rb") as f:
                self.assertEqual(f.read(), b"%d" % i)

    def test_two_end_records_and_a_signature_in_the_last_bytes(self):
        inner = self.path("inner.zip")
        self.write(inner, [(self.info("inner.txt"), b"inner", zipfile.ZIP_STORED)])
        with open(inner, "rb") as f:
            inner_bytes = f.read()
        archive = self.path("outer.zip")
        # A member that is itself an archive puts a second end record in front of the real one; a
        # signature in the comment's last bytes is too close to the end to be a record.
        self.write(archive, [(self.info("nested.zip"), inner_bytes, zipfile.ZIP_STORED),
                             (self.info("outer.txt"), b"outer", zipfile.ZIP_DEFLATED)],
                   comment=b"tail PK\x05\x06 0123456789")
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(dest), {"nested.zip", "outer.txt"})

    def test_name_with_a_zero_byte_is_cut_there(self):
        archive = self.path("z.zip")
        self.write(archive, [(self.info("cut#here.txt"), b"zero", zipfile.ZIP_STORED),
                             (self.info("plain.txt"), b"plain", zipfile.ZIP_STORED)])
        with open(archive, "rb") as f:
            data = f.read()
        with open(archive, "wb") as f:
            f.write(data.replace(b"cut#here.txt", b"cut\0here.txt"))
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(dest), {"cut", "plain.txt"})

    def test_300_character_name_is_refused_not_truncated(self):
        archive = self.path("long.zip")
        long_name = "/".join(["p" * 99, "q" * 99, "r" * 100])
        self.write(archive, [(self.info(long_name), b"long", zipfile.ZIP_STORED),
                             (self.info(long_name[:250]), b"cut name", zipfile.ZIP_STORED),
                             (self.info("after.txt"), b"after", zipfile.ZIP_STORED)])
        dest = self.path("d")
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 1)
        shown = long_name[:259].replace("/", "\\")
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["Write error! on " + shown, "Write error! on " + long_name[:250].replace("/", "\\")])
        self.assertEqual(tree(dest), {"after.txt"})

    def test_packaged_installer_is_found_through_its_end_record(self):
        archive = self.path("payload.zip")
        self.write(archive, [(self.info("setup/SETUP.EXE"), b"MZ" + b"s" * 5000, zipfile.ZIP_DEFLATED),
                             (self.info("setup/data.txt"), b"data", zipfile.ZIP_STORED)])
        installer = self.path("installer.exe")
        with open(installer, "wb") as f, open(archive, "rb") as a:
            # A stub image may hold any bytes, signatures included.
            f.write(b"MZ" + b"\0" * 1000 + b"PK\x01\x02PK\x03\x04PK\x05\x06" + os.urandom(20000) + a.read())
        result = run_tool("list", installer)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"setup/data.txt", result.stdout)
        dest = self.path("d")
        result = run_tool("extract", installer, dest)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(dest, "setup", "data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data")


def small_zip(entries, comment=b""):
    """A Stored/Deflated archive from (name, data) pairs, as bytes."""
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.comment = comment
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data)
    return buffer.getvalue()


def patch_end_record(data, count=None, offset=None):
    at = data.rindex(b"PK\x05\x06")
    record = bytearray(data[at:at + 22])
    if count is not None:
        struct.pack_into("<HH", record, 8, count, count)
    if offset is not None:
        struct.pack_into("<I", record, 16, offset)
    return data[:at] + bytes(record) + data[at + 22:]


class OneStatusPerArchive(Scratch):
    """Odd archives get the same documented status from list, test and extract."""

    def test_odd_directories_get_one_status_from_every_command(self):
        two = small_zip([("a.txt", b"a" * 100), ("b.txt", b"b" * 50)])
        empty = small_zip([])
        hidden = small_zip([("real.txt", b"real")], comment=b"note PK\x05\x06" + b"\0" * 18)
        cases = [
            # (what, archive, status, files extracted)
            ("end record announces more entries than the directory holds", patch_end_record(two, count=3), 1,
             {"a.txt", "b.txt"}),
            ("end record announces fewer entries than the directory holds", patch_end_record(two, count=1), 0,
             {"a.txt", "b.txt"}),
            ("empty archive of 22 bytes", empty, 2, set()),
            ("empty archive behind 100 junk bytes", b"j" * 100 + empty, 2, set()),
            ("comment ending in a zeroed end record", hidden, 2, set()),
            ("directory offset past the end, count 0", patch_end_record(empty, offset=10 ** 6), 2, set()),
            ("directory offset past the end, count 2", patch_end_record(two, offset=10 ** 6), 2, set()),
        ]
        for what, data, status, files in cases:
            archive = self.path("odd.zip")
            with open(archive, "wb") as f:
                f.write(data)
            for command in ("list", "test", "extract"):
                with self.subTest(case=what, command=command):
                    dest = self.path("out-" + command)
                    result = run_tool(command, archive, *([dest] if command == "extract" else []), cwd=self.tmp)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if command == "extract":
                        self.assertEqual(tree(dest), files)
                        shutil.rmtree(dest)
            os.unlink(archive)
        self.assertEqual(tree(self.tmp), set(), "test and list write nothing")

    def test_target_of_259_characters_is_extracted_and_260_refused(self):
        dest = self.path("d")
        os.makedirs(dest)
        room = 259 - len(dest) - 1  # the destination, its separator, the name
        fits = "f" * 120 + "/" + "n" * (room - 121)
        too_long = "g" * 120 + "/" + "n" * (room - 120)
        archive = self.path("long.zip")
        with open(archive, "wb") as f:
            f.write(small_zip([(fits, b"fits"), (too_long, b"too long")]))
        self.assertEqual(len(dest) + 1 + len(fits), 259)
        result = run_tool("extract", archive, dest)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), ["Write error! on " + too_long.replace("/", "\\")])
        with open(os.path.join(dest, fits), "rb") as f:
            self.assertEqual(f.read(), b"fits")
        # A destination given with a trailing "/" or as a relative path counts the same.
        shutil.rmtree(dest)
        result = run_tool("extract", archive, os.path.relpath(dest, self.tmp) + "/", cwd=self.tmp)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(dest, fits)))

    def test_names_with_control_characters_are_printed_visibly(self):
        archive = self.path("esc.zip")
        names = ["red\x1b[31m.txt", "bell\x07", "csi\xc2\x9b2J.txt", "ok-\xc3\xa9.txt"]
        entries = [(n.encode("latin-1").decode("utf-8"), b"x") for n in names]
        entries.append(("../\x1b]0;pwned\x07", b"unsafe"))
        with open(archive, "wb") as f:
            f.write(small_zip(entries))
        listing = run_tool("list", archive)
        tested = run_tool("test", archive)
        for result in (listing, tested):
            for stream in (result.stdout, result.stderr):
                self.assertNotIn(b"\x1b", stream)
                self.assertNotIn(b"\x07", stream)
                self.assertNotIn(b"\xc2\x9b", stream)
        self.assertIn(b"red\\x1b[31m.txt", listing.stdout)
        self.assertIn(b"bell\\x07", listing.stdout)
        self.assertIn(b"csi\\xc2\\x9b2J.txt", listing.stdout)
        self.assertIn("ok-\u00e9.txt".encode(), listing.stdout, "printable UTF-8 stays as it is")
        self.assertIn(b"Unsafe file name, skipped: ..\\\\x1b]0;pwned\\x07", tested.stderr)


class TemporaryCopy(Scratch):
    """A packaged installer is read through a temporary copy of its archive part."""

    def make_installer(self, size):
        payload = small_zip([("big.bin", os.urandom(size))])
        installer = self.path("installer.exe")
        with open(installer, "wb") as f:
            f.write(b"MZ" + os.urandom(5000).replace(b"PK", b"pk") + payload)
        return installer

    def env(self):
        tmp = self.path("tmp")
        os.makedirs(tmp, exist_ok=True)
        return dict(os.environ, TMPDIR=tmp), tmp

    def test_copy_is_removed_after_the_run_and_when_a_file_size_limit_kills_it(self):
        import resource
        installer = self.make_installer(3 << 20)
        env, tmp = self.env()
        result = subprocess.run([TOOL, "test", installer], capture_output=True, env=env, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(tmp), [])
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        result = subprocess.run([TOOL, "test", installer], capture_output=True, env=env, timeout=600,
                                preexec_fn=limit)
        self.assertEqual(result.returncode, -25, result.stderr)  # SIGXFSZ in the middle of the copy
        self.assertEqual(os.listdir(tmp), [])

    def test_copy_is_removed_when_the_run_is_interrupted(self):
        import signal
        installer = self.make_installer(40 << 20)
        env, tmp = self.env()
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                for _ in range(5):
                    proc = subprocess.Popen([TOOL, "test", installer], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, env=env)
                    while proc.poll() is None and not os.listdir(tmp):
                        time.sleep(0.001)
                    proc.send_signal(sig)
                    if proc.wait(timeout=600) == -sig:
                        break  # interrupted while the copy existed
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(tmp), [])


class ToolBehaviour(Scratch):
    def test_exit_statuses_and_messages(self):
        no_zip = self.path("nozip.bin")
        with open(no_zip, "wb") as f:
            f.write(os.urandom(10000).replace(b"PK", b"pk"))
        bad_crc = self.path("crc.zip")
        with zipfile.ZipFile(bad_crc, "w") as z:
            z.writestr("a.txt", b"a" * 100)
            z.writestr("b.txt", b"b" * 100)
        with open(bad_crc, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"a" * 100))
            f.write(b"A")
        cases = [
            ([], 3, b""),
            (["list"], 3, b""),
            (["extract", bad_crc], 3, b""),
            (["unpack", bad_crc], 3, b""),
            (["test", self.path("missing.zip")], 2, b"is not found or not a ZIP file!"),
            (["list", no_zip], 2, b"Error reading Zipfile!"),
            (["test", no_zip], 2, b"Error reading Zipfile!"),
            (["test", bad_crc], 1, b"CRC-Error!"),
            (["extract", bad_crc, self.path("out")], 1, b"CRC-Error!"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run_tool(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(tree(self.path("out")), {"b.txt"})
        help_run = run_tool("--help")
        self.assertEqual(help_run.returncode, 0)
        self.assertIn(b"Exit status", help_run.stdout)


def main():
    global TOOL, FIXTURES
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    FIXTURES = args.fixtures
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
