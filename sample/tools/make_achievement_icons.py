#!/usr/bin/env python3
"""Draws one icon per achievement of the sample game and writes them as PNG files.

Usage: make_achievement_icons.py PLATFORM_C OUTPUT_DIR
The ids are read from the game's own table in PLATFORM_C (its "vm2_..." strings, in order); each
icon is OUTPUT_DIR/<id>.png, 64 x 64 RGBA: a rounded tile in a colour of its own with a star whose
number of points and turn differ from row to row, so neighbouring rows never look alike.
"""
import colorsys
import math
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_textures import render, smooth, write_png  # noqa: E402

SIZE = 64


def icon(row):
    hue = (row * 0.381966) % 1.0  # golden-ratio steps spread the hues
    tile = colorsys.hsv_to_rgb(hue, 0.55, 0.75)
    star = colorsys.hsv_to_rgb((hue + 0.5) % 1.0, 0.25, 1.0)
    points = 3 + row % 5
    turn = row * 0.37

    def fn(u, v):
        x, y = u - 0.5, v - 0.5
        # A rounded square: distance outside an inner square of half-side 0.32, radius 0.14.
        qx, qy = max(abs(x) - 0.32, 0.0), max(abs(y) - 0.32, 0.0)
        alpha = 1.0 - smooth(0.13, 0.15, math.hypot(qx, qy))
        r = math.hypot(x, y)
        a = math.atan2(y, x) + turn
        edge = 0.16 + 0.12 * (0.5 + 0.5 * math.cos(points * a))
        cover = 1.0 - smooth(edge - 0.015, edge + 0.015, r)
        shade = 0.85 + 0.15 * (0.5 - v)
        rgb = [(t + (s - t) * cover) * shade for t, s in zip(tile, star)]
        return rgb + [alpha]

    return fn


def main():
    source, out = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        ids = re.findall(r'"(vm2_[a-z0-9_]+)"', f.read())
    if len(ids) != 31:
        sys.exit("expected 31 achievement ids in %s, found %d" % (source, len(ids)))
    os.makedirs(out, exist_ok=True)
    for row, ident in enumerate(ids):
        write_png(os.path.join(out, ident + ".png"), SIZE, SIZE, render(SIZE, icon(row)), 4)


if __name__ == "__main__":
    main()
