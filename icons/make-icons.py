#!/usr/bin/env python3
"""Draws the program's icon (accent-blue square, white disc half as wide, smoothed edge) in every
size the packages need, with the standard library only. Run from anywhere: writes next to itself.

  32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.ico (PNG images 32, 16, 24, 48, 64, 256),
  icon.icns (PNG images 16, 32, 64, 128, 256, 512)
"""
import pathlib
import struct
import zlib

BLUE = (0x25, 0x63, 0xEB)
SAMPLES = 4  # per axis, for the disc's smoothed edge
HERE = pathlib.Path(__file__).resolve().parent


def pixels(side):
    """Rows of RGBA bytes: the disc is side/2 across, centred; every pixel opaque."""
    centre, radius = side / 2, side / 4
    rows = []
    for y in range(side):
        row = bytearray()
        for x in range(side):
            inside = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    dx = x + (sx + 0.5) / SAMPLES - centre
                    dy = y + (sy + 0.5) / SAMPLES - centre
                    inside += dx * dx + dy * dy <= radius * radius
            coverage = inside / (SAMPLES * SAMPLES)
            row += bytes(round(c + (255 - c) * coverage) for c in BLUE) + b'\xff'
        rows.append(bytes(row))
    return rows


def png(side):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    raw = b''.join(b'\x00' + row for row in pixels(side))
    header = struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def ico(sizes):
    images = [png(side) for side in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b''
    for side, image in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', side % 256, side % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b''.join(images)


def icns(types):
    body = b''.join(kind + struct.pack('>I', len(image) + 8) + image
                    for kind, image in ((kind, png(side)) for kind, side in types))
    return b'icns' + struct.pack('>I', len(body) + 8) + body


def main():
    outputs = {
        '32x32.png': png(32),
        '128x128.png': png(128),
        '128x128@2x.png': png(256),
        'icon.ico': ico([32, 16, 24, 48, 64, 256]),
        'icon.icns': icns([(b'icp4', 16), (b'icp5', 32), (b'icp6', 64), (b'ic07', 128), (b'ic08', 256),
                           (b'ic09', 512)]),
    }
    for name, data in outputs.items():
        (HERE / name).write_bytes(data)
        print(f'{name}: {len(data)} bytes')


if __name__ == '__main__':
    main()
