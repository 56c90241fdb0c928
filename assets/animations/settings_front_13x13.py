"""The settings menu's title icon on the LED matrix: a cog ("enter", "steady", "exit")."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from title_icon_13x13 import icon_animation  # noqa: E402

MASK = [
    ".....###.....",
    "..#..###..#..",
    ".###########.",
    "..#########..",
    "..###...###..",
    "####.....####",
    "####.....####",
    "####.....####",
    "..###...###..",
    "..#########..",
    ".###########.",
    "..#..###..#..",
    ".....###.....",
]


def animation():
    return icon_animation(MASK, (200, 200, 200))
