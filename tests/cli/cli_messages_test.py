"""vexlo-cli's messages say what is wrong: the command or option that does
not exist and the one meant, the serial port that cannot be opened and
why, a file that is no Intel HEX, the hardware an application is for; -q
info still gives the versions; versions in JSON are numbers."""
import fcntl
import grp
import json
import os
import shutil
import subprocess
import unittest

from vexlo_proc import CLI, SIM_COMMAND, Workbench, cli, make_image, wire_stats

COMMANDS = "the commands are info, inspect, erase, program, verify, flash, run, list, stamp"
HARDWARE = "Hardware check: the device's application is for hardware 1;0, the hex file is for hardware 3;4"


class CliMessages(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-messages-")
        self.dir, self.sim = self.bench.dir, self.bench.sim

    def test_an_unknown_command_or_option_is_named_with_the_one_meant(self):
        cases = [
            (["write_flash", "app.hex"], "'write_flash' is not a command (did you mean 'flash'?); " + COMMANDS),
            (["Flash", "app.hex"], "'Flash' is not a command (did you mean 'flash'?); " + COMMANDS),
            (["--udp", "127.0.0.1", "flahs", "app.hex"], "'flahs' is not a command (did you mean 'flash'?)"),
            (["upload"], "'upload' is not a command; " + COMMANDS),
            ([], "no command given; " + COMMANDS),
            (["--port", "/dev/ttyUSB0", "flash", "app.hex"], "there is no option --port; did you mean --serial?"),
            (["flash", "app.hex", "--jsn"], "there is no option --jsn; did you mean --json?"),
            (["--baudrate", "9600", "info"], "there is no option --baudrate; did you mean --baud?"),
            (["info", "--frobnicate"], "there is no option --frobnicate\n"),
            # An option of another command is named with the command it belongs to.
            (["flash", "app.hex", "--replace"], "--replace is an option of stamp, not of flash\n"),
            (["info", "--if-changed"], "--if-changed is an option of flash, not of info\n"),
            (["flash", "app.hex", "--output", "log.jsonl"], "there is no option --output; did you mean --log?"),
            (["stamp", "app.hex", "-o", "out.hex", "--crc-metod", "ccitt"],
             "there is no option --crc-metod; did you mean --crc-method?"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = cli(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("vexlo-cli: " + said, result.stderr)
                self.assertEqual(result.stdout, "")
        # Values that start with '-' are values, not options.
        self.assertIn("--wait: Value -1 not in range", cli("--wait", "-1", "info").stderr)

    def test_help_and_dash_capital_v(self):
        self.assertEqual(cli("help").stdout, cli("--help").stdout)
        self.assertEqual(cli("help", "flash").stdout, cli("flash", "--help").stdout)
        self.assertIn("--if-changed", cli("help", "flash").stdout)
        version = cli("-V")
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout, cli("--version").stdout)

    def test_the_simulator_tells_its_version_and_refuses_a_bad_option_with_1(self):
        cli_version = cli("--version").stdout.split()[-1]
        for option in ("--version", "-V"):
            result = subprocess.run([*SIM_COMMAND, option], capture_output=True, text=True, timeout=20)
            self.assertEqual((result.returncode, result.stdout), (0, "vexlo-sim %s\n" % cli_version))
        for args in (["--frobnicate"], ["--udp", "127.0.0.1:0", "--baud", "1234"], ["--pty", "--udp", "127.0.0.1:0"]):
            with self.subTest(args=args):
                result = subprocess.run([*SIM_COMMAND, *args], capture_output=True, text=True, timeout=20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("Run with --help for more information.", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_serial_port_that_cannot_be_opened_is_named_with_the_reason(self):
        missing = os.path.join(self.dir, "ttyACM7")
        result = cli("--serial", missing, "info")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.splitlines(), [
            "Not able to open com port!",
            missing + ": no such port (is the device plugged in, and is this its name?)",
        ])
        sim = self.sim(pty=True)
        with open(sim.address, "rb", buffering=0) as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # as another loader holds it
            result = cli("--serial", sim.address, "info")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.splitlines()[-2:], [
            "Not able to open com port!", sim.address + ": in use by another program"])
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("the port without permission needs root to hand it to another user")
        # The port as a dialout port looks to a user outside that group.
        os.chown(sim.address, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(sim.address, 0o660)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", CLI,
                                 "--serial", sim.address, "info"], capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-2:], [
            "Not able to open com port!",
            sim.address + ": permission denied; members of the group 'dialout' may open it "
            "(sudo usermod -aG dialout $USER, then log in again)"])

    def test_a_file_that_is_no_intel_hex_is_named_as_such(self):
        data = os.path.join(self.dir, "app.bin")
        with open(data, "wb") as f:
            f.write(bytes(range(256)) * 4)
        elf = os.path.join(self.dir, "app.elf")
        subprocess.run(["objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64", data, elf], check=True)
        text = os.path.join(self.dir, "notes.hex")
        with open(text, "w") as f:
            f.write("firmware 1.2 for the TQX-5\n")
        for path, kind, fault in [(elf, "an ELF file", "Line 1: "), (data, "a binary file", "Line 1: "),
                                  (text, "a text file of another kind", "Line 1: does not begin with ':'")]:
            for command in (["inspect"], ["--udp", "127.0.0.1:9", "flash"]):
                with self.subTest(path=path, command=command):
                    result = cli(*command, path)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(path + ": " + fault, result.stderr)
                    self.assertIn("vexlo-cli reads Intel HEX files (text lines that begin with ':'); %s looks like %s"
                                  % (path, kind), result.stderr)
        # A HEX file with a bad line is one: no such line.
        bad = make_image(self.dir, bytes(64), name="bad.hex")
        with open(bad, "a") as f:
            f.write(":10400000ZZ\n")
        self.assertNotIn("reads Intel HEX files", cli("inspect", bad).stderr)

    def test_quiet_info_prints_the_versions_and_json_gives_numbers(self):
        sim = self.sim("--app-version", "2.5", "--hw-version", "3.9", "--app-build", str(0x12345))
        quiet = cli("--udp", sim.address, "-q", "info")
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        self.assertEqual(quiet.stdout.splitlines(), [
            "Bootloader Firmware Version: 1.7",
            "Device: Firmware Version present: 2.5",
            "Device: Hardware Version present: 3;9",
            "Device: Build number present: 12345",
        ])
        log = os.path.join(self.dir, "results.jsonl")
        result = cli("--udp", sim.address, "--json", "--log", log, "info")
        numbers = {"bootloader": {"major": 1, "minor": 7}, "firmware": {"major": 2, "minor": 5},
                   "hardware": {"major": 3, "minor": 9}, "build": 0x12345}
        events = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(next(e for e in events if e["event"] == "connected")["versions"], numbers)
        self.assertEqual(next(e for e in events if e["event"] == "result")["versions_before"], numbers)
        with open(log) as f:
            record = json.loads(f.read())
        self.assertEqual((record["schema"], record["versions_before"], record["versions_after"]), (4, numbers, numbers))
        # The log lines keep their texts.
        self.assertIn({"text": "Device: Hardware Version present: 3;9", "level": "info"},
                      [{"text": e["text"], "level": e["level"]} for e in events if e["event"] == "log"])

    def test_an_application_for_other_hardware_is_said_and_refused_with_same_hardware(self):
        image = make_image(self.dir, bytes(range(256)) * 4)  # hardware 3;4; the simulator's application 1;0
        sim = self.sim()
        result = cli("--udp", sim.address, "--json", "flash", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(HARDWARE, result.stderr.splitlines())
        events = [json.loads(line) for line in result.stdout.splitlines()]
        said = next(i for i, e in enumerate(events) if e["event"] == "log" and e["text"] == HARDWARE)
        erased = next(i for i, e in enumerate(events) if e["event"] == "phase" and e["phase"] == "erase")
        self.assertEqual(events[said]["level"], "warning")
        self.assertLess(said, erased, "said after the erase had begun")
        sim.stop()

        other = self.sim()
        refused = cli("--udp", other.address, "flash", image, "--same-hardware")
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertEqual(refused.stderr.splitlines()[-2:], [
            HARDWARE, "Refused by --same-hardware: nothing was erased or programmed"])
        self.assertEqual(cli("--udp", other.address, "program", image, "--same-hardware").returncode, 1)
        other.stop()
        wire = wire_stats(other.stats)
        self.assertEqual((wire["erase_requests"], wire["program_requests"]), (0, 0))

        # An erased device (255.255) and one of the same hardware pass without a word.
        for options in (["--hw-version", "255.255"], ["--hw-version", "3.4"]):
            with self.subTest(options=options):
                fitting = self.sim(*options)
                result = cli("--udp", fitting.address, "flash", image, "--same-hardware")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("Hardware check", result.stderr)


if __name__ == "__main__":
    unittest.main()
