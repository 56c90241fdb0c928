#!/usr/bin/env python3
"""Font converter of the asset pipeline.

  font_tool.py build -o OUT.font --source A.bdf --source B.pcf.gz [options]
      Merge glyphs from bitmap sources (BDF, PCF, or an lv_font_conv glyph dump folder),
      first source first, and write a ".font" file.
  font_tool.py c --name lv_font_x -o OUT.cpp IN.font
      C++ source of a compiled-in font with the glyphs of a ".font" file.
  font_tool.py show IN.font [TEXT]
      Print the font's metrics and TEXT drawn in characters.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fontlib.binfont import (CMAP_NAMES, COMPRESS_NONE, COMPRESS_RLE, COMPRESS_RLE_NO_PREFILTER, read_font,
                             write_c_source, write_font)
from fontlib.sources import Font, FontError, Glyph, read_any

# What every device font must hold: printable ASCII, Latin-1, and the symbols of the UI texts
# (play mark, single angle quotes, infinity, hair space).
REQUIRED = '0x20-0x7E,0xA0-0xFF,0x25B6,0x2039,0x203A,0x221E,0x200A'
# Taken when a source has them.
OPTIONAL = '0x2013,0x2014,0x2018,0x2019,0x201C,0x201D,0x2022,0x2026,0x20AC'


def parse_ranges(text):
    codes = []
    for part in filter(None, (p.strip() for p in text.split(','))):
        if '-' in part:
            a, b = part.split('-', 1)
            codes.extend(range(int(a, 0), int(b, 0) + 1))
        else:
            codes.append(int(part, 0))
    return codes


def embolden(g):
    if not g.w or not any(any(r) for r in g.rows):
        return g
    rows = [[(r[x] if x < g.w else 0) | (r[x - 1] if x > 0 else 0) for x in range(g.w + 1)] for r in g.rows]
    return Glyph(g.code, g.adv + 1, g.w + 1, g.h, g.ofs_x, g.ofs_y, rows)


def build(args):
    sources = [read_any(p) for p in args.source]
    bpp = args.bpp or max(s.bpp for s in sources)
    ascent = args.ascent if args.ascent is not None else sources[0].ascent
    descent = args.descent if args.descent is not None else sources[0].descent
    out = Font(ascent, descent, sources[0].bpp)
    out.exact_boxes = all(s.exact_boxes for s in sources)
    if any(s.bpp != out.bpp for s in sources):
        raise FontError('sources of one font must have the same depth')
    missing = []
    wanted = parse_ranges(args.require)
    optional = parse_ranges(args.optional)
    for code in wanted + optional:
        for s in sources:
            if code in s.glyphs:
                out.glyphs[code] = s.glyphs[code].copy()
                break
        else:
            if code == 0x200A:
                # Hair space: the narrowest space there is.
                out.glyphs[code] = Glyph(code, 1, 0, 0, 0, 0, [])
            elif code in wanted:
                missing.append(code)
    if missing:
        raise FontError('no source has: ' + ' '.join('U+%04X' % c for c in missing))
    for (l, r), v in sources[0].kerning.items():
        if l in out.glyphs and r in out.glyphs:
            out.kerning[(l, r)] = v
    for code, g in list(out.glyphs.items()):
        if args.embolden:
            g = embolden(g)
        g.ofs_y += args.shift_y
        out.glyphs[code] = g
    compression = {'none': COMPRESS_NONE, 'rle': COMPRESS_RLE, 'rle-noprefilter': COMPRESS_RLE_NO_PREFILTER}[
        args.compress]
    cmap = CMAP_NAMES[args.cmap] if args.cmap != 'auto' else None
    write_font(out, args.output, bpp=bpp, compression=compression, cmap_type=cmap, kern_classes=args.kern_classes,
               font_size=args.size)


def to_c(args):
    with open(args.input, 'rb') as f:
        data = f.read()
    text = write_c_source(data, args.name, args.include)
    tmp = args.output + '.tmp'
    with open(tmp, 'w') as f:
        f.write(text)
    os.replace(tmp, args.output)


def show(args):
    with open(args.input, 'rb') as f:
        font = read_font(f.read())
    h = font.head
    print('size %d, ascent %d, descent %d, bpp %d, compression %d, glyphs %d, codes %d, kerning %s' % (
        h['font_size'], h['ascent'], h['descent'], h['bits_per_pixel'], h['compression_id'], len(font.glyphs) - 1,
        len(font.codes()), 'classes' if font.kern_classes else ('pairs' if font.kern_pairs else 'none')))
    text = args.text
    if not text:
        return
    top = h['ascent']
    height = h['ascent'] - h['descent']
    canvas = [[' '] * 400 for _ in range(height)]
    pen = 0
    maxv = (1 << h['bits_per_pixel']) - 1
    shades = ' .:-=+*#%@'
    for i, ch in enumerate(text):
        gid = font.glyph_id(ord(ch))
        if not gid:
            pen += 3
            continue
        g = font.glyphs[gid]
        for y in range(g['h']):
            for x in range(g['w']):
                v = g['values'][y * g['w'] + x]
                cy = top - (g['ofs_y'] + g['h'] - 1 - y) - 1
                cx = pen + g['ofs_x'] + x
                if v and 0 <= cy < height and 0 <= cx < 400:
                    canvas[cy][cx] = shades[min(9, v * 9 // maxv)] if maxv > 1 else '#'
        adv = g['adv16']
        if i + 1 < len(text):
            nxt = font.glyph_id(ord(text[i + 1]))
            if nxt:
                adv += (font.kern_value(gid, nxt) * h['kerning_scale']) >> 4
        pen += (adv + 8) >> 4
    for row in canvas:
        print(''.join(row[:pen]).rstrip())


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='cmd', required=True)
    b = sub.add_parser('build')
    b.add_argument('-o', '--output', required=True)
    b.add_argument('--source', action='append', required=True)
    b.add_argument('--bpp', type=int, choices=(1, 2, 3, 4, 8))
    b.add_argument('--size', type=int, help='nominal size stored in the file (default: line height)')
    b.add_argument('--ascent', type=int)
    b.add_argument('--descent', type=int)
    b.add_argument('--embolden', action='store_true')
    b.add_argument('--shift-y', type=int, default=0, help='raise every glyph by this many pixels')
    b.add_argument('--compress', choices=('none', 'rle', 'rle-noprefilter'), default='none')
    b.add_argument('--cmap', choices=['auto'] + sorted(CMAP_NAMES), default='auto')
    b.add_argument('--kern-classes', action='store_true')
    b.add_argument('--require', default=REQUIRED)
    b.add_argument('--optional', default=OPTIONAL)
    c = sub.add_parser('c')
    c.add_argument('--name', required=True)
    c.add_argument('--include', default='lv_font_fmt_txt.h')
    c.add_argument('-o', '--output', required=True)
    c.add_argument('input')
    s = sub.add_parser('show')
    s.add_argument('input')
    s.add_argument('text', nargs='?')
    args = p.parse_args(argv)
    try:
        {'build': build, 'c': to_c, 'show': show}[args.cmd](args)
    except (FontError, OSError, ValueError) as e:
        print('font_tool: %s' % e, file=sys.stderr)
        return 1
    except (struct.error, IndexError, KeyError, EOFError, TypeError) as e:
        print('font_tool: malformed input (%s)' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
