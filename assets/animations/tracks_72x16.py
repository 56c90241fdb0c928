"""The animation test's track on the LED matrix: two grey rails on brown sleepers along the bottom,
running past one pixel a frame (6 frames at 20 fps, looping)."""
from anim_tool import Animation

W, H, GAP = 72, 16, 6
RAIL = (150, 150, 150)  # blue, green, red
SLEEPER = (20, 60, 110)


def frame(i):
    pixels = [(0, 0, 0)] * (W * H)
    for x in range(W):
        if (x + i) % GAP == 0:
            for y in (13, 14, 15):
                pixels[y * W + x] = SLEEPER
        pixels[13 * W + x] = RAIL
        pixels[15 * W + x] = RAIL
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 20, [frame(i) for i in range(GAP)])
