"""One truth for names: what morvik-pack says the stub does with a name marked as UTF-8 on a
Windows of some ANSI code page is what the stub does there. The same program
(code_page_dump.cpp: the stub's name rule over every character of the Basic Multilingual Plane)
runs under Wine, where the system converts (MultiByteToWideChar, WideCharToMultiByte with
WC_NO_BEST_FIT_CHARS), and on the host, where iconv converts for the packer; their outputs must
be equal, line for line, for every code page --codepage offers.

Wine takes the ANSI code page from LANG and LC_ALL, whether or not the Linux locale is
installed; the dump prints the code page it found, so a locale that maps elsewhere shows."""

import re
import subprocess
import unittest

import harness
from install_scenes import HOST_BIN, PACK, require_host_tools, tool

HOST_DUMP = HOST_BIN / "morvik-code-page-dump"
# A locale whose ANSI code page each one is.
LOCALES = {874: "th_TH.UTF-8", 932: "ja_JP.UTF-8", 936: "zh_CN.UTF-8", 949: "ko_KR.UTF-8", 1250: "pl_PL.UTF-8",
           1251: "ru_RU.UTF-8", 1252: "en_US.UTF-8", 1253: "el_GR.UTF-8", 1254: "tr_TR.UTF-8", 1256: "ar_SA.UTF-8",
           1257: "lt_LT.UTF-8"}


def setUpModule():
    global session
    require_host_tools()
    if not HOST_DUMP.exists():
        raise RuntimeError(f"{HOST_DUMP} is missing: build the host preset first (cmake --build --preset host)")
    session = harness.Session("code_page_conversion")


def tearDownModule():
    session.close()


def offered_code_pages():
    """The code pages morvik-pack --help lists for --codepage."""
    found = re.search(r"N: ([0-9, ]+)\.", tool(PACK, "--help").stdout)
    return [int(n) for n in found.group(1).split(",")]


class CodePageConversion(unittest.TestCase):
    maxDiff = 2000

    def test_host_and_windows_convert_every_character_alike(self):
        pages = offered_code_pages()
        self.assertTrue({1250, 1251, 1252, 932, 936} <= set(pages), pages)
        for page in pages:
            with self.subTest(page):
                self.assertIn(page, LOCALES, "a locale for this code page is needed here")
                session.env.update(LANG=LOCALES[page], LC_ALL=LOCALES[page])
                windows = session.wine(session.helper("wine-code-page-dump.exe"), timeout=300).stdout
                host = subprocess.run([str(HOST_DUMP), str(page)], capture_output=True, text=True, check=True,
                                      timeout=300).stdout
                windows_lines, host_lines = windows.replace("\r\n", "\n").splitlines(), host.splitlines()
                self.assertEqual(windows_lines[0], f"code page {page}")
                self.assertGreater(len(host_lines), 200)
                self.assertEqual(windows_lines, host_lines)


if __name__ == "__main__":
    unittest.main()
