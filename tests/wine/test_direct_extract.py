"""The direct-extract mode ("123") under Wine: an archive split off earlier ("uztemp.zip" in the
stub's folder, or in the folder after "RD") is extracted into that folder or into the destination
field's folder, and the setup-command field decides what follows: the question box (Yes, No), a
start without asking ("*"), the "|" prefix, the OK box for an empty program. Each case checks the
exact texts of the boxes, the RunOnce values (names and commands), what was started (Wine's
process traces and the setup stand-in's own record, with the folder it started in: the extraction
folder, although extracting the payload's subfolders moved the stub's current folder) and what was
deleted. A relative destination or "RD" folder is resolved against the folder the caller started
the stub in, once, before anything is extracted.

The fields are written into a copy of the bare stub (morvik-pack normalises the destination and
could not make the forms without a trailing backslash or with "<windir>" in lower case); the
archive is a plain ZIP written by Python's zipfile. Started programs are quoted as a whole (a
deliberate deviation: a blank in the folder cannot start another program)."""

import dataclasses
import unittest

import harness
import install_scenes as scenes

RUNONCE = harness.HKLM_RUNONCE
ASK = ["Yes", "No"]


def setUpModule():
    global session, setup_exe, entries, payload, temp_dir
    session = harness.Session("direct_extract")
    setup_exe = session.helper("wine-fake-setup.exe").read_bytes()
    entries = scenes.standard_payload(setup_exe)
    payload = scenes.write_zip(session.folder("payloads") / "uztemp.zip", entries).read_bytes()
    temp = session.folder("temp")
    session.set_temp(session.win_path(temp))
    temp_dir = session.win_path(temp) + "\\"


def tearDownModule():
    session.close()


@dataclasses.dataclass
class Case:
    """One run. Texts may hold {src} (the source folder), {dest} (the scene's destination
    folder), {scene} (the scene folder), all as Windows paths ending in a backslash."""
    name: str
    dest: str = ""  # the destination field
    setup: str = "SETUP.EXE"  # the setup-command field
    args: tuple = ()  # after "123"
    answers: tuple = ()
    boxes: tuple = ()  # (text, buttons) in order
    working: str = "{src}"  # where the archive is extracted to (None: nowhere)
    runonce: dict = dataclasses.field(default_factory=dict)  # value name -> folder of the REMOVE command
    started: tuple = ()  # command lines the stub started
    gone: tuple = ()  # files (Windows paths) deleted by the run
    stub_in_source: bool = True  # False: the stub lies in <scene>\bin\ (for "RD")
    archive: bool = True  # False: no uztemp.zip in the source folder
    caller_in_scene: bool = False  # True: the stub is started with the scene folder as its current folder


def extracted_to(working):
    return f"All files have been extracted to {working}"


CASES = [
    Case("blank destination, Yes", answers=["Yes"],
         boxes=[(extracted_to("{src}") + ", run SETUP.EXE now?", ASK)],
         runonce={"src.uni": "{src}"}, started=['"{src}SETUP.EXE"']),
    Case("blank destination, No", answers=["No"],
         boxes=[(extracted_to("{src}") + ", run SETUP.EXE now?", ASK)]),
    Case("destination, Yes", dest="{dest}", answers=["Yes"],
         boxes=[(extracted_to("{dest}") + ", run SETUP.EXE now?", ASK)], working="{dest}",
         runonce={"src.uni": "{src}", "dest.uni": "{dest}"}, started=['"{dest}SETUP.EXE"']),
    Case("<WINDIR> destination, No", dest="<WINDIR>\\Temp\\DPkg\\", answers=["No"],
         boxes=[(extracted_to("C:\\windows\\Temp\\DPkg\\") + ", run SETUP.EXE now?", ASK)],
         working="C:\\windows\\Temp\\DPkg\\", runonce={"src.uni": "{src}"}),
    # Lower case, no backslash after the marker or at the end: the program name is joined to the
    # folder without a separator, so nothing by that name exists and the start fails quietly.
    Case("<windir> destination without backslashes, Yes", dest="<windir>Temp\\DPkg2", answers=["Yes"],
         boxes=[(extracted_to("C:\\windows\\Temp\\DPkg2") + ", run SETUP.EXE now?", ASK)],
         working="C:\\windows\\Temp\\DPkg2", runonce={"src.uni": "{src}", "Temp.uni": "C:\\windows\\Temp\\DPkg2"},
         started=['"C:\\windows\\Temp\\DPkg2SETUP.EXE"']),
    # Here a program of that joined name exists beside the destination: it is what starts.
    Case("destination without trailing backslash, Yes", dest="{scene}dest", answers=["Yes"],
         boxes=[(extracted_to("{scene}dest") + ", run SETUP.EXE now?", ASK)], working="{scene}dest",
         runonce={"src.uni": "{src}", "{scene_name}.uni": "{scene}dest"}, started=['"{scene}destSETUP.EXE"']),
    Case("prefix and star start without asking", setup="Install it|*SETUP.EXE",
         runonce={"src.uni": "{src}"}, started=['"{src}SETUP.EXE"']),
    Case("star inside the prefix still means no question", setup="a*b|SETUP.EXE",
         runonce={"src.uni": "{src}"}, started=['"{src}SETUP.EXE"']),
    Case("prefix is not part of the program", setup="Run me|SETUP.EXE", answers=["Yes"],
         boxes=[(extracted_to("{src}") + ", run SETUP.EXE now?", ASK)],
         runonce={"src.uni": "{src}"}, started=['"{src}SETUP.EXE"']),
    Case("empty program: the OK box, no deletion", setup="", args=["leftover.txt"], answers=["OK"],
         boxes=[(extracted_to("{src}"), ["OK"])]),
    Case("program emptied by prefix and star", setup="Nothing to run|*", answers=["OK"],
         boxes=[(extracted_to("{src}"), ["OK"])]),
    Case("missing archive: only the engine's message", archive=False, answers=["OK"],
         boxes=[("The specified file, uztemp.zip is not found or not a ZIP file!", ["OK"])], working=None),
    Case("missing archive with a destination: the source was registered first", dest="{dest}", archive=False,
         answers=["OK"], boxes=[("The specified file, uztemp.zip is not found or not a ZIP file!", ["OK"])],
         working=None, runonce={"src.uni": "{src}"}),
    Case("argument 2 deletes the archive and that file after the start", args=["leftover.txt"], answers=["Yes"],
         boxes=[(extracted_to("{src}") + ", run SETUP.EXE now?", ASK)],
         runonce={"src.uni": "{src}"}, started=['"{src}SETUP.EXE"'], gone=["{src}uztemp.zip", "{src}leftover.txt"]),
    # With a destination the deletions name files in the destination; the source keeps its archive.
    Case("argument 2 with a destination and No", dest="{dest}", args=["leftover.txt"], answers=["No"],
         boxes=[(extracted_to("{dest}") + ", run SETUP.EXE now?", ASK)], working="{dest}",
         runonce={"src.uni": "{src}"}, gone=["{dest}leftover.txt"]),
    Case("RD extracts the named folder's archive and ends", args=["RD", "{src}"], stub_in_source=False),
    Case("RD with a destination", dest="{dest}", args=["RD", "{src}"], stub_in_source=False, working="{dest}",
         runonce={"src.uni": "{src}"}),
    # Relative folders: resolved against the caller's folder before the first entry moves it.
    Case("relative destination, Yes", dest="Install\\", answers=["Yes"], caller_in_scene=True,
         boxes=[(extracted_to("{scene}Install\\") + ", run SETUP.EXE now?", ASK)], working="{scene}Install\\",
         runonce={"src.uni": "{src}", "Install.uni": "{scene}Install\\"}, started=['"{scene}Install\\SETUP.EXE"']),
    Case("relative destination with dots, star", dest=".\\dest\\..\\Other\\", setup="*SETUP.EXE",
         caller_in_scene=True, working="{scene}Other\\",
         runonce={"src.uni": "{src}", "Other.uni": "{scene}Other\\"}, started=['"{scene}Other\\SETUP.EXE"']),
    Case("RD with a relative folder", args=["RD", "src\\"], stub_in_source=False, caller_in_scene=True),
    Case("RD with a relative folder and a relative destination", dest="Install\\", args=["RD", "src\\"],
         stub_in_source=False, caller_in_scene=True, working="{scene}Install\\", runonce={"src.uni": "{src}"}),
    Case("RD folder without backslash: the archive path misses it", args=["RD", "{scene}src"], stub_in_source=False,
         answers=["OK"], boxes=[("The specified file, srcuztemp.zip is not found or not a ZIP file!", ["OK"])],
         working=None),
]


class DirectExtract(unittest.TestCase):
    maxDiff = None

    def test_each_case_shows_registers_starts_and_deletes_what_it_should(self):
        for case in CASES:
            with self.subTest(case.name):
                self.check_case(case)

    def check_case(self, case):
        root = session.folder(case.name.replace(":", "").replace("<", "").replace(">", "").replace("*", "star"))
        src, dest = root / "src", root / "dest"
        places = {"src": session.win_path(src) + "\\", "dest": session.win_path(dest) + "\\",
                  "scene": session.win_path(root) + "\\", "scene_name": root.name}

        def fill(text):
            return text.format(**places)

        src.mkdir()
        dest.mkdir()
        if case.archive:
            (src / "uztemp.zip").write_bytes(payload)
        for folder in (src, dest):
            (folder / "leftover.txt").write_bytes(b"left by the caller")
        # A program where an unquoted or separator-less start would land.
        (root / "destSETUP.EXE").write_bytes(setup_exe)
        stub_folder = src if case.stub_in_source else root / "bin"
        stub_folder.mkdir(exist_ok=True)
        stub = scenes.stub_with_fields(stub_folder / "Inst.exe", dest=fill(case.dest), setup=case.setup)
        session.reg_delete(RUNONCE)
        for working in ("C:\\windows\\Temp\\DPkg", "C:\\windows\\Temp\\DPkg2"):
            scenes.clear_folder(scenes.disk_path(session, working))

        r = session.run(stub, ["123"] + [fill(a) for a in case.args], answers=list(case.answers),
                        cwd=root if case.caller_in_scene else None, debug=scenes.TRACE_STARTS)
        self.assertEqual(r.exit_code, 0, r.describe())
        self.assertEqual([(b.caption, b.text, b.icon, b.buttons) for b in r.boxes],
                         [("Installer", fill(text), "none", buttons) for text, buttons in case.boxes])

        if case.working is not None:
            working = scenes.disk_path(session, fill(case.working).rstrip("\\"))
            found = scenes.tree(working)
            for name, data in scenes.expected_tree(entries).items():
                self.assertEqual(found.get(name, "missing"), data, f"{name} in {working}")
        else:
            self.assertFalse((src / "SETUP.EXE").exists() or (dest / "SETUP.EXE").exists(), "nothing extracted")

        expected_runonce = {fill(name): ("REG_SZ", f'"{temp_dir}morvik_r.exe" REMOVE "{fill(folder)}"')
                            for name, folder in case.runonce.items()}
        self.assertEqual(session.reg_values(RUNONCE) or {}, expected_runonce)

        # The box driver's start of the stub comes first; what follows, the stub started.
        starts = [s[1] for s in scenes.program_starts(r.output) if s[0] == "process"][1:]
        self.assertEqual(starts, [fill(c) for c in case.started])
        # Each started program that exists ran once with that command line; nothing else ran.
        for program in [root / "destSETUP.EXE"] + [scenes.disk_path(session, fill(c).strip('"')) for c in case.started]:
            command = f'"{session.win_path(program)}"'.lower()
            records = scenes.setup_runs(program.with_name(program.name + ".ran"))
            runs = [run["cmdline"].lower() for run in records]
            started = program.exists() and command in [s.lower() for s in starts]
            self.assertEqual(runs, [command] if started else [], program)
            if started:  # in the extraction folder, not where the extraction left the stub
                self.assertEqual(records[0]["cwd"].lower(), fill(case.working).rstrip("\\").lower(), program)

        for path in case.gone:
            self.assertFalse(session.unix_path(fill(path)).exists(), f"{fill(path)} is deleted")
        kept = [src / "leftover.txt", dest / "leftover.txt"] + ([src / "uztemp.zip"] if case.archive else [])
        for path in kept:
            if session.win_path(path) not in [fill(g) for g in case.gone]:
                self.assertTrue(path.exists(), f"{path} is kept")


if __name__ == "__main__":
    unittest.main()
