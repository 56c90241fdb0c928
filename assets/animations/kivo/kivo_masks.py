"""Shared shapes of the focus timer's transition masks and indicator animations (72x16 LED matrix,
pixels (blue, green, red)). Imported by the generators beside it."""
import math

W, H = 72, 16


def clamp(v):
    return max(0.0, min(1.0, v))


def scale(color, v):
    return tuple(int(round(c * v)) for c in color)


def flash(color, frames, peak=2):
    """An additive flash: rises to full colour within `peak` frames, then fades to black (no change)."""
    out = []
    for i in range(frames):
        v = (i + 1) / peak if i < peak else 1.0 - (i - peak + 1) / (frames - peak)
        out.append([scale(color, clamp(v))] * (W * H))
    return out


def sweep(color, frames, edge=12, from_left=True):
    """An additive band of light sweeping across the matrix, leaving black behind."""
    out = []
    for i in range(frames):
        centre = -edge + (W + 2 * edge) * i / (frames - 1)
        row = []
        for x in range(W):
            pos = x if from_left else W - 1 - x
            row.append(scale(color, clamp(1.0 - abs(pos - centre) / edge)))
        out.append(row * H)
    return out


def ripple(color, frames, cx=W / 2, cy=H / 2, width=6.0):
    """An additive ring growing from (cx, cy) and fading as it grows."""
    out = []
    reach = math.hypot(W, H)
    for i in range(frames):
        radius = reach * i / (frames - 1)
        fade = 1.0 - i / (frames - 1)
        px = []
        for y in range(H):
            for x in range(W):
                d = math.hypot(x - cx, (y - cy) * 2.0)
                px.append(scale(color, clamp(1.0 - abs(d - radius) / width) * fade))
        out.append(px)
    return out


def oval(frames):
    """A multiplied mask: black (hidden) with a white oval opening from the centre to everything."""
    out = []
    reach = math.hypot(W / 2, H)
    for i in range(frames):
        radius = reach * i / (frames - 1)
        px = []
        for y in range(H):
            for x in range(W):
                d = math.hypot(x - W / 2 + 0.5, (y - H / 2 + 0.5) * 2.0)
                v = clamp((radius - d) / 4.0 + 1.0) if i < frames - 1 else 1.0
                px.append(scale((255, 255, 255), v))
        out.append(px)
    return out


def particles(color, w, h, frames, count=9, seed=7):
    """Small sparks drifting upwards and fading, looping (for an indicator's background)."""
    import random
    rnd = random.Random(seed)
    sparks = [(rnd.uniform(0, w), rnd.uniform(0, h), rnd.uniform(0.5, 1.0)) for _ in range(count)]
    out = []
    for i in range(frames):
        px = [scale(color, 0.12)] * (w * h)
        for sx, sy, bright in sparks:
            y = (sy - h * i / frames) % h
            x = int(sx) % w
            v = bright * (0.4 + 0.6 * y / h)
            px[int(y) * w + x] = scale(color, v)
        out.append(px)
    return out


def fill(color, w, h, frames, top=0):
    """A fill of the colour from row `top` down with a gentle moving wave at its top edge, looping."""
    out = []
    for i in range(frames):
        px = []
        for y in range(h):
            for x in range(w):
                edge = top + 0.8 * math.sin(2 * math.pi * (x / w * 2 + i / frames))
                v = clamp(y - edge + 1.0)
                px.append(scale(color, 0.6 + 0.4 * v) if v > 0 else (0, 0, 0))
        out.append(px)
    return out
