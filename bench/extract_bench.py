"""Whole-archive extraction: morvik-unzip against Info-ZIP unzip, 7zz and bsdtar on one archive,
and against `cp -r` writing the same tree from the payload folder (the cost of the writes alone).

Each tool extracts into a fresh folder, the tools taking turns round by round; wall time is the
median of a tool's runs and peak memory the largest resident set it reached (GNU time's %M).
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time


def measure(cmd, cwd=None):
    """Wall seconds, processor seconds (user + system), peak resident MB and exit status of one run.

    The peak comes from GNU time: a child forked from this Python process would report Python's
    own resident set (Linux keeps the largest one a process had, also across exec), ~13 MB.
    Processor time is the figure to compare on a loaded machine, where wall time mostly measures
    the wait for a core.
    """
    with tempfile.NamedTemporaryFile('r', suffix='.rss') as rss:
        full = ['/usr/bin/time', '-f', '%U %S %M', '-o', rss.name] + cmd if os.path.exists('/usr/bin/time') else cmd
        start = time.perf_counter()
        code = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
        text = rss.read().strip().splitlines()
    fields = text[-1].split() if text else []
    if len(fields) == 3 and fields[2].isdigit():
        return wall, float(fields[0]) + float(fields[1]), int(fields[2]) / 1024.0, code
    return wall, float('nan'), float('nan'), code


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--morvik', required=True)
    ap.add_argument('--payload', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--runs', type=int, default=5)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    archive = os.path.abspath(os.path.join(a.work, 'payload.zip'))
    if not os.path.exists(archive):
        subprocess.run(['zip', '-q', '-r', '-6', archive, '.'], cwd=a.payload, check=True)
    count = int(subprocess.run(['unzip', '-Z1', archive], capture_output=True, check=True).stdout.count(b'\n'))
    print(f"archive: {os.path.getsize(archive) / 1e6:.0f} MB, {count} entries (Info-ZIP zip -6)")
    tools = [
        ('morvik-unzip', lambda d: [os.path.abspath(a.morvik), 'extract', archive, d]),
        ('unzip', lambda d: ['unzip', '-q', '-o', archive, '-d', d]),
        ('7zz', lambda d: ['7zz', 'x', '-y', '-bd', f'-o{d}', archive]),
        ('bsdtar', lambda d: ['bsdtar', '-x', '-f', archive, '-C', d]),
        ('cp -r', lambda d: ['cp', '-r', os.path.abspath(a.payload) + '/.', d]),
    ]
    # Rounds: every tool once per round, so that a change of load on a shared machine falls on
    # all of them alike; each tool's median over the rounds.
    tools = [(name, cmd) for name, cmd in tools if shutil.which(cmd('x')[0]) is not None]
    # The payload's files are read once before the rounds, so cp -r reads them from the cache as
    # the extractors read the archive from there.
    subprocess.run(['cp', '-r', os.path.abspath(a.payload) + '/.', os.path.join(a.work, 'warm')], check=True)
    shutil.rmtree(os.path.join(a.work, 'warm'), ignore_errors=True)
    walls = {name: [] for name, _ in tools}
    cpus = {name: [] for name, _ in tools}
    peaks = {name: [] for name, _ in tools}
    for _ in range(a.runs):
        for name, cmd in tools:
            dest = os.path.abspath(os.path.join(a.work, 'out-' + name.split()[0]))
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            subprocess.run(['sync'])
            wall, cpu, peak, code = measure(cmd(dest))
            if code != 0:
                print(f"{name}: exit status {code}")
            walls[name].append(wall)
            cpus[name].append(cpu)
            peaks[name].append(peak)
            shutil.rmtree(dest, ignore_errors=True)
    results = {}
    for name, _ in tools:
        runs = sorted(walls[name])
        cpu = sorted(cpus[name])
        results[name] = (runs[len(runs) // 2], max(peaks[name]), cpu[len(cpu) // 2])
    print(f"{'tool':14} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'wall/unzip':>11} {'cpu/unzip':>10} {'peak/unzip':>11}")
    base = results.get('unzip')
    for name, (wall, peak, cpu) in results.items():
        rw = wall / base[0] if base else float('nan')
        rc = cpu / base[2] if base else float('nan')
        rp = peak / base[1] if base else float('nan')
        print(f"{name:14} {wall:8.2f} {cpu:8.2f} {peak:8.1f} {rw:11.2f} {rc:10.2f} {rp:11.2f}")
    if 'morvik-unzip' in results and base:
        m = results['morvik-unzip']
        print(f"morvik-unzip / unzip wall: {m[0] / base[0]:.2f} (target <= 0.35), processor time {m[2] / base[2]:.2f}; "
              f"peak memory {m[1]:.1f} MB (target below unzip's {base[1]:.1f} MB)")
        if 'cp -r' in results:
            cp = results['cp -r']
            print(f"morvik-unzip / cp -r wall: {m[0] / cp[0]:.2f} (target <= 2.0), processor time {m[2] / cp[2]:.2f}")
        for other in ('7zz', 'bsdtar'):
            if other in results:
                print(f"morvik-unzip / {other} wall: {m[0] / results[other][0]:.2f} (target < 1)")

if __name__ == '__main__':
    main()
