"""Background of the Overview scene: two soft glows, red on the work half and green on the rest
half, breathing slowly under the durations."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import Frame  # noqa: E402

W, H, FRAMES = 72, 16, 24


def animation():
    frames = []
    for i in range(FRAMES):
        f = Frame(W, H)
        k = 0.5 + 0.5 * math.sin(2 * math.pi * i / FRAMES)
        for y in range(H):
            for x in range(W):
                d = abs(y - 15) / 16.0
                v = max(0.0, 1.0 - d) * (10 + 14 * k)
                f.put(x, y, (0, 0, int(v)) if x < 36 else (int(v * 0.4), int(v), 0))
        frames.append(f.px)
    return Animation(W, H, 'bgr888', 12, frames)
