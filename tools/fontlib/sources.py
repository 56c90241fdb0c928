"""Glyph sources for the font converter: BDF text fonts, PCF bitmap fonts and the JSON
glyph dump of lv_font_conv. Every reader returns a Font of Glyphs in one model."""

import gzip
import json
import os
import struct


class FontError(Exception):
    pass


class Glyph:
    """One glyph: advance in pixels (may be fractional), a box of w x h values
    (rows top to bottom, each value 0 .. 2^bpp - 1) whose bottom-left corner is at
    (ofs_x, ofs_y) from the pen on the baseline."""

    def __init__(self, code, adv, w, h, ofs_x, ofs_y, rows):
        self.code = code
        self.adv = adv
        self.w = w
        self.h = h
        self.ofs_x = ofs_x
        self.ofs_y = ofs_y
        self.rows = rows  # list of h lists of w ints

    def copy(self):
        return Glyph(self.code, self.adv, self.w, self.h, self.ofs_x, self.ofs_y, [list(r) for r in self.rows])

    def trimmed(self):
        """The same glyph with empty border rows and columns removed."""
        rows = self.rows
        if not rows or not any(any(r) for r in rows):
            return Glyph(self.code, self.adv, 0, 0, 0, 0, [])
        top = next(i for i, r in enumerate(rows) if any(r))
        bottom = max(i for i, r in enumerate(rows) if any(r))
        cols = [x for x in range(self.w) if any(r[x] for r in rows)]
        left, right = cols[0], cols[-1]
        new_rows = [r[left:right + 1] for r in rows[top:bottom + 1]]
        return Glyph(self.code, self.adv, right - left + 1, bottom - top + 1, self.ofs_x + left,
                     self.ofs_y + (self.h - 1 - bottom), new_rows)


class Font:
    """Glyphs by code point plus line metrics: ascent above and descent (positive) below the baseline."""

    def __init__(self, ascent, descent, bpp=1, kerning=None):
        self.ascent = ascent
        self.descent = descent
        self.bpp = bpp
        self.glyphs = {}
        # {(left_code, right_code): pixels}
        self.kerning = kerning or {}
        # Boxes are kept as given (a converter's output) instead of being trimmed to the ink.
        self.exact_boxes = False


def _bits_row(data, width):
    return [(data >> (width - 1 - x)) & 1 for x in range(width)]


def read_bdf(path):
    """A BDF 2.1 font (1 bit per pixel)."""
    with open(path, 'r', encoding='latin-1') as f:
        lines = f.read().splitlines()
    ascent = descent = None
    font = None
    i = 0
    glyphs = []
    while i < len(lines):
        parts = lines[i].split()
        i += 1
        if not parts:
            continue
        key = parts[0]
        if key == 'FONT_ASCENT':
            ascent = int(parts[1])
        elif key == 'FONT_DESCENT':
            descent = int(parts[1])
        elif key == 'STARTCHAR':
            enc = None
            dwidth = None
            bbx = None
            rows = []
            while i < len(lines):
                p = lines[i].split()
                i += 1
                if not p:
                    continue
                if p[0] == 'ENCODING':
                    enc = int(p[1])
                elif p[0] == 'DWIDTH':
                    dwidth = int(p[1])
                elif p[0] == 'BBX':
                    bbx = [int(v) for v in p[1:5]]
                elif p[0] == 'BITMAP':
                    if bbx is None:
                        raise FontError('%s: BITMAP before BBX' % path)
                    for _ in range(bbx[1]):
                        if i >= len(lines):
                            raise FontError('%s: bitmap cut short' % path)
                        hexrow = lines[i].strip()
                        i += 1
                        nbits = len(hexrow) * 4
                        if nbits < bbx[0]:
                            raise FontError('%s: bitmap row too short in glyph %s' % (path, enc))
                        v = int(hexrow, 16) if hexrow else 0
                        rows.append(_bits_row(v >> (nbits - bbx[0]), bbx[0]))
                elif p[0] == 'ENDCHAR':
                    break
            if enc is None or bbx is None or dwidth is None:
                raise FontError('%s: glyph without ENCODING, BBX or DWIDTH' % path)
            if enc >= 0:
                glyphs.append(Glyph(enc, dwidth, bbx[0], bbx[1], bbx[2], bbx[3], rows))
    if ascent is None or descent is None:
        raise FontError('%s: FONT_ASCENT and FONT_DESCENT are required' % path)
    font = Font(ascent, descent, 1)
    for g in glyphs:
        font.glyphs[g.code] = g
    return font


# PCF table types
_PCF_PROPERTIES = 1 << 0
_PCF_ACCELERATORS = 1 << 1
_PCF_METRICS = 1 << 2
_PCF_BITMAPS = 1 << 3
_PCF_BDF_ENCODINGS = 1 << 5
_PCF_BDF_ACCELERATORS = 1 << 8
_PCF_COMPRESSED_METRICS = 0x100


def read_pcf(path):
    """A PCF bitmap font (as X11 installs them, optionally gzip-compressed)."""
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'\x01fcp':
        raise FontError('%s: not a PCF font' % path)
    (count,) = struct.unpack_from('<I', data, 4)
    tables = {}
    for t in range(count):
        ttype, fmt, size, offset = struct.unpack_from('<IIII', data, 8 + 16 * t)
        tables[ttype] = (fmt, size, offset)

    def table(ttype):
        if ttype not in tables:
            return None
        fmt, size, offset = tables[ttype]
        (tfmt,) = struct.unpack_from('<I', data, offset)
        endian = '>' if tfmt & 4 else '<'
        return tfmt, endian, offset + 4

    # Metrics
    tfmt, e, o = table(_PCF_METRICS)
    metrics = []
    if tfmt & _PCF_COMPRESSED_METRICS:
        (n,) = struct.unpack_from(e + 'H', data, o)
        o += 2
        for k in range(n):
            lsb, rsb, width, asc, desc = (b - 0x80 for b in data[o + 5 * k:o + 5 * k + 5])
            metrics.append((lsb, rsb, width, asc, desc))
    else:
        (n,) = struct.unpack_from(e + 'I', data, o)
        o += 4
        for k in range(n):
            lsb, rsb, width, asc, desc, _attr = struct.unpack_from(e + 'hhhhhH', data, o + 12 * k)
            metrics.append((lsb, rsb, width, asc, desc))

    # Bitmaps
    tfmt, e, o = table(_PCF_BITMAPS)
    (n,) = struct.unpack_from(e + 'I', data, o)
    offsets = struct.unpack_from(e + '%dI' % n, data, o + 4)
    sizes = struct.unpack_from(e + '4I', data, o + 4 + 4 * n)
    pad = 1 << (tfmt & 3)
    msb_bits = bool(tfmt & 8)
    msb_bytes = bool(tfmt & 4)
    unit = 1 << ((tfmt >> 4) & 3)
    bits = data[o + 4 + 4 * n + 16:o + 4 + 4 * n + 16 + sizes[tfmt & 3]]

    def glyph_rows(index):
        lsb, rsb, width, asc, desc = metrics[index]
        w = rsb - lsb
        h = asc + desc
        stride = ((w + 7) // 8 + pad - 1) // pad * pad
        start = offsets[index]
        rows = []
        for y in range(h):
            raw = bytearray(bits[start + y * stride:start + (y + 1) * stride])
            if msb_bits != msb_bytes and unit > 1:
                for u in range(0, len(raw), unit):
                    raw[u:u + unit] = raw[u:u + unit][::-1]
            if not msb_bits:
                raw = bytearray(int('{:08b}'.format(b)[::-1], 2) for b in raw)
            row = []
            for x in range(w):
                row.append((raw[x >> 3] >> (7 - (x & 7))) & 1)
            rows.append(row)
        return Glyph(None, width, w, h, lsb, -desc, rows)

    # Encodings
    tfmt, e, o = table(_PCF_BDF_ENCODINGS)
    min2, max2, min1, max1, _default = struct.unpack_from(e + '5H', data, o)
    o += 10
    ncols = max2 - min2 + 1
    nidx = ncols * (max1 - min1 + 1)
    indices = struct.unpack_from(e + '%dH' % nidx, data, o)

    # Line metrics from the accelerators
    acc = table(_PCF_BDF_ACCELERATORS) or table(_PCF_ACCELERATORS)
    tfmt, e, o = acc
    font_ascent, font_descent = struct.unpack_from(e + 'ii', data, o + 8)

    font = Font(font_ascent, font_descent, 1)
    for k, idx in enumerate(indices):
        if idx == 0xFFFF or idx >= len(metrics):
            continue
        code = ((min1 + k // ncols) << 8) | (min2 + k % ncols)
        g = glyph_rows(idx)
        g.code = code
        font.glyphs[code] = g
    return font


def read_dump(path):
    """The glyph dump of lv_font_conv (--format dump --full-info): a folder with font_info.json.
    Values are 8-bit coverage."""
    if os.path.isdir(path):
        path = os.path.join(path, 'font_info.json')
    with open(path, 'r', encoding='utf-8') as f:
        info = json.load(f)
    font = Font(info['ascent'], -info['descent'], 8)
    font.exact_boxes = True
    for g in info['glyphs']:
        bbox = g['bbox']
        rows = g.get('pixels') or []
        w, h = bbox['width'], bbox['height']
        if len(rows) != h or any(len(r) != w for r in rows):
            raise FontError('%s: glyph %d has no full pixel data (use --full-info)' % (path, g['code']))
        font.glyphs[g['code']] = Glyph(g['code'], g['advanceWidth'], w, h, bbox['x'], bbox['y'],
                                       [list(r) for r in rows])
        for right, value in g.get('kerning', {}).items():
            font.kerning[(g['code'], int(right))] = value
    return font


def _code_of(tok):
    if tok.upper().startswith('U+'):
        return int(tok[2:], 16)
    if len(tok) != 1:
        raise FontError('bad character %r' % tok)
    return ord(tok)


def read_glyphs(path):
    """Our own text format for hand-drawn pixel fonts:

        // comment
        ascent 7
        descent 2
        glyph A [bottom=N] [adv=N] [x=N]   rows of '#' and '.' follow, the last one
        .#.                                  `bottom` pixels above the baseline
        ...
        accent NAME [dx=N]                 a mark for composed letters (rows follow)
        compose U+00C0 A grave [below]     base letter plus a mark above (or below)

    Blocks end at a blank line. The advance defaults to the drawn width plus 1."""
    with open(path, 'r', encoding='utf-8') as f:
        lines = [l.rstrip('\n') for l in f]
    ascent = descent = None
    glyphs = {}
    accents = {}
    composes = []
    i = 0

    def opts(tokens):
        out = {}
        for t in tokens:
            if '=' in t:
                k, v = t.split('=', 1)
                out[k] = int(v)
            else:
                out[t] = 1
        return out

    def rows_from(i):
        rows = []
        while i < len(lines) and lines[i].strip() and lines[i].strip()[0] in '.#':
            r = lines[i].strip()
            if rows and len(r) != len(rows[0]):
                raise FontError('%s:%d: rows of one glyph must have the same width' % (path, i + 1))
            rows.append([1 if ch == '#' else 0 for ch in r])
            i += 1
        return rows, i

    while i < len(lines):
        parts = lines[i].split()
        i += 1
        if not parts or parts[0].startswith('//'):
            continue
        key = parts[0]
        if key == 'ascent':
            ascent = int(parts[1])
        elif key == 'descent':
            descent = int(parts[1])
        elif key == 'glyph':
            code = _code_of(parts[1])
            o = opts(parts[2:])
            rows, i = rows_from(i)
            w = len(rows[0]) if rows else 0
            g = Glyph(code, o.get('adv', w + 1 if w else 3), w, len(rows), o.get('x', 0), o.get('bottom', 0), rows)
            glyphs[code] = g
        elif key == 'accent':
            o = opts(parts[2:])
            rows, i = rows_from(i)
            accents[parts[1]] = (rows, o.get('dx', 0))
        elif key == 'compose':
            composes.append((_code_of(parts[1]), _code_of(parts[2]), parts[3], 'below' in parts[4:], i))
        else:
            raise FontError('%s:%d: unknown line %r' % (path, i, lines[i - 1]))
    if ascent is None or descent is None:
        raise FontError('%s: ascent and descent are required' % path)
    for code, base_code, accent, below, lineno in composes:
        if base_code not in glyphs or accent not in accents:
            raise FontError('%s:%d: unknown base or accent' % (path, lineno))
        base = glyphs[base_code].trimmed()
        rows, dx = accents[accent]
        aw, ah = len(rows[0]), len(rows)
        ax = base.ofs_x + (base.w - aw) // 2 + dx
        if below:
            ay = -ah  # top row just under the baseline
        else:
            ay = max(base.ofs_y + base.h, 5)
        x0 = min(base.ofs_x, ax)
        x1 = max(base.ofs_x + base.w, ax + aw)
        y0 = min(base.ofs_y, ay)
        y1 = max(base.ofs_y + base.h, ay + ah)
        w, h = x1 - x0, y1 - y0
        canvas = [[0] * w for _ in range(h)]
        for src_rows, sx, sy in ((base.rows, base.ofs_x, base.ofs_y), (rows, ax, ay)):
            sh = len(src_rows)
            for ry, r in enumerate(src_rows):
                for rx, v in enumerate(r):
                    if v:
                        canvas[(y1 - 1) - (sy + sh - 1 - ry)][sx - x0 + rx] = 1
        glyphs[code] = Glyph(code, glyphs[base_code].adv, w, h, x0, y0, canvas)
    font = Font(ascent, descent, 1)
    font.glyphs = glyphs
    return font


def read_any(path):
    if path.endswith('.glyphs'):
        return read_glyphs(path)
    if path.endswith('.bdf'):
        return read_bdf(path)
    if path.endswith('.pcf') or path.endswith('.pcf.gz'):
        return read_pcf(path)
    if path.endswith('.json') or os.path.isdir(path):
        return read_dump(path)
    raise FontError('%s: unknown font source type' % path)
