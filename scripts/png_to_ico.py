#!/usr/bin/env python3
"""Makes a Windows icon file (.ico) of PNG images, one image per size, for a program's resources.

Usage: png_to_ico.py OUTPUT.ico INPUT.png...

Each input must be an 8-bit RGBA PNG without interlacing, square, at most 255 pixels wide (the
program's icons in app/icons are). Every image is stored as a 32-bit device-independent bitmap
with its alpha channel and the 1-bit mask older shells draw with, not as PNG data, so that every
reader of icons takes it. The output depends on the inputs alone: the same images give the same
bytes.
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_rgba_png(path):
    """(size, rows): rows are the image's lines top down, each size * 4 bytes of R, G, B, A."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        sys.exit(f"png_to_ico: {path}: not a PNG file")
    pos, header, compressed = len(PNG_SIGNATURE), None, bytearray()
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        sys.exit(f"png_to_ico: {path}: no image header")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0) or width != height or not 0 < width < 256:
        sys.exit(f"png_to_ico: {path}: want a square 8-bit RGBA PNG without interlacing, "
                 f"at most 255 pixels wide")
    raw = zlib.decompress(bytes(compressed))
    stride, bpp = width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - bpp] if x >= bpp else 0
            up = previous[x]
            up_left = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                near = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[x] = (line[x] + near) & 0xFF
            elif kind != 0:
                sys.exit(f"png_to_ico: {path}: unknown row filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, rows


def icon_image(size, rows):
    """The image as an icon stores it: a bitmap header, BGRA pixels bottom up, then the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for line in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = line[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2])
    output, inputs = sys.argv[1], sys.argv[2:]
    images = [(size, icon_image(size, rows))
              for size, rows in (read_rgba_png(path) for path in inputs)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(output, "wb") as f:
        f.write(directory + b"".join(image for _, image in images))


if __name__ == "__main__":
    main()
