"""Builds the benchmark corpora from files on this machine, once (kept in the build tree).

text.bin:            documentation, headers and other text (~50 MB)
binary.bin:          shared libraries and programs (~50 MB)
incompressible.bin:  random bytes (~16 MB)
payload/:            a few thousand files (~230 MB) for whole-archive extraction
"""
import os
import random
import shutil
import sys


def gather(roots, predicate, limit):
    out = []
    total = 0
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    size = os.path.getsize(path)
                except OSError:
                    continue
                if size == 0 or not predicate(path, size):
                    continue
                out.append((path, size))
                total += size
                if total >= limit:
                    return out
    return out


def is_text(path, size):
    if size > 4 << 20:
        return False
    try:
        with open(path, 'rb') as f:
            head = f.read(4096)
    except OSError:
        return False
    return b'\0' not in head and not path.endswith(('.gz', '.xz', '.bz2', '.zst', '.png', '.jpg'))


def is_binary(path, size):
    return size < 32 << 20 and (path.endswith('.so') or '.so.' in os.path.basename(path) or os.access(path, os.X_OK))


def concat(path, files):
    if os.path.exists(path):
        return
    with open(path + '.tmp', 'wb') as out:
        for f, _ in files:
            try:
                with open(f, 'rb') as src:
                    shutil.copyfileobj(src, out)
            except OSError:
                pass
    os.rename(path + '.tmp', path)


def main():
    dest = sys.argv[1]
    quick = '--quick' in sys.argv
    scale = 8 if quick else 1
    text_roots = ['/usr/share/doc', '/usr/include', '/usr/share/man', '/usr/share/perl', '/usr/lib/python3']
    bin_roots = ['/usr/lib/x86_64-linux-gnu', '/usr/bin', '/usr/libexec']
    concat(os.path.join(dest, 'text.bin'), gather(text_roots, is_text, (50 << 20) // scale))
    concat(os.path.join(dest, 'binary.bin'), gather(bin_roots, is_binary, (50 << 20) // scale))
    rnd = os.path.join(dest, 'incompressible.bin')
    if not os.path.exists(rnd):
        random.seed(1)
        with open(rnd, 'wb') as f:
            f.write(random.randbytes((16 << 20) // scale))

    payload = os.path.join(dest, 'payload')
    if not os.path.exists(payload):
        files = gather(text_roots, is_text, (110 << 20) // scale) + gather(bin_roots, is_binary, (120 << 20) // scale)
        tmp = payload + '.tmp'
        shutil.rmtree(tmp, ignore_errors=True)
        for i, (src, _) in enumerate(files):
            rel = os.path.relpath(src, '/usr')
            target = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                shutil.copyfile(src, target)
            except OSError:
                pass
        os.rename(tmp, payload)
    count = sum(len(f) for _, _, f in os.walk(payload))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, fs in os.walk(payload) for n in fs)
    print(f"corpus: text {os.path.getsize(os.path.join(dest, 'text.bin')) / 1e6:.0f} MB, "
          f"binary {os.path.getsize(os.path.join(dest, 'binary.bin')) / 1e6:.0f} MB, "
          f"incompressible {os.path.getsize(rnd) / 1e6:.0f} MB; payload {count} files, {size / 1e6:.0f} MB")


if __name__ == '__main__':
    main()
