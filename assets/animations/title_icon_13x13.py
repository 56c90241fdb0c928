"""Shared frames of the 13 x 13 title-card icons of the LED matrix: an icon drawn from a mask grows
in ("enter"), stands ("steady") and shrinks away ("exit")."""
from anim_tool import Animation

S = 13


def scaled(mask, colour, scale, level=1.0):
    pixels = []
    c = (S - 1) / 2.0
    for y in range(S):
        for x in range(S):
            sx = c + (x - c) / scale if scale > 0 else -1
            sy = c + (y - c) / scale if scale > 0 else -1
            ix, iy = int(round(sx)), int(round(sy))
            on = 0 <= ix < S and 0 <= iy < S and mask[iy][ix] == '#'
            b, g, r = colour
            pixels.append((int(b * level), int(g * level), int(r * level)) if on else (0, 0, 0))
    return pixels


def icon_animation(mask, colour):
    enter = [scaled(mask, colour, s) for s in (0.25, 0.5, 0.75, 1.0)]
    steady = [scaled(mask, colour, 1.0)]
    leave = [scaled(mask, colour, s, lv) for s, lv in ((0.75, 0.8), (0.5, 0.5), (0.25, 0.3), (0.0, 0.0))]
    frames = enter + steady + leave
    sections = [('enter', 0, 3), ('steady', 4, 4), ('exit', 5, 8)]
    return Animation(S, S, 'bgr888', 12, frames, sections)
