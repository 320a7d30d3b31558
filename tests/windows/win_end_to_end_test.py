"""vexlo-cli.exe under Wine against vexlo-sim.exe and the Linux vexlo-sim:
flashing over UDP and over COM ports, a refused image, a silent device,
and a device that starts listening only after the loader has begun.

VEXLO_WIN_CLI and VEXLO_WIN_SIM name the Windows programs, VEXLO_LINUX_SIM
the Linux simulator, WINEPREFIX the prefix they run in (its server started
by the caller), VEXLO_SOURCE_DIR the sources (scripts/make-image.py)."""
import binascii
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
from vexlo_proc import NullModem, Sim, cli, flash_holds, flash_until_pulled, make_image  # noqa: E402
from frames import CMD_BOOT_INFO, body_is_good, unstuff  # noqa: E402

WIN_CLI = ["wine", os.environ.get("VEXLO_WIN_CLI", "vexlo-cli.exe")]
WIN_SIM = ["wine", os.environ.get("VEXLO_WIN_SIM", "vexlo-sim.exe")]
LINUX_SIM = [os.environ.get("VEXLO_LINUX_SIM", "vexlo-sim")]
# The COM ports the serial tests map to pseudo-terminals, each test its own
# (they run side by side); the prefix is the build's own, so no other user
# shares them.
COM_PORT = "COM5"
CABLE_PORTS = ("COM7", "COM8")  # the loader's end, the simulator's end
PULLED_PORT = "COM6"

IMAGE_BYTES = 200 * 1024
IMAGE_ADDRESS = 0x10000


def windows_path(path):
    """The path as a Windows program sees it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def windows_sim(workdir, *options, **kwargs):
    # The Windows simulator writes its flash on Ctrl+C, which Wine makes of
    # SIGINT.
    return Sim(workdir, *options, command=WIN_SIM, stop_signal=signal.SIGINT, **kwargs)


def linux_sim(workdir, *options, **kwargs):
    return Sim(workdir, *options, command=LINUX_SIM, **kwargs)


class ComPorts:
    """COM ports of the Wine prefix mapped to devices: Wine opens COMn as
    the device that the link dosdevices/comn names."""

    def __init__(self):
        self.links = []

    def map(self, name, device):
        link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", name.lower())
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(device, link)
        self.links.append(link)

    def close(self):
        for link in self.links:
            if os.path.lexists(link):
                os.remove(link)
        self.links = []


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Listener:
    """A device that records every datagram with its arrival time and never
    answers."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.datagrams = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            try:
                data, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.datagrams.append((time.monotonic(), data))

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.sock.close()


def flash_lines(result):
    return [line for line in result.stdout.splitlines() if line and not line.startswith("Programming: ")]


class WindowsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-win-e2e-")
        self.sims = []
        self.listeners = []
        self.com_ports = ComPorts()
        self.null_modems = []

    def tearDown(self):
        for sim in self.sims:
            sim.kill()
        for listener in self.listeners:
            listener.close()
        for cable in self.null_modems:
            cable.close()
        self.com_ports.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def keep(self, thing, group):
        group.append(thing)
        return thing

    def image(self, seed):
        data = random.Random(seed).randbytes(IMAGE_BYTES)
        return data, make_image(self.dir, data, address=IMAGE_ADDRESS)

    def assert_flashed(self, sim, link_args, data, image):
        result = cli(*link_args, "flash", windows_path(image), command=WIN_CLI, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(flash_lines(result)[-1], "Verification successfull")
        self.assertIn("Programming completed", result.stdout)
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, IMAGE_ADDRESS)
        self.assertTrue(same, "the device's flash differs from the image: " + detail)

    def test_flash_over_udp_against_the_windows_simulator(self):
        data, image = self.image(11)
        sim = self.keep(windows_sim(self.dir), self.sims)
        self.assert_flashed(sim, ["--udp", sim.address], data, image)

    def test_flash_over_udp_against_the_linux_simulator(self):
        data, image = self.image(12)
        sim = self.keep(linux_sim(self.dir), self.sims)
        self.assert_flashed(sim, ["--udp", sim.address], data, image)

    def test_flash_over_a_com_port_mapped_to_a_pseudo_terminal(self):
        data, image = self.image(13)
        sim = self.keep(linux_sim(self.dir, pty=True), self.sims)
        self.com_ports.map(COM_PORT, sim.address)
        self.assert_flashed(sim, ["--serial", COM_PORT], data, image)

    def test_com_port_whose_line_hangs_up_mid_programming_is_a_disconnected_device(self):
        # The Linux simulator's end of the pseudo-terminal closes while
        # vexlo-cli.exe programs: Wine's reads and writes of the COM port
        # fail, as Windows' do for a USB serial adapter pulled out.
        data, image = self.image(14)
        sim = self.keep(linux_sim(self.dir, pty=True), self.sims)
        self.com_ports.map(PULLED_PORT, sim.address)
        result = flash_until_pulled(self.dir, sim, ["--serial", PULLED_PORT], windows_path(image), command=WIN_CLI)
        self.assertEqual(result.returncode, 5, result.stdout + result.stderr)
        lines = (result.stdout + result.stderr).splitlines()
        self.assertEqual(lines.count("Device disconnected"), 1, lines)
        self.assertNotIn("No Response", result.stdout + result.stderr)
        self.assertLess(result.after_kill, 3.0, "taken at once, not after the tries of the request")

    def test_flash_between_two_com_ports_joined_by_a_null_modem(self):
        # Both ends Windows programs: vexlo-sim.exe serves COM8, vexlo-cli.exe
        # flashes through COM7, and the cable between them is two
        # pseudo-terminals.
        data, image = self.image(14)
        cable = self.keep(NullModem(), self.null_modems)
        loader_port, sim_port = CABLE_PORTS
        self.com_ports.map(loader_port, cable.paths[0])
        self.com_ports.map(sim_port, cable.paths[1])
        sim = self.keep(windows_sim(self.dir, serial=sim_port), self.sims)
        self.assertEqual(sim.address, sim_port)
        self.assert_flashed(sim, ["--serial", loader_port], data, image)

    def test_stamped_toolchain_output_flashes_and_a_refusal_writes_nothing(self):
        # A toolchain's HEX file (objcopy, CR LF), stamped by vexlo-cli.exe
        # and flashed by it.
        data = random.Random(15).randbytes(IMAGE_BYTES)
        binary, plain = os.path.join(self.dir, "app.bin"), os.path.join(self.dir, "app.hex")
        with open(binary, "wb") as f:
            f.write(data)
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", hex(IMAGE_ADDRESS), binary,
                        plain], check=True)
        stamped = os.path.join(self.dir, "app-1.3.hex")
        values = ["--version", "1.3", "--hardware", "3.4", "--build", "205"]
        result = cli("stamp", windows_path(plain), "-o", windows_path(stamped), *values, command=WIN_CLI)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Expected CRC: 0x%04X (CRC-16/XMODEM)" % binascii.crc_hqx(data, 0), result.stdout.splitlines())
        # A refusal leaves the file it would have written as it was.
        with open(stamped, "rb") as f:
            before = f.read()
        result = cli("stamp", windows_path(stamped), "-o", windows_path(stamped), *values, command=WIN_CLI)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("already has a version record", result.stderr)
        with open(stamped, "rb") as f:
            self.assertEqual(f.read(), before)
        sim = self.keep(linux_sim(self.dir), self.sims)
        self.assert_flashed(sim, ["--udp", sim.address], data, stamped)

    def test_refused_image_exits_1_and_sends_nothing(self):
        with open(make_image(self.dir, bytes(range(256)) * 4), newline="") as f:
            good = f.read().splitlines(keepends=True)
        second = good[1]
        bad = os.path.join(self.dir, "bad-checksum.hex")
        with open(bad, "w", newline="") as f:
            f.writelines([good[0], second[:-4] + ("00" if second[-4:-2] != "00" else "01") + "\r\n"] + good[2:])
        cases = [
            ("bad checksum on line 2", windows_path(bad), ["Hex file loading failed", "Line 2", "checksum"]),
            ("a folder", windows_path(self.dir), ["folder"]),
            ("the NUL device", "NUL", ["not a regular file"]),
            ("a missing file", windows_path(os.path.join(self.dir, "missing.hex")), ["missing.hex"]),
        ]
        device = self.keep(Listener(), self.listeners)
        for name, path, reasons in cases:
            with self.subTest(name):
                result = cli("--udp", device.address, "flash", path, command=WIN_CLI)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for reason in reasons:
                    self.assertIn(reason, result.stderr)
                self.assertNotIn("Flash Erased", result.stdout)
        time.sleep(0.2)
        self.assertEqual(device.datagrams, [], "a refused image reached the device")

    def test_silent_device_ends_with_exit_3_after_30_tries_of_200_ms(self):
        device = self.keep(Listener(), self.listeners)
        result = cli("--udp", device.address, "info", command=WIN_CLI)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        # The failure and the device it waited for, on the error stream.
        self.assertEqual(result.stderr.splitlines()[-2:], [
            "No Response from the device. Operation failed",
            "Waited for the device at 127.0.0.1 port %s (UDP): BOOT_INFO, 30 tries of 200 ms"
            % device.address.split(":")[1]])
        self.assertEqual(result.stdout, "")
        # 30 tries, 200 ms apart: 5.8 s from the first to the last, then
        # one more time-out. A Windows tick of 15.6 ms per Sleep(1) or a
        # coarse wait would stretch the spacing.
        sent = device.datagrams
        self.assertEqual(len(sent), 30)
        for _, frame in sent:
            body = unstuff(frame)
            self.assertTrue(body_is_good(body))
            self.assertEqual(body[0], CMD_BOOT_INFO)
        span = sent[-1][0] - sent[0][0]
        self.assertGreater(span, 5.6)
        self.assertLess(span, 6.6)
        # Wine's start of the process comes on top of the six seconds.
        self.assertLess(result.elapsed, 6.0 + 6.0)

    def test_connect_reaches_a_device_that_listens_only_later(self):
        # While nothing listens on the port, each datagram comes back as
        # ICMP "port unreachable", which Windows reports on the next
        # receive: the loader must keep trying until the device is there.
        port = free_udp_port()
        early = Listener(port)
        proc = subprocess.Popen([*WIN_CLI, "--udp", "127.0.0.1:%d" % port, "info"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 15
            while not early.datagrams and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.02)
            early.close()
            self.assertTrue(early.datagrams, "vexlo-cli.exe sent nothing")
            time.sleep(1.5)  # several tries meet the closed port
            self.keep(linux_sim(self.dir, udp="127.0.0.1:%d" % port), self.sims)
            stdout, stderr = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 0, stdout + stderr)
        self.assertIn("Device connected", stdout)
        self.assertIn("Bootloader Firmware Version: 1.7", stdout)


if __name__ == "__main__":
    unittest.main()
