#!/usr/bin/env python3
"""Holds the include lines of src/ and tools/ to the layer order.

The layers, bottom up: base < os < stream < decompress < zip < system < driver < tools. A file may
include from its own folder and from folders below it, never from one above; the portable engine
(stream, decompress, zip) never sees a Win32 header; nothing outside tests/ includes from tests/.
With --graph it prints the folder-to-folder include edges it found (the picture of the tree).
"""
import os
import re
import sys
from collections import Counter

LAYERS = ["base", "os", "stream", "decompress", "zip", "system", "driver", "tools"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
PORTABLE = {"stream", "decompress", "zip"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
WIN32_HEADERS = {"windows.h", "winbase.h", "winuser.h", "winreg.h", "shellapi.h", "os/win32/win.h"}


def layer_of(root, path):
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "tools":
        return "tools"
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    return None


def source_files(root):
    for top in ("src", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(folder, name)


def check(root):
    problems = []
    edges = Counter()
    for path in source_files(root):
        here = layer_of(root, path)
        if here not in RANK:
            problems.append(f"{os.path.relpath(path, root)}: not in any layer ({', '.join(LAYERS)})")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, target = match.groups()
                where = f"{os.path.relpath(path, root)}:{number}"
                if here in PORTABLE and target.lower() in WIN32_HEADERS:
                    problems.append(f"{where}: the portable engine includes the Win32 header {target}")
                if kind != '"':
                    continue
                if target.startswith("tests/") or "/tests/" in target:
                    problems.append(f"{where}: includes {target} from the test tree")
                    continue
                top = target.split("/")[0]
                if top not in RANK or top == "tools":
                    continue  # a file of its own folder, or a tool's own header
                edges[(here, top)] += 1
                if RANK[top] > RANK[here]:
                    problems.append(f"{where}: {here} includes {target}, which lies above it ({top})")
    return problems, edges


def main():
    root = os.path.abspath(sys.argv[sys.argv.index("--root") + 1]) if "--root" in sys.argv else \
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems, edges = check(root)
    if "--graph" in sys.argv:
        for (source, target), count in sorted(edges.items(), key=lambda e: (RANK[e[0][0]], RANK[e[0][1]])):
            if source != target:
                print(f"{source:>10} -> {target:<10} {count:4d} include lines")
    for problem in problems:
        print(problem)
    print(f"layer order {' < '.join(LAYERS)}: {len(problems)} include lines break it")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
