"""Ripples on the OLED for the widget gallery: rings spreading from the centre over the whole
160 x 80 picture (16 frames at 16 fps, 4-bit grey, looping)."""
import math

from anim_tool import Animation

W, H, N = 160, 80, 16


def frame(i):
    phase = 2 * math.pi * i / N
    pixels = []
    for y in range(H):
        for x in range(W):
            r = math.hypot(x - 79.5, (y - 39.5) * 1.6)
            v = 0.5 + 0.5 * math.cos(r / 5.0 - phase)
            pixels.append(int(v * v * 15 * max(0.0, 1.0 - r / 140.0)))
    return pixels


def animation():
    return Animation(W, H, 'gray4', 16, [frame(i) for i in range(N)])
