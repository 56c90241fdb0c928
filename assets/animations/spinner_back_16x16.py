"""Spinner of the OLED: a grey ring with a bright arc turning round it (12 frames at 12 fps, 4-bit
grey, looping)."""
import math

from anim_tool import Animation

N = 12


def frame(i):
    pixels = []
    head = 2 * math.pi * i / N
    for y in range(16):
        for x in range(16):
            dx, dy = x - 7.5, y - 7.5
            r = math.hypot(dx, dy)
            if not 5.0 <= r <= 7.5:
                pixels.append(0)
                continue
            behind = (head - math.atan2(dy, dx)) % (2 * math.pi)
            arc = max(0.0, 1.0 - behind / (math.pi * 0.8))
            pixels.append(max(3, int(round(15 * arc))))
    return pixels


def animation():
    return Animation(16, 16, 'gray4', 12, [frame(i) for i in range(N)])
