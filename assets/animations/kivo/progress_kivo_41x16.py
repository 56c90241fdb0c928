"""Work phase progress: a red fill across the indicator that the timer moves in from the left
(41x16, 12 frames at 12 fps, looping wave)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
import kivo_masks as m  # noqa: E402


def animation():
    frames = []
    for i in range(12):
        px = []
        for y in range(16):
            for x in range(41):
                v = 0.75 + 0.25 * m.math.sin(2 * m.math.pi * (x / 41 * 3 - i / 12))
                px.append(m.scale((74, 60, 255), v))
        frames.append(px)
    return Animation(41, 16, 'bgr888', 12, frames)
