"""The install run when something is wrong, under Wine.

A damaged payload: the engine's messages appear, the run goes on, the registrations are written
and the setup program's start is attempted (through "runas", whose failure shows nothing).
A fatal failure before the archive is split off (an offset field that does not convert, a work
folder the stub cannot copy itself into): the "Application Error" report, exit code 1, and
nothing registered, copied to TEMP or started.

Which work folders make the stub copy fail under Wine: the tests run as root, so Unix modes do
not stop a write, and Wine ignores the DOS read-only attribute of a folder (as Windows does for
file creation), so `attrib +r` and `chmod a-w` both leave the folder writable. What fails
reliably is a file where the work folder should be, a TEMP on a drive that does not exist, and
(where the file system and capabilities allow it) an immutable folder (`chattr +i`)."""

import re
import struct
import subprocess
import unittest
import zipfile

import harness
import install_scenes as scenes

RUNONCE = harness.HKLM_RUNONCE
UNINSTALL_KEY = harness.HKLM_UNINSTALL + "\\morvik_stub"


def setUpModule():
    global session, entries, payload
    scenes.require_host_tools()
    session = harness.Session("install_failures")
    entries = scenes.standard_payload(session.helper("wine-fake-setup.exe").read_bytes())
    payload = scenes.write_zip(session.folder("payloads") / "payload.zip", entries)


def tearDownModule():
    session.close()


def scene(name, installer_name="Pkg.exe"):
    """(installer, TEMP folder) in a fresh scene with TEMP set and no registrations."""
    root = session.folder(name)
    temp = root / "Temp"
    temp.mkdir()
    session.set_temp(session.win_path(temp))
    session.reg_delete(RUNONCE)
    session.reg_delete(UNINSTALL_KEY)
    return scenes.pack(payload, root / installer_name), temp


def data_offset(image, name):
    """Where an entry's compressed data starts in an installer (zipfile reads the appended
    archive; its local header tells the lengths of the name and extra field)."""
    with zipfile.ZipFile(image) as z:
        header = z.getinfo(name).header_offset
    raw = image.read_bytes()
    name_length, extra_length = struct.unpack("<HH", raw[header + 26:header + 30])
    return header + 30 + name_length + extra_length


def patched(installer, at, new_bytes):
    raw = bytearray(installer.read_bytes())
    raw[at:at + len(new_bytes)] = new_bytes
    installer.write_bytes(bytes(raw))


def fatal_text(kind, module, message):
    """The fatal-error report's text, any code address."""
    return re.compile(re.escape(f"Exception {kind} in module {module} at ") + "[0-9A-F]{8}" +
                      re.escape(f".\r\n{message}\r\n"))


class DamagedPayload(unittest.TestCase):
    def test_engine_reports_and_the_run_still_registers_and_starts(self):
        def flip_stored_byte(installer):
            at = data_offset(installer, "bin/data.bin") + 1000
            patched(installer, at, bytes([installer.read_bytes()[at] ^ 0xFF]))

        def bad_block_type(installer):
            # First byte of SETUP.EXE's Deflate stream: last block, block type 3 (there is none).
            patched(installer, data_offset(installer, "SETUP.EXE"), b"\x07")

        def no_end_record(installer):
            raw = installer.read_bytes()
            at = raw.rfind(b"PK\x05\x06")
            patched(installer, at, b"XX")

        every_file = {e.name for e in entries}
        cases = [  # name, damage, boxes, entries that must be missing, whether SETUP.EXE runs
            ("crc", flip_stored_byte, ["CRC-Error!"], {"bin/data.bin"}, True),
            ("block", bad_block_type, ["Error in Zip file structure!", "Unzipping aborted!"], every_file, False),
            ("end record", no_end_record, ["Error reading Zipfile!"], every_file, False),
        ]
        for name, damage, boxes, missing, setup_runs in cases:
            with self.subTest(name):
                installer, temp = scene(name)
                damage(installer)
                r = session.run(installer, answers=["OK"] * len(boxes), debug=scenes.TRACE_STARTS)
                self.assertEqual(r.exit_code, 0, r.describe())
                self.assertEqual([(b.caption, b.text, b.icon) for b in r.boxes],
                                 [("Installer", text, "none") for text in boxes])

                work = temp / "Pkg"
                work_dir = session.win_path(work) + "\\"
                # Every file that is not missing, whole; folders made for a failed entry may stay.
                files = {n: data for n, data in scenes.tree(work).items() if data is not None}
                files.pop("SETUP.EXE.ran", None)
                self.assertEqual(files, {e.name: e.data for e in entries if not e.is_folder and e.name not in missing})
                self.assertEqual((temp / "morvik_r.exe").read_bytes(), scenes.stub_part(installer))
                self.assertEqual(sorted(p.name for p in temp.iterdir()), ["Pkg", "morvik_r.exe"])

                temp_dir = session.win_path(temp) + "\\"
                self.assertEqual(session.reg_values(RUNONCE),
                                 {"Pkg": ("REG_SZ", f'"{temp_dir}morvik_r.exe" REMOVE "{work_dir}"')})
                self.assertEqual(session.reg_values(UNINSTALL_KEY)["DisplayName"], ("REG_SZ", "Morvik Stub"))
                shell_starts = [s for s in scenes.program_starts(r.output) if s[0] == "shell"]
                self.assertEqual(shell_starts, [("shell", "runas", work_dir + "SETUP.EXE", None, work_dir, 0x600, 1)],
                                 "the start is attempted whether or not the setup program was extracted")
                self.assertEqual(len(scenes.setup_runs(work / "SETUP.EXE.ran")), 1 if setup_runs else 0)


class FatalBeforeTheSplit(unittest.TestCase):
    def check_nothing_after_the_split(self, temp):
        self.assertFalse((temp / "morvik_r.exe").exists(), "no cleanup copy")
        self.assertIsNone(session.reg_values(RUNONCE), "no RunOnce value")
        self.assertIsNone(session.reg_values(UNINSTALL_KEY), "no uninstall entry")

    def test_offset_field_that_does_not_convert_ends_with_the_report(self):
        installer, temp = scene("offset", "Bad Offset.exe")
        scenes.set_offset_field(installer, "49360 ")  # a trailing blank does not convert
        r = session.run(installer, answers=["OK"])
        self.assertEqual(r.exit_code, 1, r.describe())
        [box] = r.boxes
        self.assertEqual((box.caption, box.icon, box.buttons), ("Application Error", "error", ["OK"]))
        self.assertRegex(box.text, fatal_text("EConvertError", "Bad Offset.exe",
                                              "'49360 ' is not a valid integer value."))
        # The stub copy was made and stays; the archive file was never created.
        work = temp / "Bad Offset"
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["Bad Offset.exe"])
        self.assertFalse((work / "SETUP.EXE.ran").exists())
        self.check_nothing_after_the_split(temp)

    def test_work_folder_the_stub_cannot_copy_itself_into_ends_with_the_report(self):
        def file_in_the_way(temp):
            (temp / "Pkg").write_bytes(b"a file, not a folder")

        def missing_drive(temp):
            session.set_temp("Q:\\Temp")  # no drive Q: in the prefix

        def immutable_folder(temp):
            (temp / "Pkg").mkdir()
            if subprocess.run(["chattr", "+i", str(temp / "Pkg")], capture_output=True).returncode != 0:
                self.skipTest("chattr +i is not available here")

        cases = [  # name, how the work folder is made unusable, the report's message
            ("file in the way", file_in_the_way, "Invalid filename."),  # error 3: a path through a file
            ("missing drive", missing_drive, "Invalid filename."),
            ("immutable folder", immutable_folder, "File not found."),  # the copy failed: no copy to open
        ]
        for name, spoil, message in cases:
            with self.subTest(name):
                installer, temp = scene(name)
                try:
                    spoil(temp)
                    before = session.snapshot_files(temp)
                    r = session.run(installer, answers=["OK"])
                    after = session.snapshot_files(temp)
                finally:
                    subprocess.run(["chattr", "-i", str(temp / "Pkg")], capture_output=True)
                self.assertEqual(r.exit_code, 1, r.describe())
                self.assertEqual([(b.caption, b.icon) for b in r.boxes], [("Application Error", "error")])
                self.assertRegex(r.boxes[0].text, fatal_text("EInOutError", "Pkg.exe", message))
                self.assertEqual(after, before, "TEMP is as it was")
                self.check_nothing_after_the_split(temp)


if __name__ == "__main__":
    unittest.main()
