"""The install run as the end user starts it (no arguments), under Wine: the copying and the
extracting window (photographed while the stub is paused, their texts and places read from Wine's
window traces), the work folder TempDir + stub name minus four characters with every entry in it
(bytes, times, read-only and hidden attributes, an empty folder), the split-off archive and the
stub copy gone, the cleanup copy in TEMP (the stub alone, without the archive), the RunOnce value
and the uninstall entry (its command under the value name "UnisntallString", which keeps it out of
Programs and Features), and the setup stand-in started through "runas" on the default (Vista and
later) Windows version and by process creation when the prefix reports Windows XP, in both cases
with the work folder as its current folder. Then the stub names that shape the work folder,
a second run over the first one's folder, and a run without a TEMP value.

TEMP holds a blank and a decoy program sits where an unquoted start would find it first
("<scene>\\User.exe" for "<scene>\\User Temp\\..."): the decoy must never run.
The screenshots are written to build/<preset>/wine/screenshots/install_run/."""

import os
import unittest

import harness
import install_scenes as scenes

RUNONCE = harness.HKLM_RUNONCE
UNINSTALL_KEY = harness.HKLM_UNINSTALL + "\\morvik_stub"
BIG = 24 * 1024 * 1024  # keeps the copy, the split and the extraction busy long enough to pause the stub


def setUpModule():
    global session, setup_exe, small_zip, big_entries, small_entries, big_zip
    scenes.require_host_tools()
    session = harness.Session("install_run")
    setup_exe = session.helper("wine-fake-setup.exe").read_bytes()
    payloads = session.folder("payloads")
    small_entries = scenes.standard_payload(setup_exe)
    big_entries = scenes.standard_payload(setup_exe, big_bytes=BIG)
    small_zip = scenes.write_zip(payloads / "small.zip", small_entries)
    big_zip = scenes.write_zip(payloads / "big.zip", big_entries)


def tearDownModule():
    session.close()


def forget_registrations():
    session.reg_delete(RUNONCE)
    session.reg_delete(UNINSTALL_KEY)


class Scene:
    """A folder with TEMP inside it (a blank in its name), a decoy for unquoted starts, a
    folder to start from, and an installer."""

    def __init__(self, name, installer_name="Package.exe", payload=None):
        self.root = session.folder(name)
        self.temp = self.root / "User Temp"
        self.temp.mkdir()
        self.temp_dir = session.win_path(self.temp) + "\\"  # TempDir as the stub forms it
        session.set_temp(session.win_path(self.temp))
        self.decoy = self.root / "User.exe"
        self.decoy.write_bytes(setup_exe)
        self.start_folder = self.root / "started here"
        self.start_folder.mkdir()
        self.installer = scenes.pack(payload or small_zip, self.root / installer_name)
        forget_registrations()

    def work(self, base):
        return self.temp / base if base else self.temp

    def check_no_decoy(self, test):
        test.assertEqual(scenes.setup_runs(self.root / "User.exe.ran"), [],
                         "a start went to <scene>\\User.exe: the path reached the system unquoted")


class InstallRun(unittest.TestCase):
    def check_work_folder(self, work, entries, extra=()):
        """Every entry with its bytes, time and attributes, nothing else but `extra`."""
        found = scenes.tree(work)
        for name in extra:
            found.pop(name, None)
        self.assertEqual(sorted(found), sorted(scenes.expected_tree(entries)), "the work folder's contents")
        for e in entries:
            path = work / e.name
            if e.is_folder:
                self.assertTrue(path.is_dir(), e.name)
                continue
            self.assertEqual(found[e.name], e.data, f"{e.name}: bytes")
            self.assertEqual(int(os.stat(path).st_mtime), e.local_mtime(), f"{e.name}: modification time")
            self.assertEqual(scenes.dos_attributes(path), e.attributes & (scenes.READ_ONLY | scenes.HIDDEN),
                             f"{e.name}: read-only and hidden attributes")

    def check_registrations(self, scene, value_name, work_dir):
        temp_dir = scene.temp_dir
        self.assertEqual(session.reg_values(RUNONCE),
                         {value_name: ("REG_SZ", f'"{temp_dir}morvik_r.exe" REMOVE "{work_dir}"')})
        self.assertEqual(session.reg_values(UNINSTALL_KEY),
                         {"DisplayName": ("REG_SZ", "Morvik Stub"),
                          "UnisntallString": ("REG_SZ", f'"{temp_dir}morvik_r.exe" VREMOVE')})

    def check_cleanup_copy(self, scene):
        copy = (scene.temp / "morvik_r.exe").read_bytes()
        self.assertEqual(copy, scenes.stub_part(scene.installer), "the cleanup copy is the stub without the archive")
        self.assertLess(len(copy), 100 * 1024)
        return len(copy)

    def test_windows_files_registrations_and_runas_start_of_one_install_run(self):
        scene = Scene("main", payload=big_zip)
        work = scene.temp / "Package"
        work_dir = scene.temp_dir + "Package\\"
        shots = scenes.SHOTS / "install_run"
        shots.mkdir(parents=True, exist_ok=True)

        running = session.start(scene.installer, cwd=scene.start_folder, timeout=180,
                                debug="trace+win," + scenes.TRACE_STARTS)
        pid = scenes.linux_pid(session, session.win_path(scene.installer))
        self.assertIsNotNone(pid, "the installer's process did not appear")
        # The copying window stands from before the stub copy is made until it is deleted; the
        # extracting window from before the first entry is written until the archive is deleted.
        phases = [("copying", work / "Package.exe", work / "Package.exe"),
                  ("extracting", work / "SETUP.EXE", work / "uztemp.zip")]
        for phase, appears, still_there in phases:
            self.assertTrue(scenes.wait_until(appears.exists, running), f"the {phase} phase was not seen")
            with scenes.Paused(pid):
                self.assertTrue(still_there.exists(), f"paused too late: the {phase} phase was over")
                rect = session.window_rect("^Installer$")
                shot = session.screenshot(shots / f"{phase}-window.png")
                print(f"screenshot of the {phase} window: {shot}")
                self.assertEqual(rect, (387, 359, 250, 75), f"the {phase} window's rectangle on 1024x768")
                self.assertGreater(scenes.region_brightness(shot, rect), 0.3, f"the {phase} window is not drawn")
        r = running.wait()
        self.assertEqual(r.exit_code, 0, r.describe())

        # Both windows as created: border only, the desktop's centre less 125 and 25, a label.
        windows = [w for w in scenes.window_creations(r.output) if w[1] in ("#32770", "STATIC") and w[0]]
        self.assertEqual(windows, [("Installer", "#32770", 0x00800000, 387, 359, 250, 75),
                                   ("Copying Files...", "STATIC", 0x50000000, 15, 10, 250, 20),
                                   ("Installer", "#32770", 0x00800000, 387, 359, 250, 75),
                                   ("Extracting, 0% complete", "STATIC", 0x50000000, 15, 10, 250, 20)])
        count = len(big_entries)
        progress = [f"Extracting, {i * 100 // count}% complete" for i in range(1, count + 1)]
        labels = [t for t in scenes.window_texts(r.output) if t.startswith(("Copying", "Extracting"))]
        self.assertEqual(labels, ["Copying Files...", "Extracting, 0% complete"] + progress)

        self.check_work_folder(work, big_entries, extra=["SETUP.EXE.ran"])
        self.assertEqual(sorted(p.name for p in scene.temp.iterdir()), ["Package", "morvik_r.exe"],
                         "TEMP holds the work folder and the cleanup copy only")
        copy_size = self.check_cleanup_copy(scene)
        print(f"installer {scene.installer.stat().st_size} bytes, cleanup copy {copy_size} bytes")
        self.check_registrations(scene, "Package", work_dir)

        # Started once, through the shell's "runas" verb, the file unquoted, no parameters, the
        # work folder named as the folder to start in.
        starts = scenes.program_starts(r.output)
        shell_starts = [s for s in starts if s[0] == "shell"]
        self.assertEqual(shell_starts, [("shell", "runas", work_dir + "SETUP.EXE", None, work_dir, 0x600, 1)])
        runs = scenes.setup_runs(work / "SETUP.EXE.ran")
        self.assertEqual(len(runs), 1, runs)
        self.assertEqual(runs[0]["exe"].lower(), (work_dir + "SETUP.EXE").lower())
        self.assertEqual(runs[0]["version"], "6.1")
        # In the work folder, although the extraction left the stub's current folder in the last
        # folder it created (the empty folder's entry, cache\empty).
        self.assertEqual(runs[0]["cwd"].lower(), work_dir.rstrip("\\").lower())
        scene.check_no_decoy(self)

    def test_windows_xp_starts_setup_by_process_creation_with_the_path_quoted(self):
        scene = Scene("xp")
        work = scene.temp / "Package"
        session.set_windows_version("winxp")
        try:
            r = session.run(scene.installer, cwd=scene.start_folder, debug=scenes.TRACE_STARTS)
        finally:
            session.set_windows_version(None)
        self.assertEqual(r.exit_code, 0, r.describe())
        starts = scenes.program_starts(r.output)
        self.assertEqual([s for s in starts if s[0] == "shell"], [], "no shell start before Vista")
        setup_command = f'"{scene.temp_dir}Package\\SETUP.EXE"'
        self.assertEqual(starts[-1], ("process", setup_command))
        runs = scenes.setup_runs(work / "SETUP.EXE.ran")
        self.assertEqual([(run["cmdline"], run["version"], run["cwd"].lower()) for run in runs],
                         [(setup_command, "5.1", f"{scene.temp_dir}Package".lower())])
        self.check_work_folder(work, small_entries, extra=["SETUP.EXE.ran"])
        self.check_registrations(scene, "Package", scene.temp_dir + "Package\\")
        scene.check_no_decoy(self)

    def test_stub_name_shapes_the_work_folder_and_the_runonce_name(self):
        cases = [  # stub name, work folder below TEMP (last four characters off), RunOnce value name
            ("Setup Package.exe", "Setup Package", "Setup Package"),
            ("Deploy.v2", "Deplo", "Deploy"),  # no three-letter extension: the name keeps "Deploy"
            ("Q.EX", "", "Q"),  # four characters: the work folder is TEMP itself
        ]
        for name, base, value_name in cases:
            with self.subTest(name=name):
                scene = Scene("names " + name.replace(".", "_"), installer_name=name)
                r = session.run(scene.installer, cwd=scene.start_folder)
                self.assertEqual(r.exit_code, 0, r.describe())
                work = scene.work(base)
                work_dir = scene.temp_dir + (base + "\\" if base else "")
                self.check_work_folder(work, small_entries, extra=["SETUP.EXE.ran"] + (
                    [] if base else ["morvik_r.exe"]))
                self.assertFalse((work / name).exists(), "the stub copy is deleted")
                self.check_cleanup_copy(scene)
                self.check_registrations(scene, value_name, work_dir)
                runs = scenes.setup_runs(work / "SETUP.EXE.ran")
                self.assertEqual([run["exe"].lower() for run in runs], [(work_dir + "SETUP.EXE").lower()])
                scene.check_no_decoy(self)

    def test_second_run_reuses_the_work_folder_and_overwrites_what_the_first_left(self):
        scene = Scene("twice")
        work = scene.temp / "Package"
        r = session.run(scene.installer, cwd=scene.start_folder)
        self.assertEqual(r.exit_code, 0, r.describe())
        # What a user or a failed earlier run may leave: a changed file, the read-only file
        # (already read-only from the first run), a file of the user's, stale copies.
        (work / "docs" / "readme.txt").write_bytes(b"changed by the user")
        (work / "user-notes.txt").write_bytes(b"mine")
        (work / "uztemp.zip").write_bytes(b"a stale archive")
        (work / "Package.exe").write_bytes(b"a stale stub copy")
        (scene.temp / "morvik_r.exe").write_bytes(b"an old cleanup copy")
        self.assertTrue(scenes.dos_attributes(work / "license.txt") & scenes.READ_ONLY)

        r = session.run(scene.installer, cwd=scene.start_folder)
        self.assertEqual(r.exit_code, 0, r.describe())
        self.check_work_folder(work, small_entries, extra=["SETUP.EXE.ran", "user-notes.txt"])
        self.assertEqual((work / "user-notes.txt").read_bytes(), b"mine", "the user's own file stays")
        self.check_cleanup_copy(scene)
        self.check_registrations(scene, "Package", scene.temp_dir + "Package\\")
        self.assertEqual(len(scenes.setup_runs(work / "SETUP.EXE.ran")), 2)

    def test_without_a_temp_value_everything_is_relative_to_the_current_folder(self):
        scene = Scene("no temp")
        session.reg_delete(harness.HKCU_ENVIRONMENT, "TEMP")
        try:
            r = session.run(scene.installer, cwd=scene.start_folder)
        finally:
            session.set_temp(session.win_path(scene.temp))
        self.assertEqual(r.exit_code, 0, r.describe())
        self.assertEqual(r.boxes, [])
        here = scene.start_folder
        work = here / "Package"
        self.check_work_folder(work, small_entries, extra=["SETUP.EXE.ran"])
        self.assertEqual(sorted(p.name for p in here.iterdir()), ["Package", "morvik_r.exe"])
        self.assertEqual((here / "morvik_r.exe").read_bytes(), scenes.stub_part(scene.installer))
        self.assertEqual(list(scene.temp.iterdir()), [], "nothing lands in the folder TEMP used to name")
        # The commands are as relative as TempDir: empty in front of the names.
        self.assertEqual(session.reg_values(RUNONCE), {"Package": ("REG_SZ", '"morvik_r.exe" REMOVE "Package\\"')})
        self.assertEqual(session.reg_values(UNINSTALL_KEY),
                         {"DisplayName": ("REG_SZ", "Morvik Stub"),
                          "UnisntallString": ("REG_SZ", '"morvik_r.exe" VREMOVE')})
        runs = scenes.setup_runs(work / "SETUP.EXE.ran")
        self.assertEqual([(run["exe"].lower(), run["cwd"].lower()) for run in runs],
                         [((session.win_path(work) + "\\SETUP.EXE").lower(), session.win_path(work).lower())])


if __name__ == "__main__":
    unittest.main()
