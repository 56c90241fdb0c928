#!/usr/bin/env python3
"""Every animation of the built asset bundle starts each of its sections with a full frame (a
fully white mask), so a player that starts at any section ("steady", "exit", an option of an
animated menu) draws the whole picture whatever it showed before.

  anim_sections_test.py BUNDLE_DIR TOOLS_DIR
"""

import os
import sys
import unittest

BUNDLE = sys.argv[1] if len(sys.argv) > 1 else ''
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), '../../tools'))
import anim_tool  # noqa: E402

FULLY_WHITE = anim_tool.MASKS['white']


def bundle_animations():
    for folder, _dirs, files in os.walk(BUNDLE):
        for name in sorted(files):
            if name.endswith('.anim'):
                yield os.path.join(folder, name)


class BundleSections(unittest.TestCase):
    def test_every_section_starts_with_a_full_frame(self):
        paths = list(bundle_animations())
        self.assertTrue(paths, 'no animation in %s' % BUNDLE)
        for path in paths:
            with open(path, 'rb') as f:
                starts = anim_tool.section_starts(f.read())
            for section, mask in starts:
                with self.subTest(file=os.path.relpath(path, BUNDLE), section=section):
                    self.assertEqual(mask, FULLY_WHITE)

    def test_the_encoder_starts_a_section_with_a_full_frame_after_a_small_change(self):
        # Two frames that differ in one pixel: without sections the second is a change only.
        frames = [[(0, 0, 0)] * 4, [(0, 0, 0)] * 3 + [(9, 9, 9)]]
        plain = anim_tool.encode(anim_tool.Animation(2, 2, 'bgr888', 10, frames))
        cut = anim_tool.encode(anim_tool.Animation(2, 2, 'bgr888', 10, frames, sections=[('steady', 1, 1)]))
        self.assertEqual(dict(anim_tool.section_starts(cut))['steady'], FULLY_WHITE)
        second = anim_tool.info(plain).splitlines()[-1]
        self.assertNotIn('mask white', second)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
