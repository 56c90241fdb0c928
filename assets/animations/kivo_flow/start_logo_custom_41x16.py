"""The Start scene's logo of the custom preset: "CUSTOM" glowing up and down."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import logo_frames  # noqa: E402


def animation():
    return Animation(41, 16, 'bgr888', 8, logo_frames('CUSTOM', (255,160,40)))
