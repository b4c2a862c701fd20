#!/usr/bin/python3
"""Starts the test bed with a CardOS card in one virtual reader and lets PyKCS11 sign
with the card's encryption key through the module, as an application does: log in with
the card PIN, find the keys and the certificate by label, sign (CKM_SHA1_RSA_PKCS and
CKM_RSA_PKCS over a SHA-256 DigestInfo), verify with the module and check every
signature independently with the certificate's public key (Python's cryptography).

  sign_verify.py MODULE TESTBED_TOOL

Exits non-zero and names every difference."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testbed_tokens import Testbed, write_hives  # noqa: E402

CARD_PIN = "1234"  # the CardOS test card's card PIN

PYKCS11_CLIENT = r'''
import hashlib, json, sys
import PyKCS11
lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
slot = lib.getSlotList(tokenPresent=True)[0]
session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
session.login(sys.argv[2])
def one(label):
    found = session.findObjects([(PyKCS11.CKA_LABEL, label)])
    assert len(found) == 1, label
    return found[0]
key, public, certificate = one("SK.CH.EKEY"), one("PK.CH.EKEY"), one("C.CH.EKEY")
der = bytes(session.getAttributeValue(certificate, [PyKCS11.CKA_VALUE])[0])
data = b"data signed by the card through PyKCS11"
info = bytes.fromhex("3031300d060960864801650304020105000420") + hashlib.sha256(data).digest()
out = {"certificate": der.hex(), "signatures": []}
for name, mechanism, signed in (("CKM_SHA1_RSA_PKCS", PyKCS11.CKM_SHA1_RSA_PKCS, data),
                                ("CKM_RSA_PKCS", PyKCS11.CKM_RSA_PKCS, info)):
    m = PyKCS11.Mechanism(mechanism, None)
    signature = bytes(session.sign(key, signed, m))
    out["signatures"].append({"mechanism": name, "signature": signature.hex(),
                              "verified": session.verify(public, signed, signature, m),
                              "other data": session.verify(public, signed + b"!", signature, m)})
session.logout()
session.closeSession()
sys.stdout.write(json.dumps(out) + "\n")
'''


def check_independently(result, failures):
    from cryptography import x509
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding, utils
    import hashlib

    public = x509.load_der_x509_certificate(bytes.fromhex(result["certificate"])).public_key()
    data = b"data signed by the card through PyKCS11"
    expected = {"CKM_SHA1_RSA_PKCS": (data, hashes.SHA1()),
                "CKM_RSA_PKCS": (hashlib.sha256(data).digest(), utils.Prehashed(hashes.SHA256()))}
    for entry in result["signatures"]:
        name = entry["mechanism"]
        if entry["verified"] is not True or entry["other data"] is not False:
            failures.append("%s: the module's verification said %r and %r" % (name, entry["verified"],
                                                                              entry["other data"]))
        signed, algorithm = expected[name]
        try:
            public.verify(bytes.fromhex(entry["signature"]), signed, padding.PKCS1v15(), algorithm)
        except InvalidSignature:
            failures.append("%s: the signature does not verify with the certificate's key" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("testbed_tool")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="sign_verify.")
    os.chmod(folder, 0o700)
    bed = None
    failures = []
    try:
        bed = Testbed(args.testbed_tool, folder)
        bed.run("insert", "0", "cardos")
        env = dict(bed.env, **write_hives(folder))
        child = subprocess.run(["/usr/bin/python3", "-c", PYKCS11_CLIENT, args.module, CARD_PIN], env=env,
                               capture_output=True, text=True, timeout=240)
        if child.returncode != 0 or not child.stdout.strip():
            failures.append("the PyKCS11 client failed with %d:\n%s" % (child.returncode, child.stderr))
        else:
            check_independently(json.loads(child.stdout), failures)
    finally:
        if bed is not None:
            bed.stop()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
