"""Theme "meadow": grass swaying in a light breeze along the LED matrix (32 frames at 8 fps, looping)."""
import math

from anim_tool import Animation

W, H, FRAMES = 72, 16, 32


def frame(i):
    t = 2 * math.pi * i / FRAMES
    pixels = []
    for y in range(H):
        for x in range(W):
            height = 5 + 2 * math.sin(x * 1.3) + 1.5 * math.sin(x * 0.37)
            sway = math.sin(t + x * 0.2) * (H - y) / H
            v = 1.0 if (H - y) <= height + sway else 0.0
            shade = 0.6 + 0.4 * math.sin(x * 0.9 + t)
            pixels.append((int(10 * v), int(120 * v * shade), int(30 * v)))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 8, [frame(i) for i in range(FRAMES)])
