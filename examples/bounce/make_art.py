#!/usr/bin/env python3
"""Draws the bounce demo's texture page, art.png (64 x 32), from code.

Layout: (0,0) the ball, (16,0) the sky tile, (32,0) the star; the bottom row holds the
ground tileset's four 16 x 16 tiles: empty, grass, earth, brick.
Run it again after changing a colour: python3 make_art.py
"""
import math
import os
import struct
import zlib

W, H = 64, 32
px = [[(0, 0, 0, 0)] * W for _ in range(H)]


def put(x, y, c):
    px[y][x] = c


def ball(ox, oy):
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            if d <= 7.5:
                shine = math.hypot(x - 5, y - 5) < 2.5
                put(ox + x, oy + y, (255, 230, 230, 255) if shine else (220, 40, 50, 255))


def sky(ox, oy):
    for y in range(16):
        for x in range(16):
            cloud = (x - 8) ** 2 / 30 + (y - 6) ** 2 / 6 < 1
            put(ox + x, oy + y, (235, 245, 255, 255) if cloud else (90, 150, 230 - y * 2, 255))


def star(ox, oy):
    for y in range(16):
        for x in range(16):
            if abs(x - 7.5) + abs(y - 7.5) <= 7.5:
                put(ox + x, oy + y, (250, 210, 40, 255))


def tiles(ox, oy):
    for y in range(16):
        for x in range(16):
            put(ox + 16 + x, oy + y, (60, 170, 60, 255) if y < 4 else (130, 90, 50, 255))  # grass
            put(ox + 32 + x, oy + y, (130, 90, 50, 255) if (x * 7 + y * 3) % 11 else (100, 70, 40, 255))
            mortar = y % 8 == 7 or (x + (8 if y // 8 else 0)) % 16 == 15
            put(ox + 48 + x, oy + y, (200, 200, 190, 255) if mortar else (170, 70, 50, 255))  # brick


ball(0, 0)
sky(16, 0)
star(32, 0)
tiles(0, 16)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "art.png"), "wb") as f:
    f.write(png)
