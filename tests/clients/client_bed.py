"""The surroundings the real-client tests share: the test bed with a CardOS card in the first
virtual reader and an ACOS-ID card in the second, an installation folder whose certificate
cache holds a test root and a CA issued by it, and the module's hives in a private folder."""
import os
import shutil
import subprocess
import tempfile

from testbed_tokens import Testbed

CARDS = ["cardos", "acosid"]
# The simulated cards' PINs (testbed/cardsim/README.md): signature PIN, card PIN.
PINS = {"cardos": ("123456", "1234"), "acosid": ("654321", "4321")}
MODELS = {"cardos": "CardOS 5.3", "acosid": "ACOS-ID 2.0"}
ROOT_STORE = "Kolmara Root Store"
NOBODY = 65534

CA_EXTENSIONS = """[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""


def run(args, **kw):
    """Runs a program; gives (returncode, stdout, stderr)."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=kw.pop("timeout", 120), **kw)
    return result.returncode, result.stdout, result.stderr


class ClientBed:
    """Test bed, installation folder and hives in a fresh folder, removed again at the end.
    user_values: extra values of the user hive's client key (e.g. {"SigCert": "Yes"}).
    cards: the card types in the readers 0, 1, ... (default CARDS)."""

    def __init__(self, testbed_tool, user_values=None, readable_by_nobody=False, cards=None):
        self.folder = tempfile.mkdtemp(prefix="real_clients.")
        os.chmod(self.folder, 0o700)
        if readable_by_nobody and os.geteuid() == 0:
            os.chown(self.folder, NOBODY, NOBODY)
        self.bed = None
        try:
            self.install_dir = self._install_dir()
            self.bed = Testbed(testbed_tool, self.folder)
            for reader, card in enumerate(cards or CARDS):
                self.bed.run("insert", str(reader), card)
            self.hives = self._hives(user_values or {})
        except BaseException:
            self.close()
            raise
        self.env = dict(self.bed.env, **self.hives)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def _install_dir(self):
        """InstallDir with Cache/ holding a root (EC P-256) and a CA it issued, both DER."""
        pki = self.path("pki")
        cache = self.path("install", "Cache")
        os.makedirs(pki)
        os.makedirs(cache)
        with open(os.path.join(pki, "ca.cnf"), "w") as f:
            f.write(CA_EXTENSIONS)
        steps = [
            ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "root.key",
             "-subj", "/O=Tesmar Test/CN=Tesmar Test Root", "-days", "30", "-config", "ca.cnf", "-extensions", "ca",
             "-out", "root.pem"],
            ["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
             "-subj", "/O=Tesmar Test/CN=Tesmar Test CA", "-config", "ca.cnf", "-out", "ca.csr"],
            ["x509", "-req", "-in", "ca.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial", "-days",
             "30", "-extfile", "ca.cnf", "-extensions", "ca", "-outform", "DER", "-out",
             os.path.join(cache, "test-ca.crt")],
            ["x509", "-in", "root.pem", "-outform", "DER", "-out", os.path.join(cache, "test-root.cer")],
        ]
        for step in steps:
            rc, out, err = run(["openssl"] + step, cwd=pki)
            if rc != 0:
                raise RuntimeError("openssl %s: %s" % (step[0], err))
        return self.path("install") + "/"

    def _hives(self, user_values):
        client = "[HKEY_%s\\SOFTWARE\\Kolmara GmbH\\Tesmar Client%s]\n"
        machine = self.path("machine.reg")
        with open(machine, "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + client % ("LOCAL_MACHINE", "") +
                    "\"InstallDir\"=\"%s\"\n\n" % self.install_dir + client % ("LOCAL_MACHINE", "\\Reader0") +
                    "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n\n" +
                    client % ("LOCAL_MACHINE", "\\Trace") + "\"LogLevel\"=dword:00000080\n" +
                    "\"Filename\"=\"%s\"\n" % self.path("trace", "tesmarp11.log"))
        os.makedirs(self.path("trace"), mode=0o700)
        user = self.path("user.reg")
        with open(user, "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + client % ("CURRENT_USER", ""))
            for name, value in user_values.items():
                f.write("\"%s\"=\"%s\"\n" % (name, value))
        if os.stat(self.folder).st_uid != os.geteuid():
            # A client run as another user writes the trace and may write the user hive.
            for path in (self.path("trace"), machine, user):
                os.chown(path, NOBODY, NOBODY)
        return {"TESMAR_MACHINE_HIVE": machine, "TESMAR_USER_HIVE": user}

    def root_pem(self):
        return self.path("pki", "root.pem")

    def trace(self):
        """Every trace file the module wrote, one after the other."""
        texts = []
        for name in sorted(os.listdir(self.path("trace"))):
            with open(self.path("trace", name), errors="replace") as f:
                texts.append(f.read())
        return "".join(texts)

    def close(self):
        if self.bed is not None:
            self.bed.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
