#!/usr/bin/env python3
"""Draws the breakout example's texture page, art.png (64 x 32: the paddle at (0, 0), the ball
at (48, 0), a white brick at (0, 8), which the game tints row by row), and writes its three
sounds with sox: hit.wav (a brick breaks), bounce.wav (the ball meets the paddle or a wall) and
lost.wav (the ball falls past the paddle).

Run it again after changing any of them: python3 make_assets.py
"""
import os
import struct
import subprocess
import zlib

here = os.path.dirname(os.path.abspath(__file__))

W, H = 64, 32
px = [[(0, 0, 0, 0)] * W for _ in range(H)]


def box(x0, y0, w, h, colour):
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            px[y][x] = colour


# The paddle: 48 x 8, light blue with a darker rim.
box(0, 0, 48, 8, (40, 90, 160, 255))
box(1, 1, 46, 6, (120, 190, 250, 255))
# The ball: 6 x 6, white, its corners cut.
box(48, 1, 6, 4, (250, 250, 250, 255))
box(49, 0, 4, 6, (250, 250, 250, 255))
# The brick: 34 x 10, white with a grey lower edge (image_blend tints it).
box(0, 8, 34, 10, (255, 255, 255, 255))
box(0, 16, 34, 2, (170, 170, 170, 255))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open(os.path.join(here, "art.png"), "wb") as f:
    f.write(png)

# 16-bit mono WAVE files at 22050 Hz, made by sox (apt-get install sox).
sounds = {
    "hit.wav": ["synth", "0.08", "square", "1320", "fade", "0", "0.08", "0.05", "vol", "0.4"],
    "bounce.wav": ["synth", "0.05", "sine", "440", "fade", "0", "0.05", "0.03", "vol", "0.5"],
    "lost.wav": ["synth", "0.4", "sawtooth", "330-110", "fade", "0", "0.4", "0.2", "vol", "0.4"],
}
for name, effect in sounds.items():
    subprocess.run(["sox", "-n", "-r", "22050", "-b", "16", "-c", "1", os.path.join(here, name)] + effect,
                   check=True)
