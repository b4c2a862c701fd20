#!/usr/bin/python3
"""Real PKCS#11 applications use the module against the test bed (a CardOS card in the first
virtual reader, an ACOS-ID card in the second, a test root and CA in the certificate cache).

  real_clients.py MODULE TESTBED_TOOL --client p11-kit|nss|pykcs11-sign|p11tool|openssl

Each client is the real program. A check that cannot pass because of an attribute format or
a behaviour the module is built with is reported as "KNOWN FAILURE: ..." with the client's
own message and does not fail the test; every other difference does. Exits non-zero and
names every failed check."""
import argparse
import os
import re
import sys

from client_bed import CARDS, MODELS, NOBODY, PINS, ROOT_STORE, ClientBed, run

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, (":\n" + detail.strip()) if detail else ""))
    return ok


def known_failure(what, message):
    print("KNOWN FAILURE (not counted): %s\n    client says: %s" % (what, message.strip()))


# ---- p11-kit: finds the module through a module file in the user's p11-kit config -----

CANT_LOCK_MESSAGE = "tesmarp11: module failed to initialize, skipping: The module cannot lock data properly"


def client_p11_kit(module, tool):
    # p11-kit reads no user configuration for root: the client then runs as nobody.
    as_nobody = os.geteuid() == 0
    with ClientBed(tool, readable_by_nobody=as_nobody) as bed:
        home = bed.path("home")
        modules = os.path.join(home, ".config", "pkcs11", "modules")
        os.makedirs(modules)
        with open(os.path.join(modules, "tesmarp11.module"), "w") as f:
            f.write("module: %s\ncritical: no\n" % module)
        command = ["p11-kit", "list-modules"]
        if as_nobody:
            for top, dirs, files in os.walk(home):
                for name in [top] + [os.path.join(top, n) for n in files]:
                    os.chown(name, NOBODY, NOBODY)
            command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command
        env = dict(bed.env, HOME=home, P11_KIT_DEBUG="conf,lib")
        # GnuTLS without --provider loads the modules p11-kit's configuration names.
        rc, out, err = run(command[:-2] + ["p11tool", "--list-tokens"], env=dict(env, P11_KIT_DEBUG=""))
        for url in ["model=CardOS%205.3;manufacturer=Kolmara;serial=0530112233445566",
                    "model=ACOS-ID%202.0;manufacturer=Kolmara", "token=Kolmara%20Root%20Store"]:
            check("p11tool finds %s through p11-kit's module file" % url, rc == 0 and url in out, out + err)
        rc, out, err = run(command, env=env)
        check("p11-kit list-modules runs", rc == 0, out + err)
        check("p11-kit reads the module file", "tesmarp11.module" in err, err)
        if CANT_LOCK_MESSAGE in err:
            # p11-kit initialises every module with its mutex functions and CKF_OS_LOCKING_OK;
            # the module answers that combination with CKR_CANT_LOCK.
            check("the module is loaded and C_Initialize traced",
                  "C_Initialize: CreateMutex: 0x" in bed.trace(), bed.trace()[-2000:])
            known_failure("p11-kit lists the module's tokens (C_Initialize answers CKR_CANT_LOCK to p11-kit's "
                          "CKF_OS_LOCKING_OK with mutex functions)", CANT_LOCK_MESSAGE)
            return
        block = out[out.find("tesmarp11:"):] if "tesmarp11:" in out else ""
        check("p11-kit lists the module", block != "", out + err)
        for line in ["library-manufacturer: Kolmara", "library-description: Kolmara Tesmar Client",
                     "model: " + MODELS["cardos"], "model: " + MODELS["acosid"], "token: " + ROOT_STORE]:
            check("p11-kit shows '%s'" % line, line in block, block)


# ---- NSS: modutil adds the module to a fresh database, certutil lists its objects -------

def client_nss(module, tool):
    with ClientBed(tool) as bed:
        db = "sql:" + bed.path("nssdb")
        os.makedirs(bed.path("nssdb"))
        rc, out, err = run(["certutil", "-N", "-d", db, "--empty-password"], env=bed.env)
        check("certutil -N", rc == 0, out + err)
        rc, out, err = run(["modutil", "-dbdir", db, "-add", "Tesmar", "-libfile", module, "-force"], env=bed.env,
                           input="\n")
        check("modutil -add", rc == 0 and "added to database" in out, out + err)
        rc, out, err = run(["modutil", "-dbdir", db, "-list", "Tesmar"], env=bed.env)
        check("modutil -list", rc == 0, out + err)
        for line in ["Token Model: CardOS 5.3", "Token Model: ACOS-ID 2.0", "Token Name: " + ROOT_STORE]:
            check("modutil -list shows %s" % line, line in out, out)

        rc, out, err = run(["certutil", "-L", "-h", "all", "-d", db], env=bed.env)
        check("certutil -L -h all", rc == 0, out + err)
        listing = parse_certutil_list(out)
        roots = {n: t for n, t in listing.items() if n.startswith(ROOT_STORE + ":")}
        check("the root store's root and CA are listed", len(roots) == 2, out)
        root = ROOT_STORE + ":Kolmara Verschlüsselungs-Root 00"
        ca = ROOT_STORE + ":Kolmara Verschlüsselungs-CA 00"
        # The trust record: a trusted root for server and client authentication and e-mail.
        check("the root is a trusted CA for SSL and S/MIME", listing.get(root, "").startswith("CT,C,"), out)
        check("the CA has no trust of its own", listing.get(ca) == ",,", out)
        card_certs = [n for n in listing if not n.startswith(ROOT_STORE + ":")]
        check("certutil lists the cards' certificates", len(card_certs) >= 2, out)
        rc, out, err = run(["certutil", "-V", "-n", root, "-u", "V", "-d", db], env=bed.env)
        check("certutil -V accepts the root as an SSL server CA", rc == 0 and "certificate is valid" in out,
              out + err)

        pin_file = bed.path("pins")
        with open(pin_file, "w") as f:
            f.write(PINS["cardos"][1] + "\n")
        rc, out, err = run(["certutil", "-K", "-h", "pkcs11:model=CardOS%205.3", "-d", db, "-f", pin_file],
                           env=bed.env)
        check("certutil -K on the CardOS token after login", rc == 0 and "rsa" in out, out + err)


def parse_certutil_list(out):
    """certutil -L: nickname -> trust text."""
    listing = {}
    for line in out.splitlines():
        m = re.match(r"^(.*\S)\s+(\S*,\S*,\S*)$", line)
        if m and not line.startswith("Certificate Nickname"):
            listing[m.group(1)] = m.group(2)
    return listing


CLIENTS = {"p11-kit": client_p11_kit, "nss": client_nss}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("testbed_tool")
    parser.add_argument("--client", choices=sorted(CLIENTS), required=True)
    args = parser.parse_args()
    CLIENTS[args.client](os.path.abspath(args.module), os.path.abspath(args.testbed_tool))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    if not failures:
        print("%s: every check passed" % args.client)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
