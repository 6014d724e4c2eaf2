#!/usr/bin/env python3
"""Draws the stub's application icon: an open cardboard box with a green arrow going into it.

Writes a Windows .ico with the sizes 16, 32, 48, 64, 128 and 256, all 32 bits per pixel. The
three small sizes are BMP entries (every Windows release reads those); the three large ones are
PNG entries, which Vista and later read and which keep the stub a few hundred KiB smaller.

The output depends only on this file and zopfli (which packs the PNG entries about 8% tighter
than zlib's best; scripts/bootstrap.sh installs it): no fonts, no image library, no time stamps.

    make_icon.py OUTPUT.ico [--preview FOLDER]   (--preview also writes one PNG per size)
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
PNG_FROM = 64  # sizes from here on are stored as PNG

# Colours (r, g, b).
OUTLINE = (92, 58, 22)
FRONT = (222, 170, 104)
SIDE = (186, 132, 66)
INSIDE = (88, 56, 22)
FLAP = (236, 192, 132)
ARROW = (40, 160, 70)
ARROW_OUTLINE = (18, 86, 38)
ARROW_LIGHT = (120, 210, 130)


# --- Geometry -----------------------------------------------------------------------------------
# The design lives in a unit square, y pointing down. Convex polygons only: an outline is the
# polygon grown by the stroke width, painted before the polygon itself.


def grow(poly, d):
    """Moves every edge of a convex polygon outwards by d and returns the new corners."""
    n = len(poly)
    area = sum(poly[i][0] * poly[(i + 1) % n][1] - poly[(i + 1) % n][0] * poly[i][1] for i in range(n))
    sign = 1.0 if area > 0 else -1.0
    lines = []
    for i in range(n):
        (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        nx, ny = sign * ey / length, -sign * ex / length  # outward normal
        lines.append(((x0 + nx * d, y0 + ny * d), (ex, ey)))
    out = []
    for i in range(n):
        (p, r), (q, s) = lines[i - 1], lines[i]
        cross = r[0] * s[1] - r[1] * s[0]
        if abs(cross) < 1e-12:
            out.append(q)
            continue
        t = ((q[0] - p[0]) * s[1] - (q[1] - p[1]) * s[0]) / cross
        out.append((p[0] + t * r[0], p[1] + t * r[1]))
    return out


# --- Rasteriser ---------------------------------------------------------------------------------
# Coverage per pixel from SUB scanlines per row, each span counted exactly in x.

SUB = 16


class Canvas:
    def __init__(self, size):
        self.size = size
        # Premultiplied RGBA, floats in 0..1.
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, poly, colour, alpha=1.0):
        size = self.size
        pts = [(x * size, y * size) for x, y in poly]
        top = max(0, int(math.floor(min(p[1] for p in pts))))
        bottom = min(size, int(math.ceil(max(p[1] for p in pts))))
        r, g, b = (c / 255.0 for c in colour)
        n = len(pts)
        for row in range(top, bottom):
            cover = [0.0] * (size + 1)
            steps = [0.0] * (size + 2)
            for k in range(SUB):
                y = row + (k + 0.5) / SUB
                xs = []
                for i in range(n):
                    (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
                    if (y0 <= y < y1) or (y1 <= y < y0):
                        xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
                xs.sort()
                for j in range(0, len(xs) - 1, 2):
                    a, z = max(0.0, xs[j]), min(float(size), xs[j + 1])
                    if z <= a:
                        continue
                    ia, iz = int(a), int(z)
                    if ia == iz:
                        cover[ia] += (z - a) / SUB
                        continue
                    cover[ia] += (ia + 1 - a) / SUB
                    steps[ia + 1] += 1.0 / SUB
                    steps[iz] -= 1.0 / SUB
                    if iz < size:
                        cover[iz] += (z - iz) / SUB
            run = 0.0
            base = row * size
            for col in range(size):
                run += steps[col]
                c = min(1.0, cover[col] + run) * alpha
                if c <= 0.0:
                    continue
                p = self.px[base + col]
                keep = 1.0 - c
                p[0] = r * c + p[0] * keep
                p[1] = g * c + p[1] * keep
                p[2] = b * c + p[2] * keep
                p[3] = c + p[3] * keep

    def rgba_rows(self):
        """Rows top to bottom of straight (not premultiplied) 8-bit RGBA."""
        rows = []
        for row in range(self.size):
            out = bytearray()
            for p in self.px[row * self.size:(row + 1) * self.size]:
                a = p[3]
                if a <= 0.0:
                    out += b"\0\0\0\0"
                    continue
                out += bytes(min(255, int(v / a * 255.0 + 0.5)) for v in p[:3])
                out.append(min(255, int(a * 255.0 + 0.5)))
            rows.append(bytes(out))
        return rows


# --- The drawing --------------------------------------------------------------------------------


def snap(v, size):
    """Small icons put edges on pixel boundaries so they stay crisp."""
    if size > 48:
        return v
    return round(v * size) / size


def draw_16():
    """At 16 px a three-quarter view turns to mud: a front view on whole pixels instead, the arrow
    in front of the box so its head keeps its shape."""
    c = Canvas(16)
    px = lambda *pts: [(x / 16.0, y / 16.0) for x, y in pts]  # noqa: E731
    c.fill(px((0, 6), (16, 6), (16, 16), (0, 16)), OUTLINE)
    c.fill(px((1, 7), (15, 7), (15, 9), (1, 9)), INSIDE)
    c.fill(px((1, 9), (15, 9), (15, 15), (1, 15)), FRONT)
    c.fill(px((1, 11), (15, 11), (15, 12), (1, 12)), SIDE)
    c.fill(px((5, 0), (11, 0), (11, 5), (5, 5)), ARROW_OUTLINE)
    c.fill(px((2, 4), (14, 4), (8, 10), (8, 10)), ARROW_OUTLINE)
    c.fill(px((6, 0), (10, 0), (10, 5), (6, 5)), ARROW)
    c.fill(px((4, 5), (12, 5), (8, 9)), ARROW)
    return c


def draw(size):
    if size == 16:
        return draw_16()
    c = Canvas(size)
    s = lambda poly: [(snap(x, size), snap(y, size)) for x, y in poly]  # noqa: E731
    stroke = max(1.0, round(size / 32.0)) / size if size <= 48 else size / 40.0 / size
    # Small sizes put the whole stroke outside the snapped edges, so it covers whole pixels.
    half = stroke if size <= 48 else stroke / 2.0

    # The box in a three-quarter view: front, right side, the open top with its inside, and two
    # flaps folded back. Corners: front face x 0.06..0.70, y 0.52..0.96; depth offset (0.24, -0.14).
    fx0, fx1, fy0, fy1 = 0.06, 0.70, 0.52, 0.96
    dx, dy = 0.24, -0.14
    front = s([(fx0, fy0), (fx1, fy0), (fx1, fy1), (fx0, fy1)])
    side = s([(fx1, fy0), (fx1 + dx, fy0 + dy), (fx1 + dx, fy1 + dy), (fx1, fy1)])
    top = s([(fx0, fy0), (fx0 + dx, fy0 + dy), (fx1 + dx, fy0 + dy), (fx1, fy0)])
    back_flap = s([(fx0 + dx, fy0 + dy), (fx0 + dx + 0.04, fy0 + dy - 0.16), (fx1 + dx + 0.04, fy0 + dy - 0.16),
                   (fx1 + dx, fy0 + dy)])
    side_flap = s([(fx1, fy0), (fx1 + dx, fy0 + dy), (min(0.99, fx1 + dx + 0.06), fy0 + dy + 0.08),
                   (min(0.99, fx1 + 0.06), fy0 + 0.08)]) if size >= 32 else None

    for poly in (back_flap, top, side, front):
        c.fill(grow(poly, half), OUTLINE)
    c.fill(back_flap, FLAP)
    c.fill(top, INSIDE)
    c.fill(side, SIDE)

    # The arrow comes down into the open top; the front face covers its tip.
    cx = (fx0 + fx1) / 2.0 + dx / 2.0
    shaft_w = 0.20 if size > 16 else 0.26
    head_w = 0.50 if size > 16 else 0.60
    shaft = s([(cx - shaft_w / 2, 0.02), (cx + shaft_w / 2, 0.02), (cx + shaft_w / 2, 0.34), (cx - shaft_w / 2, 0.34)])
    head = s([(cx - head_w / 2, 0.30), (cx + head_w / 2, 0.30), (cx, 0.66)])
    c.fill(grow(shaft, stroke * 0.75), ARROW_OUTLINE)
    c.fill(grow(head, stroke * 0.75), ARROW_OUTLINE)
    c.fill(shaft, ARROW)
    c.fill(head, ARROW)
    if size >= 32:
        light = [(cx - shaft_w / 2, 0.02), (cx - shaft_w / 2 + shaft_w * 0.3, 0.02),
                 (cx - shaft_w / 2 + shaft_w * 0.3, 0.32), (cx - shaft_w / 2, 0.32)]
        c.fill(s(light), ARROW_LIGHT, 0.7)

    c.fill(grow(front, half), OUTLINE)
    c.fill(front, FRONT)
    if side_flap:
        c.fill(grow(side_flap, half), OUTLINE)
        c.fill(side_flap, FLAP)
    # A strip of tape across the front reads as "package" from 32 px on.
    if size >= 32:
        tape = s([(fx0, fy0 + 0.14), (fx1, fy0 + 0.14), (fx1, fy0 + 0.22), (fx0, fy0 + 0.22)])
        c.fill(tape, SIDE, 0.8)
    return c


# --- File formats -------------------------------------------------------------------------------


def zlib_stream(raw):
    """The pixel data as a zlib stream, as small as zopfli makes it. zopfli is required rather than
    tried: falling back to zlib would give a different icon on a machine without it."""
    tool = shutil.which("zopfli")
    if not tool:
        sys.exit("make_icon.py: zopfli is missing (scripts/bootstrap.sh installs it)")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "pixels")
        with open(path, "wb") as f:
            f.write(raw)
        return subprocess.run([tool, "--zlib", "-c", path], stdout=subprocess.PIPE, check=True).stdout


def png_bytes(size, rows):
    """Only the chunks a reader needs: IHDR, one IDAT, IEND. Every row keeps filter 0 (none): the
    flat colours of the drawing compress better as they are than as differences."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib_stream(raw)) +
            chunk(b"IEND", b""))


def bmp_bytes(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    stride = ((size + 31) // 32) * 4
    for row in reversed(rows):  # bottom-up
        bits = bytearray(stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def icon_file(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--preview"):
        sys.stderr.write(__doc__)
        return 2
    images = []
    for size in SIZES:
        rows = draw(size).rgba_rows()
        images.append((size, png_bytes(size, rows) if size >= PNG_FROM else bmp_bytes(size, rows)))
        if len(argv) == 4:
            os.makedirs(argv[3], exist_ok=True)
            with open(os.path.join(argv[3], "icon-%d.png" % size), "wb") as f:
                f.write(png_bytes(size, rows))
    data = icon_file(images)
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
