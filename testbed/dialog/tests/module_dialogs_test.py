#!/usr/bin/python3
"""The module's own dialogs (through tesmar-dialog-gallery, which runs them with
the real window toolkit) shown by tesmar-dialog under a private X server and
answered with synthetic keys: what the user does reaches the dialog code.

Usage: module_dialogs_test.py PATH/TO/tesmar-dialog PATH/TO/tesmar-dialog-gallery
Exit code 77 when no X server can be started here (the test is skipped)."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from presenter_harness import XServer, XServerUnavailable, press_close_box, xdotool  # noqa: E402

PRESENTER = GALLERY = None
X = None
SCRATCH = None


class ModuleDialogs(unittest.TestCase):
    def run_gallery(self, *args):
        env = dict(X.env(), TESMAR_DIALOG_HELPER=PRESENTER,
                   TESMAR_MACHINE_HIVE=os.path.join(SCRATCH, f"machine-{self.id()}.reg"),
                   TESMAR_USER_HIVE=os.path.join(SCRATCH, f"user-{self.id()}.reg"))
        process = subprocess.Popen([GALLERY, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def wait_window(self, caption):
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{caption}$"],
                               env=X.env(), capture_output=True, text=True, timeout=30).stdout.split()
        self.assertTrue(found, f"no window {caption!r}")
        time.sleep(0.5)  # the module sends its focus and texts right after the window is up
        return found[-1]

    def key(self, *keys):
        xdotool(X.env(), "key", "--delay", "30", *keys)

    def type(self, text):
        xdotool(X.env(), "type", "--delay", "30", text)

    def finish(self, process, expected):
        out, err = process.communicate(timeout=30)
        self.assertIn(expected, out.splitlines(), err)
        self.assertEqual(process.returncode, 0, err)

    def test_pin_entry_refuses_a_short_pin_then_takes_the_full_one(self):
        process = self.run_gallery("106")  # a 6-digit signature PIN
        self.wait_window("PIN-Verifikation")
        self.type("12345")
        self.key("Return")
        time.sleep(1)
        self.assertIsNone(process.poll(), "the dialog must stay open for a PIN that is too short")
        self.type("1234567")  # the edit is limited to 6
        self.key("Return")
        self.finish(process, "closed 106 1")

    def test_cancel_keys_and_close_box(self):
        cases = [("107", "Bitte ändern Sie Ihre 4-8stellige PIN", "Escape", "closed 107 2"),
                 ("108", "Entsperren einer PIN", "close", "closed 108 2"),
                 ("113", "Warnung !", "space Return", "closed 113 1")]
        for template, caption, keys, expected in cases:
            with self.subTest(template=template):
                process = self.run_gallery(template)
                window = self.wait_window(caption)
                if keys == "close":
                    press_close_box(X.display, window)
                else:
                    self.key(*keys.split())
                self.finish(process, expected)


def main():
    global PRESENTER, GALLERY, X, SCRATCH
    PRESENTER, GALLERY = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    with tempfile.TemporaryDirectory() as folder:
        SCRATCH = folder
        try:
            with XServer() as X:
                result = unittest.main(exit=False, verbosity=2).result
        except XServerUnavailable as e:
            print(f"SKIP: {e}")
            return 77
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
