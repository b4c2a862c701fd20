#!/usr/bin/python3
"""Starts the module the way a new user on a fresh machine does: no machine hive, no
TESMAR_* variables, so the default paths are used. Runs the PyKCS11 client
(C_Initialize, C_GetInfo, C_Finalize) and checks that it works and that the start
created no file in /etc and none in the user's home.

  --as-user: run the client as an ordinary user (uid/gid 65534 by default) through
             setpriv when we are root; as an ordinary user already, run it directly.
  otherwise: run it as we are (the root case: loading must not create the machine hive).

As root the check runs in a mount namespace of its own with an overlay on /etc that
hides /etc/tesmar-client: the real /etc is never touched, and whatever the start writes
to /etc lands in the overlay's upper folder, where it is seen. Where that is not possible
(no root, no overlay), the test skips (exit 77) when /etc/tesmar-client exists, since the
start would not be the one of a fresh machine, and otherwise removes a folder the start made."""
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


def in_own_mount_namespace():
    """Re-runs this script in a private mount namespace; None when that is not possible."""
    if os.geteuid() != 0 or os.environ.get("FRESH_START_NAMESPACE") or shutil.which("unshare") is None:
        return None
    env = dict(os.environ, FRESH_START_NAMESPACE="1")
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                            env=env)
    return result.returncode


def overlay_etc(work):
    """Inside the namespace: /etc becomes an overlay without the machine folder. Returns
    the upper folder, which receives everything written to /etc, or None."""
    upper, scratch = os.path.join(work, "etc-upper"), os.path.join(work, "etc-work")
    os.mkdir(upper)
    os.mkdir(scratch)
    mounted = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                              "lowerdir=/etc,upperdir=%s,workdir=%s" % (upper, scratch), "/etc"],
                             stderr=subprocess.DEVNULL)
    if mounted.returncode != 0:
        return None
    if os.path.exists(MACHINE_FOLDER):
        shutil.rmtree(MACHINE_FOLDER)  # in the overlay only
    return upper


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("client")
    parser.add_argument("--as-user", action="store_true")
    parser.add_argument("--uid", type=int, default=65534)
    args = parser.parse_args()

    rc = in_own_mount_namespace()
    if rc is not None:
        return rc
    switch_user = args.as_user and os.geteuid() == 0
    if switch_user and shutil.which("setpriv") is None:
        print("skipped: setpriv is needed to run the client as an ordinary user")
        return SKIP

    work = tempfile.mkdtemp(prefix="fresh_start.")
    upper = overlay_etc(work) if os.environ.get("FRESH_START_NAMESPACE") else None
    if upper is None and os.path.exists(MACHINE_FOLDER):
        print("skipped: %s exists on this machine" % MACHINE_FOLDER)
        shutil.rmtree(work, ignore_errors=True)
        return SKIP
    made_machine_folder = False
    etc_before = set(os.listdir("/etc"))
    upper_before = files_below(upper) if upper else []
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
        made_machine_folder = upper is None and os.path.exists(MACHINE_FOLDER)
        created_in_etc = sorted(set(os.listdir("/etc")) - etc_before)
        if upper:
            created_in_etc += sorted(set(files_below(upper)) - set(upper_before))
        if created_in_etc:
            failures.append("created in /etc: %s" % created_in_etc)
        created_in_home = files_below(home)
        if created_in_home:
            failures.append("created in the home folder: %s" % created_in_home)
        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0
    finally:
        # Leave the machine as it was: a folder the module made in the real /etc goes again.
        if made_machine_folder:
            shutil.rmtree(MACHINE_FOLDER, ignore_errors=True)
        if upper:
            subprocess.run(["umount", "/etc"])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
