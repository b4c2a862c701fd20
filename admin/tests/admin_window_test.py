#!/usr/bin/python3
"""TesmarAdmin itself on a private X server, driven with real clicks (xdotool), against
temporary hives and a live testbed (pcscd with a virtual reader).

usage: admin_window_test.py TESMAR_ADMIN TESMAR_TESTBED_TOOL

The program writes the screen positions of its controls to the file named by
TESMAR_ADMIN_CONTROL_MAP whenever a page comes up; the test clicks there."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testbed", "dialog", "tests"))
sys.dont_write_bytecode = True
from presenter_harness import XServer, XServerUnavailable, window_of, xdotool  # noqa: E402

PROGRAM = None
TESTBED = None
NOBODY = 65534
CLIENT = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]"


def testbed(*args, check=True):
    result = subprocess.run([TESTBED, *args], capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("tesmar-testbed %s failed: %s" % (" ".join(args), result.stderr))
    return result


def wait_for(condition, timeout=15, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def section(hive_text, key):
    """The lines of one section of a hive file ("" for the client key itself); key names
    ignore letter case as the registry does."""
    header = (CLIENT[:-1] + ("\\" + key if key else "") + "]").lower()
    lines = hive_text.splitlines()
    headers = [line.lower() for line in lines]
    if header not in headers:
        return None
    body = []
    for line in lines[headers.index(header) + 1:]:
        if not line.strip() or line.startswith("["):
            break
        body.append(line)
    return body


def window_name(admin):
    """The title of the program's visible window."""
    return xdotool(admin.env, "getwindowname", window_of(admin.env, admin.process.pid))


class Admin:
    """One run of TesmarAdmin with its control map."""
    runs = 0

    def __init__(self, program, env, folder, user=None):
        self.env = dict(env)
        Admin.runs += 1
        self.map = os.path.join(folder, f"controls-{Admin.runs}.map")
        self.env["TESMAR_ADMIN_CONTROL_MAP"] = self.map
        command = [program]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", program]
        self.process = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def controls(self, page):
        """The map once page `page` is up: name -> (x, y); rows -> [(x, y, text)]."""
        def read():
            try:
                with open(self.map, encoding="utf-8") as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                return None
            return lines if lines and lines[0] == f"page {page}" else None
        lines = wait_for(read, what=f"page {page} in the control map")
        found = {"rows": []}
        for line in lines[1:]:
            name, x, y, *text = line.split(" ")
            if name == "row":
                found["rows"].append((int(x), int(y), " ".join(text)))
            else:
                found[name] = (int(x), int(y))
        return found

    def click(self, position):
        xdotool(self.env, "mousemove", "--sync", str(position[0]), str(position[1]))
        time.sleep(0.15)
        xdotool(self.env, "click", "1")
        time.sleep(0.3)

    def show_page(self, page):
        """Clicks the page's tab (from the map as it stands) and waits for the page."""
        with open(self.map, encoding="utf-8") as f:
            tabs = {line.split(" ")[0]: (int(line.split(" ")[1]), int(line.split(" ")[2]))
                    for line in f.read().splitlines() if line.startswith("tab")}
        self.click(tabs[f"tab{page}"])
        return self.controls(page)

    def wait_exit(self, timeout=20):
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("TesmarAdmin did not end")
        return self.process.returncode, err.decode("utf-8", "replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class AdminWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xserver = XServer()
        try:
            cls.xserver.__enter__()
        except XServerUnavailable as e:
            raise unittest.SkipTest(str(e))
        cls.state = tempfile.TemporaryDirectory(prefix="tesmar-testbed-")
        os.environ["TESMAR_TESTBED_DIR"] = cls.state.name
        started = testbed("start", "--readers", "1", check=False)
        if started.returncode != 0:
            cls.xserver.__exit__(None, None, None)
            raise AssertionError(started.stderr)
        cls.reader = started.stdout.split("\n")[0]
        cls.pcsc_env = {}
        for line in testbed("env").stdout.splitlines():
            name, _, value = line.partition("=")
            cls.pcsc_env[name] = value

    @classmethod
    def tearDownClass(cls):
        testbed("stop", check=False)
        cls.state.cleanup()
        cls.xserver.__exit__(None, None, None)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tesmar-admin-window-")
        os.chmod(self.folder, 0o755)
        self.machine = os.path.join(self.folder, "machine.reg")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.kill()
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self, home):
        env = self.xserver.env()
        env.update(self.pcsc_env)
        env.update({"TESMAR_MACHINE_HIVE": self.machine, "TESMAR_USER_HIVE": os.path.join(home, "user.reg"),
                    "HOME": home, "APPDATA": os.path.join(home, "appdata"), "LANG": "de_DE.UTF-8",
                    "LSAN_OPTIONS": f"suppressions={HERE}/lsan_gui.supp"})
        # A stand-in for xdg-open that notes what it was asked to open.
        tools = os.path.join(self.folder, "tools")
        if not os.path.isdir(tools):
            os.mkdir(tools)
            with open(os.path.join(tools, "xdg-open"), "w") as f:
                f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> {self.folder}/opened\n')
            os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        env["PATH"] = tools + os.pathsep + env.get("PATH", "")
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_RUNTIME_DIR", None)
        return env

    def start(self, home, user=None):
        run = Admin(PROGRAM, self.environment(home), home, user)
        self.runs.append(run)
        return run

    def write_machine(self, sections):
        with open(self.machine, "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + sections)

    def machine_text(self):
        try:
            with open(self.machine, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_apply_saves_logging_reader_and_options_and_second_start_ends_silently(self):
        self.write_machine(CLIENT + '\n"Version"="4.2.0"\n"MakeDialogsStayOnTop"="ja"\n\n')
        before = self.machine_text()
        home = self.home
        admin = self.start(home)
        admin.controls(0)

        logging = admin.show_page(2)
        trace = os.path.join(home, "appdata", "Kolmara GmbH", "Tesmar Client", "Trace")
        self.assertFalse(os.path.exists(trace))
        admin.click(logging["module_logging"])
        wait_for(lambda: os.path.isdir(trace), what="the trace folder")
        self.assertEqual(self.machine_text(), before, "nothing is written before saving")

        readers = admin.show_page(1)
        admin.click(readers["chosen_readers"])
        rows = [row for row in readers["rows"] if row[2] == self.reader]
        self.assertEqual(len(rows), 1, readers["rows"])
        admin.click(rows[0][:2])
        admin.click(readers["apply"])

        def saved():
            text = self.machine_text()
            return text if section(text, "Reader0") else None
        text = wait_for(saved, what="the saved hive")
        trace_values = section(text, "Trace")
        self.assertIn('"LogMode"=dword:00000002', trace_values)
        self.assertIn('"LogLevel"=dword:00000080', trace_values)
        self.assertIn(f'"Filename"="{trace}/tesmarp11.log"', trace_values)
        self.assertIn(f'"ReaderName"="{self.reader}"', section(text, "Reader0"))
        self.assertIn('"Reader"="PCSC Reader"', section(text, "Reader0"))
        self.assertIsNone(section(text, "Reader1"))
        client = section(text, "")
        self.assertIn('"MakeDialogsStayOnTop"="YES"', client)
        self.assertIn('"Language"=dword:00000058', client)

        # The same user again: no window, no message, the first one stays.
        second = self.start(home)
        code, err = second.wait_exit()
        self.assertFalse(os.path.exists(second.map), "the second start showed a window")
        self.assertGreaterEqual(code, 0, err)
        self.assertNotIn("ERROR", err)
        self.assertIsNone(admin.process.poll())

        admin.click(readers["ok"])
        code, err = admin.wait_exit()
        self.assertEqual(code, 0, err)

    def test_english_chosen_shows_the_english_window_at_the_next_start(self):
        home = self.home
        admin = self.start(home)
        admin.controls(0)
        self.assertTrue(window_name(admin).startswith("Administrative Funktionen ("), window_name(admin))
        language = admin.show_page(4)
        admin.click(language["language"])
        time.sleep(0.5)
        xdotool(admin.env, "key", "Down")
        xdotool(admin.env, "key", "Return")
        time.sleep(0.3)
        admin.click(language["ok"])
        code, err = admin.wait_exit()
        self.assertEqual(code, 0, err)
        self.assertIn('"Language"=dword:00000039', section(self.machine_text(), ""))

        again = self.start(home)
        again.controls(0)
        self.assertTrue(window_name(again).startswith("Administrative functions ("), window_name(again))
        again.click(again.controls(0)["cancel"])
        again.wait_exit()

    def test_open_folder_and_cancel_writes_nothing(self):
        self.write_machine(CLIENT + '\n"Language"=dword:00000040\n\n' + CLIENT[:-1] +
                           '\\Trace]\n"LogLevel"=dword:00000000\n\n')
        before = self.machine_text()
        home = self.home
        admin = self.start(home)
        admin.controls(0)
        logging = admin.show_page(2)
        opened = os.path.join(self.folder, "opened")
        admin.click(logging["minidriver_open"])  # no folder shown: nothing is started
        admin.click(logging["module_logging"])
        admin.click(logging["module_open"])
        trace = os.path.join(home, "appdata", "Kolmara GmbH", "Tesmar Client", "Trace") + "/"
        wait_for(lambda: os.path.exists(opened), what="xdg-open")
        time.sleep(0.5)
        with open(opened) as f:
            self.assertEqual(f.read(), trace + "\n")
        readers = admin.show_page(1)
        admin.click(readers["chosen_readers"])
        admin.click(readers["cancel"])
        code, err = admin.wait_exit()
        self.assertEqual(code, 0, err)
        self.assertEqual(self.machine_text(), before)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the program as a plain user")
    def test_plain_user_sees_one_failure_box_and_the_hive_stays(self):
        self.write_machine(CLIENT + '\n"MakeDialogsStayOnTop"="NO"\n\n')
        os.chmod(self.machine, 0o644)
        before = self.machine_text()
        home = os.path.join(self.folder, "nobody")
        os.mkdir(home, 0o700)
        os.chown(home, NOBODY, NOBODY)
        admin = self.start(home, user=NOBODY)
        controls = admin.controls(0)
        options = admin.show_page(3)
        admin.click(options["dialogs_on_top"])
        admin.click(controls["apply"])
        env = admin.env
        title = "Einstellungen nicht gespeichert"
        boxes = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                                                capture_output=True, text=True).stdout.split(),
                         what="the failure message box")
        self.assertEqual(len(boxes), 1)
        self.assertEqual(self.machine_text(), before)
        xdotool(env, "windowfocus", "--sync", boxes[0])
        xdotool(env, "key", "Return")
        wait_for(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                                            capture_output=True, text=True).stdout.split(),
                 what="the box to close")
        admin.click(controls["cancel"])
        code, err = admin.wait_exit()
        self.assertEqual(code, 0, err)
        self.assertEqual(self.machine_text(), before)


if __name__ == "__main__":
    PROGRAM, TESTBED = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
