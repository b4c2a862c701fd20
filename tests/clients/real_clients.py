#!/usr/bin/python3
"""Real PKCS#11 applications use the module against the test bed (a CardOS card in the first
virtual reader, an ACOS-ID card in the second, a test root and CA in the certificate cache).

  real_clients.py MODULE TESTBED_TOOL --client p11-kit|nss|nss-two-cards|pykcs11-sign|p11tool|openssl|ssh|cert-chain|ssh-keygen

Each client is the real program. Exits non-zero and names every failed check."""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import time

from client_bed import CARDS, MODELS, NOBODY, PINS, ROOT_STORE, ClientBed, run

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, (":\n" + detail.strip()) if detail else ""))
    return ok


# ---- p11-kit: finds the module through a module file in the user's p11-kit config -----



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
        rc, out, err = run(["certutil", "-V", "-n", root, "-u", "L", "-d", db], env=bed.env)
        check("certutil -V accepts the root as an SSL CA", rc == 0 and "certificate is valid" in out,
              out + err)

        pin_file = bed.path("pins")
        with open(pin_file, "w") as f:
            f.write(PINS["cardos"][1] + "\n")
        rc, out, err = run(["certutil", "-K", "-h", "pkcs11:model=CardOS%205.3", "-d", db, "-f", pin_file],
                           env=bed.env)
        check("certutil -K on the CardOS token after login", rc == 0 and "rsa" in out, out + err)


# ---- NSS with two cards of one type: each token's certificates under its own nickname ---

def client_nss_two_cards(module, tool):
    labels = ["CardOS 5.3 0530112233445566", "CardOS 5.3 0530112233445567"]
    with ClientBed(tool, cards=["cardos", "cardos-2"]) as bed:
        db = "sql:" + bed.path("nssdb")
        os.makedirs(bed.path("nssdb"))
        rc, out, err = run(["certutil", "-N", "-d", db, "--empty-password"], env=bed.env)
        check("certutil -N", rc == 0, out + err)
        rc, out, err = run(["modutil", "-dbdir", db, "-add", "Tesmar", "-libfile", module, "-force"], env=bed.env,
                           input="\n")
        check("modutil -add", rc == 0 and "added to database" in out, out + err)
        rc, out, err = run(["modutil", "-dbdir", db, "-list", "Tesmar"], env=bed.env)
        for label in labels:
            check("modutil -list shows the token %s" % label, "Token Name: " + label in out, out + err)
        # The tokens ask for C_Login: certutil logs in with the card PIN (both cards have
        # the same one) from a PIN file.
        pin_file = bed.path("pins")
        with open(pin_file, "w") as f:
            f.write(PINS["cardos"][1] + "\n")
        nicknames = []
        for label in labels:
            rc, out, err = run(["certutil", "-L", "-h", label, "-d", db, "-f", pin_file], env=bed.env,
                               stdin=subprocess.DEVNULL)
            listing = parse_certutil_list(out)
            nickname = label + ":C.CH.EKEY"
            check("certutil -L -h '%s' names the card's certificate %s" % (label, nickname),
                  rc == 0 and nickname in listing, out + err)
            nicknames.append(nickname)
        check("the two cards' certificates have distinct nicknames", len(set(nicknames)) == 2, str(nicknames))


# ---- OpenSSH: a login to a local sshd with the card key, the PIN given to ssh -----------

SSHD_CONFIG = """Port {port}
ListenAddress 127.0.0.1
HostKey {folder}/host_key
PidFile {folder}/sshd.pid
AuthorizedKeysFile {folder}/authorized_keys
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
LogLevel VERBOSE
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline and process.poll() is None:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.1)
    return False


def headless(env):
    """The environment without a display or dialog script: no window can ask for a PIN."""
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TESMAR_DIALOG_SCRIPT")}


def client_ssh(module, tool):
    sshd = shutil.which("sshd") or "/usr/sbin/sshd"
    if not os.path.exists(sshd) or shutil.which("ssh") is None:
        print("SKIPPED: sshd or ssh is not installed (scripts/install-deps installs openssh-server)")
        return
    with ClientBed(tool) as bed:
        folder = bed.path("ssh")
        os.makedirs(folder, mode=0o700)
        # The card's public keys as ssh reads them through the module; the RSA key of the
        # CardOS card (its card PIN key) is the one the server accepts.
        rc, out, err = run(["ssh-keygen", "-D", module], env=headless(bed.env), stdin=subprocess.DEVNULL)
        rsa = [line for line in out.splitlines() if line.startswith("ssh-rsa ")]
        if not check("ssh-keygen -D lists an RSA key of the cards", rc == 0 and rsa, out + err):
            return
        with open(os.path.join(folder, "authorized_keys"), "w") as f:
            f.write(rsa[0] + "\n")
        rc, out, err = run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(folder, "host_key")])
        check("host key", rc == 0, out + err)
        port = free_port()
        config = os.path.join(folder, "sshd_config")
        with open(config, "w") as f:
            f.write(SSHD_CONFIG.format(port=port, folder=folder))
        if os.geteuid() == 0:
            # sshd run by root separates privileges into this folder.
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        sshd_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        server = subprocess.Popen([sshd, "-f", config, "-D", "-e"], env=sshd_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        try:
            if not wait_for_port(port, server):
                server.kill()
                log = server.communicate(timeout=10)[0]
                print("SKIPPED: sshd cannot run here: " + log.strip())
                return
            asked = os.path.join(folder, "asked")
            askpass = os.path.join(folder, "askpass")
            with open(askpass, "w") as f:
                # ssh asks for the PIN of the token it logs in to, named by its label: the
                # card PIN of that card is the answer.
                f.write("#!/bin/sh\necho \"$1\" >> %s\ncase \"$1\" in\n  *ACOS-ID*) echo %s ;;\n"
                        "  *) echo %s ;;\nesac\n" % (asked, PINS["acosid"][1], PINS["cardos"][1]))
            os.chmod(askpass, 0o700)
            env = dict(headless(bed.env), SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force")
            user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
            command = ["ssh", "-v", "-F", "/dev/null", "-p", str(port), "-o", "PKCS11Provider=" + module,
                       "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                       "-o", "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no",
                       "-o", "IdentityAgent=none",
                       user + "@127.0.0.1", "echo", "logged-in-with-the-card"]
            rc, out, err = run(command, env=env, stdin=subprocess.DEVNULL, timeout=120)
            check("ssh logs in with the card key", rc == 0 and "logged-in-with-the-card" in out, out + err)
            prompts = open(asked).read() if os.path.exists(asked) else ""
            check("ssh asked for the token's PIN once", prompts.count("PIN") == 1, prompts)
        finally:
            if server.poll() is None:
                server.terminate()
            try:
                log = server.communicate(timeout=10)[0]
            except subprocess.TimeoutExpired:
                server.kill()
                log = server.communicate()[0]
        check("sshd accepted the card's RSA key", "Accepted publickey" in log, log)
        trace = bed.trace()
        check("the PIN reached the module through C_Login", "C_Login started" in trace, "")
        check("no PIN dialog was wanted", "no PIN dialog can be shown" not in trace, "")
        for card in CARDS:
            pin = PINS[card][1]
            check("no PIN %s in the trace" % pin, (pin + "\n") not in trace and ("\"%s\"" % pin) not in trace)


def parse_certutil_list(out):
    """certutil -L: nickname -> trust text."""
    listing = {}
    for line in out.splitlines():
        line = line.rstrip()
        m = re.match(r"^(.*\S)\s+(\S*,\S*,\S*)$", line)
        if m and not line.startswith("Certificate Nickname"):
            listing[m.group(1)] = m.group(2)
    return listing


# ---- PyKCS11 signs, OpenSSL verifies against the certificate ---------------------------

SIGN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sign_document.py")


def typed_pin_script(bed, pin, count):
    """A dialog script that types the signature PIN into the PIN dialog `count` times."""
    path = bed.path("dialog.script")
    with open(path, "w") as f:
        f.write("dialog 106\ntype 1010 %s\npress 1\n" % pin * count)
    return path


def client_pykcs11_sign(module, tool):
    document = None
    # SigCert makes the signature key of SicSig (EC) visible; its PIN comes from the dialog.
    with ClientBed(tool, user_values={"SigCert": "Yes"}) as bed:
        document = bed.path("document.txt")
        with open(document, "w") as f:
            f.write("a document signed through the module\n")
        for card in CARDS:
            signature_pin, card_pin = PINS[card]
            for key in ("rsa", "ec"):
                env = dict(bed.env, TESMAR_DIALOG_SCRIPT=typed_pin_script(bed, signature_pin, 2))
                rc, out, err = run(["/usr/bin/python3", SIGN_SCRIPT, module, "--model", MODELS[card], "--key", key,
                                    "--pin", card_pin, "--document", document, "--out",
                                    bed.path("signed", card, key)], env=env)
                check("%s %s signature verified by openssl" % (card, key),
                      rc == 0 and "Verified OK" in out, out + err)
        trace = bed.trace()
        for card in CARDS:
            for pin in PINS[card]:
                check("no PIN %s in the trace" % pin, ("\"%s\"" % pin) not in trace and (pin + "\n") not in trace)


# ---- GnuTLS p11tool --------------------------------------------------------------------

CARDOS = "pkcs11:model=CardOS%205.3"
ACOSID = "pkcs11:model=ACOS-ID%202.0"


def p11tool(bed, module, *args, pin=None, timeout=120):
    env = dict(bed.env)
    if pin is not None:
        env["GNUTLS_PIN"] = pin
    return run(["p11tool", "--provider=" + module] + list(args), env=env, stdin=subprocess.DEVNULL, timeout=timeout)


def client_p11tool(module, tool):
    with ClientBed(tool) as bed:
        rc, out, err = p11tool(bed, module, "--list-tokens")
        for line in ["Model: CardOS 5.3", "Model: ACOS-ID 2.0", "Label: " + ROOT_STORE]:
            check("p11tool --list-tokens shows %s" % line, rc == 0 and line in out, out + err)
        rc, out, err = p11tool(bed, module, "--list-all-certs", "pkcs11:token=Kolmara%20Root%20Store")
        for label in ["Kolmara Verschlüsselungs-Root 00", "Kolmara Verschlüsselungs-CA 00"]:
            check("p11tool --list-all-certs shows %s" % label, rc == 0 and ("Label: " + label) in out, out + err)
        for url, card in ((CARDOS, "cardos"), (ACOSID, "acosid")):
            rc, out, err = p11tool(bed, module, "--list-all-certs", url)
            check("p11tool --list-all-certs %s lists certificates" % url,
                  rc == 0 and "Type: X.509 Certificate" in out, out + err)
            rc, out, err = p11tool(bed, module, "--list-privkeys", "--login", url, pin=PINS[card][1])
            check("p11tool --list-privkeys --login %s" % url,
                  rc == 0 and "Type: Private key (RSA" in out, out + err)
            # The key by its CKA_ID: p11tool looks for the public key object with the private
            # key's URL, and the two objects' labels differ (SK.CH.EKEY, PK.CH.EKEY).
            match = re.search(r"URL: (pkcs11:[^\n]*?;id=[^;\n]*);object=SK\.CH\.EKEY;type=private", out)
            if not check("p11tool --list-privkeys %s shows SK.CH.EKEY with its id" % url, match is not None, out):
                continue
            key = re.sub(r";token=[^;]*", "", match.group(1))
            # The token does not say CKF_LOGIN_REQUIRED, so p11tool signs without a login and
            # the module asks for the key's PIN in its own dialog (answered by a script here).
            bed.env["TESMAR_DIALOG_SCRIPT"] = typed_pin_script(bed, PINS[card][1], 2)
            rc, out, err = p11tool(bed, module, "--login", "--test-sign", key + ";type=private", pin=PINS[card][1],
                                   timeout=60)
            text = out + err
            for line in ["Signing using RSA-SHA256... ok", "Verifying against private key parameters... ok",
                         "Verifying against public key in the token... ok"]:
                check("p11tool --test-sign %s: %s" % (url, line), rc == 0 and line in text, text)
            certtool_signs_openssl_verifies(bed, module, key, card)
            del bed.env["TESMAR_DIALOG_SCRIPT"]


def certtool_signs_openssl_verifies(bed, module, key, card):
    """GnuTLS certtool makes a PKCS #7 signature with the token's key; OpenSSL verifies it
    against the certificate inside."""
    certificate = bed.path("%s-ekey.pem" % card)
    rc, out, err = p11tool(bed, module, "--export", key + ";type=cert", "--outfile", certificate)
    check("p11tool --export %s" % key, rc == 0, out + err)
    document = bed.path("%s-document.txt" % card)
    with open(document, "w") as f:
        f.write("a document signed by certtool through the %s token\n" % card)
    signed = bed.path("%s-document.p7" % card)
    env = dict(bed.env, GNUTLS_PIN=PINS[card][1])
    rc, out, err = run(["certtool", "--provider=" + module, "--p7-sign", "--load-privkey", key + ";type=private",
                        "--load-certificate", certificate, "--infile", document, "--outfile", signed], env=env,
                       stdin=subprocess.DEVNULL, timeout=60)
    if not check("certtool --p7-sign with %s" % key, rc == 0 and os.path.exists(signed), out + err):
        return
    content = bed.path("%s-verified.txt" % card)
    # -noverify: the signature is checked against the signer's certificate; the test
    # card's issuer is not part of this bed.
    rc, out, err = run(["openssl", "cms", "-verify", "-inform", "PEM", "-in", signed, "-noverify", "-out", content])
    check("openssl cms -verify accepts the %s signature" % card, rc == 0 and "Verification successful" in err,
          out + err)
    with open(document, "rb") as a, open(content, "rb") as b:
        check("the signed content of %s is the document" % card, a.read() == b.read())


# ---- OpenSSL with the pkcs11 engine ----------------------------------------------------

ENGINE_CONFIG = """openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
MODULE_PATH = %s
init = 0
"""


def client_openssl(module, tool):
    import hashlib
    with ClientBed(tool) as bed:
        config = bed.path("openssl.cnf")
        with open(config, "w") as f:
            f.write(ENGINE_CONFIG % module)
        document = bed.path("document.txt")
        with open(document, "wb") as f:
            f.write(b"a document signed through the pkcs11 engine\n")
        with open(document, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        digest_info = bed.path("digest-info.bin")
        with open(digest_info, "wb") as f:
            f.write(bytes.fromhex("3031300d060960864801650304020105000420") + digest)
        for url, card in ((CARDOS, "cardos"), (ACOSID, "acosid")):
            key = "%s;object=SK.CH.EKEY;type=private;pin-value=%s" % (url, PINS[card][1])
            signature = bed.path("%s.sig" % card)
            # The token does not ask for a login (no CKF_LOGIN_REQUIRED), so the engine signs
            # without C_Login and the module asks for the key's PIN in its own dialog.
            env = dict(bed.env, OPENSSL_CONF=config, TESMAR_DIALOG_SCRIPT=typed_pin_script(bed, PINS[card][1], 1))
            rc, out, err = run(["openssl", "pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-sign", "-inkey",
                                key, "-in", digest_info, "-out", signature], env=env)
            if not check("openssl pkeyutl -sign with %s" % url, rc == 0 and os.path.exists(signature), out + err):
                continue
            certificate = bed.path("%s.pem" % card)
            rc, out, err = run(["p11tool", "--provider=" + module, "--export",
                                "%s;object=C.CH.EKEY;type=cert" % url, "--outfile", certificate], env=bed.env)
            check("p11tool --export the certificate of %s" % url, rc == 0, out + err)
            public = bed.path("%s.pub" % card)
            rc, out, err = run(["openssl", "x509", "-in", certificate, "-noout", "-pubkey", "-out", public])
            check("public key of the certificate", rc == 0, out + err)
            rc, out, err = run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, document])
            check("plain openssl verifies the %s signature" % card, rc == 0 and "Verified OK" in out, out + err)


# ---- Names, serial numbers and EC points as clients match them ----------------------------

def store_card_ca(bed, module):
    """The cards' CA (the ACOS-ID card holds it as C.CA.DS) also in the root store, as an
    installation that trusts the cards' issuer has it. Gives the CA's PEM file."""
    pem = bed.path("card-ca.pem")
    rc, out, err = p11tool(bed, module, "--export", ACOSID + ";object=C.CA.DS;type=cert", "--outfile", pem)
    if not check("p11tool --export of the ACOS-ID card's CA", rc == 0 and os.path.exists(pem), out + err):
        return None
    rc, out, err = run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out",
                        os.path.join(bed.install_dir, "Cache", "card-ca.cer")])
    check("the card CA in the certificate cache", rc == 0, out + err)
    return pem


def pem_certificates(text):
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", text, re.S)


def client_cert_chain(module, tool):
    """GnuTLS finds the card certificate's trusted issuer in the root store; NSS lists the
    card certificate by nickname, trusts its CA through the store's trust record although
    an ACOS-ID card holds the same CA, and verifies a message signed with a card key."""
    with ClientBed(tool, user_values={"SigCert": "Yes"}) as bed:
        ca_pem = store_card_ca(bed, module)
        if ca_pem is None:
            return
        with open(ca_pem) as f:
            ca_text = f.read()

        # ---- GnuTLS: the chain of the cards' certificates, to the CA in the root store. The
        # object is named without its token, so that the issuer search covers every token of
        # the module (the root store with its trusted roots too); both cards hold the same
        # certificates.
        for label in ("C.CH.EKEY", "C.CH.SIG"):
            leaf = bed.path(label + ".pem")
            rc, out, err = p11tool(bed, module, "--export", "%s;object=%s;type=cert" % (CARDOS, label),
                                   "--outfile", leaf)
            if not check("p11tool --export %s" % label, rc == 0 and os.path.exists(leaf), out + err):
                continue
            with open(leaf) as f:
                leaf_text = f.read()
            chain = bed.path(label + "-chain.pem")
            rc, out, err = p11tool(bed, module, "--export-chain", "pkcs11:object=%s;type=cert" % label,
                                   "--outfile", chain)
            text = open(chain).read() if os.path.exists(chain) else ""
            certificates = [c.strip() for c in pem_certificates(text)]
            check("p11tool --export-chain %s gives the certificate and its CA" % label,
                  rc == 0 and certificates == [leaf_text.strip(), ca_text.strip()], out + err + text)
            rc, out, err = run(["openssl", "verify", "-CAfile", ca_pem, leaf])
            check("openssl verifies %s against the CA" % label, rc == 0 and ": OK" in out, out + err)

        # ---- NSS: nicknames, trust of the stored CA, a signed message.
        db = "sql:" + bed.path("nssdb")
        os.makedirs(bed.path("nssdb"))
        run(["certutil", "-N", "-d", db, "--empty-password"], env=bed.env)
        rc, out, err = run(["modutil", "-dbdir", db, "-add", "Tesmar", "-libfile", module, "-force"], env=bed.env,
                           input="\n")
        check("modutil -add", rc == 0, out + err)
        rc, out, err = run(["certutil", "-L", "-h", "all", "-d", db], env=bed.env)
        listing = parse_certutil_list(out)
        stored_roots = [n for n in listing if n.startswith(ROOT_STORE + ":Kolmara Verschlüsselungs-Root")]
        check("certutil -L lists the root store's two roots", rc == 0 and len(stored_roots) == 2, out + err)
        # The card CA is in the store and on the ACOS-ID card; NSS finds the store's trust
        # record for it by issuer and serial number, which the card's copy must match.
        card_ca = [n for n in listing if n.endswith(":C.CA.DS") or n == "C.CA.DS"]
        check("the ACOS-ID card's CA is listed", len(card_ca) == 1, out)
        for nickname in card_ca:
            check("the card's copy of the CA shows the store's trust", listing[nickname].startswith("CT,C,"), out)
        for label in ("C.CH.EKEY", "C.CH.SIG"):
            nicknames = [n for n in listing if n.endswith(":" + label) or n == label]
            check("certutil -L lists %s" % label, nicknames != [], out)
            for nickname in nicknames:
                # The tokens ask for C_Login: certutil logs in to the nickname's token (and
                # only that one: the cards' PINs differ) with its card PIN from a PIN file.
                card = "acosid" if nickname.startswith(MODELS["acosid"]) else "cardos"
                pin_file = bed.path("pin-" + card)
                with open(pin_file, "w") as f:
                    f.write(PINS[card][1] + "\n")
                token = nickname.split(":")[0]
                rc, out2, err2 = run(["certutil", "-L", "-h", token, "-n", nickname, "-d", db, "-f", pin_file],
                                     env=bed.env, stdin=subprocess.DEVNULL)
                check("certutil -L -n '%s'" % nickname, rc == 0 and "Subject:" in out2 and
                      "Tesmar Test CA" in out2, out2 + err2)

        # A message signed with the CardOS card's signature key (GnuTLS certtool, the PIN
        # through the module's dialog), opened by NSS with the CA from the root store.
        key = "%s;object=SK.CH.SIG;type=private" % CARDOS
        certificate = bed.path("C.CH.SIG.pem")
        document = bed.path("message.txt")
        with open(document, "w") as f:
            f.write("a message signed with the card for NSS\n")
        signed = bed.path("message.p7")
        env = dict(bed.env, GNUTLS_PIN=PINS["cardos"][1],
                   TESMAR_DIALOG_SCRIPT=typed_pin_script(bed, PINS["cardos"][0], 2))
        rc, out, err = run(["certtool", "--provider=" + module, "--p7-sign", "--load-privkey", key,
                            "--load-certificate", certificate, "--infile", document, "--outfile", signed],
                           env=env, stdin=subprocess.DEVNULL, timeout=60)
        if not check("certtool --p7-sign with the CardOS signature key", rc == 0 and os.path.exists(signed),
                     out + err):
            return
        content = bed.path("message-openssl.txt")
        rc, out, err = run(["openssl", "cms", "-verify", "-inform", "PEM", "-in", signed, "-CAfile", ca_pem,
                            "-out", content])
        check("openssl cms -verify accepts the card's signature up to the CA",
              rc == 0 and "Verification successful" in err, out + err)
        signed_der = bed.path("message.p7.der")
        run(["openssl", "cms", "-cmsout", "-inform", "PEM", "-in", signed, "-outform", "DER", "-out", signed_der])
        decoded = bed.path("message-nss.txt")
        rc, out, err = run(["cmsutil", "-D", "-d", db, "-i", signed_der, "-o", decoded], env=bed.env)
        check("cmsutil -D opens the card-signed message with the CA from the root store", rc == 0, out + err)
        with open(document, "rb") as a:
            expected = a.read()
        for path in (content, decoded):
            if os.path.exists(path):
                with open(path, "rb") as b:
                    check("the signed content read by %s is the message" % os.path.basename(path),
                          b.read() == expected)


def client_ssh_keygen(module, tool):
    """ssh-keygen -D lists the cards' RSA and EC public keys (the EC key only with its
    point in the standard form) and the certificates' subjects."""
    with ClientBed(tool, user_values={"SigCert": "Yes"}) as bed:
        rc, out, err = run(["ssh-keygen", "-D", module], env=bed.env, stdin=subprocess.DEVNULL)
        keys = {}
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3:
                keys.setdefault(parts[2], set()).add(parts[0])
        check("ssh-keygen -D runs", rc == 0, out + err)
        check("ssh-keygen -D lists the RSA key PK.CH.EKEY", "ssh-rsa" in keys.get("PK.CH.EKEY", set()), out + err)
        check("ssh-keygen -D lists the EC key PK.CH.SIG",
              "ecdsa-sha2-nistp256" in keys.get("PK.CH.SIG", set()), out + err)
        # The root store is write-protected: OpenSSH's read/write session there is refused
        # as PKCS #11 has it (CKR_TOKEN_WRITE_PROTECTED, 226), which it reports and skips.
        other = [l for l in err.splitlines() if l.strip() and l.strip() != "C_OpenSession failed: 226"]
        check("ssh-keygen -D reports no error about the cards' objects", other == [], err)
        # Each key as OpenSSL sees it in the certificate.
        for label, kind in (("C.CH.EKEY", "ssh-rsa"), ("C.CH.SIG", "ecdsa-sha2-nistp256")):
            pem = bed.path(label + ".pem")
            rc, out2, err2 = p11tool(bed, module, "--export", "%s;object=%s;type=cert" % (CARDOS, label),
                                     "--outfile", pem)
            public = bed.path(label + ".pub.pem")
            run(["openssl", "x509", "-in", pem, "-noout", "-pubkey", "-out", public])
            rc, out2, err2 = run(["ssh-keygen", "-i", "-m", "PKCS8", "-f", public])
            listed = [l for l in out.splitlines() if l.startswith(kind + " ")]
            check("ssh-keygen -D gives the key of %s" % label,
                  rc == 0 and out2.split()[:2] != [] and any(l.split()[1] == out2.split()[1] for l in listed),
                  out + out2 + err2)


CLIENTS = {"p11-kit": client_p11_kit, "nss": client_nss, "nss-two-cards": client_nss_two_cards,
           "pykcs11-sign": client_pykcs11_sign, "p11tool": client_p11tool, "openssl": client_openssl,
           "ssh": client_ssh, "cert-chain": client_cert_chain, "ssh-keygen": client_ssh_keygen}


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
