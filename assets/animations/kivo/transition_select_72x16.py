"""A choice made: a white ring growing from the centre (added, 30 frames at 30 fps)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
import kivo_masks as m  # noqa: E402


def animation():
    return Animation(m.W, m.H, 'bgr888', 30, m.ripple((255, 255, 255), 30))
