#!/usr/bin/env python3
"""The real i686 stub end to end, in an emulated i386 Debian system with 32-bit Wine.

The scenarios (scenarios.sh: SIZE, the install run of a packed installer, a damaged payload,
"123" answered No, REMOVE inside and outside Windows\\Temp) run twice from the same inputs: the
i686 stub in the emulated system (qemu-system-i386, one boot for all of them, the disk in
snapshot mode so every run starts from the same prepared image) and, at the same time, the
x86_64 stub under the host's 64-bit Wine. Each side is checked by its results (boxes, files byte
for byte, registry values, the setup program's own record), and the two sides must agree with
each other: any difference between the i686 and the x86_64 stub is a fault.

The image is built from Debian's packages by image/build.sh when it is missing (about ten
minutes, needs root) and kept in MORVIK_I686_CACHE (default ~/.cache/morvik-i686), under a key
that is a hash of the image scripts: changing them builds a new one.

    run_system_tests.py --win32 build/win32 --win64 build/win64 --host-bin build/host/bin

Exit status 0 when every check passed. MORVIK_I686_KEEP=1 keeps the work folder (inputs, the
results of both sides, the guest's console log) in build/win32/i686-system.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
IMAGE_SCRIPTS = HERE / "image"

# What the scenarios expect of the stub. Kept here, in one place, so that a change of the stub's
# behaviour needs one edit; everything else is compared between the i686 and the x86_64 stub.
CRC_BOX_TEXT = "CRC-Error!"
QUESTION_END = ", run SETUP.EXE now?"
DAMAGED_ENTRY = "bin/data.bin"  # the stored entry whose bytes the damaged installer has changed
WORK_FOLDER = "Pkg"  # the installers are called Pkg.exe: the work folder is TEMP\Pkg
UNINSTALL_COMMAND_WORD = "VREMOVE"


def log(text):
    print(f"[i686 system {time.strftime('%H:%M:%S')}] {text}", flush=True)


# ---- the image


def image_key():
    digest = hashlib.sha256()
    for path in sorted(IMAGE_SCRIPTS.iterdir()):
        digest.update(path.name.encode() + b"\0" + path.read_bytes() + b"\0")
    return digest.hexdigest()[:16]


def cache_root():
    default = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "morvik-i686"
    return Path(os.environ.get("MORVIK_I686_CACHE", default))


def ensure_image():
    """The prepared image's folder; built first when missing (older images are deleted)."""
    image = cache_root() / image_key()
    if (image / "rootfs.img").exists():
        return image, 0.0
    cache_root().mkdir(parents=True, exist_ok=True)
    for old in cache_root().iterdir():
        if old != image:
            log(f"removing an image built by other scripts: {old}")
            shutil.rmtree(old, ignore_errors=True)
    log(f"building the i386 system image into {image} (once per change of {IMAGE_SCRIPTS})")
    started = time.monotonic()
    command = ["bash", str(IMAGE_SCRIPTS / "build.sh"), str(image)]
    if os.getuid() != 0:
        command = ["sudo", "-E"] + command
    subprocess.run(command, check=True)
    return image, time.monotonic() - started


# ---- inputs


def write_inputs(side, stub, helpers, pack_tool):
    """IN for one side: the stub, the box driver, installers packed with that stub."""
    sys.path.insert(0, str(REPO / "tests" / "wine"))
    import install_scenes as scenes  # the x86_64 scenarios' payload, so both suites install alike

    folder = side / "in"
    shutil.rmtree(side, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copyfile(stub, folder / "stub.exe")
    shutil.copyfile(helpers / "wine-box-driver.exe", folder / "wine-box-driver.exe")
    entries = scenes.standard_payload((helpers / "wine-fake-setup.exe").read_bytes())
    payload = scenes.write_zip(side / "payload.zip", entries)
    subprocess.run([str(pack_tool), "--stub", str(stub), "--zip", str(payload), "-o", str(folder / "install.exe")],
                   check=True, capture_output=True)
    installer = (folder / "install.exe").read_bytes()
    with zipfile.ZipFile(folder / "install.exe") as z:
        header = z.getinfo(DAMAGED_ENTRY).header_offset
    name_length, extra_length = struct.unpack("<HH", installer[header + 26:header + 30])
    at = header + 30 + name_length + extra_length + 1000
    (folder / "damaged.exe").write_bytes(installer[:at] + bytes([installer[at] ^ 0xFF]) + installer[at + 1:])
    shutil.copyfile(folder / "install.exe", folder / "direct.exe")
    shutil.copyfile(payload, folder / "uztemp.zip")
    shutil.copyfile(HERE / "scenarios.sh", side / "scenarios.sh")
    return entries


# ---- the two sides


GUEST_JOB = """\
export WINEPREFIX=/root/.wine WINEDEBUG=-all DISPLAY=:1
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
for i in $(seq 1 120); do xdpyinfo -display :1 >/dev/null 2>&1 && break; sleep 0.5; done
wineserver -p
# A program waits 10 s for Wine's explorer to bring the desktop up, too short under emulation
# (the program then gets no windows and its boxes return at once). Notepad brings it up first,
# tried again until its window shows, and holds the desktop for the scenarios.
for attempt in 1 2 3 4 5; do
  wine notepad.exe >/dev/null 2>&1 &
  for i in $(seq 1 90); do xdotool search --onlyvisible --name Notepad >/dev/null 2>&1 && break 2; sleep 1; done
done
echo "desktop up after attempt $attempt" >/share/desktop.txt
WINE=wine DRIVE_C=/root/.wine/drive_c IN=/share/in OUT=/share/out sh /share/scenarios.sh
status=$?
wineserver -k
exit $status
"""


def guest_died_before_job(side):
    """The emulated kernel panicked before the job wrote a line: a fault of the emulation (seen
    once as a double fault while ext4 replayed its journal at mount), not of the stub."""
    console = read(side / "console.log") or ""
    return read(side / "job.rc") is None and not (read(side / "job.log") or "") and "Kernel panic" in console


def run_guest(image, side, result):
    (side / "job.sh").write_text(GUEST_JOB)
    started = time.monotonic()
    for attempt in (1, 2):
        boot = subprocess.run(["bash", str(IMAGE_SCRIPTS / "boot.sh"), str(image), str(side)],
                              capture_output=True, text=True)
        if attempt == 2 or not guest_died_before_job(side):
            break
        log("the emulated system panicked before its job began; booting it once more")
        (side / "console.log").rename(side / "console.first-boot.log")
    result["seconds"] = time.monotonic() - started
    result["boot"] = boot.returncode
    result["output"] = boot.stdout + boot.stderr


def run_host(side, result):
    sys.path.insert(0, str(REPO / "tests" / "wine"))
    import harness

    started = time.monotonic()
    with harness.Session("i686-comparison") as session:
        env = dict(session.env, WINE=harness.WINE, DRIVE_C=str(session.prefix / "drive_c"), IN=str(side / "in"),
                   OUT=str(side / "out"))
        run = subprocess.run(["sh", str(side / "scenarios.sh")], env=env, capture_output=True, text=True, timeout=900)
    result["seconds"] = time.monotonic() - started
    result["output"] = run.stdout + run.stderr


# ---- results


def read(path):
    return path.read_text(errors="replace") if path.exists() else None


def boxes_and_exit(out, name):
    lines = [json.loads(line) for line in (read(out / f"{name}.boxes.jsonl") or "").splitlines() if line.strip()]
    boxes = [(e["caption"], e["text"], e["icon"], e["buttons"], e["answer"]) for e in lines if e["event"] == "box"]
    ends = [e.get("code") if e["event"] == "exit" else e["event"] for e in lines if e["event"] in ("exit", "timeout")]
    return boxes, (ends[0] if ends else "no end")


def file_listing(out, name):
    """{relative path: sha256 or None for a folder}."""
    listing = {}
    for line in (read(out / f"{name}.files.txt") or "").splitlines():
        if line.startswith("D "):
            listing[line[2:].removeprefix("./")] = None
        elif line.startswith("F "):
            digest, path = line[2:].split(" ", 1)
            listing[path.removeprefix("./")] = digest
    return listing


def reg_tree(text):
    keys, current = {}, None
    for line in (text or "").replace("\r", "").split("\n"):
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip().upper(), {})
            continue
        m = re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line)
        if m and current is not None:
            current[m.group(1)] = (m.group(2), m.group(3) or "")
    return keys


def reg_changes(out, name, before):
    """[(key, value name, type, data)] that the scenario added or changed, after `before`."""
    changes = []
    for which in ("runonce", "uninstall"):
        old = reg_tree(read(out / f"{before}.{which}.txt"))
        new = reg_tree(read(out / f"{name}.{which}.txt"))
        for key, values in sorted(new.items()):
            for value, typed in sorted(values.items()):
                if old.get(key, {}).get(value) != typed:
                    changes.append((key, value) + typed)
    return changes


def setup_runs(out, name):
    text = read(out / f"{name}.setup.jsonl") or ""
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def stub_part(side, installer):
    """The installer's bytes in front of its archive (the stub with its fields written): what the
    install run keeps as its cleanup copy. The installers here are unsigned, so the archive runs
    to the end of the file."""
    data = (side / "in" / installer).read_bytes()
    return data[:len(data) - (side / "in" / "uztemp.zip").stat().st_size]


def summarise(side, entries):
    """One side's results as plain data, with what must differ between the sides (the stub's and
    the setup program's bytes, the sizes) replaced by names."""
    out = side / "out"
    stub = (side / "in" / "stub.exe").read_bytes()
    names = {sha((side / "in" / f).read_bytes()): f"<{f}>"
             for f in ("install.exe", "damaged.exe", "stub.exe", "uztemp.zip")}
    names[sha(next(e.data for e in entries if e.name == "SETUP.EXE"))] = "<setup program>"
    names[sha(stub)] = "<stub>"
    names[sha(stub_part(side, "install.exe"))] = "<installer's stub part>"
    sizes = {str(len(stub) + 1): "<stub size + 1>"}

    def token(digest):
        return names.get(digest, digest)

    result = {}
    for name in ("size", "install", "damaged", "direct", "remove", "remove_outside"):
        boxes, end = boxes_and_exit(out, name)
        result[f"{name}: boxes"] = [(c, sizes.get(t, t), i, b, a) for c, t, i, b, a in boxes]
        result[f"{name}: exit"] = end
    previous = "baseline"
    for name in ("install", "damaged", "direct"):
        result[f"{name}: files"] = {path: token(d) if d else d
                                    for path, d in file_listing(out, name).items() if not path.endswith(".ran")}
        result[f"{name}: registry"] = reg_changes(out, name, previous)
        previous = name
    for name in ("install", "damaged"):
        result[f"{name}: setup runs"] = [{k: v for k, v in run.items() if k != "pid"} for run in setup_runs(out, name)]
    result["direct: setup ran"] = any(p.endswith(".ran") for p in file_listing(out, "direct"))
    result["remove: state"] = (read(out / "remove.state.txt") or "").split("\n")
    return result


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def check_side(checks, label, side, entries, summary):
    """Results that follow from the inputs alone."""
    out = side / "out"
    stub_size = (side / "in" / "stub.exe").stat().st_size
    c = lambda ok, what: checks.check(ok, f"{label}: {what}")  # noqa: E731

    boxes, end = boxes_and_exit(out, "size")
    c([(b[0], b[1], b[3]) for b in boxes] == [("Dialog", str(stub_size + 1), ["OK"])] and end == 0,
      f"SIZE shows one \"Dialog\" box with {stub_size + 1}, exit 0; got {boxes}, {end}")

    expected = {}
    for e in entries:
        parts = e.name.split("/")
        for i in range(1, len(parts)):
            expected["/".join(parts[:i])] = None
        expected[e.name] = None if e.is_folder else sha(e.data)
    for scene in ("install", "damaged"):
        temp = f"C:\\morvik\\{scene}\\Temp\\"
        work = f"{temp}{WORK_FOLDER}\\"
        boxes, end = boxes_and_exit(out, scene)
        wanted_boxes = [CRC_BOX_TEXT] if scene == "damaged" else []
        c([b[1] for b in boxes] == wanted_boxes and end == 0,
          f"{scene}: boxes {wanted_boxes} and exit 0; got {boxes}, {end}")
        files = file_listing(out, scene)
        inside = {p[len(WORK_FOLDER) + 1:]: d for p, d in files.items()
                  if p.startswith(WORK_FOLDER + "/") and not p.endswith(".ran")}
        for path, digest in expected.items():
            if scene == "damaged" and path == DAMAGED_ENTRY:
                continue
            c(path in inside and inside[path] == digest, f"{scene}: {path} extracted byte for byte")
        c(files.get("morvik_r.exe") == sha(stub_part(side, f"{scene}.exe")),
          f"{scene}: the cleanup copy holds the installer's stub part only")
        c("uztemp.zip" not in inside and "Pkg.exe" not in inside,
          f"{scene}: the split-off archive and the stub copy are gone ({sorted(inside)})")
        registry = reg_changes(out, scene, "baseline" if scene == "install" else "install")
        runonce = [r for r in registry if "RUNONCE" in r[0]]
        c(any("REMOVE" in r[3] and work.lower() in r[3].lower() for r in runonce),
          f"{scene}: a RunOnce command removes {work}; got {runonce}")
        c(any(UNINSTALL_COMMAND_WORD in r[3] for r in registry if "UNINSTALL" in r[0]) or scene == "damaged",
          f"{scene}: an uninstall entry with the {UNINSTALL_COMMAND_WORD} command; got {registry}")
        runs = setup_runs(out, scene)
        c(len(runs) == 1 and runs[0]["exe"].lower() == (work + "SETUP.EXE").lower(),
          f"{scene}: the setup program started once from the work folder, its own record says; got {runs}")

    boxes, end = boxes_and_exit(out, "direct")
    c(len(boxes) == 1 and boxes[0][1].endswith(QUESTION_END) and boxes[0][3] == ["Yes", "No"] and end == 0,
      f"123: one question with Yes and No, exit 0; got {boxes}, {end}")
    files = file_listing(out, "direct")
    c(all(files.get(p, "missing") == d for p, d in expected.items()), "123: every entry extracted byte for byte")
    c(not summary["direct: setup ran"], "123 answered No: the setup program did not start")

    c(summary["remove: state"][:2] == ["inside gone", "outside present"],
      f"REMOVE deletes the folder inside Windows\\Temp only; got {summary['remove: state']}")
    for name in ("remove", "remove_outside"):
        boxes, end = boxes_and_exit(out, name)
        c(boxes == [] and end == 0, f"{name}: no box, exit 0; got {boxes}, {end}")


def compare(checks, i686, x86_64):
    for key in sorted(set(i686) | set(x86_64)):
        a, b = i686.get(key), x86_64.get(key)
        if a == b:
            continue
        if isinstance(a, dict) and isinstance(b, dict):
            detail = {p: (a.get(p, "missing"), b.get(p, "missing")) for p in sorted(set(a) | set(b)) if a.get(p) != b.get(p)}
        else:
            detail = (a, b)
        checks.check(False, f"i686 and x86_64 differ in {key}: {detail}")


def timings(side):
    return (read(side / "out" / "times.txt") or "").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win32", type=Path, default=REPO / "build" / "win32")
    parser.add_argument("--win64", type=Path, default=REPO / "build" / "win64")
    parser.add_argument("--host-bin", type=Path, default=REPO / "build" / "host" / "bin")
    args = parser.parse_args()
    win32, win64 = args.win32.resolve(), args.win64.resolve()
    os.environ["MORVIK_WINE_BUILD_DIR"] = str(win64)  # read by the Wine harness when imported
    pack_tool = args.host_bin.resolve() / "morvik-pack"
    for needed in (win32 / "bin" / "morvik-stub.exe", win32 / "tests" / "i686" / "wine-box-driver.exe",
                   win64 / "bin" / "morvik-stub.exe", win64 / "tests" / "wine" / "wine-box-driver.exe", pack_tool):
        if not needed.exists():
            sys.exit(f"{needed} is missing: build the win32, win64 and host presets first")

    started = time.monotonic()
    image, build_seconds = ensure_image()
    work = win32 / "i686-system"
    sides = {"i686": work / "i686", "x86_64": work / "x86_64"}
    entries = {"i686": write_inputs(sides["i686"], win32 / "bin" / "morvik-stub.exe", win32 / "tests" / "i686",
                                    pack_tool),
               "x86_64": write_inputs(sides["x86_64"], win64 / "bin" / "morvik-stub.exe", win64 / "tests" / "wine",
                                      pack_tool)}

    guest, host = {}, {}
    thread = threading.Thread(target=run_guest, args=(image, sides["i686"], guest))
    thread.start()
    try:
        run_host(sides["x86_64"], host)
    finally:
        thread.join()
    log(f"emulated i686 system: boot and scenarios {guest['seconds']:.0f} s (qemu exit {guest['boot']}); "
        f"x86_64 under the host's Wine: {host['seconds']:.0f} s")
    for label, side in sides.items():
        log(f"{label} scenario times (seconds since the session began):\n{timings(side)}")

    checks = Checks()
    job_rc = read(sides["i686"] / "job.rc")
    if not checks.check(job_rc is not None and job_rc.strip() == "0",
                        f"the guest's job did not finish (exit {job_rc}); console and job log follow"):
        print(read(sides["i686"] / "console.log") or "", read(sides["i686"] / "job.log") or "", guest.get("output"))
    summaries = {}
    for label, side in sides.items():
        summaries[label] = summarise(side, entries[label])
        check_side(checks, label, side, entries[label], summaries[label])
    compare(checks, summaries["i686"], summaries["x86_64"])

    for failure in checks.failures:
        print("FAIL", failure)
    if os.environ.get("MORVIK_I686_KEEP") != "1" and not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    total = time.monotonic() - started
    verdict = "passed" if not checks.failures else f"{len(checks.failures)} check(s) failed"
    log(f"{verdict}; {total:.0f} s in all" + (f", of which {build_seconds:.0f} s building the image" if build_seconds else ""))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
