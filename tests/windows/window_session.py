"""vexlo.exe under Wine as a technician meets it, for window_test.py and
window_shot.py: a virtual X display, the project's UI driver
(ui_driver/uidriver.py) starting the window and looking at it, and the
simulated device behind it.

VEXLO_WIN_VEXLO, VEXLO_UIDRIVER and VEXLO_WIN_SIM name the programs;
WINEPREFIX the prefix they run in (its server started by the caller)."""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "ui_driver"))
from uidriver import UiDriver, UiDriverError, unmanaged_windows, windows_path  # noqa: E402,F401
from vexlo_proc import Sim  # noqa: E402

VEXLO = os.environ.get("VEXLO_WIN_VEXLO", "vexlo.exe")
UIDRIVER = os.environ.get("VEXLO_UIDRIVER", "vexlo-uidriver.exe")
WIN_SIM = ["wine", os.environ.get("VEXLO_WIN_SIM", "vexlo-sim.exe")]

CAPTION = "Orvik TQX-5 Firmware Loader v1.2"
# Control ids of template 102 and the answers of message boxes.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
IDC_LOAD_HEX, IDC_PROGRAM, IDC_VERIFY, IDC_ERASE, IDC_RUN_APP = 1000, 1001, 1002, 1003, 1004
IDC_LOG, IDC_CONNECT, IDC_EPV, IDC_BOOT_VER = 1006, 1012, 1016, 1017
OPERATION_BUTTONS = {"P": IDC_PROGRAM, "L": IDC_LOAD_HEX, "E": IDC_ERASE, "V": IDC_VERIFY, "R": IDC_RUN_APP,
                     "C": IDC_CONNECT, "X": IDC_EPV, "B": IDC_BOOT_VER}

# Wine's Marlett, whose glyphs are the caption buttons (close, minimise).
# Debian's Wine does not look into the folder of its own fonts (package
# fonts-wine), so the font goes into the prefix's Fonts folder. Its Tahoma
# stays out: its letters are wider than Windows' Tahoma, and labels of the
# template would be cut where Windows shows them whole; the text is drawn
# in the system's fonts (DejaVu) instead.
WINE_FONTS = "/usr/share/wine/fonts"
PREFIX_FONTS = ("marlett.ttf",)


class Display:
    """The X display for the windows, and the prefix set up for it: Wine
    draws the frames itself (no window manager runs here, and Wine would
    wait for one each time a window is hidden), with the caption buttons'
    font.

    The display is VEXLO_X_DISPLAY when set: the Windows stage of ./test.sh
    starts one Xvfb for all its tests, since the prefix's desktop process
    (explorer.exe) stays on the display of the Wine process that started
    it, and a display that ends under it leaves the prefix's later windows
    without one. Else an Xvfb of its own, ended by close()."""

    def __init__(self):
        fonts = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "Fonts")
        for name in PREFIX_FONTS:
            source = os.path.join(WINE_FONTS, name)
            if os.path.isdir(fonts) and os.path.exists(source) and not os.path.exists(os.path.join(fonts, name)):
                shutil.copy(source, fonts)
        self.proc = None
        if os.environ.get("VEXLO_X_DISPLAY"):
            self.name = os.environ["DISPLAY"] = os.environ["VEXLO_X_DISPLAY"]
            unmanaged_windows()
            return
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name
        unmanaged_windows()

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class Window:
    """vexlo.exe, started by the UI driver (which ends it when it ends), and
    what a tester looks at in it."""

    def __init__(self, *options, program=VEXLO, env=None):
        """`program` another copy of vexlo.exe; `env` the environment of the
        driver and so of the window (default: this process's)."""
        self.ui = UiDriver(UIDRIVER, env=env)
        command = " ".join('"%s"' % windows_path(program) if i == 0 else a
                           for i, a in enumerate([program, *options]))
        self.ui("start", command)

    def close(self):
        self.ui.close()

    def __call__(self, *words):
        return self.ui(*words)

    def find(self, caption=CAPTION, timeout_ms=15000):
        self.ui("wait-window", caption, timeout_ms)

    def log(self):
        return self.ui("text", IDC_LOG)

    def enabled(self, control):
        return self.ui("enabled", control) == 1

    def enabled_buttons(self):
        """The operation buttons enabled now, as letters in the order of
        their bits (P L E V R C X B)."""
        return "".join(letter for letter, control in OPERATION_BUTTONS.items() if self.enabled(control))

    def wait_for(self, condition, what, timeout=30):
        end = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > end:
                raise AssertionError("waited %d s for %s; the log reads:\n%s" % (timeout, what, self.log()))
            time.sleep(0.1)

    def wait_for_log(self, line, timeout=30):
        self.wait_for(lambda: line in self.log().splitlines(), '"%s" in the log' % line, timeout)

    def box(self, caption, timeout_ms=10000):
        """The message box with this caption: the button Enter presses, and
        its text."""
        self.ui("wait-dialog", caption, timeout_ms)
        return self.ui("default-button"), self.ui("dialog-text")

    def load_hex(self, windows_file):
        """Load Hex File, answered in the Open dialog."""
        self.ui("click", IDC_LOAD_HEX)
        self.ui("file-dialog", "Open", windows_file, 15000)

    def exit_code(self, timeout_ms=20000):
        return self.ui("wait-exit", timeout_ms)


def windows_sim(workdir, *options, **kwargs):
    # The Windows simulator writes its flash on Ctrl+C, which Wine makes of SIGINT.
    return Sim(workdir, *options, command=WIN_SIM, stop_signal=signal.SIGINT, **kwargs)
