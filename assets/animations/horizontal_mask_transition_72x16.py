"""The desktop's mask for switching applications, multiplied over the LED matrix: black (hidden)
opening to white (shown) with a soft edge. Section "left_to_right" opens from the left,
"right_to_left" from the right (16 frames each at 30 fps, both ending fully open)."""
from anim_tool import Animation

W, H, STEPS, EDGE = 72, 16, 16, 10


def frame(step, from_left):
    edge = -EDGE + (W + EDGE) * step / (STEPS - 1)
    row = []
    for x in range(W):
        pos = x if from_left else W - 1 - x
        v = min(1.0, max(0.0, (edge - pos) / EDGE + 1.0)) if step < STEPS - 1 else 1.0
        level = int(round(255 * v))
        row.append((level, level, level))
    return row * H


def animation():
    frames = [frame(s, True) for s in range(STEPS)] + [frame(s, False) for s in range(STEPS)]
    sections = [('left_to_right', 0, STEPS - 1), ('right_to_left', STEPS, 2 * STEPS - 1)]
    return Animation(W, H, 'bgr888', 30, frames, sections)
