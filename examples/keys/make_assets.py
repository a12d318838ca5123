#!/usr/bin/env python3
"""Draws the keys example's texture page, art.png (16 x 16: the player), and writes its sound,
beep.wav (a tenth of a second of an 880 Hz square tone, 8-bit mono at 22050 Hz), from code.

Run it again after changing either: python3 make_assets.py
"""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))

W, H = 16, 16
px = [[(0, 0, 0, 0)] * W for _ in range(H)]
for y in range(1, 15):
    for x in range(1, 15):
        px[y][x] = (40, 170, 90, 255)
for x, y in ((5, 5), (10, 5)):
    for dy in (0, 1):
        px[y + dy][x] = (250, 250, 250, 255)
for x in range(4, 12):
    px[11][x] = (20, 80, 40, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open(os.path.join(here, "art.png"), "wb") as f:
    f.write(png)

rate, hz = 22050, 880
samples = bytes(200 if (i * hz * 2 // rate) % 2 else 56 for i in range(rate // 10))
fmt = struct.pack("<HHIIHH", 1, 1, rate, rate, 1, 8)
wav = (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(samples)) + b"WAVE" +
       b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples)
with open(os.path.join(here, "beep.wav"), "wb") as f:
    f.write(wav)
