"""Spinner of the LED matrix: a white dot with a fading tail running round a ring of eight places
(8 frames at 12 fps, looping)."""
from anim_tool import Animation

RING = [(3, 0), (5, 1), (6, 3), (5, 5), (3, 6), (1, 5), (0, 3), (1, 1)]


def frame(i):
    pixels = [(0, 0, 0)] * 64
    for k, level in enumerate((255, 120, 50)):
        x, y = RING[(i - k) % len(RING)]
        for dx in (0, 1):
            for dy in (0, 1):
                pixels[(y + dy) * 8 + x + dx] = (level, level, level)
    return pixels


def animation():
    return Animation(8, 8, 'bgr888', 12, [frame(i) for i in range(len(RING))])
