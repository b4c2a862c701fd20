#!/usr/bin/python3
"""A second application beside a test: PyKCS11 loads the module, logs in on the first slot
with a token and then signs 35 bytes (CKM_RSA_PKCS) with the private key labelled LABEL
each time the line "sign" arrives on its standard input. It answers "ready" after the
login and "ok" or "error 0x<code>" after each signature, one line each; "quit" or the end
of the input ends it.

  sign_on_request.py MODULE --pin PIN [--label LABEL]"""
import argparse
import sys

import PyKCS11


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--pin", required=True)
    parser.add_argument("--label", default="SK.CH.EKEY")
    args = parser.parse_args()

    lib = PyKCS11.PyKCS11Lib()
    lib.load(args.module)
    try:
        slot = lib.getSlotList(tokenPresent=True)[0]
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        session.login(args.pin)
        keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                                    (PyKCS11.CKA_LABEL, args.label)])
    except (PyKCS11.PyKCS11Error, IndexError) as error:
        answer("error %s" % error)
        return 1
    if len(keys) != 1:
        answer("error: %d keys labelled %s" % (len(keys), args.label))
        return 1
    answer("ready")
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS, None)
    for line in sys.stdin:
        request = line.strip()
        if request == "quit":
            break
        if request != "sign":
            answer("error: unknown request %r" % request)
            continue
        try:
            signature = session.sign(keys[0], bytes(range(35)), mechanism)
            answer("ok" if len(signature) == 256 else "error: %d signature bytes" % len(signature))
        except PyKCS11.PyKCS11Error as error:
            answer("error 0x%x" % error.value)
    return 0


if __name__ == "__main__":
    sys.exit(main())
