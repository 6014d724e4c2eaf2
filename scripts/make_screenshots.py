"""Makes the screenshots under docs/: the stub's two status windows and its message boxes, each
cut out of a private Wine screen (wine_session.py) while the x86_64 stub runs.

    python3 scripts/make_screenshots.py [OUTPUT_FOLDER]      (default: docs/)

Needs the win64 build (stub, Wine helpers, demo setup program) and morvik-pack from the release
build; `bash scripts/demo.sh` makes both. MORVIK_WINE_BUILD_DIR and MORVIK_HOST_BIN name other
build trees. Each picture is checked for its window's title and size before it is written."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

HELD = tempfile.mkdtemp(prefix="morvik-shots-")
os.environ["MORVIK_WINE_SHOTS"] = HELD  # holds every box for a second, long enough to be drawn

import window_shots  # noqa: E402  (after the environment they read)
import wine_session  # noqa: E402

REPO = wine_session.REPO
PACK = Path(os.environ.get("MORVIK_HOST_BIN", REPO / "build" / "release" / "bin")) / "morvik-pack"
DEMO_SETUP = wine_session.BUILD / "examples" / "demo-setup.exe"
STATUS_SIZE = (250, 75)


def pack(folder, installer, *options):
    subprocess.run([PACK, "--stub", wine_session.STUB, "--folder", folder, "-o", installer, *options], check=True,
                   capture_output=True, timeout=300)


def package_folder(root, big_bytes=0):
    """SETUP.EXE (the demo setup program) and a readme; with big_bytes, a file of random bytes
    that long, so that copying and extracting take long enough for the windows to be drawn."""
    root.mkdir(parents=True)
    shutil.copyfile(DEMO_SETUP, root / "SETUP.EXE")
    (root / "readme.txt").write_text("Morvik Stub screenshots\n")
    if big_bytes:
        # Named to come first, so the extracting window shows a percentage below 100 meanwhile.
        (root / "Big sample.bin").write_bytes(random.Random(1).randbytes(big_bytes))
    return root


class Shooter:
    def __init__(self, session, output):
        self.session, self.output = session, output
        self.scratch = Path(tempfile.mkdtemp(prefix="morvik-grab-"))
        self.written = []

    def place(self, name):
        """A new, empty folder C:\\<name>\\ in the prefix (Linux path)."""
        folder = self.session.prefix / "drive_c" / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return folder

    def run(self, program, args, answers, titles):
        """Runs a program and returns the windows that came up while it ran."""
        running = self.session.start(program, args, answers=answers, timeout=180)
        watcher = window_shots.WindowWatcher(self.session, titles, self.scratch / str(len(self.written)))
        try:
            shots = watcher.follow(running)
        finally:
            watcher.close()
        result = running.wait(strict=True)
        return result, shots

    def keep(self, shots, name, title, status_window=False, index=0):
        """Copies the index-th drawn picture of a window with that title to OUTPUT/name."""
        matching = [s for s in shots if s.path and s.title == title
                    and ((s.width, s.height) == STATUS_SIZE) == status_window]
        if len(matching) <= index:
            raise RuntimeError(f"no picture of the {title!r} window for {name}: {shots}")
        target = self.output / name
        shutil.copyfile(matching[index].path, target)
        self.written.append(target)

    def status_windows(self):
        folder = self.place("Downloads")
        publisher = package_folder(folder / "publisher", big_bytes=60_000_000)
        installer = folder / "Sample.exe"
        pack(publisher, installer)
        shutil.rmtree(publisher)
        _, shots = self.run(installer, [], ["OK"], r"^Installer$")
        self.keep(shots, "copying-window.png", "Installer", status_window=True, index=0)
        self.keep(shots, "extracting-window.png", "Installer", status_window=True, index=1)

    def size_box(self):
        stub = self.session.copy_stub(self.place("Tools"), "morvik-stub.exe")
        result, shots = self.run(stub, ["SIZE"], ["OK"], r"^Dialog$")
        assert [b.caption for b in result.boxes] == ["Dialog"], result.describe()
        self.keep(shots, "box-size.png", "Dialog")

    def crc_error_box(self):
        folder = self.place("Downloads")
        publisher = package_folder(folder / "publisher")
        # Random bytes do not compress, so the packer stores them: a changed byte then changes
        # the content without breaking the archive's structure.
        (publisher / "damaged.bin").write_bytes(random.Random(2).randbytes(4000))
        installer = folder / "Damaged.exe"
        pack(publisher, installer)
        data = bytearray(installer.read_bytes())
        with zipfile.ZipFile(installer) as archive:
            info = archive.getinfo("damaged.bin")
        assert info.compress_type == zipfile.ZIP_STORED
        local = info.header_offset
        name_length = int.from_bytes(data[local + 26:local + 28], "little")
        extra_length = int.from_bytes(data[local + 28:local + 30], "little")
        data[local + 30 + name_length + extra_length + 100] ^= 0xFF
        installer.write_bytes(data)
        result, shots = self.run(installer, [], ["OK", "OK"], r"^Installer$")
        assert [b.text for b in result.boxes][:1] == ["CRC-Error!"], result.describe()
        self.keep(shots, "box-crc-error.png", "Installer")

    def run_question_box(self):
        # "123" extracts a uztemp.zip split off earlier, beside the stub, then asks.
        folder = self.place("Downloads")
        publisher = package_folder(folder / "publisher")
        installer = folder / "Package.exe"
        pack(publisher, installer)
        shutil.rmtree(publisher)
        with open(installer, "rb") as f, open(folder / "uztemp.zip", "wb") as out:
            f.seek(wine_session.STUB.stat().st_size)
            shutil.copyfileobj(f, out)
        result, shots = self.run(installer, ["123"], ["No"], r"^Installer$")
        assert [b.buttons for b in result.boxes] == [["Yes", "No"]], result.describe()
        self.keep(shots, "box-run-question.png", "Installer")

    def fatal_error_box(self):
        # An installer whose archive offset field was damaged: its last digit is a blank.
        folder = self.place("Downloads")
        publisher = package_folder(folder / "publisher")
        installer = folder / "Broken.exe"
        pack(publisher, installer)
        data = installer.read_bytes()
        field = b"%06d" % (wine_session.STUB.stat().st_size + 1)
        assert data.count(field) == 1, "the offset field must occur once"
        installer.write_bytes(data.replace(field, field[:5] + b" "))
        result, shots = self.run(installer, [], ["OK"], r"^Application Error$")
        assert result.exit_code == 1 and result.boxes[0].icon == "error", result.describe()
        self.keep(shots, "box-application-error.png", "Application Error")


def main():
    output = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "docs").resolve()
    for needed in (PACK, wine_session.STUB, DEMO_SETUP):
        if not needed.exists():
            print(f"{needed} is missing: run `bash scripts/demo.sh` first (it builds everything this needs)")
            return 2
    output.mkdir(parents=True, exist_ok=True)
    with wine_session.Session("screenshots") as session:
        shooter = Shooter(session, output)
        try:
            shooter.status_windows()
            shooter.size_box()
            shooter.crc_error_box()
            shooter.run_question_box()
            shooter.fatal_error_box()
        finally:
            shutil.rmtree(shooter.scratch, ignore_errors=True)
            shutil.rmtree(HELD, ignore_errors=True)
    for path in shooter.written:
        width, height = window_shots.png_size(path)
        print(f"{path.relative_to(REPO) if REPO in path.parents else path}: {width}x{height}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
