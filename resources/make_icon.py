#!/usr/bin/env python3
"""Draws the agent's icon and writes it as kestrava.ico.

Four images: 16, 32 and 48 pixels as 32-bit bitmaps and 256 pixels as PNG.
Each size is drawn from the same shapes with 4 x 4 samples per pixel, so the
output is the same bytes on every run. Standard library only.

    python3 resources/make_icon.py resources/kestrava.ico
"""

import struct
import sys
import zlib

BACKGROUND = (38, 70, 83)
SPLAT = (244, 162, 97)
LETTER = (255, 255, 255)

# Shapes on a unit square, painted in order.
SPLAT_DROPS = [  # (x, y, radius)
    (0.52, 0.50, 0.30),
    (0.20, 0.24, 0.055),
    (0.84, 0.22, 0.045),
    (0.86, 0.76, 0.06),
    (0.22, 0.82, 0.04),
    (0.66, 0.90, 0.035),
]
# The letter K as three convex quadrilaterals (corners clockwise).
LETTER_QUADS = [
    [(0.34, 0.28), (0.44, 0.28), (0.44, 0.72), (0.34, 0.72)],
    [(0.44, 0.50), (0.62, 0.28), (0.74, 0.28), (0.50, 0.56)],
    [(0.47, 0.47), (0.55, 0.42), (0.75, 0.72), (0.63, 0.72)],
]
CORNER = 0.2
SAMPLES = 4


def in_rounded_square(x, y):
    cx = min(max(x, CORNER), 1 - CORNER)
    cy = min(max(y, CORNER), 1 - CORNER)
    return 0 <= x <= 1 and 0 <= y <= 1 and (x - cx) ** 2 + (y - cy) ** 2 <= CORNER**2


def in_quad(x, y, quad):
    for i in range(4):
        (ax, ay), (bx, by) = quad[i], quad[(i + 1) % 4]
        if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
            return False
    return True


def sample(x, y):
    """Colour and coverage (0 or 1) of one sample point."""
    if not in_rounded_square(x, y):
        return None
    for quad in LETTER_QUADS:
        if in_quad(x, y, quad):
            return LETTER
    for dx, dy, r in SPLAT_DROPS:
        if (x - dx) ** 2 + (y - dy) ** 2 <= r * r:
            return SPLAT
    return BACKGROUND


def render(size):
    """RGBA rows, top to bottom, colours not premultiplied."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if colour is not None:
                        covered += 1
                        for c in range(3):
                            total[c] += colour[c]
            if covered:
                rgb = [(t + covered // 2) // covered for t in total]
                alpha = (covered * 255 + SAMPLES * SAMPLES // 2) // (SAMPLES * SAMPLES)
            else:
                rgb, alpha = [0, 0, 0], 0
            row.append((rgb[0], rgb[1], rgb[2], alpha))
        rows.append(row)
    return rows


def bitmap_image(rows):
    """A 32-bit icon bitmap: header with doubled height, BGRA rows bottom up, empty AND mask."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytes(mask_stride * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "kestrava.ico"
    images = [(16, bitmap_image(render(16))), (32, bitmap_image(render(32))), (48, bitmap_image(render(48))),
              (256, png_image(render(256)))]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        edge = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
