"""First-boot greeting of the OLED: a light rising from the bottom edge and spreading in soft
rings (24 frames at 12 fps, 4-bit grey; section "loop" over all of them)."""
import math

from anim_tool import Animation

W, H, N = 148, 80, 24


def frame(i):
    phase = 2 * math.pi * i / N
    pixels = []
    for y in range(H):
        for x in range(W):
            r = math.hypot(x - 73.5, (y - 86.0) * 1.4)
            v = 0.5 + 0.5 * math.cos(r / 6.0 - phase)
            pixels.append(int(v * 15 * max(0.0, 1.0 - r / 120.0)))
    return pixels


def animation():
    return Animation(W, H, 'gray4', 12, [frame(i) for i in range(N)], [('loop', 0, N - 1)])
