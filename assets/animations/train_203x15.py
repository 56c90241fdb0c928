"""The animation test's train, wider than the LED matrix: a red engine with a chimney and a cab,
three green carriages with windows, on wheels that turn (4 frames at 10 fps, looping); the test
moves it across the matrix."""
from anim_tool import Animation

W, H = 203, 15
ENGINE = (30, 30, 200)  # blue, green, red
CARRIAGE = (40, 150, 30)
WINDOW = (200, 200, 120)
WHEEL = (170, 170, 170)
SPOKE = (60, 60, 60)
CHIMNEY = (80, 80, 80)


def box(pixels, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            pixels[y * W + x] = colour


def wheel(pixels, cx, i):
    box(pixels, cx - 1, 12, cx + 2, 15, WHEEL)
    # One spoke pixel goes round the wheel's rim.
    rim = [(cx - 1, 12), (cx + 1, 12), (cx + 1, 14), (cx - 1, 14)]
    x, y = rim[i % 4]
    pixels[y * W + x] = SPOKE


def frame(i):
    pixels = [(0, 0, 0)] * (W * H)
    # Carriages first (left), the engine at the front (right).
    for c in range(3):
        x0 = 2 + c * 50
        box(pixels, x0, 4, x0 + 46, 12, CARRIAGE)
        for w in range(5):
            box(pixels, x0 + 3 + w * 9, 6, x0 + 8 + w * 9, 9, WINDOW)
        for cx in (x0 + 6, x0 + 40):
            wheel(pixels, cx, i)
        box(pixels, x0 + 46, 9, x0 + 50, 10, SPOKE)  # coupling
    e = 152
    box(pixels, e, 6, e + 38, 12, ENGINE)
    box(pixels, e, 1, e + 12, 6, ENGINE)  # cab
    box(pixels, e + 3, 2, e + 9, 5, WINDOW)
    box(pixels, e + 28, 1, e + 32, 6, CHIMNEY)
    box(pixels, e + 38, 8, e + 42, 12, ENGINE)  # buffer beam
    for cx in (e + 6, e + 18, e + 30):
        wheel(pixels, cx, i)
    return pixels


def animation():
    return Animation(W, H, 'bgr888', 10, [frame(i) for i in range(4)])
