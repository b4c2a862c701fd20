#!/usr/bin/python3
"""Starts the test bed with two virtual readers (a CardOS card in the first, an ACOS-ID
card in the second), points the module at them and lets an independent PKCS#11 client
list what the module shows: the slots, the root store after the readers, the tokens and
their mechanisms. Then the second card is pulled and the client must see it gone.

  testbed_tokens.py MODULE TESTBED_TOOL --client pykcs11
  testbed_tokens.py MODULE TESTBED_TOOL --client p11tool

Exits non-zero and names every difference when the client sees something else."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# No key-pair generation (C_GenerateKeyPair is not supported); raw RSA and PSS only where
# the card applies its key raw (ACOS-ID).
RSA = ["CKM_RSA_PKCS", "CKM_SHA1_RSA_PKCS", "CKM_RIPEMD160", "CKM_SHA_1",
       "CKM_RC2_KEY_GEN", "CKM_RC2_CBC_PAD", "CKM_DES_KEY_GEN", "CKM_DES_CBC_PAD", "CKM_DES2_KEY_GEN",
       "CKM_DES3_KEY_GEN", "CKM_DES3_CBC_PAD", "CKM_SHA256", "CKM_DES3_CBC"]
CARDS = [
    # card type, model, serial number, mechanisms in list order
    ("cardos", "CardOS 5.3", "0530112233445566", RSA + ["CKM_ECDSA", "CKM_ECDSA_SHA1"]),
    ("acosid", "ACOS-ID 2.0", None,
     ["CKM_RSA_PKCS", "CKM_RSA_X_509", "CKM_RSA_PKCS_PSS", "CKM_SHA384", "CKM_SHA512", "CKM_DES3_KEY_GEN",
      "CKM_DES3_CBC_PAD", "CKM_SHA256", "CKM_DES3_CBC", "CKM_ECDSA"]),
]
ROOT_STORE = "Kolmara Root Store"
MECHANISM_CODES = {"CKM_RSA_PKCS": 0x1, "CKM_RSA_X_509": 0x3, "CKM_RSA_PKCS_PSS": 0xD, "CKM_SHA1_RSA_PKCS": 0x6,
                   "CKM_RIPEMD160": 0x240, "CKM_SHA_1": 0x220, "CKM_RC2_KEY_GEN": 0x100,
                   "CKM_RC2_CBC_PAD": 0x105, "CKM_DES_KEY_GEN": 0x120, "CKM_DES_CBC_PAD": 0x125,
                   "CKM_DES2_KEY_GEN": 0x130, "CKM_DES3_KEY_GEN": 0x131, "CKM_DES3_CBC_PAD": 0x136,
                   "CKM_SHA256": 0x250, "CKM_DES3_CBC": 0x133, "CKM_ECDSA": 0x1041, "CKM_ECDSA_SHA1": 0x1042,
                   "CKM_SHA384": 0x260, "CKM_SHA512": 0x270}


class Testbed:
    """The test bed in a state folder of its own, stopped again at the end."""

    def __init__(self, tool, folder):
        self.tool = tool
        self.env = dict(os.environ, TESMAR_TESTBED_DIR=os.path.join(folder, "bed"))
        self.readers = self.run("start", "--readers", "2").split("\n")
        for line in self.run("env").split("\n"):
            name, _, value = line.partition("=")
            if name:
                self.env[name] = value

    def run(self, *args):
        result = subprocess.run([self.tool] + list(args), env=self.env, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("tesmar-testbed %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def stop(self):
        subprocess.run([self.tool, "stop"], env=self.env, capture_output=True, timeout=120)


def write_hives(folder):
    machine = os.path.join(folder, "machine.reg")
    with open(machine, "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n")
    return {"TESMAR_MACHINE_HIVE": machine, "TESMAR_USER_HIVE": os.path.join(folder, "user.reg")}


# ---- PyKCS11, run in a child process so that the module sees the test bed's environment

PYKCS11_CLIENT = r'''
import json, sys
import PyKCS11
lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
def view():
    out = {"all": list(lib.getSlotList()), "present": list(lib.getSlotList(tokenPresent=True)), "slots": []}
    for slot in out["all"]:
        info = lib.getSlotInfo(slot)
        entry = {"description": info.slotDescription.strip(), "flags": info.flags}
        try:
            token = lib.getTokenInfo(slot)
            entry.update(label=token.label.strip(), model=token.model.strip(), serial=token.serialNumber.strip(),
                         mechanisms=[PyKCS11.CKM[m] if isinstance(m, int) else m for m in lib.getMechanismList(slot)])
            for name in ("CKM_ECDSA", "CKM_RSA_PKCS_PSS", "CKM_SHA256"):
                if name in entry["mechanisms"]:
                    mi = lib.getMechanismInfo(slot, name)
                    entry[name] = [mi.ulMinKeySize, mi.ulMaxKeySize, mi.flags]
        except PyKCS11.PyKCS11Error as e:
            entry["error"] = e.value
        out["slots"].append(entry)
    return out
first = view()
sys.stdout.write(json.dumps(first) + "\n")
sys.stdout.flush()
sys.stdin.readline()  # the second card is pulled now
second = view()
second["events"] = []
try:
    while len(second["events"]) < 10:
        second["events"].append(lib.waitForSlotEvent(PyKCS11.CKF_DONT_BLOCK))
except PyKCS11.PyKCS11Error as e:
    if e.value != PyKCS11.CKR_NO_EVENT:
        second["events"].append("error %d" % e.value)
sys.stdout.write(json.dumps(second) + "\n")
'''


def run_pykcs11(module, bed, hives, failures):
    import json
    env = dict(bed.env, **hives)
    child = subprocess.Popen(["/usr/bin/python3", "-c", PYKCS11_CLIENT, module], env=env, text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        line = child.stdout.readline()
        first = json.loads(line) if line else None
        bed.run("remove", "1")
        if first is not None:
            child.stdin.write("go\n")
            child.stdin.flush()
        line = child.stdout.readline()
        second = json.loads(line) if line else None
    finally:
        child.stdin.close()
        child.wait(timeout=120)
    if child.returncode != 0 or first is None or second is None:
        failures.append("the PyKCS11 client failed with %d" % child.returncode)
        return

    def check(what, seen, expected):
        if seen != expected:
            failures.append("%s: %r, expected %r" % (what, seen, expected))

    check("slot list", first["all"], [0, 1, 2])
    check("slots with a token", first["present"], [0, 1, 2])
    for slot, (card, model, serial, mechanisms) in enumerate(CARDS):
        seen = first["slots"][slot]
        check("slot %d description" % slot, seen["description"], bed.readers[slot])
        check("slot %d flags" % slot, seen["flags"], 7)
        check("slot %d model" % slot, seen.get("model"), model)
        if serial:
            check("slot %d serial" % slot, seen.get("serial"), serial)
        check("slot %d mechanisms" % slot, seen.get("mechanisms"), mechanisms)
        # Signed on the card (CKF_HW), verified in software; digests without key sizes.
        check("slot %d CKM_ECDSA information" % slot, seen.get("CKM_ECDSA"), [256, 256, 0x2801])
        check("slot %d CKM_SHA256 information" % slot, seen.get("CKM_SHA256"), [0, 0, 0x400])
        check("slot %d CKM_RSA_PKCS_PSS information" % slot, seen.get("CKM_RSA_PKCS_PSS"),
              [512, 2048, 0x2801] if "CKM_RSA_PKCS_PSS" in mechanisms else None)
    store = first["slots"][2]
    check("slot 2 description", store["description"], ROOT_STORE)
    check("slot 2 label", store.get("label"), ROOT_STORE)
    check("slot 2 mechanisms", store.get("mechanisms"), [])

    check("slots with a token after the pull", second["present"], [0, 2])
    check("slot 1 flags after the pull", second["slots"][1]["flags"], 6)
    check("slot 1 token after the pull", second["slots"][1].get("error"), 0xE0)  # CKR_TOKEN_NOT_PRESENT
    # Each slot that changed is reported once: both insertions, the pull with the second.
    check("slot events", second["events"], [0, 1])


# ---- p11tool (GnuTLS through p11-kit) ------------------------------------------------

def p11tool(module, env, *args):
    result = subprocess.run(["p11tool", "--provider=" + module] + list(args), env=env, capture_output=True,
                            text=True, timeout=120)
    return result.returncode, result.stdout, result.stderr


def run_p11tool(module, bed, hives, failures):
    env = dict(bed.env, **hives)
    for card, model, serial, mechanisms in CARDS:
        url = "pkcs11:model=" + model.replace(" ", "%20")
        rc, out, err = p11tool(module, env, "--list-mechanisms", url)
        codes = [int(line[1:line.index("]")], 16) for line in out.splitlines() if line.startswith("[0x")]
        if rc != 0 or codes != [MECHANISM_CODES[m] for m in mechanisms]:
            failures.append("p11tool --list-mechanisms %s (rc %d): %s %s" % (url, rc, out, err))
    rc, out, err = p11tool(module, env, "--list-tokens")
    expected = ["Model: CardOS 5.3", "Serial: 0530112233445566", "Model: ACOS-ID 2.0", "Label: " + ROOT_STORE]
    missing = [line for line in expected if line not in out]
    if rc != 0 or missing:
        failures.append("p11tool --list-tokens (rc %d) lacks %r:\n%s%s" % (rc, missing, out, err))
    bed.run("remove", "1")
    rc, out, err = p11tool(module, env, "--list-tokens")
    if rc != 0 or "Model: ACOS-ID 2.0" in out or "Model: CardOS 5.3" not in out:
        failures.append("p11tool --list-tokens after the pull (rc %d):\n%s%s" % (rc, out, err))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("testbed_tool")
    parser.add_argument("--client", choices=["pykcs11", "p11tool"], required=True)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="testbed_tokens.")
    os.chmod(folder, 0o700)
    bed = None
    failures = []
    try:
        bed = Testbed(args.testbed_tool, folder)
        for reader, (card, _, _, _) in enumerate(CARDS):
            bed.run("insert", str(reader), card)
        hives = write_hives(folder)
        if args.client == "pykcs11":
            run_pykcs11(args.module, bed, hives, failures)
        else:
            run_p11tool(args.module, bed, hives, failures)
    finally:
        if bed is not None:
            bed.stop()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
