"""The Start scene's animated two-option menu: "START" and "SETUP", one looping section per option
("item-0", "item-1") with a small blinking arrow, and a slide between them each way."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anim_tool import Animation  # noqa: E402
from kivo_flow_art import Frame, text_width  # noqa: E402

W, H = 31, 16
WHITE = (255, 255, 255)
GREY = (90, 90, 90)
WORDS = ['START', 'SETUP']


def frame(offset, arrow):
    f = Frame(W, H)
    for i, word in enumerate(WORDS):
        y = 5 + i * 11 - offset
        f.text((W - text_width(word)) // 2, y, word, WHITE)
    if arrow:
        # Up and down marks: the encoder's direction.
        f.put(W - 2, 3, GREY)
        f.put(W - 2, 12, GREY)
    return f.px


def animation():
    frames, sections = [], []

    def section(name, fs):
        first = len(frames)
        frames.extend(fs)
        sections.append((name, first, len(frames) - 1))

    section('item-0', [frame(0, True), frame(0, False)])
    section('transition-0-to-1', [frame(o, False) for o in (3, 6, 8, 11)])
    section('item-1', [frame(11, True), frame(11, False)])
    section('transition-1-to-0', [frame(o, False) for o in (8, 6, 3, 0)])
    return Animation(W, H, 'bgr888', 8, frames, sections=sections)
