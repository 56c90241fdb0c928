"""The title card's wave: a soft band of blue-white light sweeping once across the LED matrix,
blended additively over the card (30 frames at 30 fps, one per entry of the card's bob table)."""
import math

from anim_tool import Animation

W, H, FRAMES = 72, 16, 30


def frame(i):
    centre = -12 + (W + 24) * i / (FRAMES - 1)
    pixels = []
    for y in range(H):
        # The band leans a little, so the wave reads as a motion.
        for x in range(W):
            d = (x + (y - H / 2) * 0.5) - centre
            v = math.exp(-(d * d) / 40.0)
            pixels.append((int(90 * v), int(60 * v), int(45 * v)))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 30, [frame(i) for i in range(FRAMES)])
