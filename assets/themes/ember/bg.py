"""Theme "ember": glowing coals flickering across the LED matrix (40 frames at 10 fps, looping)."""
import math

from anim_tool import Animation

W, H, FRAMES = 72, 16, 40


def frame(i):
    t = 2 * math.pi * i / FRAMES
    pixels = []
    for y in range(H):
        for x in range(W):
            glow = 0.5 + 0.25 * math.sin(x * 0.7 + t) + 0.25 * math.sin(x * 0.23 - 2 * t + y * 0.4)
            v = max(0.0, glow) * (y / (H - 1)) ** 1.5
            pixels.append((0, int(50 * v), int(160 * v)))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 10, [frame(i) for i in range(FRAMES)])
