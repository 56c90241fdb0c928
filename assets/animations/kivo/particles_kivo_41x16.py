"""Work phase indicator background: red sparks drifting upwards (41x16, 24 frames at 12 fps)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
import kivo_masks as m  # noqa: E402


def animation():
    return Animation(41, 16, 'bgr888', 12, m.particles((60, 40, 200), 41, 16, 24))
