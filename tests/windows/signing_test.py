"""Signing the Windows files, as a build configured with -DVEXLO_SIGN_PKCS12
and -DVEXLO_SIGN_PASSWORD_FILE does it (packaging/windows/release.py), with
a code-signing certificate made here by openssl: every signed file verifies
against that certificate (the programs, in the folder and in the zip, the
installer, and the uninstaller a silent install leaves under Wine); a
changed byte fails verification; a signature removed gives back the
unsigned program; a wrong password or a missing file fails and leaves no
output.

VEXLO_WIN_VEXLO, VEXLO_WIN_CLI and VEXLO_WIN_SIM name the built programs,
VEXLO_WIN_TEXTS the folder of README.txt and LICENSE.txt, VEXLO_STRIP,
VEXLO_MAKENSIS and VEXLO_NSI the tools and the installer's script of the
build, VEXLO_SOURCE_DATE_EPOCH its time, WINEPREFIX the prefix."""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from installer_test import DRIVE_C, KEY, cmd, linux_path, wine, windows_path

SOURCE_DIR = os.environ.get("VEXLO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(SOURCE_DIR, "packaging", "windows", "release.py")
PROGRAMS = [os.environ[name] for name in ("VEXLO_WIN_VEXLO", "VEXLO_WIN_CLI", "VEXLO_WIN_SIM")
            if os.environ.get(name)]
TEXTS = [os.path.join(os.environ.get("VEXLO_WIN_TEXTS", ""), name) for name in ("README.txt", "LICENSE.txt")]
EPOCH = os.environ.get("VEXLO_SOURCE_DATE_EPOCH", "0")
FOLDER = r"C:\Vexlo Signed"


def run(*args, expect=0):
    result = subprocess.run(list(args), stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    if expect is not None and result.returncode != expect:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(args), result.returncode, result.stdout, result.stderr))
    return result


def release(*args, expect=0):
    return run(sys.executable, RELEASE, *args, expect=expect)


def stage(folder, *signing, expect=0):
    return release("stage", "--stage", folder, "--epoch", EPOCH, "--strip", os.environ["VEXLO_STRIP"], *signing,
                   "--files", *PROGRAMS, *TEXTS, expect=expect)


def setup(folder, out, *signing, expect=0):
    return release("setup", "--stage", folder, "--makensis", os.environ["VEXLO_MAKENSIS"],
                   "--nsi", os.environ["VEXLO_NSI"], "--out", out, *signing, expect=expect)


def remove_installation():
    wine("reg", "delete", KEY, "/f")
    shutil.rmtree(linux_path(FOLDER), ignore_errors=True)
    shutil.rmtree(os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Vexlo"),
                  ignore_errors=True)


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vexlo-signing-")
        w = cls.path
        # A self-signed certificate for code signing, its key, and the two
        # in a PKCS#12 file under a password kept in a file.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Vexlo test signing", "-keyout", w("key.pem"), "-out", w("certificate.pem"),
            "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning")
        with open(w("password"), "w") as f:
            f.write(secrets.token_hex(16) + "\n")
        run("openssl", "pkcs12", "-export", "-inkey", w("key.pem"), "-in", w("certificate.pem"),
            "-passout", "file:" + w("password"), "-out", w("signer.p12"))
        cls.signing = ["--sign-pkcs12", w("signer.p12"), "--sign-password-file", w("password")]
        cls.unsigned = w("unsigned", "vexlo-win64")
        cls.signed = w("signed", "vexlo-win64")
        cls.zip = w("signed", "vexlo-win64.zip")
        cls.setup = w("signed", "vexlo-setup.exe")
        stage(cls.unsigned)
        stage(cls.signed, *cls.signing)
        release("zip", "--stage", cls.signed, "--epoch", EPOCH, "--out", cls.zip)
        setup(cls.signed, cls.setup, *cls.signing)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.work, *parts)

    def verify(self, path, certificate=None):
        return run("osslsigncode", "verify", "-CAfile", certificate or self.path("certificate.pem"), "-in", path,
                   expect=None)

    def assert_verifies(self, path):
        result = self.verify(path)
        self.assertEqual(result.returncode, 0, "%s:\n%s%s" % (path, result.stdout, result.stderr))
        self.assertIn("Signature verification: ok", result.stdout)

    def programs(self, folder):
        return [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".exe")]

    def test_programs_and_installer_verify(self):
        signed = self.programs(self.signed) + [self.setup]
        self.assertEqual(len(signed), len(PROGRAMS) + 1)
        for path in signed:
            with self.subTest(file=os.path.basename(path)):
                self.assert_verifies(path)

    def test_programs_in_the_zip_are_the_signed_ones(self):
        unpacked = self.path("unpacked")
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(unpacked)
        for path in self.programs(os.path.join(unpacked, "vexlo-win64")):
            with self.subTest(program=os.path.basename(path)):
                self.assert_verifies(path)

    def test_installed_programs_and_uninstaller_verify(self):
        remove_installation()
        self.addCleanup(remove_installation)
        line = "%s /S /SIM /D=%s" % (windows_path(self.setup), FOLDER)
        self.assertEqual(cmd(line), 0, line)
        installed = linux_path(FOLDER)
        names = sorted(n for n in os.listdir(installed) if n.endswith(".exe"))
        self.assertIn("uninstall.exe", names)
        self.assertEqual(len(names), len(PROGRAMS) + 1)
        for name in names:
            with self.subTest(file=name):
                self.assert_verifies(os.path.join(installed, name))

    def test_signature_is_bound_to_the_bytes_and_the_certificate(self):
        changed = self.path("changed.exe")
        shutil.copy(os.path.join(self.signed, "vexlo-cli.exe"), changed)
        with open(changed, "r+b") as f:
            f.seek(os.path.getsize(changed) // 3)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x01]))
        self.assertNotEqual(self.verify(changed).returncode, 0, "a changed byte must fail verification")
        # Another certificate of the same name does not verify it either.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Vexlo test signing", "-keyout", self.path("other-key.pem"),
            "-out", self.path("other.pem"))
        result = self.verify(os.path.join(self.signed, "vexlo-cli.exe"), self.path("other.pem"))
        self.assertNotEqual(result.returncode, 0)

    def test_signature_removed_gives_the_unsigned_program(self):
        for signed, unsigned in zip(self.programs(self.signed), self.programs(self.unsigned)):
            with self.subTest(program=os.path.basename(signed)):
                removed = self.path("removed-" + os.path.basename(signed))
                run("osslsigncode", "remove-signature", "-in", signed, "-out", removed)
                with open(removed, "rb") as r, open(unsigned, "rb") as u, open(signed, "rb") as s:
                    unsigned_bytes = u.read()
                    self.assertNotEqual(s.read(), unsigned_bytes)
                    self.assertTrue(r.read() == unsigned_bytes, "signing changed more than the signature")

    def assert_failed_without_output(self, result, *messages):
        self.assertNotEqual(result.returncode, 0)
        for message in messages:
            self.assertIn(message, result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_wrong_password_fails_and_leaves_nothing(self):
        wrong = self.path("wrong-password")
        with open(wrong, "w") as f:
            f.write("not the password\n")
        signing = ["--sign-pkcs12", self.path("signer.p12"), "--sign-password-file", wrong]
        folder = self.path("wrong", "vexlo-win64")
        self.assert_failed_without_output(stage(folder, *signing, expect=None), "does not open", "signer.p12")
        self.assertEqual(os.listdir(self.path("wrong")), [], "no folder, whole or partial")
        # The installer, from unsigned files: nothing half signed stays,
        # not even one made before.
        out = self.path("wrong", "vexlo-setup.exe")
        with open(out, "wb") as f:
            f.write(b"an installer of an earlier build")
        self.assert_failed_without_output(setup(self.unsigned, out, *signing, expect=None), "does not open")
        self.assertEqual(os.listdir(self.path("wrong")), [])

    def test_missing_files_fail_with_their_names(self):
        missing = self.path("nowhere", "signer.p12")
        for signing, message in (
                (["--sign-pkcs12", missing, "--sign-password-file", self.path("password")],
                 missing + " is missing (-DVEXLO_SIGN_PKCS12)"),
                (["--sign-pkcs12", self.path("signer.p12"), "--sign-password-file", self.path("nowhere", "pw")],
                 self.path("nowhere", "pw") + " is missing (-DVEXLO_SIGN_PASSWORD_FILE)")):
            with self.subTest(missing=message):
                folder = self.path("missing", "vexlo-win64")
                self.assert_failed_without_output(stage(folder, *signing, expect=None), message)
                self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main()
