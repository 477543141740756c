#!/usr/bin/env python3
"""Packs square 32-bit RGBA PNG images into one .ico file whose entries are the PNGs themselves.

    make_icon.py OUTPUT.ico IMAGE.png...

Each image must be an 8-bit-per-channel RGBA PNG (32 bits per pixel) of a distinct square size
from 1 to 256 pixels; anything else is refused, so that a renderer that changed its output shows
up here rather than as a blurred icon.
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit(f"make_icon: {name} is not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (depth, colour) != (8, 6):
        raise SystemExit(f"make_icon: {name} is not 32-bit RGBA (depth {depth}, colour type {colour})")
    if width != height or not 1 <= width <= 256:
        raise SystemExit(f"make_icon: {name} is {width}x{height}, not a square of 1 to 256 pixels")
    return width


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    images = []
    for name in argv[2:]:
        with open(name, "rb") as file:
            data = file.read()
        images.append((png_size(data, name), data))
    sizes = [size for size, _ in images]
    if len(set(sizes)) != len(sizes):
        raise SystemExit(f"make_icon: two images of the same size in {sizes}")
    images.sort(key=lambda image: image[0])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        # A size of 256 is written as 0; no palette; 1 plane; 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(argv[1], "wb") as file:
        file.write(header + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main(sys.argv)
