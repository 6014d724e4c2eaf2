"""A branded installer under Wine: morvik-pack's --icon and version options rewrite the stub's
resources, and the result still installs and starts its setup program like any installer, while
Windows' own icon extraction (what Explorer shows) finds the publisher's icon in it.

Whether Windows elevates it cannot be seen here (Wine has no UAC and no installer detection);
tests/pe/packed_installer_test.py checks the part of the rule the file carries: the internal
name "Installer" in the version record and no manifest."""

import json
import re
import struct
import unittest

import harness
from install_scenes import PACK, require_host_tools, tool

RED = (220, 30, 30, 255)


def dib_icon_image(size, rgba):
    """A square 32-bit icon bitmap of one colour: header of double height, pixels, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    r, g, b, a = rgba
    return header + bytes((b, g, r, a)) * (size * size) + b"\0" * (((size + 31) // 32 * 4) * size)


def ico_file(sizes, rgba):
    images = [dib_icon_image(s, rgba) for s in sizes]
    out, body = struct.pack("<HHH", 0, 1, len(images)), b""
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), 6 + 16 * len(images) + len(body))
        body += data
    return out + body


def setUpModule():
    global session
    require_host_tools()
    session = harness.Session("branded_install")


def tearDownModule():
    session.close()


def shown_icon(program):
    """{"width", "height", "centre"} of the icon Windows extracts from the program."""
    out = session.wine(session.helper("wine-icon-probe.exe"), session.win_path(program), check=False).stdout
    found = re.search(r"\{[^{}]*\}", out)
    assert found, out
    return json.loads(found.group(0))


class BrandedInstall(unittest.TestCase):
    def test_branded_installer_installs_and_shows_the_publishers_icon(self):
        scene = session.folder("branded")
        publisher = scene / "publisher"
        publisher.mkdir()
        (publisher / "SETUP.EXE").write_bytes(session.helper("wine-fake-setup.exe").read_bytes())
        (publisher / "readme.txt").write_text("Acme Rocket Skates\n")
        icon = scene / "acme.ico"
        icon.write_bytes(ico_file((16, 32, 48), RED))
        installer = scene / "AcmeSetup.exe"
        tool(PACK, "--stub", harness.STUB, "--folder", publisher, "-o", installer, "--icon", icon,
             "--product-name", "Acme Rocket Skates", "--company", "Acme", "--file-version", "2.5.1")

        self.assertEqual(shown_icon(installer), {"width": 32, "height": 32, "centre": "#dc1e1e"})
        self.assertNotEqual(shown_icon(harness.STUB)["centre"], "#dc1e1e")  # the probe sees the difference

        temp = scene / "Temp"
        temp.mkdir()
        session.set_temp(session.win_path(temp))
        r = session.run(installer, answers=[], timeout=120)
        self.assertEqual(r.exit_code, 0, r.describe())
        work = temp / "AcmeSetup"
        self.assertEqual((work / "readme.txt").read_text(), "Acme Rocket Skates\n")
        runs = [json.loads(line) for line in (work / "SETUP.EXE.ran").read_text().splitlines()]
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["exe"].lower(), (session.win_path(work) + "\\SETUP.EXE").lower())


if __name__ == "__main__":
    unittest.main()
