"""From the open-ended indicator to a countdown: the light gathers to the left (72x16, 20 frames at
30 fps, played once in 666 ms)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
import kivo_masks as m  # noqa: E402


def animation():
    frames = []
    for i in range(20):
        t = i / 19
        right = m.W * (1.0 - t) + 41 * t
        px = []
        for y in range(m.H):
            for x in range(m.W):
                v = m.clamp((right - x) / 6.0) * (1.0 - t) if y >= m.H - 3 - int(10 * t) else 0.0
                px.append(m.scale((140, 70, 20), v))
        frames.append(px)
    return Animation(m.W, m.H, 'bgr888', 30, frames)
