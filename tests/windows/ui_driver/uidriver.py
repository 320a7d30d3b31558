"""The Python side of vexlo-uidriver.exe: starts the driver under Wine,
sends it one command a line and reads its answer line (README.md).

    with UiDriver(os.environ["VEXLO_UIDRIVER"]) as ui:
        ui("start", windows_path(program) + " --udp 127.0.0.1:6234")
        ui("wait-window", "Orvik TQX-5 Firmware Loader v1.2", 30000)
        ui("click", 1000)
        text = ui("text", 1010)     # a str; enabled, visible, check: ints

A command answered "error ..." raises UiDriverError.
"""
import json
import os
import re
import select
import struct
import subprocess
import zlib


class UiDriverError(Exception):
    pass


def windows_path(path):
    """A Linux path as Wine's Windows programs see it (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quoted(argument):
    """A word of a command: as it is when it has no blank or quote, else a
    JSON string."""
    text = str(argument)
    if text and not any(c in text for c in ' \t"\\') and text.isprintable():
        return text
    return json.dumps(text, ensure_ascii=False)


def unmanaged_windows(env=None):
    """Lets Wine place its windows itself on a display without a window
    manager. Wine otherwise waits up to 2 s for a window manager that never
    answers each time a window is hidden (every closed box)."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                   env=env, check=True, capture_output=True, timeout=60)


class VirtualDisplay:
    """An X server of the test's own (Xvfb), so that tests side by side do
    not share a screen. Xvfb chooses a free display number itself
    (-displayfd): no race between tests that start at the same moment, as
    `xvfb-run -a` has.

        with VirtualDisplay() as display:
            os.environ["DISPLAY"] = display.name
    """

    def __init__(self, size="1280x1024x24"):
        self.size = size
        self.proc = None
        self.name = None

    def __enter__(self):
        read, write = os.pipe()
        try:
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.size,
                                          "-nolisten", "tcp"], pass_fds=(write,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            write = None
            number = b""
            while not number.endswith(b"\n"):
                if not select.select([read], [], [], 30)[0]:
                    raise RuntimeError("Xvfb did not start within 30 s")
                chunk = os.read(read, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended at its start (exit status %s)" % self.proc.wait())
                number += chunk
        except BaseException:
            self.__exit__()
            raise
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        self.name = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)


class UiDriver:
    def __init__(self, driver, env=None, timeout=120):
        self.timeout = timeout
        self.proc = subprocess.Popen(["wine", driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, encoding="utf-8", bufsize=1)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def raw(self, line):
        """Sends one line; the answer line as it came, without its end."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise UiDriverError("the driver ended without answering %r" % line)
        return answer.rstrip("\r\n")

    def __call__(self, command, *arguments):
        answer = self.raw(" ".join([command] + [quoted(a) for a in arguments]))
        if answer == "ok":
            return None
        if answer.startswith("ok "):
            value = answer[3:]
            if value.startswith('"'):
                return json.loads(value)
            if re.fullmatch(r"-?[0-9]+", value):
                return int(value)
            if re.fullmatch(r"0x[0-9a-f]+", value):
                return int(value, 16)
            return value
        raise UiDriverError("%s: %s" % (command, answer))

    def close(self):
        """Ends the driver (and with it a program it started)."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def read_bmp(path):
    """(width, height, rows): rows top-down, each a bytes of R, G, B."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("%s is no BMP file" % path)
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise ValueError("%s: %d bits a pixel, not 24" % (path, bits))
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    if height > 0:  # stored bottom-up
        rows.reverse()
    return width, abs(height), rows


def bmp_to_png(bmp, png):
    """The driver's BMP shot as a PNG file (for the README)."""
    width, height, rows = read_bmp(bmp)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + row for row in rows)
    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))
