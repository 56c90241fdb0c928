"""Finish scene: confetti of many colours falling and drifting (looping)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import Frame, lcg  # noqa: E402

W, H, FRAMES, PIECES = 72, 16, 30, 30
COLOURS = [(74, 60, 255), (116, 233, 10), (40, 200, 255), (255, 120, 60), (255, 255, 255)]


def animation():
    rnd = lcg(7)
    pieces = [(next(rnd) * W, next(rnd), COLOURS[int(next(rnd) * len(COLOURS)) % len(COLOURS)])
              for _ in range(PIECES)]
    frames = []
    for i in range(FRAMES):
        f = Frame(W, H)
        for x, phase, colour in pieces:
            t = (i / FRAMES + phase) % 1.0
            f.put(x + 2 * math.sin(2 * math.pi * (t * 2 + phase)), t * (H + 2) - 1, colour)
        frames.append(f.px)
    return Animation(W, H, 'bgr888', 15, frames)
