#!/usr/bin/env python3
"""The CMake package end to end: `cmake --install` of a host build and of the i686 build into one
prefix gives the usual layout; examples/installer-project, configured against it, builds its
program and packs its installer after it; two builds from different source and build folders and
from a moved copy of the prefix give the same installer under SOURCE_DATE_EPOCH; an unchanged
tree packs nothing again, a changed program is packed again.

Environment: MORVIK_HOST_BUILD_DIR, MORVIK_WINDOWS_BUILD_DIR (configured build trees) and
MORVIK_TOOLCHAIN (the mingw toolchain file)."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
HOST_BUILD = Path(os.environ.get("MORVIK_HOST_BUILD_DIR", REPO / "build" / "host"))
WINDOWS_BUILD = Path(os.environ.get("MORVIK_WINDOWS_BUILD_DIR", REPO / "build" / "win32"))
TOOLCHAIN = Path(os.environ.get("MORVIK_TOOLCHAIN", REPO / "cmake" / "toolchain-mingw-i686.cmake"))
EXAMPLE = REPO / "examples" / "installer-project"
EPOCH = "1700000000"
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-pefile is


def run(*args, env=None, cwd=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, cwd=cwd, timeout=600)
    if result.returncode != 0:
        raise AssertionError("%s failed with %d:\n%s%s" % (" ".join(map(str, args)), result.returncode, result.stdout,
                                                         result.stderr))
    return result


class ExampleProject(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (HOST_BUILD / "bin" / "morvik-pack").exists():
            raise AssertionError("no host build in %s: build the host preset first" % HOST_BUILD)
        cls.scratch = Path(tempfile.mkdtemp(prefix="morvik-package-"))
        cls.prefix = cls.scratch / "prefix"
        run("cmake", "--install", HOST_BUILD, "--prefix", cls.prefix)
        run("cmake", "--install", WINDOWS_BUILD, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def build_example(self, source, build, prefix):
        env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
        run("cmake", "-S", source, "-B", build, "-G", "Ninja", "--toolchain", TOOLCHAIN,
            "-DCMAKE_PREFIX_PATH=%s" % prefix, "-DCMAKE_BUILD_TYPE=Release", env=env)
        return run("cmake", "--build", build, env=env)

    def test_install_layout(self):
        found = sorted(str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*") if p.is_file())
        self.assertEqual(found, ["bin/morvik-pack", "bin/morvik-unzip", "share/cmake/MorvikStub/MorvikStubConfig.cmake",
                                 "share/cmake/MorvikStub/MorvikStubConfigVersion.cmake",
                                 "share/cmake/MorvikStub/MorvikStubInstaller.cmake",
                                 "share/morvik-stub/morvik-stub-i686.exe"])
        self.assertTrue(os.access(self.prefix / "bin" / "morvik-pack", os.X_OK))

    def test_example_builds_a_branded_reproducible_installer_and_repacks_only_on_change(self):
        first = self.scratch / "first"
        built = self.build_example(EXAMPLE, first, self.prefix)
        installer = first / "AcmeHelloSetup.exe"
        data = installer.read_bytes()
        # The build log's last morvik-pack line names the installer, its size and digest.
        self.assertIn("morvik-pack: wrote %s (%d bytes, SHA-256 " % (installer, len(data)), built.stdout)
        listed = run(self.prefix / "bin" / "morvik-pack", "--list", installer).stdout
        self.assertIn("hello.exe", listed)
        self.assertIn("README.txt", listed)
        self.assertIn("The stub can install this archive.", listed)
        script = ("import pefile, sys; p = pefile.PE(sys.argv[1]); t = p.FileInfo[0][0].StringTable[0].entries; "
                  "print(t[b'ProductName'].decode(), '|', t[b'FileVersion'].decode(), '|', t[b'InternalName'].decode())")
        strings = run(SYSTEM_PYTHON, "-c", script, installer).stdout.strip()
        self.assertEqual(strings, "Acme Hello | 1.4.2 | Installer")

        # Elsewhere: a copy of the sources, another build folder, the prefix moved.
        moved = self.scratch / "moved prefix"
        shutil.copytree(self.prefix, moved, symlinks=True)
        source = self.scratch / "elsewhere" / "installer-project"
        shutil.copytree(EXAMPLE, source)
        second = self.scratch / "second"
        self.build_example(source, second, moved)
        self.assertEqual((second / "AcmeHelloSetup.exe").read_bytes(), data)

        # Nothing changed: nothing is packed. The program changed: packed again.
        again = run("cmake", "--build", first, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)).stdout
        self.assertNotIn("Packing", again)
        (source / "hello.c").write_text((source / "hello.c").read_text().replace("is installed", "is in place"))
        changed = run("cmake", "--build", second, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)).stdout
        self.assertIn("Packing the installer AcmeHelloSetup", changed)
        self.assertNotEqual((second / "AcmeHelloSetup.exe").read_bytes(), data)

    def test_missing_stub_is_a_clear_configure_error(self):
        tools_only = self.scratch / "tools-only"
        run("cmake", "--install", HOST_BUILD, "--prefix", tools_only)
        result = subprocess.run(["cmake", "-S", str(EXAMPLE), "-B", str(self.scratch / "no-stub"), "-G", "Ninja",
                                 "--toolchain", str(TOOLCHAIN), "-DCMAKE_PREFIX_PATH=%s" % tools_only],
                                capture_output=True, text=True, timeout=600)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("install a Windows build of Morvik Stub", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
