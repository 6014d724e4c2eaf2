"""Runs a packaged installer under Wine as an end user would (double-click: no arguments) and
prints what it did: the work folder and its files, the cleanup copy, the registry values, the
demo setup program's record of its start, the boxes and the screenshots of the windows.

    python3 scripts/demo_run.py INSTALLER PACKED_FOLDER SHOTS_FOLDER

scripts/demo.sh calls it after packing examples/; MORVIK_WINE_BUILD_DIR names the x86_64 build
whose Wine helpers run it. The Wine prefix is kept for a look around afterwards. Exit status 0
when the installer did its whole job, 1 otherwise."""

import os
import shutil
import sys
import time
from pathlib import Path

os.environ["MORVIK_WINE_KEEP"] = "1"  # the user may want to look at the files
SHOTS = Path(sys.argv[3]).resolve() if len(sys.argv) == 4 else None
if SHOTS:
    shutil.rmtree(SHOTS, ignore_errors=True)
    # Boxes are held for a second, long enough to be drawn and taken.
    os.environ["MORVIK_WINE_SHOTS"] = str(SHOTS / "held")

import window_shots  # noqa: E402  (after the environment they read)
import wine_session  # noqa: E402

RECORD = "demo-setup-ran.txt"
STATUS_SIZE = (250, 75)


def rel(path):
    try:
        return str(Path(path).resolve().relative_to(Path.cwd()))
    except ValueError:
        return str(path)


def files_below(root):
    return sorted(p for p in Path(root).rglob("*") if p.is_file())


def quoted_parts(command):
    """The texts between pairs of double quotes: program and folder of a REMOVE command."""
    return command.split('"')[1::2]


def label_windows(shots):
    """Names the windows by what the stub shows in order: copying, then extracting window."""
    names = iter(["copying window", "extracting window"])
    for shot in shots:
        if shot.title == "Installer" and (shot.width, shot.height) == STATUS_SIZE:
            yield shot, next(names, "status window")
        else:
            yield shot, f'message box "{shot.title}"'


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    installer, packed = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    problems = []
    started = time.monotonic()
    with wine_session.Session("demo") as session:
        print(f"  Wine session ready in {time.monotonic() - started:.1f} s (private X display, prefix copied "
              f"from the cached template)")
        downloads = session.prefix / "drive_c" / "Downloads"
        downloads.mkdir(parents=True)
        target = downloads / installer.name
        shutil.copyfile(installer, target)
        temp = session.get_temp()
        print(f"  {session.win_path(target)}: started with no arguments; TEMP (HKCU\\Environment) is {temp}")

        running = session.start(target, answers=["OK"], timeout=120)
        watcher = window_shots.WindowWatcher(session, r"^(Installer|Morvik Demo Setup)$", SHOTS)
        shots = watcher.follow(running)
        watcher.close()
        result = running.wait(strict=False)
        if SHOTS:
            shutil.rmtree(SHOTS / "held", ignore_errors=True)  # empty: the watcher took the pictures
        print(f"  installer ended with exit code {result.exit_code} after {result.seconds:.1f} s "
              f"(the setup program's box answered OK)")
        if result.exit_code != 0:
            problems.append(f"exit code {result.exit_code}")

        runonce = session.reg_values(wine_session.HKLM_RUNONCE) or {}
        name = installer.name.rsplit(".", 1)[0]
        command = runonce.get(name, ("", ""))[1]
        parts = quoted_parts(command)
        work_win = parts[1] if len(parts) == 2 else f"{temp}\\{installer.name[:-4]}\\"
        cleanup_win = parts[0] if len(parts) == 2 else f"{temp}\\morvik_r.exe"
        work, cleanup = session.unix_path(work_win), session.unix_path(cleanup_win)

        print(f"\nWork folder {work_win}")
        print(f"  on Linux: {rel(work)}")
        installed = files_below(work) if work.is_dir() else []
        for path in installed:
            note = "  <- written by SETUP.EXE" if path.name == RECORD else ""
            shown = str(path.relative_to(work)).replace("/", "\\")
            print(f"  {shown:<28} {path.stat().st_size:>10} bytes{note}")
        expected = {p.relative_to(packed): p.read_bytes() for p in files_below(packed)}
        got = {p.relative_to(work): p.read_bytes() for p in installed if p.name != RECORD}
        if got == expected:
            leftovers = [n for n in ("uztemp.zip", installer.name) if (work / n).exists()]
            print(f"  {len(expected)} files extracted, each byte for byte as packed; the split-off uztemp.zip "
                  f"and the installer's copy " + ("are still there!" if leftovers else "are deleted"))
            if leftovers:
                problems.append("leftovers in the work folder: " + ", ".join(leftovers))
        else:
            problems.append("the work folder does not hold the packed files")
            print("  NOT the packed files: missing", sorted(map(str, expected.keys() - got.keys())),
                  "differing", sorted(str(k) for k in expected.keys() & got.keys() if expected[k] != got[k]))

        print(f"\nCleanup copy {cleanup_win}: "
              + (f"{cleanup.stat().st_size} bytes (the whole installer)" if cleanup.is_file() else "MISSING"))
        if not cleanup.is_file():
            problems.append("no cleanup copy")

        print("\nRegistry, HKEY_LOCAL_MACHINE")
        print("  SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce")
        if command:
            print(f"    {name} = {command}")
            print("      at the next logon: deletes the work folder, if it lies in C:\\windows\\Temp\\")
        else:
            problems.append(f"no RunOnce value {name}")
            print(f"    no value {name}!")
        uninstall = session.reg_values(wine_session.HKLM_UNINSTALL + r"\morvik_stub")
        print("  SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\morvik_stub")
        for value, (kind, data) in sorted((uninstall or {}).items()):
            print(f"    {value} = {data}")
        if not uninstall:
            problems.append("no uninstall entry")
            print("    missing!")

        record = work / RECORD
        print(f"\nSetup program: its own record, {RECORD}")
        if record.is_file():
            for line in record.read_text(errors="replace").splitlines():
                print(f"  {line}")
        else:
            problems.append("the setup program did not run")
            print("  missing: SETUP.EXE did not run")

        print("\nMessage boxes")
        for i, box in enumerate(result.boxes, 1):
            print(f"  {i}. \"{box.caption}\" ({box.icon}, {'/'.join(box.buttons)}) answered {box.answer}")
        if [b.caption for b in result.boxes] != ["Morvik Demo Setup"]:
            problems.append("other boxes than the setup program's")

        print(f"\nScreenshots of the windows, in the order they came up ({rel(SHOTS)}/)")
        for shot, label in label_windows(shots):
            where = rel(shot.path) if shot.path else "went before Wine drew it (no message is handled then)"
            print(f"  {label:<34} {where}")
        print("  All windows at a more leisurely pace: docs/*.png (python3 scripts/make_screenshots.py)")
        print(f"\nThe Wine prefix stays for a look around: {rel(session.prefix)}")

    if problems:
        print("\nDEMO FAILED: " + "; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
