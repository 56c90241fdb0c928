"""Writer and reader of ".font" files (the graphics library's binary font layout), and
the C++ source generator of compiled-in fonts.

Layout, little endian; tables head, cmap, loca, glyf and optionally kern, each
{u32 size including the 8-byte header, 4-byte tag, data}, padded to 4 bytes."""

import math
import struct

from .sources import Font, FontError, Glyph

CMAP_FORMAT0_FULL = 0
CMAP_SPARSE_FULL = 1
CMAP_FORMAT0_TINY = 2
CMAP_SPARSE_TINY = 3
CMAP_NAMES = {
    'format0_full': CMAP_FORMAT0_FULL,
    'sparse_full': CMAP_SPARSE_FULL,
    'format0_tiny': CMAP_FORMAT0_TINY,
    'sparse_tiny': CMAP_SPARSE_TINY,
}

COMPRESS_NONE = 0
COMPRESS_RLE = 1             # RLE over rows XORed with the row above
COMPRESS_RLE_NO_PREFILTER = 2


def js_round(x):
    """Round half up, as the JavaScript converter does (Python's round() rounds half to even)."""
    return int(math.floor(x + 0.5))


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def put_signed(self, value, n):
        self.put(value & ((1 << n) - 1), n)

    def to_bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i >> 3] |= 0x80 >> (i & 7)
        return bytes(out)


class BitReader:
    def __init__(self, data, start_bit=0):
        self.data = data
        self.pos = start_bit

    def get(self, n):
        v = 0
        for _ in range(n):
            if self.pos >= len(self.data) * 8:
                raise FontError('bit stream ends early')
            v = (v << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def get_signed(self, n):
        v = self.get(n)
        if n and v & (1 << (n - 1)):
            v -= 1 << n
        return v


def rle_encode(values, bpp, w, prefilter):
    """Encode a glyph's values (row-major) with the library's RLE scheme."""
    seq = list(values)
    if prefilter:
        seq = [values[i] ^ values[i - w] if i >= w else values[i] for i in range(len(values))]
    bw = BitWriter()
    n = len(seq)
    i = 0
    prev = 0
    while i < n:
        # Single state: a literal.
        v = seq[i]
        bw.put(v, bpp)
        repeat = i > 0 and v == prev
        prev = v
        i += 1
        if not repeat:
            continue
        cnt = 0
        while i < n:
            cnt += 1
            if seq[i] == prev:
                bw.put(1, 1)
                if cnt < 11:
                    i += 1
                    continue
                run = 0
                while i + run < n and seq[i + run] == prev and run < 63:
                    run += 1
                bw.put(run, 6)
                i += run
                if i < n:
                    prev = seq[i]
                    bw.put(prev, bpp)
                    i += 1
                break
            bw.put(0, 1)
            prev = seq[i]
            bw.put(prev, bpp)
            i += 1
            break
    return bw


def rle_decode(reader, count, bpp, w, prefilter):
    out = []
    state = 'single'
    prev = 0
    cnt = 0
    first = True
    for _ in range(count):
        if state == 'single':
            ret = reader.get(bpp)
            if not first and prev == ret:
                cnt = 0
                state = 'repeat'
            prev = ret
        elif state == 'repeat':
            bit = reader.get(1)
            cnt += 1
            if bit == 1:
                ret = prev
                if cnt == 11:
                    cnt = reader.get(6)
                    if cnt != 0:
                        state = 'counter'
                    else:
                        ret = reader.get(bpp)
                        prev = ret
                        state = 'single'
            else:
                ret = reader.get(bpp)
                prev = ret
                state = 'single'
        else:
            ret = prev
            cnt -= 1
            if cnt == 0:
                ret = reader.get(bpp)
                prev = ret
                state = 'single'
        first = False
        out.append(ret)
    if prefilter:
        for i in range(w, len(out)):
            out[i] ^= out[i - w]
    return out


def _signed_bits(lo, hi):
    n = 1
    while not (-(1 << (n - 1)) <= lo and hi <= (1 << (n - 1)) - 1):
        n += 1
    return n


def _unsigned_bits(hi):
    return max(1, int(hi).bit_length())


def _table(tag, payload):
    size = 8 + len(payload)
    pad = (-size) % 4
    return struct.pack('<I4s', size + pad, tag) + payload + b'\0' * pad


def quantize(font, bpp):
    """Values of `font` brought to `bpp` bits."""
    if font.bpp == bpp:
        return font
    out = Font(font.ascent, font.descent, bpp, dict(font.kerning))
    out.exact_boxes = font.exact_boxes
    src_max = (1 << font.bpp) - 1
    dst_max = (1 << bpp) - 1
    for code, g in font.glyphs.items():
        if font.bpp > bpp:
            # Keep the high bits, as lv_font_conv does.
            rows = [[v >> (font.bpp - bpp) for v in r] for r in g.rows]
        else:
            rows = [[js_round(v * dst_max / src_max) for v in r] for r in g.rows]
        out.glyphs[code] = Glyph(code, g.adv, g.w, g.h, g.ofs_x, g.ofs_y, rows)
    return out


def _cmap_groups(codes):
    """Split sorted code points into ranges the way compact character maps want them:
    a new range starts at a gap too large for a dense map, or when the range would
    exceed 16-bit offsets."""
    groups = []
    cur = []
    for c in codes:
        if cur and (c - cur[-1] > 16 or c - cur[0] >= 0xFFFF):
            groups.append(cur)
            cur = []
        cur.append(c)
    if cur:
        groups.append(cur)
    return groups


def _kern_quantize(kerning, gid_of):
    """{(gl, gr): value} in 1/16 px and the 12.4 scale that fits the values into int8."""
    k16 = {}
    for (l, r), px in kerning.items():
        if l in gid_of and r in gid_of:
            v = js_round(px * 16)
            if v:
                k16[(gid_of[l], gid_of[r])] = v
    if not k16:
        return {}, 16
    biggest = max(abs(v) for v in k16.values())
    scale = max(16, int(math.ceil(biggest * 16 / 127)))
    vals = {}
    for key, v in k16.items():
        q = js_round(v * 16 / scale)
        q = max(-127, min(127, q))
        if q:
            vals[key] = q
    return vals, scale


def write_font(font, path=None, bpp=None, compression=COMPRESS_NONE, cmap_type=None, kern_classes=False,
               font_size=None):
    """Bytes of a ".font" file for `font` (written to `path` when given)."""
    bpp = bpp or font.bpp
    if bpp not in (1, 2, 3, 4, 8):
        raise FontError('bpp must be 1, 2, 3, 4 or 8')
    font = quantize(font, bpp)
    codes = sorted(font.glyphs)
    if not codes:
        raise FontError('no glyphs')
    if cmap_type is not None and cmap_type in (CMAP_FORMAT0_FULL, CMAP_SPARSE_FULL):
        # Full maps carry explicit glyph id offsets: store glyphs out of code point order
        # within each range so the offsets are not simply consecutive.
        # The range's first code point keeps the range's first id (offset 0 marks gaps).
        order = []
        for grp in _cmap_groups(codes):
            order.extend([grp[0]] + list(reversed(grp[1:])))
    else:
        order = codes
    gid_of = {c: i + 1 for i, c in enumerate(order)}
    glyphs = [font.glyphs[c] if font.exact_boxes else font.glyphs[c].trimmed() for c in order]
    for g, c in zip(glyphs, order):
        if g.w > 255 or g.h > 255 or not (-128 <= g.ofs_x <= 127 and -128 <= g.ofs_y <= 127):
            raise FontError('glyph U+%04X is too large for the format' % c)

    fractional = any(g.adv != int(g.adv) for g in glyphs)
    adv_values = [js_round(g.adv * 16) if fractional else js_round(g.adv) for g in glyphs]
    if any(a < 0 for a in adv_values) or max(adv_values) * (1 if fractional else 16) > 4095:
        raise FontError('advance width out of range')
    xs = [g.ofs_x for g in glyphs] + [g.ofs_y for g in glyphs] + [0]
    xy_bits = _signed_bits(min(xs), max(xs))
    wh_bits = _unsigned_bits(max([g.w for g in glyphs] + [g.h for g in glyphs] + [1]))
    adv_bits = _unsigned_bits(max(adv_values + [1]))

    # glyf
    records = [b'']  # glyph id 0: no record
    for g, adv in zip(glyphs, adv_values):
        bw = BitWriter()
        bw.put(adv, adv_bits)
        bw.put_signed(g.ofs_x, xy_bits)
        bw.put_signed(g.ofs_y, xy_bits)
        bw.put(g.w, wh_bits)
        bw.put(g.h, wh_bits)
        values = [v for row in g.rows for v in row]
        if values:
            if compression == COMPRESS_NONE:
                for v in values:
                    bw.put(v, bpp)
            else:
                enc = rle_encode(values, bpp, g.w, compression == COMPRESS_RLE)
                bw.bits.extend(enc.bits)
        records.append(bw.to_bytes())
    offsets = []
    glyf_payload = bytearray()
    for rec in records:
        offsets.append(8 + len(glyf_payload))
        glyf_payload += rec
    glyf = _table(b'glyf', bytes(glyf_payload))
    long_loca = offsets[-1] > 0xFFFF or len(glyf) > 0xFFFF
    loca_payload = struct.pack('<I', len(offsets)) + b''.join(
        struct.pack('<I' if long_loca else '<H', o) for o in offsets)
    loca = _table(b'loca', loca_payload)

    # cmap
    subtables = []
    for grp in _cmap_groups(codes):
        start = grp[0]
        length = grp[-1] - start + 1
        dense = len(grp) == length
        ctype = cmap_type
        if ctype is None:
            ctype = CMAP_FORMAT0_TINY if dense else CMAP_SPARSE_TINY
        if ctype == CMAP_FORMAT0_TINY and not dense:
            ctype = CMAP_SPARSE_TINY
        first_gid = min(gid_of[c] for c in grp)
        if ctype == CMAP_FORMAT0_FULL and max(gid_of[c] for c in grp) - first_gid > 255:
            ctype = CMAP_SPARSE_FULL
        if ctype == CMAP_FORMAT0_TINY:
            data = b''
            entries = length
        elif ctype == CMAP_SPARSE_TINY:
            data = b''.join(struct.pack('<H', c - start) for c in grp)
            entries = len(grp)
        elif ctype == CMAP_FORMAT0_FULL:
            ofs = [0] * length
            for c in grp:
                ofs[c - start] = gid_of[c] - first_gid
            # Offset 0 away from the range start marks a gap, so the range's first code
            # point must own the lowest glyph id of the range.
            if ofs[0] != 0:
                ctype = CMAP_SPARSE_FULL
            else:
                data = bytes(ofs)
                entries = length
        if ctype == CMAP_SPARSE_FULL:
            data = b''.join(struct.pack('<H', c - start) for c in grp) + b''.join(
                struct.pack('<H', gid_of[c] - first_gid) for c in grp)
            entries = len(grp)
        subtables.append((start, length, first_gid, entries, ctype, data))
    header_len = 12 + 16 * len(subtables)
    recs = b''
    blobs = b''
    for start, length, first_gid, entries, ctype, data in subtables:
        recs += struct.pack('<IIHHHBB', header_len + len(blobs), start, length, first_gid, entries, ctype, 0)
        blobs += data
        if len(blobs) % 2:
            blobs += b'\0'
    cmap = _table(b'cmap', struct.pack('<I', len(subtables)) + recs + blobs)

    # kern
    kvals, kscale = _kern_quantize(font.kerning, gid_of)
    wide_ids = len(records) > 256
    kern = b''
    if kvals:
        if kern_classes:
            kern = _kern_classes_table(kvals, len(records))
        if not kern:
            pairs = sorted(kvals)
            fmt = '<HH' if wide_ids else '<BB'
            kern = _table(b'kern', struct.pack('<B3xI', 0, len(pairs)) +
                          b''.join(struct.pack(fmt, l, r) for l, r in pairs) +
                          struct.pack('<%db' % len(pairs), *[kvals[p] for p in pairs]))

    # head
    ys_top = [g.ofs_y + g.h for g in glyphs if g.h] or [0]
    ys_bottom = [g.ofs_y for g in glyphs if g.h] or [0]
    tables_count = 3 + (1 if kern else 0)
    head_payload = struct.pack(
        '<IHHHhHhHhhHHBBBBBBBBBBhH',
        1, tables_count, font_size or (font.ascent + font.descent), font.ascent, -font.descent,
        font.ascent, -font.descent, 0, min(ys_bottom), max(ys_top), 0, kscale,
        1 if long_loca else 0, 1 if wide_ids else 0, 1 if fractional else 0, bpp,
        xy_bits, wh_bits, adv_bits, compression, 0, 0, -1, 1)
    head = _table(b'head', head_payload)
    out = head + cmap + loca + glyf + kern
    if path:
        with open(path, 'wb') as f:
            f.write(out)
    return out


def _kern_classes_table(kvals, glyph_count):
    lefts = sorted({l for l, _ in kvals})
    rights = sorted({r for _, r in kvals})
    row_of = {}
    left_class = {}
    for l in lefts:
        key = tuple(kvals.get((l, r), 0) for r in rights)
        left_class[l] = row_of.setdefault(key, len(row_of) + 1)
    rows = sorted(row_of, key=row_of.get)
    col_of = {}
    right_class = {}
    for ci, r in enumerate(rights):
        key = tuple(row[ci] for row in rows)
        right_class[r] = col_of.setdefault(key, len(col_of) + 1)
    if len(row_of) > 255 or len(col_of) > 255 or glyph_count > 0xFFFF:
        return b''
    cols = sorted(col_of, key=col_of.get)
    lmap = bytes(left_class.get(g, 0) for g in range(glyph_count))
    rmap = bytes(right_class.get(g, 0) for g in range(glyph_count))
    values = [cols[c][r] for r in range(len(rows)) for c in range(len(cols))]
    payload = struct.pack('<B3xHBB', 3, glyph_count, len(rows), len(cols)) + lmap + rmap + struct.pack(
        '<%db' % len(values), *values)
    return _table(b'kern', payload)


class LoadedFont:
    """A ".font" file read back: metrics, character maps and glyphs with their values."""

    def __init__(self):
        self.head = {}
        self.cmaps = []        # (start, length, gid_start, entries, type, unicode_list, ofs_list)
        self.glyphs = []       # per glyph id: dict(adv16, w, h, ofs_x, ofs_y, values)
        self.kern_pairs = {}   # {(gl, gr): raw value}
        self.kern_classes = None

    def glyph_id(self, code):
        for start, length, gstart, entries, ctype, ulist, olist in self.cmaps:
            rcp = code - start
            if rcp < 0 or rcp >= length:
                continue
            if ctype == CMAP_FORMAT0_TINY:
                return gstart + rcp
            if ctype == CMAP_FORMAT0_FULL:
                if olist[rcp] == 0 and rcp != 0:
                    continue
                return gstart + olist[rcp]
            if rcp in ulist:
                idx = ulist.index(rcp)
                return gstart + (idx if ctype == CMAP_SPARSE_TINY else olist[idx])
        return 0

    def codes(self):
        out = []
        for start, length, gstart, entries, ctype, ulist, olist in self.cmaps:
            if ctype == CMAP_FORMAT0_TINY:
                out.extend(range(start, start + length))
            elif ctype == CMAP_FORMAT0_FULL:
                out.extend(start + i for i in range(length) if i == 0 or olist[i] != 0)
            else:
                out.extend(start + u for u in ulist)
        return out

    def kern_value(self, gl, gr):
        if self.kern_classes:
            lmap, rmap, lcnt, rcnt, values = self.kern_classes
            lc = lmap[gl] if gl < len(lmap) else 0
            rc = rmap[gr] if gr < len(rmap) else 0
            if lc and rc:
                return values[(lc - 1) * rcnt + (rc - 1)]
            return 0
        return self.kern_pairs.get((gl, gr), 0)


def read_font(data):
    """Parse a ".font" file (bytes)."""
    off = 0
    tables = {}
    while off + 8 <= len(data):
        size, tag = struct.unpack_from('<I4s', data, off)
        if size < 8 or off + size > len(data):
            raise FontError('bad table size')
        tables[tag] = data[off:off + size]
        off += size
    for t in (b'head', b'cmap', b'loca', b'glyf'):
        if t not in tables:
            raise FontError('missing table %s' % t.decode())
    f = LoadedFont()
    names = ('version tables_count font_size ascent descent typo_ascent typo_descent typo_line_gap min_y max_y '
             'default_advance_width kerning_scale index_to_loc_format glyph_id_format advance_width_format '
             'bits_per_pixel xy_bits wh_bits advance_width_bits compression_id subpixels_mode padding').split()
    vals = struct.unpack_from('<IHHHhHhHhhHHBBBBBBBBBB', tables[b'head'], 8)
    f.head = dict(zip(names, vals))
    h = f.head
    if len(tables[b'head']) >= 48:
        h['underline_position'], h['underline_thickness'] = struct.unpack_from('<hH', tables[b'head'], 44)
    else:
        h['underline_position'], h['underline_thickness'] = 0, 0
    cm = tables[b'cmap']
    (n,) = struct.unpack_from('<I', cm, 8)
    for i in range(n):
        doff, start, length, gstart, entries, ctype, _ = struct.unpack_from('<IIHHHBB', cm, 12 + 16 * i)
        ulist = olist = None
        if ctype == CMAP_FORMAT0_FULL:
            olist = list(cm[doff:doff + entries])
        elif ctype in (CMAP_SPARSE_TINY, CMAP_SPARSE_FULL):
            ulist = list(struct.unpack_from('<%dH' % entries, cm, doff))
            if ctype == CMAP_SPARSE_FULL:
                olist = list(struct.unpack_from('<%dH' % entries, cm, doff + 2 * entries))
        f.cmaps.append((start, length, gstart, entries, ctype, ulist, olist))
    lo = tables[b'loca']
    (count,) = struct.unpack_from('<I', lo, 8)
    offsets = struct.unpack_from('<%d%s' % (count, 'I' if h['index_to_loc_format'] else 'H'), lo, 12)
    gl = tables[b'glyf']
    bpp = h['bits_per_pixel']
    for i in range(count):
        start = offsets[i]
        end = offsets[i + 1] if i + 1 < count else len(gl)
        if start == end:
            f.glyphs.append(dict(adv16=0, w=0, h=0, ofs_x=0, ofs_y=0, values=[]))
            continue
        r = BitReader(gl[start:end])
        adv = r.get(h['advance_width_bits']) if h['advance_width_bits'] else h['default_advance_width']
        if h['advance_width_format'] == 0:
            adv *= 16
        x = r.get_signed(h['xy_bits'])
        y = r.get_signed(h['xy_bits'])
        w = r.get(h['wh_bits'])
        hh = r.get(h['wh_bits'])
        if h['compression_id'] == COMPRESS_NONE:
            values = [r.get(bpp) for _ in range(w * hh)]
        else:
            values = rle_decode(r, w * hh, bpp, w, h['compression_id'] == COMPRESS_RLE) if w * hh else []
        f.glyphs.append(dict(adv16=adv, w=w, h=hh, ofs_x=x, ofs_y=y, values=values))
    if b'kern' in tables:
        k = tables[b'kern']
        fmt = k[8]
        if fmt == 0:
            (pairs,) = struct.unpack_from('<I', k, 12)
            idf = '<%dH' if h['glyph_id_format'] else '<%dB'
            ids = struct.unpack_from(idf % (2 * pairs), k, 16)
            vstart = 16 + pairs * 2 * (2 if h['glyph_id_format'] else 1)
            values = struct.unpack_from('<%db' % pairs, k, vstart)
            for p in range(pairs):
                f.kern_pairs[(ids[2 * p], ids[2 * p + 1])] = values[p]
        elif fmt == 3:
            map_len, lcnt, rcnt = struct.unpack_from('<HBB', k, 12)
            lmap = k[16:16 + map_len]
            rmap = k[16 + map_len:16 + 2 * map_len]
            values = struct.unpack_from('<%db' % (lcnt * rcnt), k, 16 + 2 * map_len)
            f.kern_classes = (lmap, rmap, lcnt, rcnt, values)
    return f


def write_c_source(data, name, include='lv_font_fmt_txt.h'):
    """C++ source defining `const lv_font_t <name>` with the glyphs of a ".font" file, as a
    plain (uncompressed) format-text font."""
    f = read_font(data)
    h = f.head
    bpp = h['bits_per_pixel']
    lines = []
    emit = lines.append
    emit('// Generated by tools/font_tool.py from %s.font; do not edit.' % name.replace('lv_font_', ''))
    emit('#include "%s"' % include)
    emit('')
    emit('namespace {')
    emit('')
    bitmap = bytearray()
    dscs = []
    for g in f.glyphs:
        idx = len(bitmap)
        bw = BitWriter()
        for v in g['values']:
            bw.put(v, bpp)
        bitmap += bw.to_bytes()
        dscs.append((idx, g['adv16'], g['w'], g['h'], g['ofs_x'], g['ofs_y']))
    bitmap += b'\0'
    emit('const uint8_t glyph_bitmap[] = {')
    for i in range(0, len(bitmap), 16):
        emit('    ' + ' '.join('0x%02x,' % b for b in bitmap[i:i + 16]))
    emit('};')
    emit('')
    emit('const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {')
    for idx, adv, w, hh, x, y in dscs:
        emit('    {.bitmap_index = %d, .adv_w = %d, .box_w = %d, .box_h = %d, .ofs_x = %d, .ofs_y = %d},' %
             (idx, adv, w, hh, x, y))
    emit('};')
    emit('')
    type_names = {CMAP_FORMAT0_FULL: 'LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL', CMAP_SPARSE_FULL:
                  'LV_FONT_FMT_TXT_CMAP_SPARSE_FULL', CMAP_FORMAT0_TINY: 'LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY',
                  CMAP_SPARSE_TINY: 'LV_FONT_FMT_TXT_CMAP_SPARSE_TINY'}
    cmap_lines = []
    for i, (start, length, gstart, entries, ctype, ulist, olist) in enumerate(f.cmaps):
        ul = 'nullptr'
        ol = 'nullptr'
        if ulist is not None:
            emit('const uint16_t unicode_list_%d[] = {%s};' % (i, ', '.join(str(u) for u in ulist)))
            ul = 'unicode_list_%d' % i
        if olist is not None:
            ctyp = 'uint8_t' if ctype == CMAP_FORMAT0_FULL else 'uint16_t'
            emit('const %s glyph_id_ofs_list_%d[] = {%s};' % (ctyp, i, ', '.join(str(o) for o in olist)))
            ol = 'glyph_id_ofs_list_%d' % i
        cmap_lines.append('    {.range_start = %d, .range_length = %d, .glyph_id_start = %d, .unicode_list = %s, '
                          '.glyph_id_ofs_list = %s, .list_length = %d, .type = %s},' %
                          (start, length, gstart, ul, ol, entries if ulist is not None or olist is not None else 0,
                           type_names[ctype]))
    emit('')
    emit('const lv_font_fmt_txt_cmap_t cmaps[] = {')
    lines.extend(cmap_lines)
    emit('};')
    emit('')
    kern_ref = 'nullptr'
    kern_classes = 0
    if f.kern_classes:
        lmap, rmap, lcnt, rcnt, values = f.kern_classes
        n = max(len(lmap), len(f.glyphs))
        lm = list(lmap) + [0] * (n - len(lmap))
        rm = list(rmap) + [0] * (n - len(rmap))
        emit('const uint8_t kern_left_class_mapping[] = {%s};' % ', '.join(map(str, lm)))
        emit('const uint8_t kern_right_class_mapping[] = {%s};' % ', '.join(map(str, rm)))
        emit('const int8_t kern_class_values[] = {%s};' % ', '.join(map(str, values)))
        emit('const lv_font_fmt_txt_kern_classes_t kern_classes = {.class_pair_values = kern_class_values, '
             '.left_class_mapping = kern_left_class_mapping, .right_class_mapping = kern_right_class_mapping, '
             '.left_class_cnt = %d, .right_class_cnt = %d};' % (lcnt, rcnt))
        kern_ref = '&kern_classes'
        kern_classes = 1
    elif f.kern_pairs:
        pairs = sorted(f.kern_pairs)
        wide = max(max(p) for p in pairs) > 255
        emit('const %s kern_pair_glyph_ids[] = {%s};' % ('uint16_t' if wide else 'uint8_t',
                                                          ', '.join('%d, %d' % p for p in pairs)))
        emit('const int8_t kern_pair_values[] = {%s};' % ', '.join(str(f.kern_pairs[p]) for p in pairs))
        emit('const lv_font_fmt_txt_kern_pair_t kern_pairs = {.glyph_ids = kern_pair_glyph_ids, '
             '.values = kern_pair_values, .pair_cnt = %d, .glyph_ids_size = %d};' % (len(pairs), 1 if wide else 0))
        kern_ref = '&kern_pairs'
    emit('')
    emit('const lv_font_fmt_txt_dsc_t font_dsc = {')
    emit('    .glyph_bitmap = glyph_bitmap,')
    emit('    .glyph_dsc = glyph_dsc,')
    emit('    .cmaps = cmaps,')
    emit('    .kern_dsc = %s,' % kern_ref)
    emit('    .kern_scale = %d,' % h['kerning_scale'])
    emit('    .cmap_num = %d,' % len(f.cmaps))
    emit('    .bpp = %d,' % bpp)
    emit('    .kern_classes = %d,' % kern_classes)
    emit('    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,')
    emit('    .stride = 0,')
    emit('};')
    emit('')
    emit('}  // namespace')
    emit('')
    emit('extern "C" const lv_font_t %s = {' % name)
    emit('    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,')
    emit('    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,')
    emit('    .release_glyph = nullptr,')
    emit('    .line_height = %d,' % (h['ascent'] - h['descent']))
    emit('    .base_line = %d,' % (-h['descent']))
    emit('    .subpx = LV_FONT_SUBPX_NONE,')
    emit('    .kerning = LV_FONT_KERNING_NORMAL,')
    emit('    .static_bitmap = 1,')
    emit('    .underline_position = %d,' % max(-128, min(127, h['underline_position'])))
    emit('    .underline_thickness = %d,' % min(127, h['underline_thickness']))
    emit('    .dsc = &font_dsc,')
    emit('    .fallback = nullptr,')
    emit('    .user_data = nullptr,')
    emit('};')
    return '\n'.join(lines) + '\n'
