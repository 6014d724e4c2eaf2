"""Names that are not plain ASCII, end to end. A publisher's folder holding "Résumé.txt" and
"Настройки.ini", packed by morvik-pack as it packs by default (UTF-8 names with the UTF-8 flag),
installs on a Windows whose ANSI code page is Western (1252) with "Résumé.txt" as it should be
named, while the Cyrillic name, which 1252 cannot hold, is skipped with a message naming it and
the run goes on; on a Cyrillic system (1251) it is the other way round. Packed with --codepage
1251 instead, the names are stored in that code page and install on the Cyrillic system.

Wine takes the ANSI code page from LANG and LC_ALL (C and en_US: 1252, ru_RU: 1251), whether or
not the Linux locale is installed, but it names Linux files in the locale's character set, which
is ASCII for a locale glibc does not have: ru_RU.UTF-8 is compiled into the build tree with
localedef (Debian's "locales" package) and found through LOCPATH.

morvik-pack is a host tool: it comes from the host build (build/host/bin, or the folder in
MORVIK_HOST_BIN), which scripts/test.sh builds before the Windows ones."""

import shutil
import subprocess
import unittest

import harness
from install_scenes import PACK, require_host_tools, tool

RESUME = "Résumé.txt"
SETTINGS = "Настройки.ini"
WESTERN, CYRILLIC = "C.UTF-8", "ru_RU.UTF-8"
SKIPPED = "File name not supported by this system's code page, skipped: "


def setUpModule():
    global session
    require_host_tools()
    session = harness.Session("code_page_names")


def tearDownModule():
    session.close()


def publisher_folder(root):
    root.mkdir(parents=True)
    shutil.copyfile(session.helper("wine-fake-setup.exe"), root / "SETUP.EXE")
    (root / RESUME).write_text("western\n")
    (root / SETTINGS).write_text("cyrillic\n")
    return root


def compiled_locales():
    """A folder for LOCPATH holding ru_RU.UTF-8, compiled once per build tree."""
    root = harness.WINE_ROOT / "locales"
    if not (root / CYRILLIC / "LC_CTYPE").exists():
        root.mkdir(parents=True, exist_ok=True)
        # localedef also ends with status 1 when it only warned; the files tell.
        made = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(root / CYRILLIC)], capture_output=True,
                              text=True)
        if not (root / CYRILLIC / "LC_CTYPE").exists():
            raise RuntimeError(f"localedef could not compile {CYRILLIC} (is the locales package installed?):\n"
                               f"{made.stdout}{made.stderr}")
    return root


def install(installer, scene, locale, answers):
    """Runs the installer as the end user does, on a system of this locale; returns the work
    folder and the run's result."""
    temp = scene / ("Temp-" + locale)
    temp.mkdir()
    session.set_temp(session.win_path(temp))
    session.env.update(LANG=locale, LC_ALL=locale)
    if locale == CYRILLIC:
        session.env["LOCPATH"] = str(compiled_locales())
    else:
        session.env.pop("LOCPATH", None)
    r = session.run(installer, answers=answers, timeout=120)
    assert r.exit_code == 0, r.describe()
    return temp / installer.name[:-4], r


class CodePageNames(unittest.TestCase):
    def test_utf8_names_are_converted_or_skipped_with_a_message(self):
        scene = session.folder("utf8")
        installer = scene / "Names.exe"
        packed = tool(PACK, "--stub", harness.STUB, "--folder", publisher_folder(scene / "publisher"), "-o", installer)
        self.assertIn(f'"{SETTINGS}" is not plain ASCII and stored as UTF-8: the stub creates it on Windows with the '
                      "ANSI code page 1251, 932 or 936; on 1250 or 1252 it skips it", packed.stderr)

        work, r = install(installer, scene, WESTERN, ["OK"])
        self.assertEqual([(b.caption, b.text) for b in r.boxes], [("Installer", SKIPPED + SETTINGS)])
        self.assertEqual(sorted(p.name for p in work.iterdir()), [RESUME, "SETUP.EXE", "SETUP.EXE.ran"])
        self.assertEqual((work / RESUME).read_text(), "western\n")

        work, r = install(installer, scene, CYRILLIC, ["OK"])
        self.assertEqual([(b.caption, b.text) for b in r.boxes], [("Installer", SKIPPED + RESUME)])
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["SETUP.EXE", "SETUP.EXE.ran", SETTINGS])
        self.assertEqual((work / SETTINGS).read_text(), "cyrillic\n")

    def test_names_stored_in_one_code_page_install_there(self):
        scene = session.folder("cp1251")
        publisher = publisher_folder(scene / "publisher")
        (publisher / RESUME).unlink()
        installer = scene / "Names1251.exe"
        packed = tool(PACK, "--stub", harness.STUB, "--folder", publisher, "-o", installer, "--codepage",
                      "1251")
        self.assertNotIn("not plain ASCII", packed.stderr)
        work, r = install(installer, scene, CYRILLIC, [])
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["SETUP.EXE", "SETUP.EXE.ran", SETTINGS])


if __name__ == "__main__":
    unittest.main()
