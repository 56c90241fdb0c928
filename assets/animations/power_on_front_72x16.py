"""First-boot greeting of the LED matrix: a band of warm colours sweeping from left to right over a
dim sky, then back (32 frames at 16 fps; section "loop" over all of them)."""
import math

from anim_tool import Animation

W, H, N = 72, 16, 32


def colour(t):
    """t in 0..1: deep blue, violet, orange, warm yellow."""
    stops = [(0.0, (40, 10, 90)), (0.4, (150, 30, 140)), (0.7, (255, 110, 20)), (1.0, (255, 210, 80))]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            k = (t - t0) / (t1 - t0)
            return tuple(int(a + (b - a) * k) for a, b in zip(c0, c1))
    return stops[-1][1]


def frame(i):
    centre = (W - 1) * (0.5 - 0.5 * math.cos(2 * math.pi * i / N))
    pixels = []
    for y in range(H):
        for x in range(W):
            d = abs(x - centre) / 18.0 + abs(y - 7.5) / 24.0
            r, g, b = colour(max(0.0, 1.0 - d))
            pixels.append((b, g, r))
    return pixels


def animation():
    frames = [frame(i) for i in range(N)]
    return Animation(W, H, 'bgr888', 16, frames, [('loop', 0, N - 1)])
