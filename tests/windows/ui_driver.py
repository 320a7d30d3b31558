"""The Python side of the UI driver (ui_driver/ui_driver.cpp): a virtual X
display for Wine's windows, the driver process, and vexlo.exe started
against a simulator. Used by window_test.py and make_window_shot.py.

VEXLO_WIN_VEXLO, VEXLO_UI_DRIVER and VEXLO_WIN_SIM name the programs;
WINEPREFIX the prefix they run in (its server started by the caller)."""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from vexlo_proc import Sim  # noqa: E402

VEXLO = os.environ.get("VEXLO_WIN_VEXLO", "vexlo.exe")
DRIVER = os.environ.get("VEXLO_UI_DRIVER", "ui_driver.exe")
WIN_SIM = ["wine", os.environ.get("VEXLO_WIN_SIM", "vexlo-sim.exe")]

CAPTION = "Orvik TQX-5 Firmware Loader v1.2"
# Control ids of template 102 and the answers of message boxes.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
IDC_LOAD_HEX, IDC_PROGRAM, IDC_VERIFY, IDC_ERASE, IDC_RUN_APP = 1000, 1001, 1002, 1003, 1004
IDC_PROGRESS, IDC_LOG, IDC_CONNECT, IDC_EPV, IDC_BOOT_VER = 1005, 1006, 1012, 1016, 1017
OPERATION_BUTTONS = {"P": IDC_PROGRAM, "L": IDC_LOAD_HEX, "E": IDC_ERASE, "V": IDC_VERIFY, "R": IDC_RUN_APP,
                     "C": IDC_CONNECT, "X": IDC_EPV, "B": IDC_BOOT_VER}
VK_RETURN = 0x0D
IDM_ABOUTBOX = 0x0010
SC_CLOSE = 0xF060


def windows_path(path):
    """The path as a Windows program sees it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


# Wine's Marlett, whose glyphs are the caption buttons (close, minimise).
# Debian's Wine does not look into the folder of its own fonts (package
# fonts-wine), so the font goes into the prefix's Fonts folder. Its Tahoma
# stays out: its letters are wider than Windows' Tahoma, and the labels of
# the template would be cut where Windows shows them whole; the text is
# drawn in the system's fonts (DejaVu) instead.
WINE_FONTS = "/usr/share/wine/fonts"
PREFIX_FONTS = ("marlett.ttf",)


class Display:
    """A virtual X display (Xvfb) for the Windows programs' windows, and the
    prefix set up for it: Wine draws the windows' frames itself (no window
    manager runs here, and a managed window would wait for one when it is
    hidden), with the caption buttons' font."""

    def __init__(self):
        fonts = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "Fonts")
        for name in PREFIX_FONTS:
            source = os.path.join(WINE_FONTS, name)
            if os.path.isdir(fonts) and os.path.exists(source) and not os.path.exists(os.path.join(fonts, name)):
                shutil.copy(source, fonts)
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
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                       check=True, capture_output=True)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class DriverError(AssertionError):
    pass


class Driver:
    """The driver process: one command, one answer (ui_driver.cpp)."""

    def __init__(self):
        self.proc = subprocess.Popen(["wine", DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, encoding="utf-8", bufsize=1)

    def __call__(self, *words):
        self.proc.stdin.write("\t".join(str(w) for w in words) + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().rstrip("\r\n")
        if answer == "ok":
            return ""
        if answer.startswith("ok "):
            return unescape(answer[3:])
        raise DriverError("%s: %s" % (" ".join(str(w) for w in words), answer or "the driver ended"))

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        self.proc.stdout.close()

    # What a tester looks at.

    def window(self, caption=CAPTION, timeout_ms=15000):
        self("find", caption, timeout_ms)

    def log(self):
        return self("text", IDC_LOG)

    def enabled(self, control):
        return self("enabled", control) == "1"

    def enabled_buttons(self):
        """The operation buttons enabled now, as letters in the order of
        their bits (P L E V R C X B)."""
        return "".join(letter for letter, control in OPERATION_BUTTONS.items() if self.enabled(control))

    def wait_for(self, condition, what, timeout=30):
        end = time.monotonic() + timeout
        while True:
            if condition():
                return
            if time.monotonic() > end:
                raise AssertionError("waited %d s for %s; the log reads:\n%s" % (timeout, what, self.log()))
            time.sleep(0.1)

    def wait_for_log(self, line, timeout=30):
        self.wait_for(lambda: line in self.log().splitlines(), '"%s" in the log' % line, timeout)

    def progress(self):
        """The progress bar's position and maximum."""
        position, maximum = self("progress", IDC_PROGRESS).split()
        return int(position), int(maximum)

    def box(self, caption, timeout_ms=10000):
        """The message box with this caption: its default button and text."""
        default, _, text = self("box", caption, timeout_ms).partition("\t")
        return int(default), text

    def load_hex(self, path):
        """Load Hex File, answered in the Open dialog."""
        self("click", IDC_LOAD_HEX)
        self("filename", "Open", windows_path(path), 15000)
        self.window()


class Vexlo:
    """vexlo.exe with its options, ended by the test or killed at the end."""

    def __init__(self, *options):
        self.proc = subprocess.Popen(["wine", VEXLO, *options], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def windows_sim(workdir, *options):
    # The Windows simulator writes its flash on Ctrl+C, which Wine makes of SIGINT.
    return Sim(workdir, *options, command=WIN_SIM, stop_signal=signal.SIGINT)
