#!/usr/bin/env python3
"""Writes the launcher's images as XPM sources (res/*.xpm), compiled in.

The button strip keeps every colour channel at or below 243, so hover
lighting (+12 per channel) never reaches the limit. Run from the source root.
"""
import math
import string

CHARS = string.ascii_letters + string.digits + "#$%&*+-.,:;<=>?@^_~"


def xpm(name, pixels):
    h = len(pixels)
    w = len(pixels[0])
    colours = []
    for row in pixels:
        for p in row:
            if p not in colours:
                colours.append(p)
    cpp = 1 if len(colours) <= len(CHARS) else 2
    codes = {}
    for i, c in enumerate(colours):
        codes[c] = CHARS[i] if cpp == 1 else CHARS[i // len(CHARS)] + CHARS[i % len(CHARS)]
    out = ["/* XPM */", "static const char* const %s[] = {" % name,
           '"%d %d %d %d",' % (w, h, len(colours), cpp)]
    for c in colours:
        out.append('"%s c %s",' % (codes[c], "None" if c is None else "#%02X%02X%02X" % c))
    for i, row in enumerate(pixels):
        out.append('"%s"%s' % ("".join(codes[p] for p in row), "," if i + 1 < h else ""))
    out.append("};")
    return "\n".join(out) + "\n"


def blank(w, h, value=None):
    return [[value] * w for _ in range(h)]


def grey(v):
    return (v, v, v)


FRAME_W, FRAME_H = 180, 56


def strip():
    rows = blank(FRAME_W * 4, FRAME_H)
    # normal, focused, pressed, disabled: (top, bottom, border)
    looks = [(96, 58, 36), (104, 62, 150), (52, 78, 30), (75, 75, 60)]
    for f, (top, bottom, border) in enumerate(looks):
        for y in range(FRAME_H):
            v = round(top + (bottom - top) * y / (FRAME_H - 1))
            for x in range(FRAME_W):
                edge = x == 0 or y == 0 or x == FRAME_W - 1 or y == FRAME_H - 1
                rows[y][f * FRAME_W + x] = grey(border if edge else v)
    return rows


def launch_icon(colour):
    p = blank(32, 32)
    for y in range(32):
        for x in range(32):
            # a right-pointing triangle
            if 8 <= x <= 26 and abs(y - 15.5) <= (x - 8) * 0.0 + (26 - x) * 0.62:
                p[y][x] = colour
    return p


def tools_icon(colour):
    p = blank(32, 32)
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - 15.5, y - 15.5)
            a = math.atan2(y - 15.5, x - 15.5)
            tooth = math.cos(a * 8) > 0.2
            if (5 <= d <= 10) or (10 < d <= 13 and tooth):
                p[y][x] = colour
    return p


def options_page_icon():
    p = blank(16, 16)
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            a = math.atan2(y - 7.5, x - 7.5)
            if 2.5 <= d <= 5 or (5 < d <= 7 and math.cos(a * 6) > 0.3):
                p[y][x] = (90, 90, 110)
    return p


def folder_page_icon():
    p = blank(16, 16)
    for y in range(3, 14):
        for x in range(1, 15):
            if y == 3 and x > 6:
                continue
            edge = y in (3, 4, 13) or x in (1, 14)
            p[y][x] = (150, 110, 20) if edge else (235, 190, 60)
    return p


def planet_page_icon():
    p = blank(16, 16)
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            ring = abs((y - 7.5) - 0.35 * (x - 7.5)) < 0.9 and 5 < abs(x - 7.5) < 8
            if d <= 5:
                p[y][x] = (40, 110, 200) if d < 4.2 else (20, 60, 130)
            elif ring:
                p[y][x] = (200, 170, 90)
    return p


def app_icon(size):
    """The program's icon (128): a planet with a ring, at `size` pixels."""
    p = blank(size, size)
    c = (size - 1) / 2.0
    r = size * 0.29
    for y in range(size):
        for x in range(size):
            dx, dy = (x - c) / r, (y - c) / r
            d = math.hypot(dx, dy)
            # the ring: a flat ellipse tilted by the slope 0.35, in front
            # of the planet only below its centre line
            u = dx + 0.35 * dy
            v = dy - 0.35 * dx
            ring = 1.15 <= math.hypot(u / 1.3, v / 0.4) <= 1.45
            if ring and (d > 1.0 or v > 0):
                p[y][x] = (225, 185, 80)
            elif d <= 1.0:
                p[y][x] = (60, 140, 220) if dx + dy < 0.3 else (30, 80, 160)
    return p


def main():
    parts = ["// Images.xpm.inc: the launcher's images, written by tools/images/make_xpm.py.\n"]
    parts.append(xpm("kButtonStrip188", strip()))
    parts.append(xpm("kIconLaunch196", launch_icon((110, 200, 90))))
    parts.append(xpm("kIconLaunchDisabled199", launch_icon((120, 120, 120))))
    parts.append(xpm("kIconTools198", tools_icon((225, 225, 225))))
    parts.append(xpm("kIconToolsDisabled201", tools_icon((120, 120, 120))))
    parts.append(xpm("kIconOptions197", options_page_icon()))
    parts.append(xpm("kIconFolders202", folder_page_icon()))
    parts.append(xpm("kIconPlanets203", planet_page_icon()))
    for size in (16, 32, 48):
        parts.append(xpm("kIconApp128x%d" % size, app_icon(size)))
    with open("res/Images.xpm.inc", "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
