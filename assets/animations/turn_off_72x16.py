"""Turn-off of the LED matrix, played once: the lit picture folds to a line in the middle row,
the line shrinks to a dot, and the dot fades out (16 frames at 20 fps)."""
from anim_tool import Animation

W, H = 72, 16


def band(half_height, half_width, level):
    pixels = []
    for y in range(H):
        for x in range(W):
            inside = abs(y - 7.5) <= half_height and abs(x - 35.5) <= half_width
            v = level if inside else 0
            pixels.append((v, v, v))
    return pixels


def animation():
    frames = []
    for h in (8, 6, 4, 2, 1, 0.5):
        frames.append(band(h, 36, 255))
    for w in (30, 22, 14, 8, 4, 1.5):
        frames.append(band(0.5, w, 255))
    for level in (200, 120, 50, 0):
        frames.append(band(0.5, 1.5, level))
    return Animation(W, H, 'bgr888', 20, frames)
