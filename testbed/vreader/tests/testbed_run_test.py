#!/usr/bin/python3
"""tesmar-testbed stops only the test beds of its own run: `stop --run DIR` ends the
test beds started with TESMAR_TESTBED_RUN=DIR (also one whose state folder is gone)
and leaves every other test bed running; `stop --all` is refused. With a shared
pcscd, `start` takes over the socket only from a test bed whose owner has ended.

usage: testbed_run_test.py TESMAR_TESTBED_TOOL
Exit code 77 when the test beds cannot run side by side here (not root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None


def tool(state, *args, run=None, shared=False, via_shell=False):
    env = dict(os.environ, TESMAR_TESTBED_DIR=state)
    env.pop("TESMAR_TESTBED_RUN", None)
    env.pop("TESMAR_TESTBED_SHARED_PCSCD", None)
    env.pop("PCSCLITE_CSOCK_NAME", None)
    if run is not None:
        env["TESMAR_TESTBED_RUN"] = run
    if shared:
        env["TESMAR_TESTBED_SHARED_PCSCD"] = "1"
    command = [TOOL, *args]
    if via_shell:
        # A short-lived owner: the shell that runs the tool ends right after it.
        command = ["/bin/sh", "-c", '"$0" "$@"; true', TOOL, *args]
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)


def pid_of(state, name):
    with open(os.path.join(state, name)) as f:
        return int(f.read().split()[0])


def running(pid, name):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip().startswith(name)
    except OSError:
        return False


class Bed:
    """The pids of a started test bed, read while its state folder is there."""

    def __init__(self, state):
        self.state = state
        self.pcscd = pid_of(state, "pcscd.pid")
        self.server = pid_of(state, "server.pid")

    def alive(self):
        return running(self.pcscd, "pcscd") and running(self.server, "tesmar-vreader")

    def gone(self):
        return not running(self.pcscd, "pcscd") and not running(self.server, "tesmar-vreader")


class TestbedRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tesmar-testbed-run-")
        self.started = []
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for state in self.started:
            if os.path.isdir(state):
                tool(state, "stop")
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, name, **options):
        state = os.path.join(self.folder, name)
        os.makedirs(state, exist_ok=True)
        self.started.append(state)
        result = tool(state, "start", "--readers", "1", **options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return Bed(state)

    def assert_works(self, bed):
        self.assertTrue(bed.alive(), bed.state)
        # The reader server answers and pcscd sees a card change.
        result = tool(bed.state, "insert", "0", "iso")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_run_cleanup_stops_only_the_beds_of_its_run(self):
        run = os.path.join(self.folder, "run")
        other_run = os.path.join(self.folder, "other-run")
        unrelated = self.start("unrelated")
        of_other_run = self.start("of-other-run", run=other_run)
        mine = self.start("mine", run=run)
        # A test that died after deleting its state folder.
        lost = self.start("lost", run=run)
        shutil.rmtree(lost.state)

        result = tool(self.folder, "stop", "--run", run)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(mine.gone(), result.stderr)
        self.assertTrue(lost.gone(), result.stderr)
        self.assert_works(unrelated)
        self.assert_works(of_other_run)
        self.assertIn(mine.state, result.stderr)

        # A second cleanup of the same run has nothing left to do.
        again = tool(self.folder, "stop", "--run", run)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assert_works(unrelated)

    def test_reused_state_folder_of_another_owner_stays(self):
        run = os.path.join(self.folder, "run")
        first = self.start("reused", run=run, via_shell=True)
        # The folder is taken over by a test bed of another owner (this test), outside the run.
        second = self.start("reused")
        self.assertTrue(first.gone())
        tool(self.folder, "stop", "--run", run)
        self.assert_works(second)

    def test_stop_all_is_refused_and_stops_nothing(self):
        unrelated = self.start("unrelated")
        result = tool(self.folder, "stop", "--all")
        self.assertEqual(result.returncode, 2)
        self.assertIn("stop --run", result.stderr)
        self.assert_works(unrelated)

    def test_shared_pcscd_is_taken_only_from_a_bed_whose_owner_ended(self):
        busy_state = os.path.join(self.folder, "busy")
        self.started.append(busy_state)
        first = tool(busy_state, "start", "--readers", "1", shared=True)
        if first.returncode == 3:
            self.skipTest("a pcscd of the system is in the way: " + first.stderr)
        self.assertEqual(first.returncode, 0, first.stderr)
        busy = Bed(busy_state)
        second = os.path.join(self.folder, "second")
        self.started.append(second)
        refused = tool(second, "start", "--readers", "1", shared=True)
        self.assertEqual(refused.returncode, 3, refused.stderr)
        self.assertIn(busy_state + " (pcscd pid", refused.stderr)
        self.assert_works(busy)
        tool(busy_state, "stop")

        left = self.start("left", shared=True, via_shell=True)
        taker = self.start("taker", shared=True)
        self.assertTrue(left.gone())
        self.assert_works(taker)


def main():
    global TOOL
    TOOL = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0 or os.environ.get("TESMAR_TESTBED_SHARED_PCSCD"):
        print("SKIP: test beds run side by side only with a pcscd of their own (as root)")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
