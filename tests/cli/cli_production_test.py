"""vexlo-cli as a production line uses it: argument conventions, several
simulators flashed at once, JSON events read by a real JSON parser, the
result log, -q and -v, and flash --run."""
import hashlib
import json
import os
import random
import shutil
import tempfile
import time
import unittest

from vexlo_proc import Sim, cli, flash_holds, make_image, read_hex


def events(result):
    """Every stdout line parsed as JSON (fails the test on any other line)."""
    return [json.loads(line) for line in result.stdout.splitlines()]


class CliProduction(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-prod-")
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def sim(self, *options):
        s = Sim(self.dir, *options)
        self.sims.append(s)
        return s

    def test_argument_errors_exit_1_and_help_and_version_exit_0(self):
        for args in (["--no-such-option", "info"], [], ["flash"], ["--udp"], ["info", "--baud", "1200"],
                     ["--usb-serial", "A", "--udp", "127.0.0.1", "info"], ["--wait", "-1", "info"]):
            with self.subTest(args):
                result = cli(*args)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertTrue(result.stderr.strip())
        self.assertEqual(cli("--help").returncode, 0)
        version = cli("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.strip(), r"^vexlo-cli \d+\.\d+\.\d+$")

    def test_link_options_after_the_command_are_taken(self):
        sim = self.sim()
        result = cli("info", "--udp", sim.address)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Device connected", result.stdout)

    def test_ipv6_address_is_named_as_such(self):
        for address in ("::1", "[::1]:6234", "fe80::1"):
            with self.subTest(address):
                result = cli("--udp", address, "info")
                self.assertEqual(result.returncode, 1)
                self.assertIn("IPv4 only", result.stderr)
                self.assertNotIn("cannot resolve", result.stderr)

    def test_reset_line_only_where_a_reset_helps(self):
        sim = self.sim()
        self.assertNotIn("Please reset", cli("--udp", sim.address, "info").stderr)
        pty = Sim(self.dir, pty=True)
        self.sims.append(pty)
        result = cli("--serial", pty.address, "info")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("Please reset device and invoke bootloader"), 1)

    def test_four_simulators_flashed_at_once_with_json_events(self):
        data = random.Random(11).randbytes(64 * 1024)
        image = make_image(self.dir, data, address=0x10000)
        sims = [self.sim() for _ in range(4)]
        log = os.path.join(self.dir, "results.jsonl")
        args = [a for s in sims for a in ("--udp", s.address)]
        result = cli(*args, "flash", image, "--json", "--log", log, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        evs = events(result)
        for e in evs:
            self.assertEqual(e["schema"], 4)
            self.assertRegex(e["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertIn("device", e)
        devices = {"udp:" + s.address for s in sims}
        results = {e["device"]: e for e in evs if e["event"] == "result"}
        self.assertEqual(set(results), devices)
        for r in results.values():
            self.assertEqual((r["status"], r["result"]), (0, "verified"))
            self.assertEqual(r["versions_after"]["firmware"], {"major": 1, "minor": 2})
            self.assertEqual(r["versions_before"]["firmware"], {"major": 1, "minor": 0})
            self.assertEqual(r["versions_before"]["hardware"], {"major": 1, "minor": 0})
            self.assertEqual(r["versions_after"]["build"], 0x1234)
        with open(image, "rb") as f:
            sha = hashlib.sha256(f.read()).hexdigest()
        images = [e for e in evs if e["event"] == "image"]
        self.assertEqual(len(images), 4)
        self.assertEqual({(e["name"], e["path"], e["sha256"]) for e in images},
                         {("image.hex", os.path.abspath(image), sha)})
        progress = [e for e in evs if e["event"] == "progress" and e["phase"] == "program"]
        last = progress[-1]
        self.assertEqual(last["records_done"], last["records_total"])
        # Every data record's bytes: the image and its version record.
        self.assertEqual(last["bytes_done"], len(read_hex(image)))
        self.assertEqual(last["bytes_total"], last["bytes_done"])
        summary = [e for e in evs if e["event"] == "summary"]
        self.assertEqual(len(summary), 1)
        self.assertEqual(summary[0]["status"], 0)
        # Human lines went to stderr, each naming its device.
        self.assertEqual(result.stderr.count("Verification successfull"), 4)
        records = [json.loads(line) for line in open(log)]
        self.assertEqual({r["device"] for r in records}, devices)
        for r in records:
            self.assertEqual((r["result"], r["image_sha256"], r["image"]), ("verified", sha, "image.hex"))
            self.assertTrue(r["host"])
            self.assertRegex(r["time_utc"], r"Z$")
        for s in sims:
            flash_hex = s.flash_out
            s.stop()
            same, detail = flash_holds(flash_hex, data, 0x10000)
            self.assertTrue(same, detail)

    def test_worst_status_and_summary_name_the_failure(self):
        data = bytes(range(256)) * 16
        image = make_image(self.dir, data)
        good, silent = self.sim(), self.sim("--silent")
        result = cli("--udp", good.address, "--udp", silent.address, "flash", image, timeout=120)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        summary = result.stdout[result.stdout.index("Summary:"):]
        self.assertIn("udp:%s: verified" % good.address, summary)
        self.assertIn("udp:%s: no response" % silent.address, summary)
        self.assertIn("No Response from the device. Operation failed", summary)

    def test_json_for_a_refused_image_and_a_silent_device(self):
        bad = os.path.join(self.dir, "bad.hex")
        with open(bad, "w") as f:
            f.write(":10400000ZZ\n")
        sim = self.sim("--silent")
        refused = cli("--udp", sim.address, "flash", bad, "--json")
        self.assertEqual(refused.returncode, 1)
        evs = events(refused)
        self.assertEqual([(e["event"], e["status"]) for e in evs], [("result", 1)])
        silent = cli("--udp", sim.address, "info", "--json", timeout=60)
        self.assertEqual(silent.returncode, 3)
        evs = events(silent)
        result = [e for e in evs if e["event"] == "result"]
        self.assertEqual(len(result), 1)
        self.assertEqual(result[0]["result"], "no response")
        self.assertEqual(result[0]["failure"], "No Response from the device. Operation failed")
        tries = [e for e in evs if e["event"] == "progress" and e["phase"] == "connect"]
        self.assertTrue(tries and tries[-1]["tries_total"] == 30)

    def test_quiet_shows_only_the_result_and_verbose_shows_requests(self):
        image = make_image(self.dir, bytes(range(256)) * 8)
        sim = self.sim()
        quiet = cli("--udp", sim.address, "-q", "flash", image)
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        self.assertEqual(quiet.stdout, "")
        self.assertEqual(quiet.stderr.strip().splitlines(), ["Verification successfull"])
        verbose = cli("--udp", sim.address, "-v", "verify", image)
        self.assertEqual(verbose.returncode, 0, verbose.stderr)
        self.assertRegex(verbose.stdout, r"Sent BOOT_INFO try 1 of 30 at \d+\.\d{3} s")
        self.assertRegex(verbose.stdout, r"Answered READ_CRC try 1 after \d+\.\d ms")

    def test_flash_run_starts_the_application_after_verifying(self):
        image = make_image(self.dir, bytes(range(256)) * 8)
        sim = self.sim("--reboot-ms", "1500")
        result = cli("--udp", sim.address, "flash", image, "--run")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertLess(lines.index("Verification successfull"), lines.index("Command issued to run application"))


if __name__ == "__main__":
    unittest.main()
