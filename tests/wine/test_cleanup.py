"""The cleanup mode under Wine: the REMOVE command the install run registers, carried out at the
next logon (Wine's `wineboot -r` runs the machine's RunOnce commands), and REMOVE run directly
with every kind of argument.

REMOVE deletes a folder only when it lies strictly inside <Windows>\\Temp\\ or inside the user's TEMP
folder (as the install run reads it) in its full-path form, with no "." or ".." component and no
link on the way; the Temp and TEMP folders themselves, folders beside them (TEMP2), other drives
and paths that walk out through ".." or a link are never touched. Sentinel files beside and above
the target, a folder behind a link and a second drive (D:, mapped to a folder of the scene) show
that nothing outside the allowed folder changes. With TEMP in the user's profile, as since XP,
the next logon removes the work folder; the cleanup copy that does it is the stub alone.

Wine makes no junctions (`mklink /j` fails), so a Unix symbolic link inside C:\\windows\\Temp
stands in for one."""

import os
import unittest

import harness
import install_scenes as scenes

RUNONCE = harness.HKLM_RUNONCE
UNINSTALL_KEY = harness.HKLM_UNINSTALL + "\\morvik_stub"


def setUpModule():
    global session, windows_temp, payload, entries, profile_temp
    scenes.require_host_tools()
    session = harness.Session("cleanup")
    windows_temp = scenes.disk_path(session, "C:\\windows\\Temp")
    profile_temp = session.get_temp()  # the prefix's own: C:\users\<user>\Temp
    # No read-only file: REMOVE, like the system's own delete, leaves read-only files in place
    # (shown by the REMOVE cases below), and here the whole work folder must go.
    entries = [e for e in scenes.standard_payload(session.helper("wine-fake-setup.exe").read_bytes())
               if not e.attributes & scenes.READ_ONLY]
    payload = scenes.write_zip(session.folder("payloads") / "payload.zip", entries)


def tearDownModule():
    session.close()


class NextLogon(unittest.TestCase):
    def install(self, name, temp_windows_path, installer_name="Package.exe"):
        """An install run with TEMP at the given Windows path; returns the installer."""
        session.reg_delete(RUNONCE)
        session.reg_delete(UNINSTALL_KEY)
        session.set_temp(temp_windows_path)
        installer = scenes.pack(payload, session.folder(name) / installer_name)
        r = session.run(installer)
        self.assertEqual(r.exit_code, 0, r.describe())
        return installer

    def test_work_folder_inside_windows_temp_is_removed_at_the_next_logon(self):
        temp = windows_temp / "Morvik User"
        scenes.clear_folder(temp)
        temp.mkdir()
        (temp / "beside.txt").write_bytes(b"next to the work folder")
        (windows_temp / "above.txt").write_bytes(b"above the work folder")
        self.install("inside", "C:\\windows\\Temp\\Morvik User")
        work = temp / "Package"
        self.assertEqual(len(scenes.setup_runs(work / "SETUP.EXE.ran")), 1)
        self.assertIn("Package", session.reg_values(RUNONCE))

        r = session.next_logon()
        self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
        self.assertFalse(work.exists(), "the work folder is gone")
        self.assertEqual(session.reg_values(RUNONCE) or {}, {}, "the RunOnce value is consumed")
        self.assertEqual((temp / "beside.txt").read_bytes(), b"next to the work folder")
        self.assertEqual((windows_temp / "above.txt").read_bytes(), b"above the work folder")
        self.assertTrue((temp / "morvik_r.exe").exists(), "the cleanup copy is never deleted")
        self.assertIsNotNone(session.reg_values(UNINSTALL_KEY), "the uninstall entry stays")

    def test_work_folder_in_the_profiles_temp_is_removed_at_the_next_logon(self):
        self.assertTrue(profile_temp and profile_temp.lower().startswith("c:\\users\\"), profile_temp)
        temp = scenes.disk_path(session, profile_temp)
        temp.mkdir(parents=True, exist_ok=True)
        for name in ("Package", "morvik_r.exe", "beside.txt"):
            scenes.clear_folder(temp / name)
        (temp / "beside.txt").write_bytes(b"another program's temporary file")
        profile = temp.parent
        (profile / "above.txt").write_bytes(b"in the profile")
        installer = self.install("profile", profile_temp)
        work = temp / "Package"
        self.assertEqual(len(scenes.setup_runs(work / "SETUP.EXE.ran")), 1)
        copy = (temp / "morvik_r.exe").read_bytes()
        self.assertEqual(copy, scenes.stub_part(installer), "the cleanup copy is the stub alone")
        print(f"installer {installer.stat().st_size} bytes, cleanup copy {len(copy)} bytes")
        self.assertLess(len(copy), 100 * 1024)

        r = session.next_logon()
        self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
        self.assertFalse(work.exists(), "the work folder is gone")
        self.assertEqual(session.reg_values(RUNONCE) or {}, {}, "the RunOnce value is consumed")
        self.assertEqual((temp / "beside.txt").read_bytes(), b"another program's temporary file")
        self.assertEqual((profile / "above.txt").read_bytes(), b"in the profile")
        self.assertEqual((temp / "morvik_r.exe").read_bytes(), copy, "the cleanup copy is never deleted")

    def test_work_folder_outside_the_temp_folder_of_the_next_logon_stays(self):
        # Installed with one TEMP, cleaned up by a logon whose TEMP is another (another user's,
        # or changed since): the work folder is neither in it nor in <Windows>\Temp.
        temp = session.folder("elsewhere") / "Temp"
        temp.mkdir()
        self.install("elsewhere installer", session.win_path(temp))
        work = temp / "Package"
        before = session.snapshot_files(work)
        self.assertIn("SETUP.EXE", before)
        session.set_temp(profile_temp)

        r = session.next_logon()
        self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
        self.assertEqual(session.snapshot_files(work), before, "the work folder stays as it was")
        self.assertEqual(session.reg_values(RUNONCE) or {}, {}, "the RunOnce value is consumed all the same")

    def test_four_character_stub_name_in_the_profiles_temp_does_not_empty_temp_at_the_next_logon(self):
        temp = scenes.disk_path(session, profile_temp)
        temp.mkdir(parents=True, exist_ok=True)
        (temp / "someone else's.txt").write_bytes(b"not the installer's")
        self.install("four in profile", profile_temp, installer_name="Q.EX")
        self.assertEqual(session.reg_get(RUNONCE, "Q"),
                         ("REG_SZ", f'"{profile_temp}\\morvik_r.exe" REMOVE "{profile_temp}\\"'))
        before = session.snapshot_files(temp)

        r = session.next_logon()
        self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
        self.assertEqual(session.snapshot_files(temp), before, "TEMP is untouched")

    def test_four_character_stub_name_in_windows_temp_does_not_empty_temp_at_the_next_logon(self):
        # The work folder of "Q.EX" is TEMP itself; with TEMP = C:\windows\Temp the registered
        # command names the Temp folder, which REMOVE must refuse.
        (windows_temp / "someone else's.txt").write_bytes(b"not the installer's")
        self.install("four", "C:\\windows\\Temp", installer_name="Q.EX")
        self.assertEqual(session.reg_get(RUNONCE, "Q"),
                         ("REG_SZ", '"C:\\windows\\Temp\\morvik_r.exe" REMOVE "C:\\windows\\Temp\\"'))
        before = session.snapshot_files(windows_temp)

        r = session.next_logon()
        self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
        self.assertEqual(session.snapshot_files(windows_temp), before, "C:\\windows\\Temp is untouched")
        self.assertEqual(session.reg_values(RUNONCE) or {}, {})


class RemoveCommand(unittest.TestCase):
    maxDiff = None
    """REMOVE run directly, as the RunOnce command does: the cleanup copy, the mode word, the
    folder in quotes."""

    @classmethod
    def setUpClass(cls):
        cls.scene = session.folder("remove")
        temp = cls.scene / "Temp"
        temp.mkdir()
        session.set_temp(session.win_path(temp))
        cls.cleanup_copy = session.copy_stub(temp, "morvik_r.exe")
        cls.outside = cls.scene / "outside"
        cls.drive_d = cls.scene / "drive_d"
        d_link = session.prefix / "dosdevices" / "d:"
        if not d_link.is_symlink():
            d_link.symlink_to(cls.drive_d)

    def set_scene(self, base=None):
        """<base>\\Pkg\\ (a hidden file, a dot file, a subfolder, a read-only file in a folder of
        its own), sentinels beside and above it, <base>2\\Pkg\\, D:\\Stuff\\, and a link <base>\\Link
        to a folder outside. The base is C:\\windows\\Temp unless given."""
        base = base or windows_temp
        pkg = base / "Pkg"
        above = base.parent
        for path in (pkg, above / (base.name + "2"), base / "Link", self.outside, self.drive_d,
                     base / "beside.txt", above / "above.txt"):
            scenes.clear_folder(path)
        (pkg / "sub").mkdir(parents=True)
        (pkg / "a.txt").write_bytes(b"a")
        (pkg / "sub" / "b.txt").write_bytes(b"b")
        (pkg / ".dot").write_bytes(b"dot file")
        (pkg / "hidden.txt").write_bytes(b"hidden")
        os.setxattr(pkg / "hidden.txt", "user.DOSATTRIB", b"0x22")  # how Wine keeps the hidden attribute
        (pkg / "locked").mkdir()
        (pkg / "locked" / "ro.txt").write_bytes(b"read-only")
        os.chmod(pkg / "locked" / "ro.txt", 0o444)
        (base / "beside.txt").write_bytes(b"beside")
        (above / "above.txt").write_bytes(b"above")
        (above / (base.name + "2") / "Pkg").mkdir(parents=True)
        (above / (base.name + "2") / "Pkg" / "c.txt").write_bytes(b"c")
        (self.drive_d / "Stuff").mkdir(parents=True)
        (self.drive_d / "Stuff" / "d.txt").write_bytes(b"d")
        (self.outside / "sub").mkdir(parents=True)
        (self.outside / "keep.txt").write_bytes(b"keep")
        (self.outside / "sub" / "k.txt").write_bytes(b"k")
        (base / "Link").symlink_to(self.outside)

    def state(self, base=None):
        """Everything the scene made, by place; the link's own entry is left out (it may go)."""
        base = base or windows_temp
        above = base.parent
        state = {}
        for label, root in (("Temp\\Pkg", base / "Pkg"), ("Temp2", above / (base.name + "2")),
                            ("outside", self.outside), ("D:", self.drive_d)):
            if root.exists():
                state[label] = None
            files = session.snapshot_files(root)
            state.update({label + "\\" + name.replace("/", "\\"): v for name, v in files.items()})
        for sentinel in (base / "beside.txt", above / "above.txt", self.cleanup_copy):
            state[sentinel.name] = sentinel.read_bytes() if sentinel.exists() else "missing"
        return state

    def check_cases(self, cases, base=None):
        deleted = "Pkg deleted"  # all but the read-only file and the folders on its way
        for word, argument, outcome in cases:
            with self.subTest(word=word, argument=argument):
                self.set_scene(base)
                before = self.state(base)
                program = session.win_path(self.cleanup_copy)
                cmdline = f'"{program}" {word}' + ("" if argument is None else f' "{argument}"')
                r = session.run(self.cleanup_copy, cmdline=cmdline)
                self.assertEqual((r.exit_code, r.boxes), (0, []), r.describe())
                expected = dict(before)
                if outcome == deleted:
                    expected = {k: v for k, v in before.items()
                                if not k.startswith("Temp\\Pkg") or k in ("Temp\\Pkg", "Temp\\Pkg\\locked",
                                                                         "Temp\\Pkg\\locked\\ro.txt")}
                self.assertEqual(self.state(base), expected)
                self.assertTrue((base or windows_temp).is_dir())

    def test_remove_deletes_only_folders_strictly_inside_windows_temp(self):
        deleted = "Pkg deleted"
        self.check_cases([  # mode word, argument 2 (None: absent), outcome
            ("REMOVE", "C:\\windows\\Temp\\Pkg\\", deleted),
            ("remove", "c:\\windows\\temp\\pkg\\", deleted),
            ("Remove", "C:\\WINDOWS\\TEMP\\PKG\\", deleted),
            ("REMOVE", "C:\\windows\\Temp\\Pkg", deleted),  # a folder inside Temp needs no backslash
            ("REMOVE", "C:/windows/temp/Pkg/", deleted),  # the full-path form is inside Temp
            ("REMOVE", None, None),
            ("REMOVE", "", None),
            ("REMOVE", "C:\\WINDOWS\\TEMP2\\Pkg\\", None),
            ("REMOVE", "D:\\Stuff\\", None),
            ("REMOVE", "C:\\windows\\Temp", None),  # the Temp folder, without its backslash
            ("REMOVE", "C:\\windows\\Temp\\", None),  # the Temp folder itself
            ("REMOVE", "C:\\windows\\Temp\\..\\", None),
            ("REMOVE", "C:\\windows\\Temp\\Pkg\\..\\..\\Temp2\\Pkg\\", None),
            ("REMOVE", "C:\\windows\\Temp\\.\\Pkg\\", None),
            ("REMOVE", "C:\\windows\\Temp\\Link\\", None),  # the link's target lies outside
            ("REMOVE", "C:\\windows\\Temp\\Link\\sub\\", None),  # a link on the way
        ])

    def test_remove_inside_the_users_temp_deletes_only_what_lies_strictly_inside_it(self):
        # TEMP is <scene>\Temp (set for the class), the cleanup copy lies in it.
        base = self.scene / "Temp"
        t = session.win_path(base)
        deleted = "Pkg deleted"
        self.check_cases([
            ("REMOVE", f"{t}\\Pkg\\", deleted),
            ("REMOVE", f"{t.upper()}\\PKG\\", deleted),
            ("REMOVE", f"{t}\\Pkg", deleted),
            ("REMOVE", f"{t}\\Pkg\\".replace("\\", "/"), deleted),
            # TEMP itself, in every spelling: it holds the cleanup copy and everyone's files.
            ("REMOVE", f"{t}\\", None),
            ("REMOVE", t, None),
            ("REMOVE", f"{t}\\\\", None),
            ("REMOVE", f"{t}\\.\\", None),
            ("REMOVE", f"{t}\\Pkg\\..\\", None),
            # Walking out, beside, above.
            ("REMOVE", f"{t}\\..\\", None),
            ("REMOVE", f"{t}\\Pkg\\..\\..\\Temp2\\Pkg\\", None),
            ("REMOVE", f"{t}/../outside/", None),
            ("REMOVE", f"{t}\\. .\\", None),
            ("REMOVE", f"{t}2\\Pkg\\", None),
            ("REMOVE", session.win_path(self.outside) + "\\", None),
            # Through a link inside TEMP: the link alone may go, never what it points to.
            ("REMOVE", f"{t}\\Link\\", None),
            ("REMOVE", f"{t}\\Link\\sub\\", None),
            # Other spellings of the same folder are refused, not resolved.
            ("REMOVE", f"\\\\?\\{t}\\Pkg\\", None),
            ("REMOVE", f"D:{t[2:]}\\Pkg\\", None),
        ], base=base)


if __name__ == "__main__":
    unittest.main()
