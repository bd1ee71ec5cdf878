#!/usr/bin/env python3
"""Draws the sample game's textures and icon procedurally and writes them as PNG files.

Usage: make_textures.py OUTPUT_DIR
Writes OUTPUT_DIR/textures/*.png and OUTPUT_DIR/icon-192.png, OUTPUT_DIR/icon-144.png.
Colour types vary on purpose (RGBA, RGB, grey+alpha) so the game's decoder meets each.
"""
import math
import os
import random
import struct
import sys
import zlib


def write_png(path, w, h, pixels, channels):
    """pixels: flat list of rows of channel values (0..255), top to bottom."""
    ctype = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    raw = bytearray()
    stride = w * channels
    prev = bytes(stride)
    for y in range(h):
        row = bytes(pixels[y * stride:(y + 1) * stride])
        # Alternate the row filters so that the decoder's every filter is exercised.
        ftype = y % 5
        out = bytearray(stride)
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if ftype == 0:
                p = 0
            elif ftype == 1:
                p = a
            elif ftype == 2:
                p = b
            elif ftype == 3:
                p = (a + b) >> 1
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out[i] = (row[i] - p) & 255
        raw.append(ftype)
        raw += out
        prev = row

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def smooth(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def render(size, fn, channels=4):
    px = []
    for y in range(size):
        for x in range(size):
            c = fn((x + 0.5) / size, (y + 0.5) / size)
            px.extend(clamp(v * 255) for v in c[:channels])
    return px


def noise_grid(seed, n):
    rnd = random.Random(seed)
    return [[rnd.random() for _ in range(n + 1)] for _ in range(n + 1)]


def value_noise(grid, n, u, v):
    x, y = u * n, v * n
    i, j = int(x) % n, int(y) % n
    fx, fy = x - int(x), y - int(y)
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = grid[j][i] + (grid[j][i + 1] - grid[j][i]) * fx
    b = grid[j + 1][i] + (grid[j + 1][i + 1] - grid[j + 1][i]) * fx
    return a + (b - a) * fy


G1, G2 = noise_grid(1, 8), noise_grid(2, 4)


def heath(u, v):
    n = 0.6 * value_noise(G1, 8, u, v) + 0.4 * value_noise(G2, 4, u, v)
    tuft = 0.08 if (int(u * 16) * 7 + int(v * 16) * 13) % 11 == 0 else 0
    return (0.30 + 0.15 * n + tuft, 0.40 + 0.2 * n + tuft, 0.22 + 0.1 * n, 1)


def rock(u, v):
    n = value_noise(G1, 8, u * 0.9 + 0.1, v * 0.9)
    edge = min(u, v, 1 - u, 1 - v)
    shade = 0.35 + 0.25 * n + 0.25 * smooth(0.0, 0.15, edge) - 0.15 * v
    return (shade * 0.9, shade * 0.88, shade * 0.95)


def water(u, v):
    w = 0.5 + 0.5 * math.sin((u * 3 + v * 1.5) * math.pi * 2 + 2 * value_noise(G2, 4, u, v))
    return (0.10 + 0.1 * w, 0.22 + 0.12 * w, 0.35 + 0.15 * w, 1)


def lantern(lit):
    def fn(u, v):
        x, y = u - 0.5, v - 0.5
        body = abs(x) < 0.16 and -0.18 < y < 0.22
        cap = abs(x) < 0.22 - (y + 0.3) * 0.5 and -0.32 < y < -0.18
        post = abs(x) < 0.04 and y >= 0.22
        ring = abs(math.hypot(x, y + 0.36) - 0.06) < 0.02
        if body:
            frame = abs(x) > 0.12 or abs(y - 0.02) > 0.18 or abs(x) < 0.015
            if frame:
                return (0.22, 0.18, 0.14, 1)
            glow = 1 - math.hypot(x, y - 0.02) * 4
            if lit:
                return (1.0, 0.75 + 0.2 * glow, 0.3 + 0.4 * glow, 1)
            return (0.25, 0.28, 0.32, 1)
        if cap or post or ring:
            return (0.18, 0.15, 0.12, 1)
        return (0, 0, 0, 0)
    return fn


def gate(open_):
    def fn(u, v):
        x, y = u - 0.5, v - 0.5
        arch = math.hypot(x, y + 0.05) if y < -0.05 else abs(x)
        stone = 0.30 < arch < 0.44 and y < 0.45
        if stone:
            return (0.45, 0.44, 0.48, 1)
        inside = arch <= 0.30 and y < 0.45
        if inside:
            if open_:
                glow = 1 - math.hypot(x, y) * 2
                return (0.55 + 0.4 * glow, 0.95, 0.7 + 0.2 * glow, 0.9)
            bar = (abs(x) % 0.12) < 0.03 or abs(y - 0.1) < 0.03
            return (0.2, 0.16, 0.12, 1) if bar else (0.05, 0.06, 0.08, 0.6)
        return (0, 0, 0, 0)
    return fn


def keeper(u, v):
    x, y = u - 0.5, v - 0.5
    head = math.hypot(x, y + 0.22) < 0.11
    hood = math.hypot(x, y + 0.24) < 0.15 and y < -0.2
    cloak = abs(x) < 0.1 + (y + 0.1) * 0.45 and -0.12 < y < 0.4
    staff = abs(x - 0.24) < 0.025 and -0.3 < y < 0.42
    light = math.hypot(x - 0.24, y + 0.33)
    if light < 0.07:
        return (1, 0.85, 0.45, 1)
    if head and not hood:
        return (0.93, 0.78, 0.62, 1)
    if hood or cloak:
        shade = 0.8 + 0.2 * (x < 0)
        return (0.55 * shade, 0.18 * shade, 0.2 * shade, 1)
    if staff:
        return (0.42, 0.3, 0.18, 1)
    if light < 0.16:
        return (1, 0.8, 0.4, (0.16 - light) / 0.09 * 0.6)
    return (0, 0, 0, 0)


def node(u, v):
    d = math.hypot(u - 0.5, v - 0.5)
    a = smooth(0.5, 0.46, d)
    rim = smooth(0.38, 0.44, d)
    s = 0.85 - 0.3 * v
    return (s * (1 - 0.3 * rim), s * (1 - 0.3 * rim), s, a)


def moon(u, v):
    d = math.hypot(u - 0.5, v - 0.5)
    a = smooth(0.48, 0.44, d)
    crater = value_noise(G1, 8, u, v)
    s = 0.9 + 0.1 * crater - 0.2 * smooth(0.2, 0.45, d)
    return (s, s * 0.97, s * 0.88, a)


def glow(u, v):
    d = math.hypot(u - 0.5, v - 0.5) * 2
    a = max(0.0, 1 - d) ** 2
    return (1, a)


def trophy(u, v):
    x, y = u - 0.5, v - 0.5
    cup = y < 0.05 and y > -0.35 and abs(x) < 0.28 - max(0.0, y + 0.1) * 0.9
    handles = abs(math.hypot(abs(x) - 0.28, y + 0.2) - 0.09) < 0.03
    stem = abs(x) < 0.05 and 0.0 <= y < 0.25
    base = abs(x) < 0.2 and 0.25 <= y < 0.34
    if cup or handles or stem or base:
        return (1, 0.8 - 0.2 * (y + 0.35), 0.3, 1)
    return (0, 0, 0, 0)


def zoom(u, v):
    x, y = u - 0.5, v - 0.5
    ring = abs(math.hypot(x + 0.07, y + 0.07) - 0.22) < 0.05
    handle = abs((x - 0.15) - (y - 0.15)) < 0.09 and 0.1 < x < 0.38 and 0.1 < y < 0.38
    if ring or handle:
        return (0.95, 0.95, 1, 1)
    return (0, 0, 0, 0)


def icon(u, v):
    x, y = u - 0.5, v - 0.5
    r = math.hypot(x, y)
    corner = max(abs(x), abs(y))
    if corner > 0.48:
        return (0, 0, 0, 0)
    sky_t = v
    c = [0.18 + 0.6 * sky_t, 0.16 + 0.35 * sky_t, 0.38 + 0.0 * sky_t, 1]
    if math.hypot(x - 0.18, y + 0.2) < 0.12:
        c = [1, 0.97, 0.85, 1]
    hill = 0.25 - 0.08 * math.sin(u * 6)
    if y > hill:
        c = [0.17, 0.14, 0.22, 1]
    lx, ly = x + 0.12, y - 0.08
    if abs(lx) < 0.07 and -0.1 < ly < 0.08:
        c = [1, 0.8, 0.35, 1]
    elif abs(lx) < 0.02 and ly >= 0.08 and ly < 0.3:
        c = [0.12, 0.1, 0.1, 1]
    g = math.hypot(lx, ly)
    if g < 0.25 and c[3]:
        k = (0.25 - g) * 1.6
        c = [min(1, c[0] + k * 0.8), min(1, c[1] + k * 0.5), c[2] + k * 0.1, 1]
    return tuple(c)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "textures"), exist_ok=True)
    items = [
        ("heath", 96, heath, 4), ("rock", 96, rock, 3), ("water", 96, water, 4),
        ("lantern", 96, lantern(False), 4), ("lantern_lit", 96, lantern(True), 4),
        ("gate", 96, gate(False), 4), ("gate_open", 96, gate(True), 4), ("keeper", 96, keeper, 4),
        ("node", 96, node, 4), ("moon", 96, moon, 4), ("glow", 64, glow, 2), ("trophy", 64, trophy, 4),
        ("zoom", 64, zoom, 4),
    ]
    for name, size, fn, ch in items:
        write_png(os.path.join(out, "textures", name + ".png"), size, size, render(size, fn, ch), ch)
    for size in (192, 144):
        write_png(os.path.join(out, "icon-%d.png" % size), size, size, render(size, icon), 4)


if __name__ == "__main__":
    main()
