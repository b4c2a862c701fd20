"""Runs tesmar-dialog the way the module does: a private X server, the program
started with pipes on its standard input and output, protocol lines written
one by one, its answers read back with time limits. Also the helpers the
tests and the screenshot script share: synthetic input with xdotool, the
close box (WM_DELETE_WINDOW, as a window manager sends it)."""

import ctypes
import os
import queue
import shutil
import subprocess
import threading
import time


class XServerUnavailable(Exception):
    pass


class XServer:
    """An Xvfb server on a free display number, stopped on exit (also on failure)."""

    def __init__(self, size="1280x1024x24"):
        self.size = size
        self.process = None
        self.display = None

    def __enter__(self):
        binary = shutil.which("Xvfb")
        if binary is None:
            raise XServerUnavailable("Xvfb is not installed")
        for number in range(97, 160):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            process = subprocess.Popen(
                [binary, f":{number}", "-screen", "0", self.size, "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.process, self.display = process, f":{number}"
                    time.sleep(0.2)
                    return self
                time.sleep(0.05)
            process.kill()
            process.wait()
        raise XServerUnavailable("no Xvfb server could be started")

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env


class Presenter:
    """One tesmar-dialog process: write lines to it, wait for its answers."""

    def __init__(self, program, env):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.stderr = []
        self.received = []
        threading.Thread(target=self._pump, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.process.stderr, self.stderr.append), daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for raw in stream:
            sink(raw.decode("utf-8", "replace").rstrip("\n"))
        sink(None)

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write((line + "\n").encode("utf-8"))
            self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def next(self, timeout=10):
        """The next answer line; None when the output ended."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no answer within {timeout} s; so far {self.received}; "
                                 f"stderr: {self.diagnostics()}") from None
        if line is not None:
            self.received.append(line)
        return line

    def expect(self, wanted, timeout=10):
        """Skips TEXT and ACTIVE lines until `wanted` (a line or a predicate) arrives;
        any other line fails."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next(max(0.1, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"output ended while waiting for {wanted!r}; got {self.received}")
            if (wanted(line) if callable(wanted) else line == wanted):
                return line
            if not line.startswith(("TEXT ", "ACTIVE ")):
                raise AssertionError(f"expected {wanted!r}, got {line!r}; all: {self.received}")

    def texts_of(self, control):
        prefix = f"TEXT {control} "
        return [line[len(prefix):] for line in self.received if line.startswith(prefix)]

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"tesmar-dialog still runs after {timeout} s") from None

    def diagnostics(self):
        return "\n".join(line for line in self.stderr if line is not None)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def xdotool(env, *args):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout.strip()


def window_of(env, pid, timeout=10):
    """The visible top-level X window of the process."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    raise AssertionError(f"no visible window of process {pid}")


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def press_close_box(display, window):
    """Sends WM_DELETE_WINDOW to the window: what a window manager does when
    the user presses the close box (Xvfb runs without a window manager)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
