"""The Windows programs load only the system's own DLLs, wherever they are
unpacked.

PlantedDlls: a copy of each program in a folder of its own, beside
stand-in DLLs named like the DLLs of Windows the programs load (HID.DLL,
WINMM.dll, bcrypt.dll, Msftedit.dll; stand_in_dll.cpp), with Wine told to
search as Windows does for them (native first: WINEDLLOVERRIDES n,b). A
stand-in that is loaded leaves a marker file beside itself; none may
appear. vexlo-cli.exe still flashes over UDP and names the file's right
SHA-256 (stand-in CNG functions would make it lie), vexlo.exe still opens
and connects.

MissingSystemFunctions: a DLL or function of Windows that is missing, made
so by the programs' test seam VEXLO_TEST_WRONG_NAME (the name is looked up
wrongly): each program says what is missing and ends with exit status 1,
without a crash.

Environment: VEXLO_STAND_INS (the stand-ins, comma-separated),
VEXLO_WIN_CLI, VEXLO_WIN_SIM, VEXLO_WIN_VEXLO, VEXLO_UIDRIVER, WINEPREFIX
(its server started by the caller); the X display as window_session.py
takes it."""
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from vexlo_proc import Sim, cli, flash_holds, make_image  # noqa: E402
from window_session import IDC_CONNECT, IDOK, Display, Window  # noqa: E402

STAND_INS = os.environ["VEXLO_STAND_INS"].split(",")
CLI = os.environ["VEXLO_WIN_CLI"]
SIM = os.environ["VEXLO_WIN_SIM"]
VEXLO = os.environ["VEXLO_WIN_VEXLO"]
# Wine takes its own builtin DLLs before a file beside the program unless
# told otherwise; Windows searches the program's folder first.
NATIVE_FIRST = "hid,winmm,bcrypt,msftedit=n,b"
IMAGE_ADDRESS = 0x10000

display = None


def setUpModule():
    global display
    display = Display()


def tearDownModule():
    display.close()


def overrides(env):
    """The environment with the native-first search added to Wine's own
    overrides (./test.sh's keep Mono and Gecko out)."""
    current = env.get("WINEDLLOVERRIDES", "")
    return {**env, "WINEDLLOVERRIDES": NATIVE_FIRST + (";" + current if current else "")}


class PlantedDlls(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-planted-")
        self.env = overrides(dict(os.environ))
        self.sims = []
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.close()
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def planted(self, program):
        """A copy of the program in a folder of its own, beside the stand-ins."""
        folder = os.path.join(self.dir, os.path.splitext(os.path.basename(program))[0])
        os.makedirs(folder)
        for dll in STAND_INS:
            shutil.copy(dll, folder)
        return shutil.copy(program, folder)

    def assert_no_marker(self):
        markers = {}
        for marker in glob.glob(os.path.join(self.dir, "*", "*.loaded")):
            with open(marker, errors="replace") as f:
                markers[os.path.relpath(marker, self.dir)] = f.read().split()
        self.assertEqual(markers, {}, "stand-in DLLs beside the programs were loaded (marker: the programs)")

    def sim(self):
        # The simulator from its own folder with the stand-ins too; Wine
        # makes Ctrl+C of SIGINT, on which it writes its flash.
        sim = Sim(self.dir, command=["wine", self.planted(SIM)], stop_signal=signal.SIGINT)
        self.sims.append(sim)
        return sim

    def test_cli_flashes_over_udp_with_the_files_right_sha256(self):
        previous = os.environ.get("WINEDLLOVERRIDES")
        os.environ["WINEDLLOVERRIDES"] = self.env["WINEDLLOVERRIDES"]  # for the simulator, started by Sim
        try:
            sim = self.sim()
        finally:
            if previous is None:
                del os.environ["WINEDLLOVERRIDES"]
            else:
                os.environ["WINEDLLOVERRIDES"] = previous
        command = ["wine", self.planted(CLI)]
        version = cli("--version", command=command, env=self.env)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assert_no_marker()

        data = random.Random(23).randbytes(24 * 1024)
        image = make_image(self.dir, data, address=IMAGE_ADDRESS)
        run = cli("--udp", sim.address, "--json", "flash", image, command=command, env=self.env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        events = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
        digests = [e["sha256"] for e in events if e.get("event") == "image"]
        with open(image, "rb") as f:
            self.assertEqual(digests, [hashlib.sha256(f.read()).hexdigest()])
        sim.stop()
        same, detail = flash_holds(sim.flash_out, data, IMAGE_ADDRESS)
        self.assertTrue(same, detail)
        self.assert_no_marker()

    def test_window_opens_and_connects(self):
        sim = Sim(self.dir, command=["wine", SIM], stop_signal=signal.SIGINT)
        self.sims.append(sim)
        w = Window("--udp", sim.address, program=self.planted(VEXLO), env=self.env)
        self.windows.append(w)
        try:
            w.find()
            w("click", IDC_CONNECT)
            w.wait_for_log("Device connected")
        finally:
            # Told first when both fail: a window that loaded a stand-in
            # may not open at all.
            self.assert_no_marker()


class MissingSystemFunctions(unittest.TestCase):
    """What the user is told when a DLL of Windows or one of its functions
    is missing: the DLL and the function are named, exit status 1."""

    CONSOLE_CASES = [
        # (program, the name looked up wrongly, what is said)
        (CLI, "HidD_GetAttributes", "vexlo-cli: Windows' HID.DLL has no function HidD_GetAttributes"),
        (CLI, "BCryptHashData", "vexlo-cli: Windows' bcrypt.dll has no function BCryptHashData"),
        (CLI, "timeEndPeriod", "vexlo-cli: Windows' WINMM.dll has no function timeEndPeriod"),
        (CLI, "bcrypt.dll", "vexlo-cli: Windows' bcrypt.dll cannot be loaded from the system folder"),
        (CLI, "hid.dll", "vexlo-cli: Windows' HID.DLL cannot be loaded from the system folder"),
    ]

    def test_console_programs_name_what_is_missing(self):
        for program, name, said in self.CONSOLE_CASES:
            with self.subTest(program=os.path.basename(program), missing=name):
                run = cli("--version", command=["wine", program], env={"VEXLO_TEST_WRONG_NAME": name})
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(said, run.stderr)
                self.assertEqual(run.stdout, "")

    def test_a_name_the_programs_do_not_use_changes_nothing(self):
        run = cli("--version", command=["wine", CLI], env={"VEXLO_TEST_WRONG_NAME": "NoSuchFunction"})
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_window_tells_it_in_a_message_box(self):
        for name, said in [
            ("HidD_GetHidGuid", "vexlo: Windows' HID.DLL has no function HidD_GetHidGuid"),
            ("Msftedit.dll", "The window's controls cannot be made: Windows' Msftedit.dll cannot be loaded from "
                             "the system folder"),
        ]:
            with self.subTest(missing=name):
                w = Window(env={**os.environ, "VEXLO_TEST_WRONG_NAME": name})
                try:
                    default, text = w.box("vexlo", 15000)
                    self.assertIn(said, text)
                    w("press", IDOK)
                    self.assertEqual(w.exit_code(), 1)
                finally:
                    w.close()


if __name__ == "__main__":
    unittest.main()
