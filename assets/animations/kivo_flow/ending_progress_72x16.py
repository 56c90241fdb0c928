"""Ending scene's close: a red band sweeps across and flashes white once (played once; its last
frame ends the scene)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import Frame, scale  # noqa: E402

W, H = 72, 16


def animation():
    frames = []
    for i in range(12):
        f = Frame(W, H)
        f.bar(0, 6, int(W * (i + 1) / 12), 10, (29, 0, 244))
        frames.append(f.px)
    for k in (1.0, 0.6, 0.3, 0.0):
        f = Frame(W, H, scale((255, 255, 255), k * 0.5))
        frames.append(f.px)
    return Animation(W, H, 'bgr888', 16, frames)
