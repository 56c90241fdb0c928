"""Theme "keep_out": amber and black warning stripes sliding slowly across the LED matrix (the
Custom slot's theme by default; 16 frames at 8 fps, looping)."""

from anim_tool import Animation

W, H, FRAMES, STRIPE = 72, 16, 16, 8


def frame(i):
    pixels = []
    for y in range(H):
        for x in range(W):
            band = ((x + y + i) // STRIPE) % 2
            # A dim amber keeps the time label readable over the stripes.
            pixels.append((0, 70, 140) if band == 0 else (0, 0, 0))  # blue, green, red
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 8, [frame(i) for i in range(FRAMES)])
