"""The Next scene's arrow towards the coming phase (red): a ">" that nudges right and back."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import arrow_frames  # noqa: E402


def animation():
    return Animation(5, 5, 'bgr888', 6, arrow_frames((74,60,255)))
