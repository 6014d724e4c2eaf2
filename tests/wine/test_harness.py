"""The harness itself: the box driver must see, read and answer every box, and the Python side
must turn a missing, extra or unanswerable box and a hung program into failures (the subject is
wine-box-demo.exe, which shows the boxes its command line asks for); the setup stand-in must
record its runs; the registry, version and next-logon helpers must do what they say."""

import json
import shutil
import struct
import subprocess
import time
import unittest

import harness

MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION = 0x10, 0x20, 0x30, 0x40


def setUpModule():
    global session, demo
    session = harness.Session("harness")
    demo = session.helper("wine-box-demo.exe")


def tearDownModule():
    session.close()


def box(style, caption, text):
    return ["box", hex(style), caption, text]


class ReadsWhatTheBoxShows(unittest.TestCase):
    def test_icon_buttons_and_answer_are_reported_for_each_standard_style(self):
        cases = [  # style, answer, icon, buttons, answer's id (the demo's exit code)
            (MB_OK | MB_ICONINFORMATION, "OK", "information", ["OK"], 1),
            (MB_OK | MB_ICONWARNING, "OK", "warning", ["OK"], 1),
            (MB_OK | MB_ICONERROR, "OK", "error", ["OK"], 1),
            (MB_YESNO | MB_ICONQUESTION, "Yes", "question", ["Yes", "No"], 6),
            (MB_YESNO, "No", "none", ["Yes", "No"], 7),
            (MB_OKCANCEL, "Cancel", "none", ["OK", "Cancel"], 2),
        ]
        for style, answer, icon, buttons, code in cases:
            with self.subTest(style=hex(style)):
                r = session.run(demo, box(style, "Caption", "Some text") + ["exit-answer"], answers=[answer])
                self.assertEqual([(b.caption, b.text, b.icon, b.buttons, b.answer) for b in r.boxes],
                                 [("Caption", "Some text", icon, buttons, answer)])
                self.assertEqual(r.exit_code, code)

    def test_text_with_quotes_backslashes_and_accents_survives_the_log(self):
        text = 'C:\\Temp\\Pkg\\ "quoted" caf\u00e9'
        cmdline = f'"{session.win_path(demo)}" box 0 Installer "C:\\Temp\\Pkg\\ \\"quoted\\" caf\u00e9"'
        r = session.run(demo, cmdline=cmdline, answers=["OK"])
        self.assertEqual(r.boxes[0].text, text)

    def test_exit_code_with_zero_low_byte_is_not_turned_into_one(self):
        # wine64 itself reports 256 as 1; the driver's log must keep the real code.
        for code in (0, 7, 256):
            with self.subTest(code=code):
                self.assertEqual(session.run(demo, ["exit", str(code)]).exit_code, code)


class FollowsTheScript(unittest.TestCase):
    def test_boxes_are_answered_in_order(self):
        steps = box(MB_OK, "First", "1") + box(MB_YESNO, "Second", "2") + box(MB_YESNO, "Third", "3")
        r = session.run(demo, steps + ["exit-answer"], answers=["OK", "No", "Yes"])
        self.assertEqual([(b.caption, b.answer) for b in r.boxes], [("First", "OK"), ("Second", "No"),
                                                                     ("Third", "Yes")])
        self.assertEqual(r.exit_code, 6)

    def test_extra_box_fails_and_is_closed_with_the_neutral_answer(self):
        steps = box(MB_OK, "Expected", "1") + box(MB_YESNO, "Extra", "2") + ["exit-answer"]
        with self.assertRaisesRegex(harness.BoxScriptError, "1 box.* more than the script"):
            session.run(demo, steps, answers=["OK"])
        r = session.run(demo, steps, answers=["OK"], strict=False)
        self.assertEqual([(b.caption, b.answer, b.scripted) for b in r.boxes],
                         [("Expected", "OK", True), ("Extra", "No", False)])
        self.assertEqual(r.exit_code, 7)

    def test_missing_box_fails(self):
        with self.assertRaisesRegex(harness.BoxScriptError, "1 scripted box.* never appeared"):
            session.run(demo, box(MB_OK, "Only", "1"), answers=["OK", "Yes"])

    def test_answer_the_box_does_not_offer_fails(self):
        with self.assertRaisesRegex(harness.BoxScriptError, "box 1 has no button Yes"):
            session.run(demo, box(MB_OK, "Only", "1"), answers=["Yes"])


class WatchesTheWholeProcessTree(unittest.TestCase):
    def test_box_of_a_grandchild_is_answered_after_the_target_exits(self):
        r = session.run(demo, ["spawn", "spawn", "sleep", "300"] + box(MB_OK, "Grandchild", "g"), answers=["OK"])
        self.assertEqual([b.caption for b in r.boxes], ["Grandchild"])
        self.assertEqual(r.exit_code, 0)

    def test_status_window_without_buttons_is_not_taken_for_a_box(self):
        r = session.run(demo, ["status", "sleep", "300"] + box(MB_OK, "Real", "r"), answers=["OK"])
        self.assertEqual([b.caption for b in r.boxes], ["Real"])

    def test_hung_program_is_killed_at_the_timeout(self):
        marker = "hung-program-marker"
        with self.assertRaisesRegex(harness.BoxScriptError, "no exit within 3 s"):
            session.run(demo, ["sleep", "120000", "box", "0", "Never", marker], timeout=3)
        # TerminateProcess is asynchronous: give the tree a moment to be gone.
        for _ in range(50):
            leftover = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True).stdout
            if not leftover:
                break
            time.sleep(0.1)
        self.assertEqual(leftover, "")


class SurvivesADriverThatNeverStarted(unittest.TestCase):
    def test_the_driver_logs_before_it_creates_the_program(self):
        r = session.run(demo, ["exit", "0"])
        self.assertEqual([e["event"] for e in r.log][:2], ["starting", "started"])

    def test_a_driver_that_ended_before_its_first_line_is_run_once_more(self):
        # The first start gets a log it cannot write: it ends with 2 and leaves no line, as
        # wine64 did once under load; the run must start again and report the program's own end.
        real_start = session.start

        def start_without_a_log(program, args=(), answers=(), *rest, **kwargs):
            session.start = real_start
            command = [harness.WINE, str(session.helper("wine-box-driver.exe")), "--log",
                       "C:\\no such folder\\run.jsonl", "--cmdline", "never run"]
            return harness.Running(session, command, "never run", list(answers), 60,
                                   session.root / "never-written.jsonl")

        session.start = start_without_a_log
        try:
            r = session.run(demo, ["exit", "5"])
        finally:
            session.start = real_start
        self.assertEqual(r.exit_code, 5)


class LooksAtTheScreen(unittest.TestCase):
    def test_window_rect_and_screenshot_come_from_the_private_screen(self):
        # The demo's status window stands at 100,100 and is 250 by 75, like the stub's.
        running = session.start(demo, ["status", "sleep", "3000"])
        rect = session.wait_for_window("^Installer$")
        shot = session.screenshot(session.root / "status.png").read_bytes()
        running.wait()
        self.assertEqual(rect, (100, 100, 250, 75))
        self.assertEqual(shot[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", shot[16:24]), (1024, 768))



class SetsTheScene(unittest.TestCase):
    def read_runs(self, setup):
        ran = setup.with_name(setup.name + ".ran")
        return [json.loads(line) for line in ran.read_text().splitlines()] if ran.exists() else []

    def test_setup_stand_in_records_its_command_line_folder_and_windows_version(self):
        folder = session.folder("setup stand-in")
        setup = folder / "SETUP.EXE"
        shutil.copyfile(session.helper("wine-fake-setup.exe"), setup)
        session.run(setup, ["one", "two words"], cwd=folder)
        session.set_windows_version("winxp")
        try:
            session.run(setup, cmdline=f'"{session.win_path(setup)}"')
        finally:
            session.set_windows_version(None)
        runs = self.read_runs(setup)
        exe = session.win_path(setup)
        self.assertEqual([(r["exe"], r["cmdline"], r["version"]) for r in runs],
                         [(exe, f'"{exe}" one "two words"', "6.1"), (exe, f'"{exe}"', "5.1")])
        self.assertEqual(runs[0]["cwd"], session.win_path(folder))

    def test_next_logon_runs_the_hklm_runonce_command_once(self):
        folder = session.folder("logon")
        setup = folder / "SETUP.EXE"
        shutil.copyfile(session.helper("wine-fake-setup.exe"), setup)
        command = f'"{session.win_path(setup)}" REMOVE "C:\\windows\\Temp\\Pkg\\"'
        session.reg_set(harness.HKLM_RUNONCE, "MorvikHarness", command)
        self.assertEqual(session.reg_get(harness.HKLM_RUNONCE, "MorvikHarness"), ("REG_SZ", command))
        session.next_logon()
        self.assertEqual([r["cmdline"] for r in self.read_runs(setup)], [command])
        self.assertIsNone(session.reg_get(harness.HKLM_RUNONCE, "MorvikHarness"))

    def test_temp_value_round_trips_with_its_type(self):
        for kind, value in [("REG_EXPAND_SZ", "%USERPROFILE%\\Temp"), ("REG_SZ", "C:\\scenario\\with blanks\\Temp")]:
            with self.subTest(kind=kind):
                session.set_temp(value, kind)
                self.assertEqual(session.reg_get(harness.HKCU_ENVIRONMENT, "TEMP"), (kind, value))
                self.assertEqual(session.get_temp(), value)


if __name__ == "__main__":
    unittest.main()
