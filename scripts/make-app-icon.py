#!/usr/bin/env python3
"""Draws the program's icon (apps/desktop/src/main/quillbeam.ico): a blue rounded square with a
white ring and a beam leaving it, at every size the window and tray icons ask for up to 144 DPI.
Run it again after changing the drawing; the icon file is committed."""
import math
import struct
import sys

SIZES = [16, 20, 24, 32, 40, 48, 64]
BLUE = (0x24, 0x59, 0xC4)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(size, x, y):
    """(inside the rounded square, on the white mark) for the pixel centre (x, y)."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.22
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    inside = (u - cx) ** 2 + (v - cy) ** 2 <= r * r
    d = math.hypot(u - 0.46, v - 0.46)
    ring = 0.17 <= d <= 0.28
    # The beam: a thick stroke from the ring towards the lower right corner.
    t = ((u - 0.46) + (v - 0.46)) / 2
    off = abs((u - 0.46) - (v - 0.46)) / math.sqrt(2)
    beam = 0.14 <= t * math.sqrt(2) <= 0.40 and off <= 0.06
    return inside, ring or beam


def image(size):
    samples = 4
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            a = m = 0
            for sy in range(samples):
                for sx in range(samples):
                    inside, mark = coverage(size, x + (sx + 0.5) / samples - 0.5, y + (sy + 0.5) / samples - 0.5)
                    a += inside
                    m += inside and mark
            n = samples * samples
            alpha = round(255 * a / n)
            w = m / a if a else 0
            r, g, b = (round(BLUE[i] * (1 - w) + WHITE[i] * w) for i in range(3))
            row += bytes((b, g, r, alpha))
        rows.append(row)
    mask_row = b"\0" * (((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


def main(out):
    images = [image(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for s, img in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "apps/desktop/src/main/quillbeam.ico")
