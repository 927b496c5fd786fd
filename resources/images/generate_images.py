#!/usr/bin/env python3
"""Draws the application's images and writes them as PNG files.

    generate_images.py OUTPUT_FOLDER

Standard library only, so the build needs nothing but Python 3. Every picture is made of
simple shapes (signed distances, sampled 4 x 4 per pixel for smooth edges) in neutral
colours; none carries text.
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, 0..255, not premultiplied."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw.extend((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# --- shapes: each is a function (x, y) -> True when the point is inside ----------------------

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_outer, r_inner):
    return lambda x, y: r_inner * r_inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r_outer * r_outer


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        dx = max(x0 + radius - x, 0, x - (x1 - radius))
        dy = max(y0 + radius - y, 0, y - (y1 - radius))
        return dx * dx + dy * dy <= radius * radius
    return inside


def arc(cx, cy, radius, thickness, start_deg, end_deg):
    """A stroke along a circle between two angles (0 degrees points right, counter-clockwise up)."""
    lo, hi = math.radians(start_deg), math.radians(end_deg)

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > thickness / 2:
            return False
        angle = math.atan2(cy - y, x - cx)
        return lo <= angle <= hi
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def render(width, height, layers, background=(0, 0, 0, 0)):
    """layers: list of (shape, (r, g, b, a)); later layers paint over earlier ones."""
    rows = []
    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    n = SAMPLES * SAMPLES
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for oy in offsets:
                y = py + oy
                for ox in offsets:
                    x = px + ox
                    colour = background
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    a = colour[3] / 255.0
                    acc[0] += colour[0] * a
                    acc[1] += colour[1] * a
                    acc[2] += colour[2] * a
                    acc[3] += a
            alpha = acc[3] / n
            if alpha > 0:
                pixel = (round(acc[0] / n / alpha), round(acc[1] / n / alpha), round(acc[2] / n / alpha), round(alpha * 255))
            else:
                pixel = (0, 0, 0, 0)
            row.append(pixel)
        rows.append(row)
    return rows


# --- the pictures -----------------------------------------------------------------------------

LIGHT = (0xd8, 0xde, 0xe0, 255)
MID = (0x8e, 0x98, 0x9b, 255)
DARK = (0x2a, 0x33, 0x38, 255)
ACCENT = (0x3c, 0xb3, 0x71, 255)


def loudspeaker(size):
    s = size / 48.0
    return render(size, size, [
        (rounded_rect(10 * s, 2 * s, 38 * s, 46 * s, 4 * s), MID),
        (rounded_rect(12 * s, 4 * s, 36 * s, 44 * s, 3 * s), DARK),
        (circle(24 * s, 13 * s, 5 * s), LIGHT),
        (circle(24 * s, 13 * s, 2 * s), MID),
        (circle(24 * s, 31 * s, 10 * s), LIGHT),
        (ring(24 * s, 31 * s, 8 * s, 6.5 * s), MID),
        (circle(24 * s, 31 * s, 3 * s), MID),
    ])


def controller(size):
    s = size / 48.0
    layers = [
        (rounded_rect(2 * s, 8 * s, 46 * s, 40 * s, 6 * s), ACCENT),
        (rounded_rect(4 * s, 10 * s, 44 * s, 38 * s, 5 * s), DARK),
    ]
    # Three faders with their knobs at different heights.
    for i, knob in enumerate((18, 28, 22)):
        x = (14 + 10 * i) * s
        layers.append((rounded_rect(x - 1 * s, 14 * s, x + 1 * s, 34 * s, 1 * s), MID))
        layers.append((rounded_rect(x - 4 * s, (knob - 2) * s, x + 4 * s, (knob + 2) * s, 1.5 * s), LIGHT))
    return render(size, size, layers)


def icon(size):
    s = size / 64.0
    return render(size, size, [
        (rounded_rect(2 * s, 2 * s, 62 * s, 62 * s, 12 * s), DARK),
        (polygon([(12 * s, 26 * s), (20 * s, 26 * s), (30 * s, 16 * s), (30 * s, 48 * s), (20 * s, 38 * s), (12 * s, 38 * s)]), LIGHT),
        (arc(30 * s, 32 * s, 10 * s, 3.5 * s, -50, 50), ACCENT),
        (arc(30 * s, 32 * s, 18 * s, 3.5 * s, -50, 50), ACCENT),
        (arc(30 * s, 32 * s, 26 * s, 3.5 * s, -45, 45), ACCENT),
    ])


def logo(width, height):
    # A row of rising level bars beside three sound arcs; no lettering.
    layers = []
    h = float(height)
    cx = h * 0.45
    layers.append((circle(cx, h / 2, h * 0.16), LIGHT))
    for i, r in enumerate((0.28, 0.40, 0.52)):
        layers.append((arc(cx, h / 2, h * r, h * 0.07, -55, 55), ACCENT if i == 0 else LIGHT))
    bars = 14
    x = h * 1.25
    bar_w = (width - x - h * 0.2) / bars
    for i in range(bars):
        level = 0.25 + 0.7 * (0.5 + 0.5 * math.sin(i * 0.55))
        top = h * (0.5 + 0.42) - h * 0.84 * level
        colour = ACCENT if i % 4 == 1 else MID
        layers.append((rounded_rect(x + i * bar_w + bar_w * 0.15, top, x + (i + 1) * bar_w - bar_w * 0.15, h * 0.92, bar_w * 0.2), colour))
    return render(width, height, layers)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "logo.png"), 240, 30, logo(240, 30))
    write_png(os.path.join(out, "loudspeaker.png"), 48, 48, loudspeaker(48))
    write_png(os.path.join(out, "controller.png"), 48, 48, controller(48))
    write_png(os.path.join(out, "icon.png"), 128, 128, icon(128))
    return 0


if __name__ == "__main__":
    sys.exit(main())
