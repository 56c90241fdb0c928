"""Ending scene: red and white sparks rising and fading behind the cycle summary (looping)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import Frame, lcg, scale  # noqa: E402

W, H, FRAMES, SPARKS = 72, 16, 24, 26


def animation():
    rnd = lcg(29)
    sparks = [(next(rnd) * W, next(rnd) * FRAMES, 0.5 + next(rnd)) for _ in range(SPARKS)]
    frames = []
    for i in range(FRAMES):
        f = Frame(W, H)
        for x, phase, speed in sparks:
            t = ((i + phase) % FRAMES) / FRAMES
            y = H - 1 - t * H * speed
            f.add(x, y, scale((40, 30, 230), 1.0 - t))
        frames.append(f.px)
    return Animation(W, H, 'bgr888', 16, frames)
