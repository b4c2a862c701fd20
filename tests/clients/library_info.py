#!/usr/bin/python3
"""Loads a PKCS#11 module with PyKCS11, an independent client, and prints its
library information. With --expect-manufacturer / --expect-description it checks
them and exits non-zero on a mismatch."""
import argparse
import sys

import PyKCS11


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--expect-manufacturer")
    parser.add_argument("--expect-description")
    args = parser.parse_args()

    lib = PyKCS11.PyKCS11Lib()
    lib.load(args.module)
    info = lib.getInfo()
    print("Cryptoki version :", "%d.%d" % info.cryptokiVersion)
    print("Manufacturer     :", info.manufacturerID.strip())
    print("Library          :", info.libraryDescription.strip())
    print("Library version  :", "%d.%d" % info.libraryVersion)

    failures = []
    if info.cryptokiVersion != (2, 10):
        failures.append("cryptoki version %r" % (info.cryptokiVersion,))
    if args.expect_manufacturer and info.manufacturerID.strip() != args.expect_manufacturer:
        failures.append("manufacturer %r" % info.manufacturerID)
    if args.expect_description and info.libraryDescription.strip() != args.expect_description:
        failures.append("description %r" % info.libraryDescription)
    for failure in failures:
        print("unexpected", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
