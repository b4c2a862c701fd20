#!/usr/bin/python3
"""Starts the module the way a new user on a fresh machine does: no machine hive, no
TESMAR_* variables, so the default paths are used. Runs the PyKCS11 client
(C_Initialize, C_GetInfo, C_Finalize) and checks that it works and that the start
created no file in /etc and none in the user's home.

  --as-user: run the client as an ordinary user (uid/gid 65534 by default) through
             setpriv when we are root; as an ordinary user already, run it directly.
  otherwise: run it as we are (the root case: loading must not create the machine hive).

Skips (exit 77) when /etc/tesmar-client exists on this machine: then the start would
not be the one of a fresh machine."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
MACHINE_FOLDER = "/etc/tesmar-client"


def files_below(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.join(root, name) for name in dirs + files]
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("client")
    parser.add_argument("--as-user", action="store_true")
    parser.add_argument("--uid", type=int, default=65534)
    args = parser.parse_args()

    if os.path.exists(MACHINE_FOLDER):
        print("skipped: %s exists on this machine" % MACHINE_FOLDER)
        return SKIP
    switch_user = args.as_user and os.geteuid() == 0
    if switch_user and shutil.which("setpriv") is None:
        print("skipped: setpriv is needed to run the client as an ordinary user")
        return SKIP

    etc_before = set(os.listdir("/etc"))
    work = tempfile.mkdtemp(prefix="fresh_start.")
    try:
        # The module is copied where the other user can read it (the build tree may not be).
        home = os.path.join(work, "home")
        os.mkdir(home, 0o700)
        module = os.path.join(work, os.path.basename(args.module))
        shutil.copy(args.module, module)
        client = os.path.join(work, os.path.basename(args.client))
        shutil.copy(args.client, client)
        os.chmod(work, 0o755)
        for path in (module, client):
            os.chmod(path, 0o755)

        env = {k: v for k, v in os.environ.items() if not k.startswith("TESMAR_")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        for name in ("APPDATA", "ALLUSERSPROFILE", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        command = ["/usr/bin/python3", client, module]
        if switch_user:
            os.chown(home, args.uid, args.uid)
            command = ["setpriv", "--reuid=%d" % args.uid, "--regid=%d" % args.uid, "--clear-groups"] + command

        result = subprocess.run(command, env=env, cwd=home, timeout=120)
        failures = []
        if result.returncode != 0:
            failures.append("the client failed with exit code %d" % result.returncode)
        created_in_etc = sorted(set(os.listdir("/etc")) - etc_before)
        if created_in_etc:
            failures.append("created in /etc: %s" % created_in_etc)
        created_in_home = files_below(home)
        if created_in_home:
            failures.append("created in the home folder: %s" % created_in_home)
        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0
    finally:
        # Leave the machine as it was: a folder the module made in /etc goes again.
        if os.path.exists(MACHINE_FOLDER):
            shutil.rmtree(MACHINE_FOLDER, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
