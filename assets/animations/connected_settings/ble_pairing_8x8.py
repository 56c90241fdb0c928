"""Pairing mode on the LED matrix: the Bluetooth rune in blue, brightening and dimming (12 frames
at 8 fps, looping)."""
from anim_tool import Animation

RUNE = ["...x....", "...xx...", ".x.x.x..", "..xxx...", "..xxx...", ".x.x.x..", "...xx...", "...x...."]
LEVELS = [60, 90, 130, 170, 210, 255, 255, 210, 170, 130, 90, 60]


def frame(level):
    pixels = []
    for row in RUNE:
        for ch in row:
            pixels.append((level, level * 3 // 8, level // 8) if ch == 'x' else (0, 0, 0))
    return pixels


def animation():
    # bgr888: blue first.
    return Animation(8, 8, 'bgr888', 8, [frame(level) for level in LEVELS])
