#!/usr/bin/python3
"""PyKCS11 signs a document with a key of the token of the given model and OpenSSL verifies
the signature against the token's certificate of that key (same CKA_ID).

  sign_document.py MODULE --model "CardOS 5.3" --key rsa|ec (--pin PIN | --pinpad)
                   --document FILE --out FOLDER [--quiet]

RSA keys sign with CKM_RSA_PKCS over a SHA-256 DigestInfo, EC keys with CKM_ECDSA over the
SHA-256 hash (r||s, which is DER-encoded for OpenSSL). --pinpad logs in without a PIN: the
reader's PIN pad asks for it. Writes signature, certificate and public key into FOLDER,
runs `openssl dgst -sha256 -verify` and exits non-zero when anything fails."""
import argparse
import hashlib
import os
import subprocess
import sys

import PyKCS11
from PyKCS11.LowLevel import (CKA_CLASS, CKA_ID, CKA_KEY_TYPE, CKA_LABEL, CKA_VALUE, CKK_EC, CKK_RSA,
                              CKM_ECDSA, CKM_RSA_PKCS, CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKF_SERIAL_SESSION)

SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def der_integer(value):
    value = value.lstrip(b"\0") or b"\0"
    if value[0] & 0x80:
        value = b"\0" + value
    return b"\x02" + bytes([len(value)]) + value


def ecdsa_der(raw):
    half = len(raw) // 2
    body = der_integer(raw[:half]) + der_integer(raw[half:])
    return b"\x30" + bytes([len(body)]) + body


def find_slot(lib, model):
    for slot in lib.getSlotList(tokenPresent=True):
        if lib.getTokenInfo(slot).model.strip() == model:
            return slot
    raise SystemExit("no token of model %r" % model)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--model", required=True)
    parser.add_argument("--key", choices=["rsa", "ec"], required=True)
    parser.add_argument("--pin")
    parser.add_argument("--pinpad", action="store_true")
    parser.add_argument("--document", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    say = (lambda *a: None) if args.quiet else print

    lib = PyKCS11.PyKCS11Lib()
    lib.load(args.module)
    slot = find_slot(lib, args.model)
    session = lib.openSession(slot, CKF_SERIAL_SESSION)
    session.login(None if args.pinpad else args.pin)
    say("logged in to the %s token%s" % (args.model, " on the PIN pad" if args.pinpad else ""))

    key_type = CKK_RSA if args.key == "rsa" else CKK_EC
    keys = session.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, key_type)])
    if not keys:
        raise SystemExit("no %s private key on the token" % args.key)
    key = keys[0]
    label, key_id = session.getAttributeValue(key, [CKA_LABEL, CKA_ID])
    certificates = session.findObjects([(CKA_CLASS, CKO_CERTIFICATE), (CKA_ID, key_id)])
    if not certificates:
        raise SystemExit("no certificate with the key's CKA_ID")
    certificate = bytes(session.getAttributeValue(certificates[0], [CKA_VALUE])[0])

    with open(args.document, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    if args.key == "rsa":
        signature = bytes(session.sign(key, SHA256_DIGEST_INFO + digest, PyKCS11.Mechanism(CKM_RSA_PKCS)))
    else:
        signature = ecdsa_der(bytes(session.sign(key, digest, PyKCS11.Mechanism(CKM_ECDSA))))
    say("signed with key %r: %d bytes" % (label, len(signature)))
    session.logout()
    session.closeSession()

    os.makedirs(args.out, exist_ok=True)
    paths = {name: os.path.join(args.out, name) for name in ("signature.bin", "certificate.der", "public.pem")}
    with open(paths["signature.bin"], "wb") as f:
        f.write(signature)
    with open(paths["certificate.der"], "wb") as f:
        f.write(certificate)
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", paths["certificate.der"], "-noout", "-pubkey",
                    "-out", paths["public.pem"]], check=True)
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", paths["public.pem"], "-signature",
                             paths["signature.bin"], args.document], capture_output=True, text=True)
    say("openssl dgst -sha256 -verify (public key of the certificate): %s" % (result.stdout.strip() or
                                                                             result.stderr.strip()))
    return 0 if result.returncode == 0 and result.stdout.strip() == "Verified OK" else 1


if __name__ == "__main__":
    sys.exit(main())
