#!/usr/bin/env python3
"""Makes the Windows application icon (resource 136) from the window's PNG
icons: for each of the given sizes an image in 256 colours and one in 32-bit
colour with alpha, as Explorer, the task bar and the window's title bar
pick the one that fits the screen.

    make_icon.py OUT.ico IN-16.png IN-32.png ...

Only Python's standard library: the PNGs (8-bit RGBA or RGB, not
interlaced) are decoded here with zlib, and the 256 colours are chosen by
median cut when an image has more."""
import struct
import sys
import zlib


def read_png(path):
    """Width, height and rows of (r, g, b, a) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos = 8
    idat = b""
    width = height = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise SystemExit(f"{path}: only 8-bit RGB or RGBA PNGs without interlacing are read")
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    offset = 0
    for _ in range(height):
        kind = raw[offset]
        line = bytearray(raw[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        pixels = []
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            pixels.append(tuple(px) if channels == 4 else tuple(px) + (255,))
        rows.append(pixels)
    return width, height, rows


def median_cut(colours, count):
    """At most `count` representative colours of a list of (r, g, b)."""
    boxes = [sorted(set(colours))]
    while len(boxes) < count:
        boxes.sort(key=len)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        spans = [max(c[i] for c in box) - min(c[i] for c in box) for i in range(3)]
        axis = spans.index(max(spans))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(sum(c[i] for c in box) // len(box) for i in range(3)) for box in boxes if box]


def mask_rows(width, height, rows):
    """The AND mask, bottom row first, each row padded to 32 bits: 1 where
    the pixel is transparent."""
    stride = ((width + 31) // 32) * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def bitmap_header(width, height, bits, colours):
    # BITMAPINFOHEADER; the height counts the colour image and the mask.
    return struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, 0, 0, 0, colours, 0)


def image_256(width, height, rows):
    opaque = [(r, g, b) for row in rows for (r, g, b, a) in row if a >= 128]
    palette = sorted(set(opaque))
    if len(palette) > 256:
        palette = median_cut(opaque, 256)
    palette = palette or [(0, 0, 0)]
    index = {}

    def nearest(colour):
        if colour not in index:
            index[colour] = min(range(len(palette)),
                                key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))
        return index[colour]

    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    table += b"\0" * (4 * (256 - len(palette)))
    stride = (width + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):
        line = bytes(0 if a < 128 else nearest((r, g, b)) for (r, g, b, a) in row)
        pixels += line + b"\0" * (stride - width)
    return bitmap_header(width, height, 8, 256) + table + pixels + mask_rows(width, height, rows)


def image_32(width, height, rows):
    pixels = b"".join(struct.pack("<BBBB", b, g, r, a) for row in reversed(rows) for (r, g, b, a) in row)
    return bitmap_header(width, height, 32, 0) + pixels + mask_rows(width, height, rows)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out, sources = sys.argv[1], sys.argv[2:]
    entries = []
    for depth, make in ((8, image_256), (32, image_32)):
        for source in sources:
            width, height, rows = read_png(source)
            if width > 255 or height > 255:
                raise SystemExit(f"{source}: an icon image is at most 255 pixels wide here")
            entries.append((width, height, depth, make(width, height, rows)))
    # ICONDIR, then one ICONDIRENTRY per image, then the images.
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory = b""
    for width, height, depth, data in entries:
        colours = 0  # 0: 256 or more
        directory += struct.pack("<BBBBHHII", width, height, colours, 0, 1, depth, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + directory + b"".join(e[3] for e in entries))


if __name__ == "__main__":
    main()
