#!/usr/bin/python3
"""Checks what the installation puts where, without touching the system.

  check_installation.py BUILD_DIR destdir   # cmake --install --prefix /usr into a staging folder
  check_installation.py BUILD_DIR package   # cpack -G DEB, then dpkg-deb -c / -I on the package

Both must hold the module in the multiarch PKCS#11 folder, tesmar-dialog and the dialog icons in
the installation folder, the p11-kit module file naming the installed module and an example
machine hive whose InstallDir names the installation folder. Exits non-zero and names every
difference."""
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

MULTIARCH = sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu"
PKCS11 = "usr/lib/%s/pkcs11" % MULTIARCH
INSTALL_DIR = "usr/lib/tesmar-client"
MODULE_FILE = "usr/share/p11-kit/modules/tesmarp11.module"
HIVE = "usr/share/doc/tesmar-client/examples/machine.reg"
FILES = {
    PKCS11 + "/libtesmarp11.so": 0o644,
    PKCS11 + "/tesmar-logo.ico": 0o644,
    PKCS11 + "/tesmar-warning.ico": 0o644,
    INSTALL_DIR + "/tesmar-dialog": 0o755,
    INSTALL_DIR + "/verify.ico": 0o644,
    INSTALL_DIR + "/change.ico": 0o644,
    INSTALL_DIR + "/puk.ico": 0o644,
    MODULE_FILE: 0o644,
    HIVE: 0o644,
}
FOLDERS = [INSTALL_DIR + "/Cache"]
DEPENDS = ["pcscd", "libpcsclite1", "libssl3", "libwxgtk3.2-1"]

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, (": " + detail) if detail else ""))


def check_config_files(read):
    """read(path) gives the text of an installed file."""
    module_file = read(MODULE_FILE)
    check("module file names the installed module",
          re.search(r"^module: /%s/libtesmarp11\.so$" % re.escape(PKCS11), module_file, re.M) is not None,
          module_file)
    hive = read(HIVE)
    check("example hive starts with the export header", hive.startswith("Windows Registry Editor Version 5.00\n"))
    check("example hive names the installation folder",
          '"InstallDir"="/%s/"' % INSTALL_DIR in hive, hive)
    check("example hive has a PC/SC reader entry", '"Reader"="PCSC Reader"' in hive, hive)


def run(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(args), result.returncode, result.stdout, result.stderr))
    return result.stdout


def check_destdir(build, work):
    stage = os.path.join(work, "stage")
    run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=stage))
    installed = set()
    for top, dirs, files in os.walk(stage):
        for name in files:
            installed.add(os.path.relpath(os.path.join(top, name), stage))
    for path, mode in FILES.items():
        full = os.path.join(stage, path)
        check("installed " + path, path in installed)
        if path in installed:
            check("mode of " + path, os.stat(full).st_mode & 0o777 == mode, oct(os.stat(full).st_mode & 0o777))
    check("nothing else installed", installed <= set(FILES), sorted(installed - set(FILES)))
    for folder in FOLDERS:
        check("folder " + folder, os.path.isdir(os.path.join(stage, folder)))
    check_config_files(lambda path: open(os.path.join(stage, path)).read())
    # The installed module is a loadable PKCS#11 module.
    lib = os.path.join(stage, PKCS11, "libtesmarp11.so")
    symbols = run(["nm", "-D", "--defined-only", lib])
    check("installed module exports C_GetFunctionList", " T C_GetFunctionList" in symbols)


def check_package(build, work):
    out = os.path.join(work, "package")
    run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")], cwd=build)
    debs = glob.glob(os.path.join(out, "*.deb"))
    check("one package built", len(debs) == 1, str(debs))
    if len(debs) != 1:
        return
    listing = run(["dpkg-deb", "-c", debs[0]])
    entries = {}
    for line in listing.splitlines():
        fields = line.split()
        path = fields[-1][2:] if fields[-1].startswith("./") else fields[-1]
        entries[path.rstrip("/")] = (fields[0], fields[1])
    for path, mode in FILES.items():
        check("package holds " + path, path in entries)
        if path in entries:
            permissions, owner = entries[path]
            check("package mode of " + path, permissions[1:] == stat_text(mode), permissions)
            check("package owner of " + path, owner == "root/root", owner)
    for folder in FOLDERS:
        check("package holds folder " + folder, entries.get(folder, ("",))[0].startswith("d"))
    files = {p for p, (perm, _) in entries.items() if not perm.startswith("d")}
    check("package holds nothing else", files <= set(FILES), sorted(files - set(FILES)))

    info = run(["dpkg-deb", "-I", debs[0]])
    check("package name", re.search(r"^ Package: tesmar-client$", info, re.M) is not None, info)
    depends = re.search(r"^ Depends: (.*)$", info, re.M)
    declared = [d.strip().split()[0] for d in depends.group(1).split(",")] if depends else []
    for package in DEPENDS:
        check("package depends on " + package, package in declared, str(declared))
    extract = os.path.join(work, "extract")
    run(["dpkg-deb", "-x", debs[0], extract])
    check_config_files(lambda path: open(os.path.join(extract, path)).read())


def stat_text(mode):
    text = ""
    for shift in (6, 3, 0):
        bits = (mode >> shift) & 7
        text += ("r" if bits & 4 else "-") + ("w" if bits & 2 else "-") + ("x" if bits & 1 else "-")
    return text


def main():
    build, mode = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = tempfile.mkdtemp(prefix="check_installation.")
    try:
        (check_destdir if mode == "destdir" else check_package)(build, work)
    except RuntimeError as error:
        failures.append(str(error))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print("installation (%s) as expected" % mode)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
