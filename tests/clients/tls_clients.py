#!/usr/bin/python3
"""TLS 1.3 client authentication with the keys of an ACOS-ID card of the test bed: OpenSSL's
s_client (pkcs11 engine) and GnuTLS's gnutls-cli sign the handshake through the module, a
local `openssl s_server` that trusts the test bed's CA requires and checks the client
certificate. The RSA key signs RSA-PSS (TLS 1.3 has no other RSA signature), the EC key
ECDSA with SHA-256.

  tls_clients.py MODULE TESTBED_TOOL --client openssl|gnutls

Exits non-zero and names every failed check."""
import argparse
import os
import re
import socket
import subprocess
import sys
import time

from client_bed import PINS, ClientBed, run
from real_clients import ACOSID, ENGINE_CONFIG, p11tool, typed_pin_script

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, (":\n" + detail.strip()) if detail else ""))
    return ok


# The keys: the encryption key (RSA, card PIN) and the signature key (EC P-256, with a PIN
# of its own that the module asks for in its dialog). The signature certificate allows
# non-repudiation only, as a qualified one does; the server is told to accept it for
# client authentication.
KEYS = [
    # name, private key, certificate, subject of the certificate, signature type the
    # server sees, server's purpose option
    ("rsa", "SK.CH.EKEY", "C.CH.EKEY", "Test Holder Encryption", "RSA-PSS", []),
    ("ec", "SK.CH.SIG", "C.CH.SIG", "Test Holder Signature", "ECDSA", ["-purpose", "any"]),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """openssl s_server for one connection: TLS 1.3 only, a client certificate required
    and verified against `ca` (a verification error ends the handshake)."""

    def __init__(self, bed, ca, extra):
        self.out = open(bed.path("server-%d.log" % time.monotonic_ns()), "w+")
        for attempt in range(3):
            self.port = free_port()
            self.process = subprocess.Popen(
                ["openssl", "s_server", "-accept", "127.0.0.1:%d" % self.port, "-tls1_3", "-Verify", "1",
                 "-verify_return_error", "-CAfile", ca, "-cert", bed.path("server.pem"), "-key",
                 bed.path("server.key"), "-naccept", "1"] + extra,
                stdin=subprocess.PIPE, stdout=self.out, stderr=subprocess.STDOUT)
            if self._wait_for("ACCEPT"):
                return
            self.process.kill()
            self.process.wait()
        raise RuntimeError("s_server did not start:\n" + self.text())

    def _wait_for(self, line, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if line in self.text():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def text(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def finish(self):
        """The server's output once the connection has ended."""
        try:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        text = self.text()
        self.out.close()
        return text


def server_certificate(bed):
    """A self-signed EC certificate for localhost; the clients trust it as their CA."""
    rc, out, err = run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", bed.path("server.key"), "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost", "-days", "2", "-out", bed.path("server.pem")])
    if rc != 0:
        raise RuntimeError("server certificate: " + err)


def export(bed, module, label, out):
    rc, text, err = p11tool(bed, module, "--export", "%s;object=%s;type=cert" % (ACOSID, label), "--outfile", out)
    check("p11tool --export %s" % label, rc == 0 and os.path.exists(out), text + err)


def check_server(what, server_text, subject, signature, client_text):
    """The server finished the TLS 1.3 handshake with the card's certificate, verified
    against the test bed's CA, and the client's signature of the handshake (CertificateVerify)
    of the expected type; the client's line came through the connection."""
    detail = server_text + "\n---- client ----\n" + client_text
    check("%s: the server verified the client certificate" % what,
          "verify error" not in server_text and re.search(r"depth=0 .*CN = %s\n" % subject, server_text) is not None
          and "verify return:1" in server_text, detail)
    check("%s: the client signed with %s" % (what, signature),
          re.search(r"Peer signature type: %s\n" % signature, server_text) is not None, detail)
    check("%s: TLS 1.3" % what, "CIPHER is TLS_AES" in server_text or "CIPHER is TLS_CHACHA20" in server_text, detail)
    check("%s: the handshake completed and data came through" % what, "hello through the card" in server_text,
          detail)


def client_openssl(module, bed):
    config = bed.path("openssl.cnf")
    with open(config, "w") as f:
        f.write(ENGINE_CONFIG % module)
    card_pin = PINS["acosid"][1]
    for name, key, certificate, subject, signature, purpose in KEYS:
        pin = PINS["acosid"][0] if name == "ec" else card_pin
        server = Server(bed, bed.path("ca.pem"), purpose)
        env = dict(bed.env, OPENSSL_CONF=config, TESMAR_DIALOG_SCRIPT=typed_pin_script(bed, pin, 2))
        # The card PIN as the engine gives it (C_Login once the token asks for a login);
        # the signature key's own PIN comes from the module's dialog.
        url = "%s;object=%s;type=private;pin-value=%s" % (ACOSID, key, card_pin)
        rc, out, err = run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % server.port, "-tls1_3",
                            "-engine", "pkcs11", "-keyform", "engine", "-key", url, "-cert",
                            bed.path("%s.pem" % certificate), "-CAfile", bed.path("server.pem"),
                            "-verify_return_error", "-servername", "localhost"],
                           env=env, input="hello through the card\n", timeout=120)
        text = server.finish()
        check_server("openssl s_client with the %s key" % name, text, subject, signature, out + err)
        check("openssl s_client with the %s key ends well" % name, rc == 0, out + err)


def client_gnutls(module, bed):
    card_pin = PINS["acosid"][1]
    for name, key, certificate, subject, signature, purpose in KEYS:
        pin = PINS["acosid"][0] if name == "ec" else card_pin
        server = Server(bed, bed.path("ca.pem"), purpose)
        # The card PIN (URL and GNUTLS_PIN) for C_Login once the token asks for a login;
        # the signature key's own PIN comes from the module's dialog.
        env = dict(bed.env, GNUTLS_PIN=card_pin, TESMAR_DIALOG_SCRIPT=typed_pin_script(bed, pin, 2))
        client = subprocess.Popen(
            ["gnutls-cli", "--provider=" + module, "--port", str(server.port), "127.0.0.1", "--priority",
             "NORMAL:-VERS-ALL:+VERS-TLS1.3", "--x509cafile", bed.path("server.pem"), "--verify-hostname",
             "localhost", "--x509certfile", bed.path("%s.pem" % certificate), "--x509keyfile",
             "%s;object=%s;type=private;pin-value=%s" % (ACOSID, key, card_pin)],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        client.stdin.write("hello through the card\n")
        client.stdin.close()
        # The server ends with its one connection.
        try:
            server.process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            pass
        try:
            client.wait(timeout=10)
        except subprocess.TimeoutExpired:
            # Under the sanitizer preload of the test build gnutls-cli can hang in
            # p11-kit's exit handler (freelocale) after the connection has ended; what
            # counts is what the server saw.
            client.kill()
        out = client.stdout.read()
        client.wait()
        text = server.finish()
        check_server("gnutls-cli with the %s key" % name, text, subject, signature, out)
        check("gnutls-cli with the %s key: handshake completed" % name, "Handshake was completed" in out, out)


CLIENTS = {"openssl": client_openssl, "gnutls": client_gnutls}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("testbed_tool")
    parser.add_argument("--client", choices=sorted(CLIENTS), required=True)
    args = parser.parse_args()
    module = os.path.abspath(args.module)
    # SigCert makes the signature key and certificate (EC) visible and usable.
    with ClientBed(os.path.abspath(args.testbed_tool), user_values={"SigCert": "Yes"}) as bed:
        server_certificate(bed)
        # The test bed's CA (held by the ACOS-ID card) and the two client certificates.
        for label, name in (("C.CA.DS", "ca"), ("C.CH.EKEY", "C.CH.EKEY"), ("C.CH.SIG", "C.CH.SIG")):
            export(bed, module, label, bed.path("%s.pem" % name))
        if not failures:
            CLIENTS[args.client](module, bed)
        trace = bed.trace()
        for pin in PINS["acosid"]:
            check("no PIN %s in the trace" % pin, ("\"%s\"" % pin) not in trace and (pin + "\n") not in trace)
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    if not failures:
        print("%s: every check passed" % args.client)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
