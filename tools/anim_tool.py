#!/usr/bin/env python3
"""Animation encoder of the asset pipeline: frames to ".anim" files.

  anim_tool.py build GENERATOR.py OUT.anim    runs the generator's animation() and writes the file
  anim_tool.py info IN.anim                   prints the header, sections and frame encodings

Layout written (little endian, no padding): a 34-byte header ("bicycle1", flags 0, width,
height, colour format, u16 max mask bits, u16 max pixel bytes, fps, reserved, u32 sections chunk
length, u32 frames chunk length, u32 section count, u32 frame count), the sections chunk (per
record u32 start, u32 end, u32 absolute offset of frame `start`, NUL-terminated name; section 0 is
"default" over every frame) and the frames (u8 mask encoding << 4 | pixel encoding, u16 mask
bits, u16 pixel bytes, the mask bits MSB first, the pixel bytes).

Colour formats: bgr888 (pixels (b, g, r)), gray4 (pixels 0..15), bgra8888 (pixels (b, g, r, a)).
Masks: fully black (nothing changes), fully white (everything), run lengths starting black or
white (3-bit codes 0..6, or 7 and an 8-bit length), bitmap. Pixels: raw, block run-length (the
firmware's codec: control n repeats the next block n times, 0x80 + n stores n blocks), QOI-like
chunks without header or end marker. Each frame takes the smallest mask and pixel encoding unless
the animation forces one; the first frame of every section is a full frame (a fully white mask),
so a player that starts at a section draws the whole picture.

A generator is a Python file whose animation() returns an Animation.
"""

import argparse
import os
import runpy
import struct
import sys

SIGNATURE = b'bicycle1'
HEADER = struct.Struct('<8sBBBBHHBBIIII')
FRAME_HEADER = struct.Struct('<BHH')
FORMATS = {'bgr888': 0, 'gray4': 1, 'bgra8888': 2}
MASKS = {'black': 0, 'white': 1, 'rle_black': 2, 'rle_white': 3, 'bitmap': 4}
PIXELS = {'raw': 0, 'rle': 1, 'qoi': 2}


class AnimError(Exception):
    pass


class Animation:
    """width, height, colour format, fps, frames (each a list of width*height pixels, row-major),
    sections [(name, first, last)] after "default", and optional per-frame forced encodings
    (a list of (mask name or None, pixel name or None), one per frame)."""

    def __init__(self, width, height, color_format, fps, frames, sections=(), encodings=None):
        self.width = width
        self.height = height
        self.color_format = color_format
        self.fps = fps
        self.frames = frames
        self.sections = list(sections)
        self.encodings = encodings


# ---- pixels ------------------------------------------------------------------------------------

def to_bgra(fmt, px):
    if fmt == 'bgr888':
        return (px[0], px[1], px[2], 255)
    if fmt == 'gray4':
        return (px * 16, px * 16, px * 16, 255)
    return tuple(px)


def raw_bytes(fmt, pixels):
    out = bytearray()
    if fmt == 'gray4':
        for i in range(0, len(pixels), 2):
            hi = pixels[i]
            lo = pixels[i + 1] if i + 1 < len(pixels) else 0
            out.append((hi << 4) | lo)
    else:
        for px in pixels:
            out += bytes(px)
    return bytes(out)


def rle_bytes(data, block):
    """The firmware's block run-length codec over whole blocks."""
    blocks = [data[i:i + block] for i in range(0, len(data), block)]
    out = bytearray()
    i = 0
    while i < len(blocks):
        run = 1
        while i + run < len(blocks) and run < 127 and blocks[i + run] == blocks[i]:
            run += 1
        if run >= 2:
            out.append(run)
            out += blocks[i]
            i += run
            continue
        start = i
        while i < len(blocks) and i - start < 127:
            if i + 1 < len(blocks) and blocks[i + 1] == blocks[i]:
                break
            i += 1
        if i == start:
            i += 1
        out.append(0x80 | (i - start))
        for b in blocks[start:i]:
            out += b
    return bytes(out)


def qoi_bytes(bgra_pixels):
    """QOI chunks; previous pixel starts as r=g=b=0, a=255, the 64-entry table as zeros."""
    out = bytearray()
    table = [(0, 0, 0, 0)] * 64
    pr, pg, pb, pa = 0, 0, 0, 255
    run = 0

    def signed(v):
        v &= 0xFF
        return v - 256 if v > 127 else v

    for b, g, r, a in bgra_pixels:
        if (r, g, b, a) == (pr, pg, pb, pa):
            run += 1
            if run == 62:
                out.append(0xC0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xC0 | (run - 1))
            run = 0
        index = (3 * r + 5 * g + 7 * b + 11 * a) % 64
        if table[index] == (r, g, b, a):
            out.append(index)
        elif a == pa:
            dr, dg, db = signed(r - pr), signed(g - pg), signed(b - pb)
            dr_dg, db_dg = dr - dg, db - dg
            if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                out.append(0x40 | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2))
            elif -32 <= dg <= 31 and -8 <= dr_dg <= 7 and -8 <= db_dg <= 7:
                out += bytes((0x80 | (dg + 32), ((dr_dg + 8) << 4) | (db_dg + 8)))
            else:
                out += bytes((0xFE, r, g, b))
        else:
            out += bytes((0xFF, r, g, b, a))
        table[index] = (r, g, b, a)
        pr, pg, pb, pa = r, g, b, a
    if run:
        out.append(0xC0 | (run - 1))
    return bytes(out)


# ---- masks -------------------------------------------------------------------------------------

class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for k in range(n - 1, -1, -1):
            self.bits.append((value >> k) & 1)

    def pack(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            if bit:
                out[i // 8] |= 0x80 >> (i % 8)
        return len(self.bits), bytes(out)


def rle_mask(changed, first_white):
    """Runs of alternating colour; the trailing black run is left out (positions after the stream
    are black)."""
    last = max((i for i, c in enumerate(changed) if c), default=-1)
    bits = Bits()
    colour = first_white
    pos = 0
    while pos <= last:
        run = 0
        while pos + run <= last and changed[pos + run] == colour and run < 255:
            run += 1
        if run <= 6:
            bits.put(run, 3)
        else:
            bits.put(7, 3)
            bits.put(run, 8)
        pos += run
        if run == 255 and pos <= last and changed[pos] == colour:
            bits.put(0, 3)  # a run of length 0: only switches back to this colour
            continue
        colour = not colour
    return bits.pack()


def bitmap_mask(changed):
    last = max((i for i, c in enumerate(changed) if c), default=-1)
    bits = Bits()
    for c in changed[:last + 1]:
        bits.put(1 if c else 0, 1)
    return bits.pack()


def mask_for(name, changed):
    if name == 'black':
        return 0, b''
    if name == 'white':
        return 0, b''
    if name == 'rle_black':
        return rle_mask(changed, False)
    if name == 'rle_white':
        return rle_mask(changed, True)
    return bitmap_mask(changed)


# ---- frames ------------------------------------------------------------------------------------

def encode_frame(anim, previous, frame, forced):
    fmt = anim.color_format
    n = anim.width * anim.height
    if len(frame) != n:
        raise AnimError('a frame has %d pixels, not %d' % (len(frame), n))
    if previous is None:
        changed = [True] * n
    else:
        changed = [a != b for a, b in zip(previous, frame)]
    mask_name, pixel_name = forced if forced else (None, None)
    if mask_name is None:
        if not any(changed):
            mask_name = 'black'
        elif all(changed):
            mask_name = 'white'
        else:
            options = [(len(mask_for(m, changed)[1]), m) for m in ('rle_black', 'rle_white', 'bitmap')]
            mask_name = min(options)[1]
    if mask_name == 'white':
        changed = [True] * n
    elif mask_name == 'black':
        if previous is not None and any(changed):
            raise AnimError('a fully black mask on a frame that changes')
        changed = [False] * n
    mask_bits, mask = mask_for(mask_name, changed)
    new_pixels = [px for px, c in zip(frame, changed) if c]
    block = {'bgr888': 3, 'gray4': 1, 'bgra8888': 4}[fmt]
    raw = raw_bytes(fmt, new_pixels)
    candidates = {'raw': raw}
    if new_pixels:
        candidates['rle'] = rle_bytes(raw, block)
        candidates['qoi'] = qoi_bytes([to_bgra(fmt, px) for px in new_pixels])
    if pixel_name is None:
        pixel_name = min(candidates, key=lambda k: (len(candidates[k]), PIXELS[k]))
    elif pixel_name not in candidates:
        candidates[pixel_name] = b''
    pixels = candidates[pixel_name]
    if mask_bits > 0xFFFF or len(pixels) > 0xFFFF:
        raise AnimError('a frame is too large for the format')
    header = FRAME_HEADER.pack((MASKS[mask_name] << 4) | PIXELS[pixel_name], mask_bits, len(pixels))
    return header + mask + pixels, MASKS[mask_name], mask_bits, PIXELS[pixel_name], len(pixels)


def encode(anim):
    if anim.color_format not in FORMATS:
        raise AnimError('unknown colour format %r' % anim.color_format)
    if not (1 <= anim.width <= 255 and 1 <= anim.height <= 255):
        raise AnimError('width and height must be 1..255')
    if not anim.frames:
        raise AnimError('no frames')
    frames = []
    max_mask = 0
    max_pixels = 0
    previous = None
    # A player may start at any section, with whatever picture it held before: the first frame
    # of every section replaces every pixel.
    section_starts = {first for _name, first, _last in anim.sections}
    for i, frame in enumerate(anim.frames):
        forced = anim.encodings[i] if anim.encodings else None
        if i in section_starts:
            previous = None
        data, mask_enc, mask_bits, pixel_enc, pixel_len = encode_frame(anim, previous, frame, forced)
        if mask_enc >= 2:
            max_mask = max(max_mask, mask_bits)
        if pixel_enc != 0:
            max_pixels = max(max_pixels, pixel_len)
        frames.append(data)
        previous = frame
    sections = [('default', 0, len(frames) - 1)] + anim.sections
    names_length = sum(12 + len(name.encode()) + 1 for name, _, _ in sections)
    first_frame = HEADER.size + names_length
    offsets = []
    pos = first_frame
    for data in frames:
        offsets.append(pos)
        pos += len(data)
    chunk = bytearray()
    for name, first, last in sections:
        if not (0 <= first <= last < len(frames)):
            raise AnimError('section %r lies outside the frames' % name)
        chunk += struct.pack('<III', first, last, offsets[first]) + name.encode() + b'\0'
    frames_chunk = b''.join(frames)
    header = HEADER.pack(SIGNATURE, 0, anim.width, anim.height, FORMATS[anim.color_format], max_mask, max_pixels,
                         anim.fps, 0, len(chunk), len(frames_chunk), len(sections), len(frames))
    return header + bytes(chunk) + frames_chunk


def section_starts(data):
    """[(section name, mask encoding of its first frame)] of a file, read at each section's offset."""
    if len(data) < HEADER.size or data[:8] != SIGNATURE:
        raise AnimError('not an animation file')
    sec_len = HEADER.unpack_from(data)[9]
    pos = HEADER.size
    end = pos + sec_len
    out = []
    while end - pos >= 13:
        _first, _last, offs = struct.unpack_from('<III', data, pos)
        name_end = data.index(b'\0', pos + 12)
        out.append((data[pos + 12:name_end].decode(), FRAME_HEADER.unpack_from(data, offs)[0] >> 4))
        pos = name_end + 1
    return out


def info(data):
    if len(data) < HEADER.size or data[:8] != SIGNATURE:
        raise AnimError('not an animation file')
    (_sig, flags, w, h, cf, max_mask, max_pix, fps, _u, sec_len, frm_len, sec_count,
     frm_count) = HEADER.unpack_from(data)
    lines = ['%dx%d %s %d fps, %d frames, %d sections, max mask %d bits, max pixels %d bytes, flags %d' %
             (w, h, {v: k for k, v in FORMATS.items()}.get(cf, cf), fps, frm_count, sec_count, max_mask, max_pix,
              flags)]
    pos = HEADER.size
    end = pos + sec_len
    while end - pos >= 13:
        first, last, offs = struct.unpack_from('<III', data, pos)
        name_end = data.index(b'\0', pos + 12)
        lines.append('section %s: frames %d..%d at %d' % (data[pos + 12:name_end].decode(), first, last, offs))
        pos = name_end + 1
    pos = end
    masks = {v: k for k, v in MASKS.items()}
    pixels = {v: k for k, v in PIXELS.items()}
    for i in range(frm_count):
        joint, mask_bits, pix_len = FRAME_HEADER.unpack_from(data, pos)
        lines.append('frame %d: mask %s %d bits, pixels %s %d bytes' %
                     (i, masks.get(joint >> 4, joint >> 4), mask_bits, pixels.get(joint & 15, joint & 15), pix_len))
        pos += FRAME_HEADER.size + (mask_bits + 7) // 8 + pix_len
    return '\n'.join(lines)


def write_atomically(path, data):
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='cmd', required=True)
    b = sub.add_parser('build')
    b.add_argument('generator')
    b.add_argument('output')
    i = sub.add_parser('info')
    i.add_argument('input')
    args = p.parse_args(argv)
    try:
        if args.cmd == 'build':
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            anim = runpy.run_path(args.generator)['animation']()
            write_atomically(args.output, encode(anim))
        else:
            with open(args.input, 'rb') as f:
                print(info(f.read()))
    except (AnimError, OSError, KeyError, struct.error) as e:
        print('anim_tool: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
