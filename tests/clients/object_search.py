#!/usr/bin/python3
"""PyKCS11, an independent client, searches the objects of the card in the first slot
and of the root store: the certificates, private keys and public keys by class, and one
certificate by class and label. It reads each certificate's CKA_VALUE and writes it to
OUT/<label>.der (the root store's as OUT/root.der), so that the caller can check the
certificates. Exits non-zero on the first mismatch."""
import argparse
import os
import sys

import PyKCS11
from PyKCS11.LowLevel import (CKA_CLASS, CKA_LABEL, CKA_MODULUS, CKA_VALUE, CKF_SERIAL_SESSION,
                              CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY)


def expect(what, actual, expected):
    if actual != expected:
        print("%s: %r, expected %r" % (what, actual, expected), file=sys.stderr)
        sys.exit(1)


def label(session, handle):
    return session.getAttributeValue(handle, [CKA_LABEL])[0]


def by_class(session, object_class):
    return {label(session, h): h for h in session.findObjects([(CKA_CLASS, object_class)])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("out")
    args = parser.parse_args()

    lib = PyKCS11.PyKCS11Lib()
    lib.load(args.module)
    slots = lib.getSlotList(tokenPresent=True)
    expect("slots with a token", len(slots), 2)
    card = lib.openSession(slots[0], CKF_SERIAL_SESSION)

    certificates = by_class(card, CKO_CERTIFICATE)
    expect("certificates", sorted(certificates), ["C.CH.EKEY", "C.CH.SIG"])
    expect("private keys", sorted(by_class(card, CKO_PRIVATE_KEY)), ["SK.CH.EKEY", "SK.CH.SIG"])
    public_keys = by_class(card, CKO_PUBLIC_KEY)
    expect("public keys", sorted(public_keys), ["PK.CH.EKEY", "PK.CH.SIG"])
    found = card.findObjects([(CKA_CLASS, CKO_CERTIFICATE), (CKA_LABEL, "C.CH.EKEY")])
    expect("certificate by label", [h.value() for h in found], [certificates["C.CH.EKEY"].value()])

    for name, handle in certificates.items():
        value = bytes(card.getAttributeValue(handle, [CKA_VALUE])[0])
        expect("%s is DER" % name, value[:1], b"\x30")
        with open(os.path.join(args.out, name + ".der"), "wb") as f:
            f.write(value)
    modulus = bytes(card.getAttributeValue(public_keys["PK.CH.EKEY"], [CKA_MODULUS])[0])
    expect("RSA modulus length", len(modulus), 256)
    card.closeSession()

    store = lib.openSession(slots[1], CKF_SERIAL_SESSION)
    roots = list(by_class(store, CKO_CERTIFICATE).values())
    expect("root-store certificates", len(roots), 1)
    with open(os.path.join(args.out, "root.der"), "wb") as f:
        f.write(bytes(store.getAttributeValue(roots[0], [CKA_VALUE])[0]))
    store.closeSession()
    print("objects as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
