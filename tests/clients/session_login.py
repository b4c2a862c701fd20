#!/usr/bin/python3
"""PyKCS11, an independent client, opens a read/write and a read-only session on the first
slot with a token, logs in with a wrong and then the right PIN, and logs out, checking
the session states reported after each step: each session keeps its read/write choice,
and the login shows in both. Exits non-zero on the first mismatch."""
import argparse
import sys

import PyKCS11
from PyKCS11.LowLevel import (CKF_RW_SESSION, CKF_SERIAL_SESSION, CKR_PIN_INCORRECT,
                              CKR_USER_ALREADY_LOGGED_IN, CKR_USER_NOT_LOGGED_IN,
                              CKS_RO_PUBLIC_SESSION, CKS_RO_USER_FUNCTIONS,
                              CKS_RW_PUBLIC_SESSION, CKS_RW_USER_FUNCTIONS)


def expect(what, actual, expected):
    if actual != expected:
        print("%s: %r, expected %r" % (what, actual, expected), file=sys.stderr)
        sys.exit(1)


def failure_code(call):
    try:
        call()
    except PyKCS11.PyKCS11Error as error:
        return error.value
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--pin", required=True)
    parser.add_argument("--wrong-pin", required=True)
    args = parser.parse_args()

    lib = PyKCS11.PyKCS11Lib()
    lib.load(args.module)
    slots = lib.getSlotList(tokenPresent=True)
    expect("slots with a token", len(slots) > 0, True)
    session = lib.openSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION)
    reader = lib.openSession(slots[0], CKF_SERIAL_SESSION)

    info = session.getSessionInfo()
    expect("state after open", info.state, CKS_RW_PUBLIC_SESSION)
    expect("flags after open", info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION)
    expect("read-only session after open", reader.getSessionInfo().state, CKS_RO_PUBLIC_SESSION)
    expect("logout without login", failure_code(session.logout), CKR_USER_NOT_LOGGED_IN)
    expect("wrong PIN", failure_code(lambda: session.login(args.wrong_pin)), CKR_PIN_INCORRECT)

    session.login(args.pin)
    info = session.getSessionInfo()
    expect("state after login", info.state, CKS_RW_USER_FUNCTIONS)
    expect("flags after login", info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION)
    info = reader.getSessionInfo()
    expect("read-only session after login", info.state, CKS_RO_USER_FUNCTIONS)
    expect("read-only flags after login", info.flags, CKF_SERIAL_SESSION)
    expect("second login", failure_code(lambda: reader.login(args.pin)), CKR_USER_ALREADY_LOGGED_IN)

    reader.logout()
    expect("state after logout", session.getSessionInfo().state, CKS_RW_PUBLIC_SESSION)
    expect("read-only state after logout", reader.getSessionInfo().state, CKS_RO_PUBLIC_SESSION)
    reader.closeSession()
    session.closeSession()
    print("session and login as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
