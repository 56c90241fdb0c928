#!/usr/bin/env python3
"""Image converter of the asset pipeline: PNG or a text pixel source to ".image" (the graphics
library's binary image).

  image_tool.py convert IN.png|IN.pix OUT.image [--format auto|L8|AL88|RGB888|ARGB8888]
  image_tool.py info IN.image

Text pixel sources (".pix") are drawn by hand and diffable in review: ';' starts a comment line;
lines "K = #RRGGBB" or "K = #RRGGBBAA" give the colour of the one-character key K; the other
lines are the pixel rows, one key per pixel, all of the same length.

".image" layout, little endian: u8 magic 0x19, u8 colour format, u16 flags, u16 width,
u16 height, u16 stride (bytes per row), u16 reserved, then height * stride bytes.
Pixel byte order: L8 = l; AL88 = l, a; RGB888 = b, g, r; ARGB8888 = b, g, r, a.
"""

import argparse
import os
import struct
import sys
import zlib

MAGIC = 0x19
FORMATS = {'L8': (0x06, 1), 'RGB888': (0x0F, 3), 'ARGB8888': (0x10, 4), 'AL88': (0x15, 2)}
FORMAT_NAMES = {v[0]: k for k, v in FORMATS.items()}
MAX_SIDE = 0xFFFF


class ImageError(Exception):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    """Decode a PNG into (width, height, rows of (r, g, b, a) tuples, kind) where kind is
    'gray', 'gray_alpha', 'rgb' or 'rgba' (what the file can express)."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ImageError('not a PNG file')
    pos = 8
    ihdr = None
    idat = bytearray()
    palette = None
    trns = None
    while True:
        if pos + 8 > len(data):
            raise ImageError('PNG ends before IEND')
        (length,) = struct.unpack_from('>I', data, pos)
        ctype = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise ImageError('PNG chunk cut short')
        crc = struct.unpack_from('>I', data, pos + 8 + length)[0]
        if zlib.crc32(ctype + body) & 0xFFFFFFFF != crc:
            raise ImageError('PNG chunk %s has a bad CRC' % ctype.decode('latin-1'))
        pos += 12 + length
        if ctype == b'IHDR':
            if length != 13:
                raise ImageError('bad IHDR')
            ihdr = struct.unpack('>IIBBBBB', body)
        elif ctype == b'PLTE':
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif ctype == b'tRNS':
            trns = bytes(body)
        elif ctype == b'IDAT':
            idat += body
        elif ctype == b'IEND':
            break
    if ihdr is None:
        raise ImageError('PNG without IHDR')
    w, h, depth, color, _comp, _filt, interlace = ihdr
    if w == 0 or h == 0 or w > MAX_SIDE or h > MAX_SIDE:
        raise ImageError('image size %dx%d is not supported' % (w, h))
    if interlace:
        raise ImageError('interlaced PNG files are not supported; save without interlacing')
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(color)
    if channels is None or depth not in (1, 2, 4, 8, 16) or (color in (2, 4, 6) and depth < 8) or (
            color == 3 and depth == 16):
        raise ImageError('unsupported PNG colour type %d / depth %d' % (color, depth))
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as e:
        raise ImageError('corrupt PNG data: %s' % e)
    bits_pp = channels * depth
    stride = (w * bits_pp + 7) // 8
    bpp = max(1, bits_pp // 8)
    if len(raw) < h * (stride + 1):
        raise ImageError('PNG data is too short')
    prev = bytearray(stride)
    lines = []
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif ftype == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 0xFF
            elif ftype != 0:
                raise ImageError('bad PNG filter type %d' % ftype)
        lines.append(bytes(line))
        prev = line

    def samples(line):
        if depth == 8:
            return list(line)
        if depth == 16:
            return [line[i] for i in range(0, len(line), 2)]  # keep the high byte
        out = []
        mask = (1 << depth) - 1
        for byte in line:
            for shift in range(8 - depth, -1, -depth):
                out.append((byte >> shift) & mask)
        return out

    rows = []
    gray_scale = 255 // ((1 << depth) - 1) if depth < 8 else 1
    for line in lines:
        s = samples(line)
        row = []
        for x in range(w):
            if color == 0:
                raw_v = s[x]
                v = raw_v * gray_scale
                alpha = 255
                if trns is not None and len(trns) >= 2:
                    key = struct.unpack('>H', trns[:2])[0]
                    # 16-bit samples are compared by their high byte, the part that is kept.
                    if raw_v == (key if depth < 16 else key >> 8):
                        alpha = 0
                row.append((v, v, v, alpha))
            elif color == 2:
                r, g, b = s[3 * x:3 * x + 3]
                row.append((r, g, b, 255))
            elif color == 3:
                idx = s[x]
                if palette is None or idx >= len(palette):
                    raise ImageError('PNG palette index out of range')
                alpha = trns[idx] if trns is not None and idx < len(trns) else 255
                row.append(palette[idx] + (alpha,))
            elif color == 4:
                v, a = s[2 * x:2 * x + 2]
                row.append((v, v, v, a))
            else:
                row.append(tuple(s[4 * x:4 * x + 4]))
        rows.append(row)
    has_alpha = color in (4, 6) or trns is not None
    if color in (0, 4):
        kind = 'gray_alpha' if has_alpha else 'gray'
    else:
        kind = 'rgba' if has_alpha else 'rgb'
    return w, h, rows, kind


def read_pix(text):
    """Decode a text pixel source into (width, height, rows, kind) like read_png."""
    palette = {}
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith(';'):
            continue
        if len(line) > 2 and line[1:].lstrip().startswith('= '):
            value = line.split('=', 1)[1].strip()
            try:
                if not value.startswith('#') or len(value) not in (7, 9):
                    raise ValueError
                v = int(value[1:], 16)
            except ValueError:
                raise ImageError('line %d: a colour is #RRGGBB or #RRGGBBAA' % number)
            if len(value) == 7:
                v = (v << 8) | 0xFF
            palette[line[0]] = ((v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255)
            continue
        try:
            rows.append([palette[c] for c in line])
        except KeyError as e:
            raise ImageError('line %d: key %s has no colour' % (number, e))
    if not rows or not rows[0] or any(len(r) != len(rows[0]) for r in rows):
        raise ImageError('pixel rows missing or of different lengths')
    pixels = [p for r in rows for p in r]
    gray = all(r == g == b for r, g, b, _ in pixels)
    alpha = any(a != 255 for _, _, _, a in pixels)
    kind = ('gray_alpha' if alpha else 'gray') if gray else ('rgba' if alpha else 'rgb')
    return len(rows[0]), len(rows), rows, kind


def luminance(r, g, b):
    return (r * 77 + g * 150 + b * 29) >> 8


def encode_image(w, h, rows, fmt):
    cf, size = FORMATS[fmt]
    stride = w * size
    out = bytearray(struct.pack('<BBHHHHH', MAGIC, cf, 0, w, h, stride, 0))
    for row in rows:
        for r, g, b, a in row:
            if fmt == 'L8':
                out.append(r if r == g == b else luminance(r, g, b))
            elif fmt == 'AL88':
                out += bytes((r if r == g == b else luminance(r, g, b), a))
            elif fmt == 'RGB888':
                out += bytes((b, g, r))
            else:
                out += bytes((b, g, r, a))
    return bytes(out)


def convert(src, dst, fmt='auto'):
    with open(src, 'rb') as f:
        data = f.read()
    if src.endswith('.pix'):
        w, h, rows, kind = read_pix(data.decode('utf-8'))
    else:
        w, h, rows, kind = read_png(data)
    if fmt == 'auto':
        fmt = {'gray': 'L8', 'gray_alpha': 'AL88', 'rgb': 'RGB888', 'rgba': 'ARGB8888'}[kind]
    data = encode_image(w, h, rows, fmt)
    tmp = dst + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, dst)
    return fmt


def info(path):
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 12 or data[0] != MAGIC:
        raise ImageError('not an image file')
    _m, cf, flags, w, h, stride, _r = struct.unpack_from('<BBHHHHH', data)
    return '%s %dx%d stride %d flags 0x%04x, %d data bytes' % (FORMAT_NAMES.get(cf, 'cf 0x%02x' % cf), w, h, stride,
                                                               flags, len(data) - 12)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='cmd', required=True)
    c = sub.add_parser('convert')
    c.add_argument('input')
    c.add_argument('output')
    c.add_argument('--format', default='auto', choices=['auto'] + sorted(FORMATS))
    i = sub.add_parser('info')
    i.add_argument('input')
    args = p.parse_args(argv)
    try:
        if args.cmd == 'convert':
            convert(args.input, args.output, args.format)
        else:
            print(info(args.input))
    except (ImageError, OSError) as e:
        print('image_tool: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
