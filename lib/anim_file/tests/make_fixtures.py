#!/usr/bin/env python3
"""Writes the reader's test animations into OUTDIR with the encoder of tools/anim_tool.py.

The pictures follow formulas that anim_file_test.cpp computes again (keep both in step):
value(f, x, y) = (7x + 13y + 29f) % 16, and per format
  gray4:    value
  bgr888:   (16 value, 40x, 60y + 10f)
  bgra8888: (16 value, 40x, 60y + 10f, 255 - 20x)
Frame 0 sets every pixel, frame 1 changes the positions where x + y is even to f = 1, frame 2
changes only (4, 2) to f = 2, frame 3 repeats frame 2.
"""
import os
import sys

sys.path.insert(0, sys.argv[2])
import anim_tool  # noqa: E402

W, H = 5, 3


def pixel(fmt, f, x, y):
    v = (7 * x + 13 * y + 29 * f) % 16
    if fmt == 'gray4':
        return v
    if fmt == 'bgr888':
        return (16 * v, 40 * x, 60 * y + 10 * f)
    return (16 * v, 40 * x, 60 * y + 10 * f, 255 - 20 * x)


def frames(fmt):
    f0 = [pixel(fmt, 0, x, y) for y in range(H) for x in range(W)]
    f1 = [pixel(fmt, 1, x, y) if (x + y) % 2 == 0 else f0[y * W + x] for y in range(H) for x in range(W)]
    f2 = list(f1)
    f2[2 * W + 4] = pixel(fmt, 2, 4, 2)
    return [f0, f1, f2, list(f2)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, anim):
        anim_tool.write_atomically(os.path.join(out, name), anim_tool.encode(anim))

    for fmt in anim_tool.FORMATS:
        for mask in ('rle_black', 'rle_white', 'bitmap'):
            for pix in anim_tool.PIXELS:
                enc = [('white', pix), (mask, pix), (mask, pix), ('black', 'raw')]
                write('%s_%s_%s.anim' % (fmt, mask, pix), anim_tool.Animation(W, H, fmt, 10, frames(fmt), (), enc))
    # Sections: 6 one-pixel frames of value = frame index; "loop" is named twice (the later wins).
    six = [[(i * 10, 0, 0)] for i in range(6)]
    write('sections.anim', anim_tool.Animation(1, 1, 'bgr888', 10, six,
                                               [('intro', 0, 1), ('loop', 1, 1), ('outro', 5, 5), ('loop', 2, 4)]))
    write('one_frame.anim', anim_tool.Animation(1, 1, 'bgr888', 3, [[(1, 2, 3)]]))
    write('fps0.anim', anim_tool.Animation(1, 1, 'bgr888', 0, [[(1, 2, 3)]]))
    # A white run of 300 positions: run codes 255, 0 (colour switch) and 45.
    base = [(0, 0, 0)] * 400
    long_run = [(9, 9, 9) if 10 <= i < 310 else (0, 0, 0) for i in range(400)]
    write('long_run.anim', anim_tool.Animation(40, 10, 'bgr888', 10, [base, long_run], (),
                                               [('white', 'raw'), ('rle_black', 'raw')]))
    # One opaque white pixel at (2, 1) on transparent black: the sub-pixel cut.
    dot = [(255, 255, 255, 255) if (x, y) == (2, 1) else (0, 0, 0, 0) for y in range(3) for x in range(5)]
    write('dot.anim', anim_tool.Animation(5, 3, 'bgra8888', 10, [dot]))


main()
