"""Escape during the install run's extraction, under Wine, for an entry whose sizes follow its data.

A streaming writer (here Python's zipfile writing to a stream it cannot seek back in) leaves a
Deflated entry's sizes and CRC to a data descriptor behind the data. The stub paces the entry's
progress by the central directory's size, so the percentage moves while the entry is decoded and a
held Escape key is seen: the entry is deleted, "Aborted by user!" is shown (then "Unzipping
aborted!", unless the still-held key closes that box first), the entries behind it are not
extracted, and the run goes on to register and start the setup program. Measured against the
descriptor's marker instead, the percentage stayed 0, the key was never polled and the whole
entry was written.

The key goes down as soon as the entry's file appears and stays down for 1.5 s, while the 32 MiB
entry is still being decoded."""

import random
import time
import unittest
import zipfile

import harness
import install_scenes as scenes

STREAMED_BYTES = 32 * 1024 * 1024


class _Unseekable:
    """A file zipfile cannot seek or tell in: it then writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def setUpModule():
    global session, setup_exe
    scenes.require_host_tools()
    session = harness.Session("escape")
    setup_exe = session.helper("wine-fake-setup.exe").read_bytes()


def tearDownModule():
    session.close()


class EscapeDuringAStreamedEntry(unittest.TestCase):
    def test_held_escape_aborts_a_deflated_entry_whose_sizes_follow_its_data(self):
        root = session.folder("streamed")
        temp = root / "Temp"
        temp.mkdir()
        session.set_temp(session.win_path(temp))
        archive = root / "streamed.zip"
        with open(archive, "wb") as raw, zipfile.ZipFile(_Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
            streamed = random.Random(3).randbytes(STREAMED_BYTES)
            for name, content in (("SETUP.EXE", setup_exe), ("stream.bin", streamed), ("after.txt", b"after")):
                info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, content)
        data = archive.read_bytes()
        local = data.index(b"stream.bin") - 30  # the first occurrence is the local header's
        self.assertEqual(data[local:local + 4], b"PK\x03\x04")
        self.assertTrue(int.from_bytes(data[local + 6:local + 8], "little") & 8, "written with a data descriptor")
        self.assertEqual(data[local + 18:local + 26], bytes(8), "sizes left to the descriptor")
        installer = scenes.pack(archive, root / "Package.exe")

        running = session.start(installer, answers=["OK", "OK"], timeout=180)
        work = temp / "Package"
        self.assertTrue(scenes.wait_until((work / "stream.bin").exists, running), "the streamed entry was not begun")
        session.key_down("^Installer$")
        time.sleep(1.5)
        session.key_up()
        # The key may still be down when the second box opens and close it before it is logged.
        r = running.wait(strict=False)
        self.assertEqual(r.exit_code, 0, r.describe())
        texts = [(b.caption, b.text) for b in r.boxes]
        self.assertIn(texts, ([("Installer", "Aborted by user!"), ("Installer", "Unzipping aborted!")],
                              [("Installer", "Aborted by user!")]), r.describe())
        self.assertFalse((work / "stream.bin").exists(), "the aborted entry is deleted")
        self.assertFalse((work / "after.txt").exists(), "the extraction stops there")
        self.assertEqual((work / "SETUP.EXE").read_bytes(), setup_exe)
        self.assertEqual(len(scenes.setup_runs(work / "SETUP.EXE.ran")), 1, "the run goes on to start the setup")


if __name__ == "__main__":
    unittest.main()
