#!/usr/bin/python3
"""scripts/dialog-screenshots in both its forms against the built programs: the
documented form (the gallery runs the module's dialogs, the script photographs
each window as the presenter program the module starts) and --transcripts. Each
must leave one PNG picture per template of the module, each showing a window.

Usage: dialog_screenshots_test.py PATH/TO/tesmar-dialog PATH/TO/tesmar-dialog-gallery
Exit code 77 when no X server can be started here (the test is skipped)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
SCRIPT = os.path.join(ROOT, "scripts", "dialog-screenshots")
sys.path.insert(0, HERE)
from presenter_harness import XServer, XServerUnavailable  # noqa: E402
from template_transcripts import module_transcripts  # noqa: E402

BUILD = GALLERY = None
TEMPLATES = []


def picture_size(path):
    """Width and height from the PNG header; None when the file is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class DialogScreenshots(unittest.TestCase):
    def shoot(self, *extra):
        outdir = tempfile.mkdtemp(prefix="tesmar-shots-")
        self.addCleanup(subprocess.run, ["rm", "-rf", outdir])
        result = subprocess.run([SCRIPT, outdir, "--build", BUILD, *extra], capture_output=True, text=True,
                                timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return outdir

    def assert_pictures(self, outdir, names):
        for name in names:
            with self.subTest(picture=name):
                path = os.path.join(outdir, name + ".png")
                self.assertTrue(os.path.exists(path), f"no {name}.png in {sorted(os.listdir(outdir))}")
                size = picture_size(path)
                self.assertIsNotNone(size, f"{name}.png is no PNG picture")
                # A dialog window with the caption bar on top, not an empty strip.
                self.assertGreater(size[0], 100, size)
                self.assertGreater(size[1], 60, size)

    def test_documented_form_photographs_every_template_through_the_module(self):
        outdir = self.shoot()
        self.assert_pictures(outdir, [f"template-{t}" for t in TEMPLATES])

    def test_transcripts_form(self):
        outdir = self.shoot("--transcripts")
        self.assert_pictures(outdir, [f"template-{t}" for t in TEMPLATES] + ["messagebox-error"])


def main():
    global BUILD, GALLERY, TEMPLATES
    program, GALLERY = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    # The script takes the build folder whose bin/ holds both programs.
    BUILD = os.path.dirname(os.path.dirname(program))
    TEMPLATES = list(module_transcripts(GALLERY))
    try:
        with XServer():
            pass
    except XServerUnavailable as e:
        print(f"SKIP: {e}")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
