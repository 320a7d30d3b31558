"""The installer that `cmake --build <build> --target setup` makes, run
under Wine in the test prefix as an administrator runs it silently: what it
installs and registers for Apps and Features, the developer component and a
chosen folder, a running program stopping it without loss, and the
uninstaller removing exactly what was installed.

VEXLO_SETUP names the installer, VEXLO_WIN_CLI and VEXLO_WIN_SIM the
programs it was made from, VEXLO_SETUP_WINDOW is 1 when the build has the
window (vexlo.exe), VEXLO_WIN_TEXTS the folder of README.txt and
LICENSE.txt, VEXLO_VERSION the version, WINEPREFIX the prefix."""
import hashlib
import math
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import windows_texts

SETUP = os.environ.get("VEXLO_SETUP", "vexlo-setup.exe")
VERSION = os.environ.get("VEXLO_VERSION", "")
WITH_WINDOW = os.environ.get("VEXLO_SETUP_WINDOW") == "1"
TEXTS = os.environ.get("VEXLO_WIN_TEXTS", "")
PREFIX = os.environ.get("WINEPREFIX", "")
DRIVE_C = os.path.join(PREFIX, "drive_c")

KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexlo"
DEFAULT_FOLDER = r"C:\Program Files\Orvik\Vexlo"
CHOSEN_FOLDER = r"C:\Vexlo Test\Prüfstand Vexlo"
MENU = os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Vexlo")
PROGRAMS = (["vexlo.exe"] if WITH_WINDOW else []) + ["vexlo-cli.exe"]
TEXT_FILES = ["LICENSE.txt", "README.txt"]
SHORTCUTS = (["Vexlo.lnk"] if WITH_WINDOW else []) + ["Vexlo README.lnk"]

# Shortcuts made in the prefix would otherwise become menu entries of the
# build machine's desktop (winemenubuilder); the arguments reach the
# programs as UTF-8.
ENV = dict(os.environ, LC_ALL="C.UTF-8",
           WINEDLLOVERRIDES=";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"), "winemenubuilder.exe=d"])))


def linux_path(folder):
    """C:\\a\\b in the prefix, as a Linux path."""
    assert folder[:3].upper() == "C:\\"
    return os.path.join(DRIVE_C, *folder[3:].split("\\"))


def wine(*args, timeout=120):
    """A console program's run, its output captured."""
    return subprocess.run(["wine", *args], env=ENV, capture_output=True, text=True, timeout=timeout)


def run_quietly(*args, timeout=120):
    """The exit code of a program that writes nothing: the installer, the
    uninstaller, cmd.exe starting them. Its output goes nowhere: a program
    that needs the desktop starts Wine's desktop process when none runs,
    and that process keeps the output it inherited open for good."""
    return subprocess.run(["wine", *args], env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def cmd(line, timeout=120):
    """The exit code of a command line as cmd.exe runs it. The installer's
    /D= and the uninstaller's _?= must come unquoted, blanks and all, which
    `wine PROGRAM ARG` does not do for an argument with a blank."""
    return run_quietly("cmd", "/c", line, timeout=timeout)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def registration():
    """The uninstall key's values, as `reg export` writes them (UTF-16, so
    that names beyond ASCII come out as they are): {name: str or int}; None
    without the key."""
    with tempfile.TemporaryDirectory(prefix="vexlo-reg-") as scratch:
        exported = os.path.join(scratch, "key.reg")
        if wine("reg", "export", KEY, windows_path(exported), "/y").returncode != 0:
            return None
        with open(exported, encoding="utf-16") as f:
            lines = f.read().splitlines()
    values = {}
    for line in lines:
        text = re.fullmatch(r'"([^"]+)"="((?:[^"\\]|\\.)*)"', line)
        number = re.fullmatch(r'"([^"]+)"=dword:([0-9a-f]{8})', line)
        if text:
            values[text.group(1)] = re.sub(r"\\(.)", r"\1", text.group(2))
        elif number:
            values[number.group(1)] = int(number.group(2), 16)
    return values


def size_kb(folder, names):
    """What the installer counts for Apps and Features: each file's size
    rounded up to whole KB."""
    return sum(math.ceil(os.path.getsize(os.path.join(folder, n)) / 1024) for n in names)


def snapshot(folder):
    """Name, digest and modification time of each file in the folder."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            state[name] = (hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns)
    return state


def remove_leftovers():
    """An installation left by an interrupted run, removed by hand."""
    wine("reg", "delete", KEY, "/f")
    for folder in (os.path.dirname(linux_path(DEFAULT_FOLDER)), os.path.dirname(linux_path(CHOSEN_FOLDER)), MENU):
        shutil.rmtree(folder, ignore_errors=True)


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(SETUP):
            raise AssertionError("%s is missing: make it with cmake --build <build folder> --target setup" % SETUP)
        for program in (os.environ.get("VEXLO_WIN_CLI"), os.environ.get("VEXLO_WIN_SIM")):
            if program and os.path.getmtime(program) > os.path.getmtime(SETUP):
                raise AssertionError("%s is older than %s: make it again with cmake --build <build folder> "
                                     "--target setup" % (SETUP, program))

    def setUp(self):
        remove_leftovers()
        self.addCleanup(remove_leftovers)

    def install(self, *options, folder=None, expect=0):
        line = " ".join([windows_path(SETUP), "/S", *options] + (["/D=" + folder] if folder else []))
        self.assertEqual(cmd(line), expect, line)

    def uninstall_in_place(self, folder, expect=0, uninstaller=None):
        """The uninstaller run the way that waits for it: from a copy, with
        _?= naming the folder (run from the folder itself, it copies itself
        away and returns at once)."""
        copy_dir = os.path.join(DRIVE_C, "vexlo-uninstall-copy")
        os.makedirs(copy_dir, exist_ok=True)
        self.addCleanup(shutil.rmtree, copy_dir, True)
        copy = os.path.join(copy_dir, "uninstall.exe")
        shutil.copy(uninstaller or os.path.join(linux_path(folder), "uninstall.exe"), copy)
        line = "%s /S _?=%s" % (windows_path(copy), folder)
        self.assertEqual(cmd(line), expect, line)

    def assert_installed(self, folder, with_sim):
        files = PROGRAMS + (["vexlo-sim.exe"] if with_sim else []) + TEXT_FILES
        where = linux_path(folder)
        self.assertEqual(sorted(os.listdir(where)), sorted(files + ["uninstall.exe"]))
        for name in TEXT_FILES:
            with open(os.path.join(where, name), "rb") as installed, open(os.path.join(TEXTS, name), "rb") as made:
                self.assertEqual(installed.read(), made.read(), name)
        self.assertEqual(sorted(os.listdir(MENU)), sorted(SHORTCUTS))
        icon = "vexlo.exe" if WITH_WINDOW else "vexlo-cli.exe"
        uninstaller = '"%s\\uninstall.exe"' % folder
        self.assertEqual(registration(), {
            "DisplayName": "Vexlo",
            "DisplayVersion": VERSION,
            "Publisher": "Orvik",
            "DisplayIcon": "%s\\%s,0" % (folder, icon),
            "InstallLocation": folder,
            "UninstallString": uninstaller,
            "QuietUninstallString": uninstaller + " /S",
            "EstimatedSize": size_kb(where, files),
            "NoModify": 1,
            "NoRepair": 1,
        })

    def assert_removed(self, folder):
        self.assertFalse(os.path.exists(linux_path(folder)), "the folder is gone")
        self.assertFalse(os.path.exists(os.path.dirname(linux_path(DEFAULT_FOLDER))), "Orvik's folder is gone")
        self.assertFalse(os.path.exists(MENU), "the Start menu folder is gone")
        self.assertIsNone(registration(), "the registration is gone")

    def test_silent_install_registers_runs_and_uninstalls(self):
        self.install()
        self.assert_installed(DEFAULT_FOLDER, with_sim=False)
        windows_texts.check(self, linux_path(DEFAULT_FOLDER), VERSION)
        result = wine(DEFAULT_FOLDER + "\\vexlo-cli.exe", "--version")
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "vexlo-cli " + VERSION), result.stderr)
        with open(os.path.join(MENU, "Vexlo README.lnk"), "rb") as f:
            self.assertIn(DEFAULT_FOLDER.encode() + b"\\README.txt", f.read())

        # As Apps and Features does it: the quiet uninstall command (the
        # program in quotes, then its options), which returns at once: the
        # uninstaller goes on from a copy of itself.
        program, options = re.fullmatch(r'"([^"]+)" (.*)', registration()["QuietUninstallString"]).groups()
        self.assertEqual(run_quietly(program, *options.split()), 0)
        # Its last step removes the publisher's folder.
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.dirname(linux_path(DEFAULT_FOLDER))):
            self.assertLess(time.monotonic(), deadline, "Orvik's folder is still there 60 s later")
            time.sleep(0.2)
        self.assert_removed(DEFAULT_FOLDER)

    def test_developer_component_in_a_chosen_folder_and_a_move(self):
        self.install("/SIM", folder=CHOSEN_FOLDER)
        self.assert_installed(CHOSEN_FOLDER, with_sim=True)
        result = wine(CHOSEN_FOLDER + "\\vexlo-sim.exe", "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("--flash-out", result.stdout)

        # Installed again into the default folder: the copy in the chosen
        # folder is removed by its own uninstaller, and the simulated
        # device, chosen then, is kept.
        self.install(folder=DEFAULT_FOLDER)
        self.assertFalse(os.path.exists(linux_path(CHOSEN_FOLDER)))
        self.assert_installed(DEFAULT_FOLDER, with_sim=True)

        self.uninstall_in_place(DEFAULT_FOLDER)
        self.assert_removed(DEFAULT_FOLDER)

    def test_a_running_program_stops_setup_and_uninstaller_without_loss(self):
        self.install("/SIM")
        folder = linux_path(DEFAULT_FOLDER)
        sim = subprocess.Popen(["wine", DEFAULT_FOLDER + "\\vexlo-sim.exe", "--udp", "127.0.0.1:0"], env=ENV,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertTrue(sim.stdout.readline().startswith("127.0.0.1:"), "the simulator runs")
            files, registered = snapshot(folder), registration()

            # Silent: no question, exit code 2, nothing changed.
            self.install(expect=2)
            self.assertEqual(snapshot(folder), files)
            self.assertEqual(registration(), registered)
            self.uninstall_in_place(DEFAULT_FOLDER, expect=2)
            self.assertEqual(snapshot(folder), files)
            self.assertEqual(registration(), registered)
            self.assertEqual(sorted(os.listdir(MENU)), sorted(SHORTCUTS))
        finally:
            # Ctrl+C: the simulator ends cleanly (SIGTERM would have Wine
            # end it at once).
            sim.send_signal(signal.SIGINT)
            sim.wait(timeout=60)
            sim.stdout.close()

        # A copy of the uninstaller in a folder of its own removes nothing
        # there, though it holds files of the installed names.
        stray = os.path.join(DRIVE_C, "vexlo-stray")
        os.makedirs(stray)
        self.addCleanup(shutil.rmtree, stray, True)
        for name in TEXT_FILES:
            with open(os.path.join(stray, name), "w") as f:
                f.write("not Vexlo's\n")
        self.uninstall_in_place(r"C:\vexlo-stray", expect=2, uninstaller=os.path.join(folder, "uninstall.exe"))
        self.assertEqual(sorted(os.listdir(stray)), TEXT_FILES)
        self.assertEqual(registration(), registered)

        self.uninstall_in_place(DEFAULT_FOLDER)
        self.assert_removed(DEFAULT_FOLDER)


if __name__ == "__main__":
    unittest.main()
