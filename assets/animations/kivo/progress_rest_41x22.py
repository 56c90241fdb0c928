"""Rest phase progress: a green fill whose top is row 6, moved down by the timer as the rest runs out
(41x22, 12 frames at 12 fps, looping wave)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
import kivo_masks as m  # noqa: E402


def animation():
    return Animation(41, 22, 'bgr888', 12, m.fill((116, 233, 10), 41, 22, 12, top=6))
