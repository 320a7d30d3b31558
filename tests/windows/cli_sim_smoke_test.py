"""vexlo-cli.exe and vexlo-sim.exe under Wine, as a technician would run them:
UDP against each other and against the Linux programs, a COM port pair,
file names beyond ASCII, and the simulator stopped by SIGINT (Wine hands it
to the program as Ctrl+C) writing its flash.

Environment: VEXLO_WIN_BUILD (the Windows build folder), VEXLO_SOURCE_DIR,
WINEPREFIX (a prefix whose wineserver runs); VEXLO_LINUX_BUILD (a Linux
build folder) for the cases with the Linux programs."""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("VEXLO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "cli"))
from vexlo_proc import NullModem, flash_holds, make_image, read_hex  # noqa: E402

WIN_BUILD = os.environ.get("VEXLO_WIN_BUILD", os.path.join(SOURCE_DIR, "build-win"))
LINUX_BUILD = os.environ.get("VEXLO_LINUX_BUILD", "")
CLI_EXE = ["wine", os.path.join(WIN_BUILD, "cli", "vexlo-cli.exe")]
SIM_EXE = ["wine", os.path.join(WIN_BUILD, "sim", "vexlo-sim.exe")]
LINUX_CLI = [os.path.join(LINUX_BUILD, "cli", "vexlo-cli")] if LINUX_BUILD else None
LINUX_SIM = [os.path.join(LINUX_BUILD, "sim", "vexlo-sim")] if LINUX_BUILD else None
# Wine turns the Unix arguments into the wide command line by the locale's
# character set: UTF-8 names need a UTF-8 locale.
ENV = {**os.environ, "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8"}
DOSDEVICES = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "dosdevices")


class Simulator:
    """A simulator process; its first line says where it serves."""

    def __init__(self, command, *args):
        self.proc = subprocess.Popen([*command, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True, env=ENV)
        self.address = self.proc.stdout.readline().strip()

    def stop(self):
        """SIGINT, as Ctrl+C: the simulator writes its files and ends; its status and stderr."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, errors


def run(command, *args, timeout=300):
    return subprocess.run([*command, *args], capture_output=True, text=True, timeout=timeout, env=ENV,
                          stdin=subprocess.DEVNULL)


class WindowsProgramsUnderWine(unittest.TestCase):
    def setUp(self):
        # A folder and names beyond ASCII, as a Windows user may have them.
        self.dir = tempfile.mkdtemp(prefix="vexlo-win-\u00e4\u00f6\u00fc-")
        self.data = random.Random(7).randbytes(96 * 1024)
        self.image = make_image(self.dir, self.data, name="Pr\u00fcfling-\u6e2c\u8a66.hex", address=0x8000)
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            if sim.proc.poll() is None:
                sim.proc.kill()
                sim.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def simulator(self, command, *args):
        sim = Simulator(command, *args)
        self.sims.append(sim)
        if not sim.address:
            self.fail("the simulator did not start: " + sim.stop()[1])
        return sim

    def flash_and_compare(self, cli, sim_command, where, *cli_link, size=None):
        """Flashes the image (or the first `size` bytes of its data) and compares the simulator's flash."""
        data, image = self.data, self.image
        if size:
            data = self.data[:size]
            image = make_image(self.dir, data, name="Kurz-\u00fc.hex", address=0x8000)
        flash_out = os.path.join(self.dir, "Flash-\u00e9t\u00e9.hex")
        sim = self.simulator(sim_command, *where, "--flash-out", flash_out)
        link = cli_link or ("--udp", sim.address)
        result = run(cli, *link, "flash", image)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "Verification successfull")
        status, errors = sim.stop()
        self.assertEqual(status, 0, errors)
        same, detail = flash_holds(flash_out, data, 0x8000)
        self.assertTrue(same, detail)

    def test_version_inspect_and_list(self):
        result = run(CLI_EXE, "--version")
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "vexlo-cli 1.2.0"))
        result = run(CLI_EXE, "inspect", self.image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Records: ", result.stdout)
        result = run(CLI_EXE, "list")
        # No HID device exists under Wine; the COM ports Wine knows are listed.
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("No HID device with VID=0x04D8 and PID=0x003C is attached", result.stderr)
        for line in result.stdout.splitlines():
            self.assertRegex(line, r"^COM\d+  serial port")

    def test_windows_loader_flashes_the_windows_simulator_over_udp(self):
        self.flash_and_compare(CLI_EXE, SIM_EXE, ("--udp", "127.0.0.1:0"))

    def test_json_events_and_result_log_name_the_image_in_utf8(self):
        sim = self.simulator(SIM_EXE, "--udp", "127.0.0.1:0")
        log = os.path.join(self.dir, "R\u00e9sultats.jsonl")
        result = run(CLI_EXE, "--udp", sim.address, "flash", self.image, "--json", "--log", log)
        self.assertEqual(result.returncode, 0, result.stderr)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        image = next(e for e in events if e["event"] == "image")
        with open(self.image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(image["name"], os.path.basename(self.image))
        self.assertEqual(image["sha256"], digest)
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-1]["result"], "verified")
        with open(log, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["image_sha256"], digest)
        self.assertTrue(records[0]["host"])
        sim.stop()

    @unittest.skipUnless(LINUX_BUILD, "VEXLO_LINUX_BUILD names no Linux build")
    def test_windows_loader_flashes_the_linux_simulator(self):
        self.flash_and_compare(CLI_EXE, LINUX_SIM, ("--udp", "127.0.0.1:0"))

    @unittest.skipUnless(LINUX_BUILD, "VEXLO_LINUX_BUILD names no Linux build")
    def test_linux_loader_flashes_the_windows_simulator(self):
        self.flash_and_compare(LINUX_CLI, SIM_EXE, ("--udp", "127.0.0.1:0"))

    def com_port(self, number, path):
        """The prefix's COM port `number` on the tty at `path`."""
        link = os.path.join(DOSDEVICES, "com%d" % number)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(path, link)
        self.addCleanup(lambda: os.path.lexists(link) and os.unlink(link))

    def test_windows_simulator_on_a_com_port_of_a_null_modem(self):
        # COM41 and COM42 of this prefix are the two ends of the cable.
        cable = NullModem()
        self.addCleanup(cable.close)
        self.com_port(41, cable.paths[0])
        self.com_port(42, cable.paths[1])
        self.flash_and_compare(CLI_EXE, SIM_EXE, ("--serial", "COM41", "--baud", "57600"),
                               "--serial", "\\\\.\\COM42", "--baud", "57600", size=24 * 1024)

    def test_wait_for_a_com_port_that_appears(self):
        cable = NullModem()
        self.addCleanup(cable.close)
        self.com_port(43, cable.paths[0])
        sim = self.simulator(SIM_EXE, "--serial", "COM43")
        loader = subprocess.Popen([*CLI_EXE, "--serial", "COM44", "--wait", "30", "info"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, env=ENV)
        time.sleep(3)
        self.assertIsNone(loader.poll(), "it must wait for the port, not fail at once")
        plugged = time.monotonic()
        self.com_port(44, cable.paths[1])
        out, err = loader.communicate(timeout=60)
        self.assertEqual(loader.returncode, 0, out + err)
        self.assertIn("Device connected", out)
        self.assertLess(time.monotonic() - plugged, 15, "it must see the port soon after it appears")
        sim.stop()

    def test_ctrl_c_ends_a_station_with_its_summary(self):
        station = subprocess.Popen([*CLI_EXE, "flash", self.image, "--watch"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, env=ENV)
        try:
            self.assertEqual(station.stdout.readline().strip(), "Waiting for devices (Ctrl+C ends)")
            station.send_signal(signal.SIGINT)
            out, err = station.communicate(timeout=30)
        finally:
            if station.poll() is None:
                station.kill()
                station.communicate()
        self.assertEqual(station.returncode, 0, err)
        self.assertEqual(out.strip(), "Summary: 0 device(s), 0 succeeded, 0 failed")

    def test_ctrl_c_in_the_middle_of_a_flash_winds_it_down_and_records_it(self):
        flash_out = os.path.join(self.dir, "Flash-Strg-C.hex")
        sim = self.simulator(SIM_EXE, "--udp", "127.0.0.1:0", "--answer-delay-ms", "3", "--flash-out", flash_out)
        log = os.path.join(self.dir, "Ergebnisse.jsonl")
        loader = subprocess.Popen([*CLI_EXE, "--udp", sim.address, "--json", "--log", log, "flash", self.image],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                  env=ENV)
        events = []
        total = None
        try:
            for line in loader.stdout:
                event = json.loads(line)
                events.append(event)
                if event["event"] == "image":
                    total = event["records"]
                elif event["event"] == "progress" and event["phase"] == "program" and \
                        event["records_done"] >= total // 4:
                    loader.send_signal(signal.SIGINT)  # Ctrl+C, as Wine hands it on
                    break
            out, err = loader.communicate(timeout=60)
        finally:
            if loader.poll() is None:
                loader.kill()
                loader.communicate()
        events += [json.loads(line) for line in out.splitlines()]
        self.assertEqual(loader.returncode, 130, err)
        last = err.splitlines()[-1]
        programmed = re.match(r"^Interrupted: the device is erased and programmed (\d+) of (\d+) records$", last)
        self.assertIsNotNone(programmed, err)
        self.assertEqual([(e["status"], e["result"], e["failure"]) for e in events if e["event"] == "result"],
                         [(130, "interrupted", last)])
        with open(log, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        self.assertEqual([(r["status"], r["result"]) for r in records], [(130, "interrupted")])
        status, errors = sim.stop()
        self.assertEqual(status, 0, errors)
        # The device holds exactly the records the loader says it programmed.
        done = int(programmed.group(1))
        self.assertTrue(read_hex(flash_out) == read_hex(self.image, records=done), "the flash holds other records")

    def test_pseudo_terminals_are_refused_on_windows(self):
        result = run(SIM_EXE, "--pty")
        self.assertEqual(result.returncode, 1)
        self.assertIn("pseudo-terminals (--pty) are a Linux feature", result.stderr)


if __name__ == "__main__":
    unittest.main()
