#!/usr/bin/python3
"""tesmar-dialog driven over its protocol under a private X server, with
synthetic key presses: what the user types and presses comes back as the
module expects it, and the module's updates reach the window.

The dialogs are described with the lines the module itself sends for its
templates (recorded from tesmar-dialog-gallery, see template_transcripts.py).

Usage: presenter_protocol_test.py PATH/TO/tesmar-dialog PATH/TO/tesmar-dialog-gallery
Exit code 77 when no X server can be started here (the test is skipped)."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from presenter_harness import (Presenter, XServer, XServerUnavailable, press_close_box, window_of,  # noqa: E402
                               xdotool)
from template_transcripts import control_text, module_transcripts, shown_at  # noqa: E402

PROGRAM = None
X = None
SCRATCH = None
TRANSCRIPTS = None  # {template: lines} as the module sends them


def transcript(number):
    return list(TRANSCRIPTS[number])


def limit_of(lines, control):
    return next(int(line.split()[2]) for line in lines if line.startswith(f"LIMIT {control} "))


def ready(line):
    return line.startswith("READY ")


class PresenterCase(unittest.TestCase):
    def start(self, lines):
        presenter = Presenter(PROGRAM, X.env())
        self.addCleanup(presenter.kill)
        presenter.send(*lines)
        answer = presenter.expect(ready)
        self.presenter = presenter
        self.window = window_of(X.env(), presenter.process.pid)
        return [int(v) for v in answer.split()[1:]]

    def update(self, *lines):
        """Sends updates and gives the program time to apply them before the next
        synthetic key (the protocol has no acknowledgement for updates)."""
        self.presenter.send(*lines)
        time.sleep(0.4)

    def type(self, text):
        xdotool(X.env(), "type", "--delay", "30", text)

    def key(self, *keys):
        xdotool(X.env(), "key", "--delay", "30", *keys)

    def destroy_and_wait(self):
        self.presenter.send("DESTROY")
        while (line := self.presenter.next()) is not None:  # the output ends; activation news may still come
            self.assertTrue(line.startswith("ACTIVE "), f"unexpected {line!r} at the end")
        self.assertEqual(self.presenter.wait_exit(5), 0, self.presenter.diagnostics())
        self.assertNotRegex(self.presenter.diagnostics(), r"-(WARNING|CRITICAL)")  # toolkit complaints


class PinEntry(PresenterCase):
    """Template 106 as the software PIN entry shows it."""

    def setUp(self):
        # Shown at a given place, as after a position restore.
        lines = shown_at(transcript(106), "SHOW 120 80")
        self.limit = limit_of(lines, 1010)
        x, y, width, height = self.start(lines)
        self.assertEqual((x, y), (120, 80))
        self.assertGreater(width, 210)  # dialog units are wider than pixels with any usable font
        self.assertGreater(height, 90)

    def test_typed_pin_then_enter_gives_text_and_ok(self):
        self.type("12a3b4")
        self.key("Return")
        self.presenter.expect("COMMAND 1")
        texts = self.presenter.texts_of(1010)
        self.assertEqual(texts[-1], '"1234"')
        self.assertTrue(all(t.strip('"').isdigit() for t in texts), texts)  # letters never got in
        self.assertEqual(len(texts), 4)
        self.assertIn("ACTIVE 1", self.presenter.received)  # it had the keyboard, so it was active
        self.destroy_and_wait()
        self.assertNotIn("1234", self.presenter.diagnostics())  # nothing typed in the diagnostics

    def test_limit_cleared_field_escape_and_close_box(self):
        self.type("1234567890")  # more than LIMIT 1010
        self.key("Escape")
        self.presenter.expect("COMMAND 2")
        self.assertEqual(self.presenter.texts_of(1010)[-1], '"' + "1234567890"[:self.limit] + '"')
        # The module refuses the PIN: it clears the field and the user types anew.
        self.update('SETTEXT 1010 ""', "FOCUS 1010")
        self.type("98")
        self.key("KP_Enter")
        self.presenter.expect("COMMAND 1")
        self.assertEqual(self.presenter.texts_of(1010)[-2:], ['"9"', '"98"'])
        press_close_box(X.display, self.window)
        self.presenter.expect("CLOSE")
        # The window stays until the module agrees.
        self.key("Escape")
        self.presenter.expect("COMMAND 2")
        self.destroy_and_wait()

    def test_buttons_by_keyboard_and_disabled_ok(self):
        self.update("ENABLE 1 0")
        self.key("Return")  # OK is disabled: nothing
        self.key("Tab", "space")  # from the edit past the disabled OK to "Abbruch"
        self.presenter.expect("COMMAND 2")
        self.update("ENABLE 1 1", "FOCUS 1")
        self.key("space")
        self.presenter.expect("COMMAND 1")
        self.destroy_and_wait()

    def test_moves_both_ways(self):
        self.presenter.send("MOVE 300 200")
        deadline = time.monotonic() + 5
        geometry = ""
        while time.monotonic() < deadline and "300,200" not in geometry:
            geometry = xdotool(X.env(), "getwindowgeometry", self.window)
            time.sleep(0.1)
        self.assertIn("Position: 300,200", geometry)
        xdotool(X.env(), "windowmove", self.window, "40", "50")  # as the user drags it
        self.presenter.expect("MOVED 40 50")
        self.presenter.send("SETTEXT 0 " + '"PIN-Änderung"')
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and xdotool(X.env(), "getwindowname", self.window) != "PIN-Änderung":
            time.sleep(0.1)
        self.assertEqual(xdotool(X.env(), "getwindowname", self.window), "PIN-Änderung")
        self.destroy_and_wait()


class NoticeAndWarning(PresenterCase):
    def test_warning_check_box_and_ok(self):
        self.start(transcript(113))
        self.assertEqual(xdotool(X.env(), "getwindowname", self.window), "Warnung !")
        self.key("space")  # the check box is the first control that takes the focus
        self.presenter.expect("CHECK 1016 1")
        self.update("SETCHECK 1016 0")
        self.key("space")
        self.presenter.expect("CHECK 1016 1")  # it was cleared by the module, so it is ticked again
        self.key("Return")  # the default button, although the check box has the focus
        self.presenter.expect("COMMAND 1")
        self.destroy_and_wait()

    def snapshot(self, name):
        time.sleep(0.4)  # let the updates paint
        path = os.path.join(SCRATCH, name)
        subprocess.run(["import", "-window", self.window, path], env=X.env(), check=True)
        return path

    def test_star_updates_keep_the_layout(self):
        self.start(transcript(111))
        before = self.snapshot("stars-before.png")
        for count in list(range(20)) + [4]:  # as the PIN pad reports key presses, back to the start
            self.presenter.send("SETTEXT 1010 " + '"' + "*" * count + '"')
        self.presenter.send("SETTEXT 1012 " + '"Bitte geben Sie Ihre 4-8stellige\\nSignatur-PIN ein."')
        changed = self.snapshot("stars-changed.png")
        self.presenter.send("SETTEXT 1012 " + '"' + control_text(transcript(111), 1012) + '"')
        after = self.snapshot("stars-after.png")
        self.assertEqual(self.differing_pixels(before, after), "0", "pixels differ after the same texts came back")
        self.assertNotEqual(self.differing_pixels(before, changed), "0", "a changed text must show")
        self.destroy_and_wait()

    def differing_pixels(self, first, second):
        return subprocess.run(["compare", "-metric", "AE", first, second, "null:"], capture_output=True,
                              text=True).stderr.strip()

    def test_icon_removed_and_set_again(self):
        lines = transcript(105)
        icon = next(line for line in lines if line.startswith("ICON ") and not line.startswith("ICON 0 "))
        control = icon.split()[1]
        self.start(lines)
        with_icon = self.snapshot("icon-shown.png")
        self.presenter.send(f'ICON {control} ""')
        without = self.snapshot("icon-removed.png")
        self.assertNotEqual(self.differing_pixels(with_icon, without), "0")
        self.presenter.send(icon)
        self.assertEqual(self.differing_pixels(with_icon, self.snapshot("icon-again.png")), "0")
        self.destroy_and_wait()

    def test_notice_updates_and_end_of_input(self):
        self.start(transcript(112))
        for count in range(1, 5):
            self.presenter.send("SETTEXT 1010 " + '"' + "*" * count + '"', 'SETTEXT 1013 "Neue PIN eingeben:"')
        press_close_box(X.display, self.window)
        self.presenter.expect("CLOSE")
        self.presenter.close_input()  # the module went away without DESTROY
        self.assertIsNone(self.presenter.next())
        self.assertEqual(self.presenter.wait_exit(5), 0, self.presenter.diagnostics())
        self.assertNotRegex(self.presenter.diagnostics(), r"-(WARNING|CRITICAL)")  # toolkit complaints


class MessageBoxes(PresenterCase):
    def answer(self, flags, *keys):
        self.start(["HELLO 1", f'MESSAGEBOX 0x{flags:x} "Fehler" "Die PIN ist gesperrt.\\nBitte wenden Sie '
                                'sich an Ihren Aussteller."', "SHOW center"])
        if keys:
            self.key(*keys)
        return self.presenter

    def test_answers(self):
        cases = [
            (0x10, ("Return",), "RESULT 1"),            # MB_OK | MB_ICONERROR
            (0x31, ("Escape",), "RESULT 2"),            # MB_OKCANCEL, Escape cancels
            (0x134, ("Return",), "RESULT 7"),           # MB_YESNO with the second button as default
            (0x24, ("Escape", "Return"), "RESULT 6"),   # MB_YESNO: Escape does nothing
            (0x3, ("Tab", "space"), "RESULT 7"),        # MB_YESNOCANCEL: the focus moves to "Nein"
        ]
        for flags, keys, expected in cases:
            with self.subTest(flags=hex(flags)):
                presenter = self.answer(flags, *keys)
                presenter.expect(expected)
                self.key("Return")  # one answer only
                self.destroy_and_wait()
                self.assertEqual([l for l in presenter.received if l.startswith("RESULT")], [expected])

    def test_close_box(self):
        # The close box answers like Escape; without a cancel answer it does nothing.
        for flags, expected in ((0x1, "RESULT 2"), (0x0, "RESULT 1"), (0x4, None)):
            with self.subTest(flags=hex(flags)):
                presenter = self.answer(flags)
                press_close_box(X.display, self.window)
                if expected is None:
                    self.key("Return")
                    expected = "RESULT 6"
                presenter.expect(expected)
                self.destroy_and_wait()


class ProcessState(PresenterCase):
    def test_x11_whatever_back_end_is_preset_and_no_core_file(self):
        # A Wayland back end preset by the desktop is overridden: with DISPLAY set the window
        # opens on X (the private server here has no Wayland compositor at all).
        env = dict(X.env(), GDK_BACKEND="wayland", WAYLAND_DISPLAY="tesmar-no-compositor")
        presenter = Presenter(PROGRAM, env)
        self.addCleanup(presenter.kill)
        self.presenter = presenter
        presenter.send("HELLO 1", 'MESSAGEBOX 0x0 "Info" "Text"', "SHOW center")
        presenter.expect(ready)
        with open(f"/proc/{presenter.process.pid}/limits") as limits:
            core = [line.split()[4:6] for line in limits if line.startswith("Max core file size")]
        self.assertEqual(core, [["0", "0"]])
        self.destroy_and_wait()


class WithoutDisplay(unittest.TestCase):
    def test_no_display_fails_fast_with_a_diagnostic(self):
        for display in (None, ":239"):
            env = dict(os.environ)
            env.pop("WAYLAND_DISPLAY", None)
            env.pop("DISPLAY", None)
            if display:
                env["DISPLAY"] = display
            with self.subTest(display=display):
                started = time.monotonic()
                result = subprocess.run([PROGRAM], input=b"HELLO 1\n", capture_output=True, env=env, timeout=30)
                self.assertNotEqual(result.returncode, 0)
                self.assertLess(time.monotonic() - started, 10)
                self.assertIn(b"display", result.stderr)
                self.assertEqual(result.stdout, b"")


def main():
    global PROGRAM, X, SCRATCH, TRANSCRIPTS
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    TRANSCRIPTS = module_transcripts(os.path.abspath(sys.argv.pop(1)))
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
