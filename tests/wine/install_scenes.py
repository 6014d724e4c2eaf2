"""Scenes for the install-run, cleanup, direct-extract and legacy-archive scenarios.

- Payloads: ZIP archives written with Python's zipfile, so that every entry's method, MS-DOS
  attributes (read-only, hidden, folder) and time are chosen by the test; `pack` makes an
  installer of one with morvik-pack --zip (the packager's own archive check runs too).
- Fields: `stub_with_fields` writes the destination and setup-command fields into a copy of the
  bare stub, including values the packager normalises (a destination without its trailing
  backslash, "<windir>" in lower case); `set_offset_field` overwrites a packaged installer's.
- A running stub seen from the Linux side: `Paused` stops its Wine process (SIGSTOP) while the
  screen is photographed, and `program_starts` reads from Wine's traces how it started programs.

morvik-pack is a host tool: it comes from the host build (build/host/bin, or the folder in
MORVIK_HOST_BIN), which scripts/test.sh builds before the Windows ones.
"""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
import zipfile
from pathlib import Path

import harness

HOST_BIN = Path(os.environ.get("MORVIK_HOST_BIN", harness.REPO / "build" / "host" / "bin"))
PACK = HOST_BIN / "morvik-pack"
# Screenshots are kept in the build tree, beside the sessions (which are deleted when they end).
SHOTS = harness.WINE_ROOT / "screenshots"

READ_ONLY, HIDDEN, FOLDER, ARCHIVE = 0x01, 0x02, 0x10, 0x20
# The fields as built into the bare stub: each occurs once in the file.
DEST_FIELD_AS_BUILT = b"INSTALL" + b"0" * 121
SETUP_FIELD_AS_BUILT = b"SETUP.EXE" + b" " * 119


def require_host_tools():
    if not PACK.exists():
        raise RuntimeError(f"{PACK} is missing: build the host preset first (cmake --build --preset host)")


def tool(*args, check=True):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


# ---- payloads


class Entry:
    """One archive entry: `data` None makes a folder entry (name ending in "/")."""

    def __init__(self, name, data=None, attributes=ARCHIVE, when=(2021, 3, 4, 5, 6, 8), stored=False):
        self.name, self.data, self.attributes, self.when, self.stored = name, data, attributes, when, stored

    @property
    def is_folder(self):
        return self.data is None

    def local_mtime(self):
        """The modification time the stub gives the file: the MS-DOS time read as local time."""
        return int(time.mktime(self.when + (0, 0, -1)))


def write_zip(path, entries):
    """An MS-DOS-made archive of the entries, in their order."""
    with zipfile.ZipFile(path, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e.name + ("/" if e.is_folder else ""), date_time=e.when)
            info.create_system = 0  # MS-DOS: the external attributes are DOS attributes
            info.external_attr = (FOLDER | e.attributes) if e.is_folder else e.attributes
            info.compress_type = zipfile.ZIP_STORED if (e.stored or e.is_folder) else zipfile.ZIP_DEFLATED
            z.writestr(info, b"" if e.is_folder else e.data)
    return Path(path)


def standard_payload(setup_exe, big_bytes=0):
    """SETUP.EXE first, then (optionally) one big stored file that keeps the stub busy long enough
    to photograph its windows, then nested folders, a read-only and a hidden file, an empty folder
    and bytes that do not compress. Each entry has a time of its own."""
    rng = random.Random(7)
    entries = [Entry("SETUP.EXE", setup_exe, when=(2020, 1, 2, 3, 4, 6))]
    if big_bytes:
        entries.append(Entry("big.bin", rng.randbytes(big_bytes), stored=True, when=(2020, 5, 6, 7, 8, 10)))
    entries += [
        Entry("docs/readme.txt", "".join(f"line {i} of the manual\n" for i in range(3000)).encode(),
              when=(2019, 12, 31, 23, 59, 58)),
        Entry("docs/deep/notes.txt", b"notes " * 2000, when=(2018, 7, 8, 9, 10, 12)),
        Entry("bin/data.bin", rng.randbytes(50000), stored=True, when=(2017, 2, 3, 4, 5, 6)),
        Entry("license.txt", b"read me, do not change me\r\n", attributes=ARCHIVE | READ_ONLY,
              when=(2016, 6, 7, 8, 9, 10)),
        Entry("hidden.dat", b"hidden bytes", attributes=ARCHIVE | HIDDEN, stored=True, when=(2015, 4, 5, 6, 7, 8)),
        Entry("cache/empty", None, when=(2014, 1, 1, 0, 0, 0)),
    ]
    return entries


def pack(zip_path, installer, *options):
    """Packs an archive as an installer with morvik-pack; returns the installer's path."""
    tool(PACK, "--stub", harness.STUB, "--zip", zip_path, "-o", installer, *options)
    return Path(installer)


def stub_part(installer):
    """The installer's bytes in front of its archive: the stub as morvik-pack patched it, which is
    all the cleanup copy holds."""
    return Path(installer).read_bytes()[:harness.STUB.stat().st_size]


def offset_field(installer):
    """The payload offset field's six characters, as morvik-pack --list reads them."""
    listed = tool(PACK, "--list", installer, check=False).stdout
    return next(line for line in listed.splitlines() if line.startswith("Payload offset field")).split('"')[1]


def set_offset_field(installer, text):
    """Overwrites the packaged installer's offset field with six other characters."""
    assert len(text) == 6
    field = offset_field(installer).encode()
    data = Path(installer).read_bytes()
    stub_part = data[:int(field) - 1]
    assert stub_part.count(field) == 1, "the offset field must occur once in the stub part"
    at = stub_part.find(field)
    Path(installer).write_bytes(data[:at] + text.encode() + data[at + 6:])


def stub_with_fields(target, dest=b"", setup=b"SETUP.EXE"):
    """A copy of the bare stub with the destination and setup-command fields overwritten
    (blank-padded to their 128 characters); the "123" mode needs no appended archive."""
    data = harness.STUB.read_bytes()
    for old, new in ((DEST_FIELD_AS_BUILT, dest), (SETUP_FIELD_AS_BUILT, setup)):
        new = new.encode() if isinstance(new, str) else new
        assert data.count(old) == 1 and len(new) <= 128
        data = data.replace(old, new.ljust(128, b" "))
    Path(target).write_bytes(data)
    return Path(target)


# ---- what ended up on disk


def disk_path(session, windows_path):
    """The Linux path of a Windows path with each existing component spelt as on disk. Wine
    matches names regardless of case, Linux does not: session.unix_path("C:\\windows\\Temp")
    names a new folder "Temp" beside Wine's own "temp", which Wine then prefers for that spelling
    only."""
    path = session.unix_path(windows_path[:3])
    for part in [p for p in windows_path[3:].split("\\") if p]:
        match = [c for c in (os.listdir(path) if path.is_dir() else []) if c.lower() == part.lower()]
        path = path / (match[0] if match else part)
    return path


def clear_folder(path):
    """Removes a file, a link (not what it points to) or a folder tree, if it is there."""
    path = Path(path)
    if path.is_symlink() or path.is_file():
        path.unlink()
    elif path.exists():
        shutil.rmtree(path)


def tree(root):
    """{relative path with "/": bytes, or None for a folder} of everything below root."""
    root = Path(root)
    return {p.relative_to(root).as_posix(): (None if p.is_dir() else p.read_bytes()) for p in sorted(root.rglob("*"))}


def expected_tree(entries):
    """tree() of a correct extraction of the entries (with the folders the names imply)."""
    result = {}
    for e in entries:
        parts = e.name.split("/")
        for i in range(1, len(parts)):
            result["/".join(parts[:i])] = None
        result[e.name] = e.data
    return result


def dos_attributes(path):
    """The MS-DOS attributes Wine shows for a file: read-only from the Unix mode, hidden from
    the user.DOSATTRIB extended attribute where Wine keeps it (a dot file is hidden anyway)."""
    path = Path(path)
    attributes = 0 if os.stat(path).st_mode & 0o222 else READ_ONLY
    try:
        attributes |= int(os.getxattr(path, "user.DOSATTRIB").rstrip(b"\0").decode(), 16) & (HIDDEN | 0x04)
    except OSError:
        pass
    if path.name.startswith("."):
        attributes |= HIDDEN
    return attributes


def setup_runs(log):
    """The runs wine-fake-setup.exe recorded in a log ([] when it never ran)."""
    log = Path(log)
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


# ---- a running stub seen from the Linux side


def linux_pid(session, windows_path, timeout=30):
    """The Linux process of a Windows program of the session, found by its command line (Wine
    puts the program's Windows path there: behind wine64 at first, in front once the process has
    renamed itself a moment later, which on a loaded machine may happen before the first look)
    and its prefix; None if it did not appear in time."""
    wanted_prefix = b"WINEPREFIX=" + str(session.prefix).encode() + b"\0"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                argv = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
                names = [a.decode(errors="replace").strip('"').lower() for a in argv[:2]]
                if windows_path.lower() not in names:
                    continue
                if wanted_prefix in Path(f"/proc/{entry}/environ").read_bytes():
                    return int(entry)
            except OSError:
                continue
        time.sleep(0.002)
    return None


class Paused:
    """Stops a Wine process (SIGSTOP) for the time of a with-block and lets it go on afterwards.
    What it has drawn stays on the X screen, so the screen can be photographed at leisure."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        os.kill(self.pid, signal.SIGSTOP)
        time.sleep(0.2)  # let the X server finish what the process had sent
        return self

    def __exit__(self, *exc):
        os.kill(self.pid, signal.SIGCONT)


def wait_until(condition, running, timeout=60):
    """Polls a condition every millisecond while the run goes on; False once the run has ended
    (or the time is up) without the condition holding."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        if running.process.poll() is not None:
            return False
        time.sleep(0.001)
    return False


def region_brightness(png, rect):
    """Mean brightness 0..1 of a screen region (x, y, width, height) of a screenshot; 0 means
    nothing was drawn there (the Xvfb root is black)."""
    x, y, w, h = rect
    out = subprocess.run(["convert", str(png), "-crop", f"{w}x{h}+{x}+{y}", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return float(out)


def _unescape(wine_text):
    """A string as Wine's debugstr prints it: backslashes and quotes escaped."""
    return re.sub(r"\\(.)", r"\1", wine_text)


TRACE_STARTS = "trace+exec,trace+process"


def program_starts(output):
    """How a run (with debug=TRACE_STARTS) started programs, from Wine's traces, in order:
    ("shell", verb, file, parameters or None, folder or None, mask, show) for ShellExecuteEx, and
    ("process", command line) for every process creation, the shell's own included."""
    starts = []
    shell = re.compile(r'trace:exec:SHELL_execute mask=(0x[0-9a-f]+) hwnd=\S+ verb=(?:L"((?:[^"\\]|\\.)*)"|\(null\)) '
                       r'file=L"((?:[^"\\]|\\.)*)" parm=(?:L"((?:[^"\\]|\\.)*)"|\(null\)) '
                       r'dir=(?:L"((?:[^"\\]|\\.)*)"|\(null\)) show=(0x[0-9a-f]+)')
    process = re.compile(r'trace:process:CreateProcessInternalW app \S+ cmdline L"((?:[^"\\]|\\.)*)"')
    for line in output.splitlines():
        m = shell.search(line)
        if m:
            parameters = None if m.group(4) is None else _unescape(m.group(4))
            folder = None if m.group(5) is None else _unescape(m.group(5))
            starts.append(("shell", _unescape(m.group(2) or ""), _unescape(m.group(3)), parameters, folder,
                           int(m.group(1), 16), int(m.group(6), 16)))
            continue
        m = process.search(line)
        if m:
            starts.append(("process", _unescape(m.group(1))))
    return starts


def window_texts(output):
    """Every text Wine set on a window of a run with debug="trace+win", in order."""
    return [_unescape(m.group(1)) for m in re.finditer(r'trace:win:set_window_text L"((?:[^"\\]|\\.)*)"', output)]


def window_creations(output):
    """(text, class, style, x, y, width, height) of every window a run (debug="trace+win") created."""
    pattern = re.compile(r'trace:win:WIN_CreateWindowEx (?:"((?:[^"\\]|\\.)*)"|\(null\)) (?:L"((?:[^"\\]|\\.)*)"|\S+) '
                         r'ex=[0-9a-f]+ style=([0-9a-f]+) (-?\d+),(-?\d+) (-?\d+)x(-?\d+)')
    found = []
    for m in pattern.finditer(output):
        found.append((_unescape(m.group(1) or ""), _unescape(m.group(2) or ""), int(m.group(3), 16),
                      int(m.group(4)), int(m.group(5)), int(m.group(6)), int(m.group(7))))
    return found
