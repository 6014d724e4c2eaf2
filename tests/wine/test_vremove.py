"""The VREMOVE mode (the uninstall entry's command): in any letter case it ends at once with
exit code 0, shows nothing and changes no file and no registry value. The scene holds what an
install run leaves behind, with the work folder where REMOVE would delete it, so that VREMOVE
taken for REMOVE (or for the install run) shows up as a change."""

import unittest

import harness

UNINSTALL_KEY = harness.HKLM_UNINSTALL + "\\morvik_stub"


def setUpModule():
    global session
    session = harness.Session("vremove")


def tearDownModule():
    session.close()


class VRemove(unittest.TestCase):
    def set_scene(self, name):
        folder = session.folder(name)
        temp = folder / "Temp"
        temp.mkdir()
        session.set_temp(session.win_path(temp))
        cleanup_copy = session.copy_stub(temp, "morvik_r.exe")
        work = session.unix_path("C:\\windows\\Temp\\Pkg")
        work.mkdir(parents=True, exist_ok=True)
        (work / "setup.exe").write_bytes(b"MZ left by an install run")
        runonce = f'"{session.win_path(temp)}\\morvik_r.exe" REMOVE "C:\\windows\\Temp\\Pkg\\"'
        session.reg_set(harness.HKLM_RUNONCE, "Pkg", runonce)
        session.reg_set(UNINSTALL_KEY, "DisplayName", "Morvik Stub")
        session.reg_set(UNINSTALL_KEY, "UnisntallString", f"{session.win_path(temp)}\\morvik_r.exe VREMOVE")
        return folder, work, cleanup_copy

    def snapshot(self, folder, work):
        return {"scenario folder": session.snapshot_files(folder), "work folder": session.snapshot_files(work),
                "RunOnce": session.reg_tree(harness.HKLM_RUNONCE),
                "Uninstall": session.reg_tree(harness.HKLM_UNINSTALL),
                "Environment": session.reg_values(harness.HKCU_ENVIRONMENT)}

    def test_vremove_in_any_letter_case_changes_nothing(self):
        for arg in ["VREMOVE", "vremove", "Vremove"]:
            with self.subTest(arg=arg):
                folder, work, cleanup_copy = self.set_scene(arg)
                before = self.snapshot(folder, work)
                # As the uninstall entry writes it: unquoted, with the work folder as a decoy argument 2.
                cmdline = f'{session.win_path(cleanup_copy)} {arg} "C:\\windows\\Temp\\Pkg\\"'
                r = session.run(cleanup_copy, cmdline=cmdline, answers=[])
                self.assertEqual(r.exit_code, 0)
                after = self.snapshot(folder, work)
                for part in before:
                    self.assertEqual(after[part], before[part], f"{part} changed")


if __name__ == "__main__":
    unittest.main()
