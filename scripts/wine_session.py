"""Runs Windows programs under 64-bit Wine: the end-to-end scenarios (tests/wine, which import
this module as `harness`), the demo's run and the screenshot maker.

One `Session` is one private Xvfb display, one Wine prefix copied from a template kept in the
build tree, and one persistent wineserver for that prefix; everything it starts is stopped when
it closes, and a watcher process stops it too if the test process is killed. Typical use:

    with wine_session.Session("size") as s:
        folder = s.folder("plain")                 # C:\\scenario\\plain\\, empty
        stub = s.copy_stub(folder)                 # the stub under test, copied in
        r = s.run(stub, ["SIZE"], answers=["OK"])  # logs and answers every message box
        assert r.exit_code == 0 and r.boxes[0].caption == "Dialog"

The Session's tools, each documented where it is defined:
    folders   folder, copy_stub, helper, win_path, unix_path, snapshot_files
    programs  run, start (then .wait()), wine (wine64 without the box driver), next_logon
    registry  reg_set, reg_get, reg_values, reg_tree, reg_delete, set_temp, get_temp,
              set_windows_version
    screen    screenshot, window_rect, wait_for_window, key_down, key_up

Program paths may be Linux paths (converted with `s.win_path`) or Windows paths; `s.unix_path(w)`
goes the other way. `run` fails (BoxScriptError) when the boxes do not match the script: a box
beyond the answers, an answer left over, a button the box lacks, or a program that did not end;
pass strict=False to inspect such runs yourself.

Configuration from the environment (CTest sets the first three):
    MORVIK_WINE_BUILD_DIR    the win64 build tree (default: <repo>/build/win64)
    MORVIK_WINE_HELPERS_DIR  where wine-box-driver.exe & co. are (default: <build>/tests/wine)
    MORVIK_STUB              the stub under test (default: <build>/bin/morvik-stub.exe)
    MORVIK_WINE_SHOTS        a folder: hold every box for a second and save a screenshot of it
    MORVIK_WINE_KEEP         set to 1 to keep the session's folder (prefix, logs) after the run

Run as a script: `wine_session.py template` builds the prefix template if it is missing.
"""

import dataclasses
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
# Bump when the template's settings change, so that cached templates are rebuilt.
TEMPLATE_VERSION = 1

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("MORVIK_WINE_BUILD_DIR", REPO / "build" / "win64")).resolve()
HELPERS = Path(os.environ.get("MORVIK_WINE_HELPERS_DIR", BUILD / "tests" / "wine"))
STUB = Path(os.environ.get("MORVIK_STUB", BUILD / "bin" / "morvik-stub.exe"))
WINE_ROOT = BUILD / "wine"
TEMPLATE = WINE_ROOT / "template"

HKLM_RUNONCE = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
HKLM_UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
HKCU_ENVIRONMENT = r"HKCU\Environment"


class BoxScriptError(AssertionError):
    """The boxes a run showed do not match its script, or the run timed out."""


@dataclasses.dataclass
class Box:
    caption: str
    text: str
    icon: str  # "none", "information", "warning", "error", "question" or "unknown"
    buttons: list
    answer: str
    scripted: bool  # False: the box came after the script had run out
    missing_button: bool = False  # the scripted answer was not among the buttons


@dataclasses.dataclass
class RunResult:
    exit_code: int  # the program's own exit code; None when it did not end by itself
    boxes: list
    timed_out: bool  # the driver killed the tree at the timeout
    seconds: float
    log: list  # every JSON line of the box driver
    output: str  # Wine's own stdout and stderr, for diagnosis
    driver_code: int  # the box driver's own exit code as wine64 reports it

    def describe(self):
        lines = [f"exit code {self.exit_code}, {len(self.boxes)} box(es), {self.seconds:.2f} s"]
        lines += [f"  {json.dumps(dataclasses.asdict(b))}" for b in self.boxes]
        if self.exit_code is None:
            # Not a normal end: say all there is to know.
            lines.append(f"  no exit event; box driver ended with {self.driver_code}; its log:")
            lines += [f"  {json.dumps(e)}" for e in self.log]
            lines.append("  Wine's output (end):\n" + self.output[-4000:])
        return "\n".join(lines)


def _wine_env(prefix, display):
    env = dict(os.environ)
    for name in ("WINEARCH", "WINESERVER", "WINELOADER", "WINEDLLPATH"):
        env.pop(name, None)
    env.update(WINEPREFIX=str(prefix), DISPLAY=display, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.setdefault("HOME", str(WINE_ROOT))  # Wine wants one; CI may not set it
    return env


class _Display:
    """A private Xvfb server; the display number is picked by Xvfb itself (-displayfd)."""

    def __init__(self, screen):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start (is the xvfb package installed?)")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def _start_watcher(prefix, xvfb_pid):
    """A process that outlives us: when our end of its pipe closes without a word (we were
    killed), it ends the wineserver of the prefix and the Xvfb server. A normal close says "done"."""
    read_end, write_end = os.pipe()
    code = (
        "import os,sys,signal,subprocess\n"
        "if os.read(0, 1): sys.exit(0)\n"
        f"subprocess.run([{WINESERVER!r}, '-k'], env=dict(os.environ, WINEPREFIX={str(prefix)!r}),"
        " stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)\n"
        f"try: os.kill({xvfb_pid}, signal.SIGTERM)\n"
        "except OSError: pass\n")
    subprocess.Popen([sys.executable, "-c", code], stdin=read_end, start_new_session=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(read_end)
    return write_end


def _run(command, env, timeout, check=False):
    """subprocess.run with the output in a file: a Wine program may start services (services.exe,
    explorer.exe) that inherit its handles and would hold a pipe open long after it ended."""
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(command, env=env, stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
        output.seek(0)
        result.stdout = output.read().decode(errors="replace")
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed with {result.returncode}: {result.stdout}")
    return result


def _replace_home_links(prefix):
    """A new prefix links Desktop, Documents... to the real home folder; make them plain folders."""
    users = prefix / "drive_c" / "users"
    for link in users.glob("*/*"):
        if link.is_symlink():
            link.unlink()
            link.mkdir()


def ensure_template():
    """Builds the prefix template unless a current one exists; safe to call from parallel tests."""
    WINE_ROOT.mkdir(parents=True, exist_ok=True)
    stamp = TEMPLATE / "morvik-template"
    wanted = f"{TEMPLATE_VERSION} {subprocess.run([WINE, '--version'], capture_output=True, text=True).stdout.strip()}"
    with open(WINE_ROOT / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if stamp.exists() and stamp.read_text() == wanted:
            return
        started = time.monotonic()
        fresh = WINE_ROOT / f"template.new.{os.getpid()}"
        shutil.rmtree(fresh, ignore_errors=True)
        display = _Display("1024x768x24")
        env = _wine_env(fresh, display.name)
        try:
            _run([WINE, "wineboot", "-i"], env, timeout=240)
            _run([WINE, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"], env,
                 timeout=60, check=True)
            _run([WINESERVER, "-w"], env, timeout=120)
        finally:
            _run([WINESERVER, "-k"], env, timeout=60)
            display.stop()
        if not (fresh / "system.reg").exists():
            raise RuntimeError(f"wineboot did not create a prefix in {fresh}")
        _replace_home_links(fresh)
        (fresh / "morvik-template").write_text(wanted)
        shutil.rmtree(TEMPLATE, ignore_errors=True)
        fresh.rename(TEMPLATE)
        print(f"wine prefix template built in {time.monotonic() - started:.1f} s: {TEMPLATE}")


def _parse_reg_query(text):
    """`reg query KEY /s` output -> {key: {value name: (type, data)}}; CRLF line ends."""
    keys, current = {}, None
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
            continue
        m = re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line)
        if m and current is not None:
            current[m.group(1)] = (m.group(2), m.group(3) or "")
    return keys


class Running:
    """A program started by Session.start, still under the box driver."""

    def __init__(self, session, command, cmdline, answers, timeout, log_path, env=None):
        self.session, self.cmdline, self.answers, self.timeout = session, cmdline, answers, timeout
        self.log_path = log_path
        # Wine's output goes to a file, not a pipe: explorer.exe, started by the first GUI
        # program, inherits the handles and would hold a pipe open after the run ends.
        self.output_path = log_path.with_suffix(".out")
        self.started = time.monotonic()
        with open(self.output_path, "wb") as output_file:
            self.process = subprocess.Popen(command, env=env or session.env, stdout=output_file,
                                            stderr=subprocess.STDOUT)

    def log(self):
        """The driver's log lines so far (complete lines only)."""
        text = self.log_path.read_text() if self.log_path.exists() else ""
        return [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines()]

    def wait(self, strict=True):
        """Waits for the driver (it ends when the tree has ended or at the timeout); with strict,
        raises BoxScriptError unless the boxes matched the script and the program exited."""
        self._take_shots()
        try:
            self.process.wait(timeout=self.timeout + 30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        seconds = time.monotonic() - self.started
        log = self.log()
        boxes = [Box(caption=e["caption"], text=e["text"], icon=e["icon"], buttons=e["buttons"], answer=e["answer"],
                     scripted=e["scripted"], missing_button=e.get("missing_button", False))
                 for e in log if e["event"] == "box"]
        exits = [e["code"] for e in log if e["event"] == "exit"]
        timed_out = any(e["event"] == "timeout" for e in log)
        result = RunResult(exit_code=exits[0] if exits else None, boxes=boxes, timed_out=timed_out, seconds=seconds,
                           log=log, output=self.output_path.read_bytes().decode(errors="replace"),
                           driver_code=self.process.returncode)
        if strict:
            self.check(result)
        return result

    def check(self, result):
        """Raises BoxScriptError unless the boxes matched the script and the program exited."""
        problems = self._problems(result)
        if problems:
            raise BoxScriptError(f"{self.cmdline}: " + "; ".join(problems) + "\n" + result.describe())

    def _problems(self, result):
        problems = []
        if not result.log:
            problems.append("the box driver did not run")
        elif any(e["event"] == "start_failed" for e in result.log):
            error = next(e.get("error") for e in result.log if e["event"] == "start_failed")
            problems.append(f"the program did not start (error {error})")
        elif result.timed_out:
            problems.append(f"no exit within {self.timeout} s: the process tree was killed")
        elif result.exit_code is None:
            problems.append(f"the box driver ended with {result.driver_code} before the program")
        expected, seen = len(self.answers), len(result.boxes)
        if seen > expected:
            problems.append(f"{seen - expected} box(es) more than the script's {expected}")
        if seen < expected:
            problems.append(f"{expected - seen} scripted box(es) never appeared")
        problems += [f"box {i + 1} has no button {b.answer}" for i, b in enumerate(result.boxes) if b.missing_button]
        return problems

    def _take_shots(self):
        """With MORVIK_WINE_SHOTS: a screenshot of each box while the driver holds it."""
        shots = self.session.shots
        if not shots:
            return
        shots.mkdir(parents=True, exist_ok=True)
        taken = 0
        while self.process.poll() is None:
            boxes = [e for e in self.log() if e["event"] == "box"]
            for box in boxes[taken:]:
                taken += 1
                name = re.sub(r"[^A-Za-z0-9]+", "-", box["caption"]).strip("-")
                self.session.screenshot(shots / f"{self.log_path.stem}-box{taken}-{name}.png")
            time.sleep(0.05)


class Session:
    """A Wine session of one scenario file. Use as a context manager."""

    def __init__(self, name, screen="1024x768x24"):
        ensure_template()
        self.name = name
        self.root = WINE_ROOT / "runs" / name
        # One session of a name at a time in a build tree (a run by hand beside CTest waits).
        (WINE_ROOT / "runs").mkdir(parents=True, exist_ok=True)
        self._lock = open(WINE_ROOT / "runs" / f"{name}.lock", "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.prefix = self.root / "prefix"
        subprocess.run(["cp", "-a", str(TEMPLATE), str(self.prefix)], check=True)
        self._display = _Display(screen)
        self.display = self._display.name
        self.env = _wine_env(self.prefix, self.display)
        self._watcher = _start_watcher(self.prefix, self._display.process.pid)
        try:
            # Persistent for a minute after the last client: later programs start in 0.05 s, and
            # a server left behind by a killed run still goes away by itself.
            subprocess.run([WINESERVER, "-p60"], env=self.env, check=True)
            # Start Wine's services and desktop now, outside every measured run and its job.
            self.wine(self.helper("wine-box-demo.exe"), "status", timeout=120)
        except BaseException:
            self.close()
            raise
        self._runs = 0
        shots = os.environ.get("MORVIK_WINE_SHOTS")
        self.shots = Path(shots) / name if shots else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._watcher is None:
            return
        stopped = False
        try:
            _run([WINESERVER, "-k"], self.env, timeout=60)
            _run([WINESERVER, "-w"], self.env, timeout=60)
            stopped = True
        finally:
            self._display.stop()
            if stopped:
                os.write(self._watcher, b"0")  # else the watcher tries once more on its own
            os.close(self._watcher)
            self._watcher = None
            if os.environ.get("MORVIK_WINE_KEEP") != "1":
                shutil.rmtree(self.root, ignore_errors=True)
            self._lock.close()

    # ---- paths and folders

    def win_path(self, path):
        """Linux path -> Windows path (C: for the prefix's drive_c, Z: for the rest)."""
        path = Path(path).resolve()
        drive_c = (self.prefix / "drive_c").resolve()
        if path == drive_c or drive_c in path.parents:
            return "C:\\" + "\\".join(path.relative_to(drive_c).parts)
        return "Z:" + str(path).replace("/", "\\")

    def unix_path(self, win_path):
        """Windows path (C:\\... or Z:\\...) -> Linux path."""
        drive, rest = win_path[0].upper(), win_path[2:].replace("\\", "/").lstrip("/")
        if drive == "C":
            return self.prefix / "drive_c" / rest
        if drive == "Z":
            return Path("/") / rest
        raise ValueError(f"no Linux path for {win_path}")

    def folder(self, name):
        """A new, empty folder C:\\scenario\\<name>\\ (Linux path returned)."""
        path = self.prefix / "drive_c" / "scenario" / name
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
        return path

    def copy_stub(self, folder, name="morvik-stub.exe", append=b""):
        """Copies the stub under test into a folder, optionally with bytes appended."""
        target = Path(folder) / name
        shutil.copyfile(STUB, target)
        if append:
            with open(target, "ab") as f:
                f.write(append)
        return target

    def helper(self, name):
        """Linux path of a helper program: "wine-fake-setup.exe", "wine-box-demo.exe"."""
        return HELPERS / name

    # ---- running programs

    def run(self, program, args=(), answers=(), cmdline=None, cwd=None, timeout=60, strict=True, debug=None):
        """Runs a program (Linux path or Windows path) under the box driver and waits for its
        whole process tree; returns a RunResult.

        `args` are quoted only where they hold blanks; pass `cmdline` to give the exact command
        line instead. `answers` is the box script: one button name per expected box, in order.
        `debug` sets WINEDEBUG for this run only (e.g. "trace+exec,trace+process" to see how
        programs are started); Wine's traces of the whole tree land in the result's `output`.
        """
        running = self.start(program, args, answers, cmdline, cwd, timeout, debug)
        result = running.wait(strict=False)
        if not result.log and not result.timed_out:
            # wine64 ended before the driver wrote its first line (seen once under load in CI:
            # code 1, no output, 0.04 s). The driver writes that line before it creates the
            # program, so the program never ran and running it again hides nothing of it.
            print(f"wine session: the box driver ended with {result.driver_code} before it started "
                  f"{running.cmdline}; running it once more", file=sys.stderr)
            running = self.start(program, args, answers, cmdline, cwd, timeout, debug)
            result = running.wait(strict=False)
        if strict:
            running.check(result)
        return result

    def start(self, program, args=(), answers=(), cmdline=None, cwd=None, timeout=60, debug=None):
        """Like run, but returns at once a Running; call its wait(strict=True) for the result.
        Meanwhile the screen can be looked at (window_rect, screenshot, press_escape)."""
        if cmdline is None:
            exe = program if re.match(r"^[A-Za-z]:\\", str(program)) else self.win_path(program)
            parts = [exe] + [str(a) for a in args]
            cmdline = " ".join(f'"{p}"' if (not p or re.search(r"\s", p)) else p for p in parts)
        self._runs += 1
        log_path = self.root / f"run{self._runs:03d}.jsonl"
        command = [WINE, str(self.helper("wine-box-driver.exe")), "--log", self.win_path(log_path),
                   "--answers", ",".join(answers), "--timeout", str(timeout), "--cmdline", cmdline]
        if cwd is not None:
            command += ["--cwd", cwd if re.match(r"^[A-Za-z]:\\", str(cwd)) else self.win_path(cwd)]
        if self.shots:
            command += ["--hold", "1000"]
        env = dict(self.env, WINEDEBUG=debug) if debug else None
        return Running(self, command, cmdline, list(answers), timeout, log_path, env)

    def wine(self, *args, timeout=60, check=True):
        """Runs `wine64 ARGS...` in the session (for reg, cmd) without the box driver; the
        result's stdout holds the text output (stdout and stderr)."""
        return _run([WINE, *map(str, args)], self.env, timeout=timeout, check=check)

    def next_logon(self, answers=(), timeout=120):
        """Simulates the next logon: `wineboot -r` runs the HKLM RunOnce commands (their boxes
        are logged and answered like any run's)."""
        return self.run(r"C:\windows\system32\wineboot.exe", ["-r"], answers=answers, timeout=timeout)

    # ---- registry

    def reg_set(self, key, name, value, kind="REG_SZ"):
        """Sets a value; `kind` REG_SZ, REG_EXPAND_SZ or REG_DWORD. name=None sets the default value."""
        which = ["/ve"] if name is None else ["/v", name]
        self.wine("reg", "add", key, *which, "/t", kind, "/d", str(value), "/f")

    def reg_get(self, key, name):
        """(type, data) of a value, or None when the key or value is missing."""
        values = self.reg_values(key)
        return None if values is None else values.get(name)

    def reg_values(self, key):
        """{name: (type, data)} of one key's values, or None when the key is missing."""
        result = self.wine("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        keys = _parse_reg_query(result.stdout)
        return next(iter(keys.values()), {})

    def reg_tree(self, key):
        """{subkey path: {name: (type, data)}} of a key and everything below it ({} if missing)."""
        result = self.wine("reg", "query", key, "/s", check=False)
        return _parse_reg_query(result.stdout) if result.returncode == 0 else {}

    def reg_delete(self, key, name=None):
        """Deletes one value, or the whole key when name is None; a missing one is no error.
        The deletion is read back: a scene that starts from a clean key must not inherit the last
        scene's values because one `reg delete` was lost (seen once, as a RunOnce value of the
        previous case), so it is tried up to three times, and then it is an error."""
        which = ["/v", name] if name is not None else []
        for _ in range(3):
            result = self.wine("reg", "delete", key, *which, "/f", check=False)
            values = self.reg_values(key)
            if values is None or (name is not None and name not in values):
                return
        raise RuntimeError(f"reg delete {key} {name or ''} left it in place: {result.stdout}")

    def set_temp(self, value, kind="REG_SZ"):
        """Sets HKCU\\Environment TEMP (the stub's only registry input); seen by the next process."""
        self.reg_set(HKCU_ENVIRONMENT, "TEMP", value, kind)

    def get_temp(self):
        got = self.reg_get(HKCU_ENVIRONMENT, "TEMP")
        return got[1] if got else None

    def set_windows_version(self, version):
        """"winxp", "win2k", "vista", "win7", ... for later processes; None restores the default."""
        if version is None:
            self.reg_delete(r"HKCU\Software\Wine", "Version")
        else:
            self.reg_set(r"HKCU\Software\Wine", "Version", version)

    # ---- the screen

    def screenshot(self, path):
        """Saves the whole Xvfb screen as a PNG."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], check=True,
                       capture_output=True, timeout=30)
        return Path(path)

    def window_rect(self, title_regex):
        """(x, y, width, height) of the first window whose title matches, or None."""
        env = dict(os.environ, DISPLAY=self.display)
        found = subprocess.run(["xdotool", "search", "--name", title_regex], env=env, capture_output=True, text=True)
        ids = found.stdout.split()
        if not ids:
            return None
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=env, capture_output=True,
                                  text=True).stdout
        fields = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        return tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wait_for_window(self, title_regex, timeout=10):
        """window_rect once the window is there; None if it did not come within the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            rect = self.window_rect(title_regex)
            if rect:
                return rect
            time.sleep(0.05)
        return None

    def key_down(self, title_regex, key="Escape"):
        """Focuses the window and holds a key down (GetAsyncKeyState sees it only after the focus)."""
        env = dict(os.environ, DISPLAY=self.display)
        # Only a shown window can take the focus; a hidden one of the same title may come first.
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex], env=env,
                             capture_output=True, text=True).stdout.split()
        if not ids:
            raise RuntimeError(f"no window matches {title_regex}")
        subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "keydown", key], env=env, check=True, timeout=10)

    def key_up(self, key="Escape"):
        subprocess.run(["xdotool", "keyup", key], env=dict(os.environ, DISPLAY=self.display), check=True, timeout=10)

    # ---- snapshots for "nothing changed"

    def snapshot_files(self, folder):
        """{relative path: (size, mtime_ns, sha256 or None for a folder)} of everything under a folder."""
        folder = Path(folder)
        return {str(p.relative_to(folder)): (p.stat().st_size, p.stat().st_mtime_ns,
                                              hashlib.sha256(p.read_bytes()).hexdigest()[:16] if p.is_file() else None)
                for p in sorted(folder.rglob("*"))}


def main(argv):
    if argv[1:] == ["template"]:
        ensure_template()
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
