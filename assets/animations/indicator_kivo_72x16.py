"""The standard Work-phase indicator of the focus timer: a warm light drifting slowly along the
bottom rows of the LED matrix, looping (48 frames at 12 fps)."""
import math

from anim_tool import Animation

W, H, FRAMES = 72, 16, 48


def frame(i):
    phase = 2 * math.pi * i / FRAMES
    pixels = []
    for y in range(H):
        for x in range(W):
            v = 0.0
            if y >= H - 3:
                v = 0.5 + 0.5 * math.sin(2 * math.pi * x / W * 2 - phase)
                v *= 1.0 - 0.3 * (H - 1 - y)
            pixels.append((int(20 * v), int(70 * v), int(140 * v)))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 12, [frame(i) for i in range(FRAMES)])
