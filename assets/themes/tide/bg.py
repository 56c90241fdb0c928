"""Theme "tide": two slow waves rolling across the LED matrix (60 frames at 15 fps, looping)."""
import math

from anim_tool import Animation

W, H, FRAMES = 72, 16, 60


def frame(i):
    t = 2 * math.pi * i / FRAMES
    pixels = []
    for y in range(H):
        for x in range(W):
            crest = H - 4 - 2.5 * math.sin(2 * math.pi * x / W * 2 + t)
            v = 0.0 if y < crest else min(1.0, 0.4 + (y - crest) / 6)
            pixels.append((int(150 * v), int(70 * v), int(10 * v)))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 15, [frame(i) for i in range(FRAMES)])
