#!/usr/bin/python3
"""An independent PC/SC client (pyscard) against the live testbed: pcscd with our
virtual reader driver, cards from the simulator.

usage: pcsc_client_test.py TESMAR_TESTBED_TOOL
"""
import os
import subprocess
import sys
import tempfile
import unittest

from smartcard.System import readers
from smartcard.Exceptions import CardConnectionException, NoCardException

TOOL = None


def testbed(*args, check=True):
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("tesmar-testbed %s failed: %s" % (" ".join(args), result.stderr))
    return result


class LiveTestbed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory(prefix="tesmar-testbed-")
        os.environ["TESMAR_TESTBED_DIR"] = cls.state.name
        started = testbed("start", "--readers", "2", check=False)
        if started.returncode != 0:
            raise AssertionError(started.stderr)
        cls.names = started.stdout.split("\n")[:-1]
        # An isolated pcscd is reached through its own socket.
        for line in testbed("env").stdout.splitlines():
            name, _, value = line.partition("=")
            os.environ[name] = value

    @classmethod
    def tearDownClass(cls):
        testbed("stop", check=False)
        cls.state.cleanup()

    def reader(self, index):
        found = [r for r in readers() if str(r).startswith("Tesmar Virtual Reader %d " % index)]
        self.assertEqual(len(found), 1, [str(r) for r in readers()])
        return found[0]

    def test_readers_are_listed_by_pcsc(self):
        self.assertEqual(len(self.names), 2)
        listed = sorted(str(r) for r in readers() if str(r).startswith("Tesmar Virtual Reader"))
        self.assertEqual(listed, sorted(self.names))

    def test_inserted_card_answers_with_atr_and_apdus(self):
        testbed("insert", "0", "iso")
        connection = self.reader(0).createConnection()
        connection.connect()
        atr = connection.getATR()
        self.assertGreater(len(atr), 2)
        self.assertEqual(atr[0], 0x3B)
        # SELECT the MF, answered with an FCI/FCP by the simulated card.
        data, sw1, sw2 = connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00])
        self.assertIn(sw1, (0x90, 0x61), "%02X%02X" % (sw1, sw2))
        # A file that does not exist.
        data, sw1, sw2 = connection.transmit([0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34])
        self.assertEqual((sw1, sw2), (0x6A, 0x82))
        challenge, sw1, sw2 = connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        self.assertEqual((sw1, sw2), (0x90, 0x00))
        self.assertEqual(len(challenge), 8)
        connection.disconnect()

        with open(os.path.join(self.state.name, "apdu.log")) as f:
            log = f.read()
        self.assertIn("00A4000C021234", log.replace(" ", "").upper())

    def test_removed_card_is_gone_for_pcsc(self):
        testbed("insert", "1", "iso")
        testbed("remove", "1")
        connection = self.reader(1).createConnection()
        with self.assertRaises((NoCardException, CardConnectionException)):
            connection.connect()

    def test_pin_pad_verifies_through_the_terminal(self):
        from smartcard.scard import SCARD_CTL_CODE
        testbed("insert", "1", "iso")
        testbed("pinpad", "1", "1234" + "9999", "--features", "verify-direct,properties")
        connection = self.reader(1).createConnection()
        connection.connect()
        features = connection.control(SCARD_CTL_CODE(3400), [])
        codes = {features[i]: int.from_bytes(bytes(features[i + 2:i + 6]), "big")
                 for i in range(0, len(features), 6)}
        self.assertEqual(sorted(codes), [0x06, 0x0A])
        # PIN_VERIFY_STRUCTURE: ASCII, 4-byte block, exactly 4 digits; VERIFY of the card
        # PIN (reference 01) with a zero template.
        structure = [0x3C, 0x0A, 0x02, 0x04, 0x00, 4, 4, 0x01, 0xFF, 0x07, 0x04, 0, 0, 0, 0,
                     9, 0, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x04, 0, 0, 0, 0]
        self.assertEqual(connection.control(codes[0x06], structure), [0x90, 0x00])
        self.assertEqual(connection.control(codes[0x06], structure), [0x63, 0xC2])
        # The keys ran out: the terminal times out.
        self.assertEqual(connection.control(codes[0x06], structure), [0x64, 0x00])
        connection.disconnect()
        with open(os.path.join(self.state.name, "apdu.log")) as f:
            log = f.read().replace(" ", "").upper()
        self.assertNotIn("31323334", log)
        self.assertNotIn("39393939", log)

    def test_unknown_card_type_is_refused(self):
        result = testbed("insert", "0", "no-such-card", check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("unknown card type", result.stderr)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
