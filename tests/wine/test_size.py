"""The SIZE mode: the stub reports its own file size + 1 (the value the packager writes into the
payload offset field) in a "Dialog" box with the information icon, and only for "SIZE" exactly."""

import unittest

import harness


def setUpModule():
    global session
    session = harness.Session("size")


def tearDownModule():
    session.close()


class SizeReport(unittest.TestCase):
    def test_box_shows_the_stubs_own_size_plus_one(self):
        # Padding changes the file size, so a constant or the size of the image in memory shows.
        cases = [  # folder, stub name, bytes appended, extra arguments
            ("plain", "morvik-stub.exe", b"", []),
            ("with blanks", "Setup Package.exe", b"\0" * 4093, []),
            ("archive appended", "pkg.exe", b"PK\x05\x06" + b"\0" * 18, []),
            ("more arguments", "morvik-stub.exe", b"x", ["ignored", "C:\\also ignored\\"]),
        ]
        for folder_name, name, padding, more in cases:
            with self.subTest(folder_name):
                stub = session.copy_stub(session.folder(folder_name), name, append=padding)
                r = session.run(stub, ["SIZE"] + more, answers=["OK"])
                self.assertEqual([(b.caption, b.text, b.icon, b.buttons) for b in r.boxes],
                                 [("Dialog", str(stub.stat().st_size + 1), "information", ["OK"])])
                self.assertEqual(r.exit_code, 0)

    def test_size_in_another_letter_case_is_not_the_size_report(self):
        # These select the install run; whatever it shows, it must not be the size report.
        folder = session.folder("not size")
        temp = folder / "Temp"
        temp.mkdir()
        session.set_temp(session.win_path(temp))
        stub = session.copy_stub(folder)
        for arg in ["size", "Size", "SIZEX", "SIZE "]:
            with self.subTest(arg=arg):
                r = session.run(stub, [arg], strict=False)
                self.assertEqual([b for b in r.boxes if b.caption == "Dialog"], [])
                self.assertEqual(r.exit_code, 0, r.describe())


if __name__ == "__main__":
    unittest.main()
