#!/usr/bin/env python3
"""Draws the program's icon, tolvar.ico: one 256 x 256 image (stored as PNG,
as Windows Vista and later read it) of a white "T" on a rounded square that
shades from teal to deep blue. Standard library only; the output is the same
on every run.

    python3 src/resources/make_icon.py   # rewrites src/resources/tolvar.ico
"""
import os
import struct
import zlib

SIZE = 256
RADIUS = 48  # corner radius of the square
MARGIN = 8


def coverage(x, y):
    """How much of the pixel at (x, y) the rounded square covers, 0..1, from
    4 x 4 samples so that the edges are smooth."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            lo, hi = MARGIN + RADIUS, SIZE - MARGIN - RADIUS
            cx = min(max(px, lo), hi)
            cy = min(max(py, lo), hi)
            if px < MARGIN or px > SIZE - MARGIN or py < MARGIN or py > SIZE - MARGIN:
                continue
            if (px - cx) ** 2 + (py - cy) ** 2 <= RADIUS**2:
                inside += 1
    return inside / 16


def in_letter(x, y):
    """The "T": a bar across the top and a stem down the middle."""
    bar = 64 <= x < 192 and 60 <= y < 96
    stem = 110 <= x < 146 and 60 <= y < 200
    return bar or stem


def pixel(x, y):
    a = coverage(x, y)
    if a == 0:
        return (0, 0, 0, 0)
    if in_letter(x, y):
        return (255, 255, 255, round(255 * a))
    t = (x + y) / (2 * SIZE)  # 0 top left .. 1 bottom right
    top, bottom = (20, 184, 166), (30, 58, 138)
    r, g, b = (round(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
    return (r, g, b, round(255 * a))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(image):
    # ICONDIR, one ICONDIRENTRY (0 means 256), then the PNG.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tolvar.ico")
    with open(out, "wb") as f:
        f.write(ico(png(SIZE, SIZE, rows)))


if __name__ == "__main__":
    main()
