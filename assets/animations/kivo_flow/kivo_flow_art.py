"""Drawing helpers of the kivo application's flow-screen animations: frames of (b, g, r) pixels,
a 3 x 5 letter set, dots and bars."""

GLYPHS = {
    'A': ['.#.', '#.#', '###', '#.#', '#.#'],
    'C': ['.##', '#..', '#..', '#..', '.##'],
    'E': ['###', '#..', '##.', '#..', '###'],
    'I': ['###', '.#.', '.#.', '.#.', '###'],
    'K': ['#.#', '#.#', '##.', '#.#', '#.#'],
    'M': ['#.#', '###', '###', '#.#', '#.#'],
    'O': ['.#.', '#.#', '#.#', '#.#', '.#.'],
    'P': ['##.', '#.#', '##.', '#..', '#..'],
    'R': ['##.', '#.#', '##.', '#.#', '#.#'],
    'S': ['.##', '#..', '.#.', '..#', '##.'],
    'T': ['###', '.#.', '.#.', '.#.', '.#.'],
    'U': ['#.#', '#.#', '#.#', '#.#', '.#.'],
    'V': ['#.#', '#.#', '#.#', '#.#', '.#.'],
}


class Frame:
    def __init__(self, w, h, bg=(0, 0, 0)):
        self.w, self.h = w, h
        self.px = [bg] * (w * h)

    def put(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def add(self, x, y, c):
        """Adds light (saturating), for soft particles."""
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            o = self.px[y * self.w + x]
            self.px[y * self.w + x] = tuple(min(255, a + b) for a, b in zip(o, c))

    def text(self, x, y, s, c):
        for ch in s:
            g = GLYPHS.get(ch)
            if g:
                for dy, row in enumerate(g):
                    for dx, v in enumerate(row):
                        if v == '#':
                            self.put(x + dx, y + dy, c)
            x += 4

    def bar(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)


def text_width(s):
    return 4 * len(s) - 1


def scale(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c)


def lcg(seed):
    """A small repeatable random sequence (the same frames on every build)."""
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state / 0x7FFFFFFF


def logo_frames(word, colour, w=41, h=16, count=16):
    """A preset's name glowing up and down (the Start scene's logo)."""
    import math
    frames = []
    for i in range(count):
        f = Frame(w, h)
        glow = 0.65 + 0.35 * math.sin(2 * math.pi * i / count)
        f.text((w - text_width(word)) // 2, 5, word, scale(colour, glow))
        frames.append(f.px)
    return frames


def arrow_frames(colour):
    """A 5 x 5 ">" in the colour, one pixel to the right in the middle frames."""
    shape = ['#....', '.#...', '..#..', '.#...', '#....']
    frames = []
    for shift in (0, 1, 2, 1):
        f = Frame(5, 5)
        for y, row in enumerate(shape):
            for x, v in enumerate(row):
                if v == '#':
                    f.put(x + shift, y, colour)
        frames.append(f.px)
    return frames
