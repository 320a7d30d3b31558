"""flash --if-changed against vexlo-sim: a device that already holds the
image is left untouched, every other one is flashed. What crossed the link
is counted by the simulator's own ledger (--wire-stats), so a skipped
erase or programming run is seen on the wire, not taken from the loader's
word."""
import json
import os
import random
import sys
import unittest

from vexlo_proc import Workbench, cli, flash_holds, hex_record, make_image, read_hex

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
from faults import Drop, nth  # noqa: E402
from relay import REQUEST, Relay, Rule  # noqa: E402

CMD_ERASE, CMD_READ_CRC = 2, 4

HOLDS = ("The device already holds this hex file (firmware 1.2, hardware 3;4, build 1234): "
         "nothing was erased or programmed")


def count_records(image):
    with open(image) as f:
        return sum(1 for line in f if line.startswith(":"))


def with_outside_region(image, out, address, data):
    """`image` with `data` written at `address`, outside its CRC range, in
    16-byte records placed before the version marker."""
    with open(image, newline="") as f:
        lines = f.read().splitlines(keepends=True)
    marker = lines.index(":02000004000AF0\r\n")
    extra = [hex_record(0x04, 0, [(address >> 24) & 0xFF, (address >> 16) & 0xFF])]
    for i in range(0, len(data), 16):
        extra.append(hex_record(0x00, (address + i) & 0xFFFF, data[i:i + 16]))
    with open(out, "w", newline="") as f:
        f.writelines(lines[:marker] + extra + lines[marker:])
    return out


class CliIfChanged(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-ifchanged-")
        self.dir, self.sim, self.stop = self.bench.dir, self.bench.sim, self.bench.stop
        self.data = random.Random(21).randbytes(24 * 1024)

    def flash(self, sim, image, *extra):
        result = cli("--udp", sim.address, "flash", image, *extra)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def test_a_device_holding_the_image_sees_no_erase_and_no_programming(self):
        image = make_image(self.dir, self.data)
        sim = self.sim()
        self.flash(sim, image)
        result = self.flash(sim, image, "--if-changed")
        self.assertEqual(result.stdout.splitlines()[-1], HOLDS)
        self.assertNotIn("Flash Erased", result.stdout)
        flash_hex, wire = self.stop(sim)
        records = count_records(image)
        # The first flash alone: one erase, one run of 11-record batches.
        self.assertEqual(wire["erase_requests"], 1)
        self.assertEqual(wire["program_requests"], -(-records // 11))
        same, detail = flash_holds(flash_hex, self.data, 0x4000)
        self.assertTrue(same, detail)

    def test_every_difference_is_flashed(self):
        base = make_image(self.dir, self.data, name="base.hex")
        changed = bytearray(self.data)
        changed[9000] ^= 0x01
        outside = random.Random(22).randbytes(64)
        other_outside = bytearray(outside)
        other_outside[40] ^= 0x80
        cases = [
            ("one data byte", base, make_image(self.dir, bytes(changed), name="byte.hex"), bytes(changed)),
            ("another build", base, make_image(self.dir, self.data, name="build.hex", build="0x1235"), self.data),
            ("a region outside the CRC range",
             with_outside_region(base, os.path.join(self.dir, "outside-a.hex"), 0x00C00000, outside),
             with_outside_region(base, os.path.join(self.dir, "outside-b.hex"), 0x00C00000, bytes(other_outside)),
             self.data),
        ]
        for name, first, second, data in cases:
            with self.subTest(name):
                sim = self.sim()
                self.flash(sim, first)
                result = self.flash(sim, second, "--if-changed")
                lines = result.stdout.splitlines()
                self.assertIn("the device is flashed", "\n".join(lines))
                self.assertEqual(lines[-1], "Verification successfull")
                flash_hex, wire = self.stop(sim)
                self.assertEqual(wire["erase_requests"], 2)
                records = count_records(first) + count_records(second)
                self.assertGreaterEqual(wire["program_requests"], records // 11)
                same, detail = flash_holds(flash_hex, data, 0x4000)
                self.assertTrue(same, detail)
                if name.startswith("a region"):
                    flash = read_hex(flash_hex)
                    self.assertEqual(bytes(flash[0x00C00000 + i] for i in range(64)), bytes(other_outside))

    def test_unchanged_outcome_in_summary_events_and_result_log_and_run_still_starts(self):
        image = make_image(self.dir, self.data)
        holder, blank = self.sim("--reboot-ms", "300"), self.sim()
        self.flash(holder, image)
        log = os.path.join(self.dir, "results.jsonl")
        result = cli("--udp", holder.address, "--udp", blank.address, "flash", image, "--if-changed", "--run",
                     "--json", "--log", log)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertTrue(all(e["schema"] == 4 for e in events))
        results = {e["device"]: e for e in events if e["event"] == "result"}
        self.assertEqual(results["udp:" + holder.address]["result"], "unchanged")
        self.assertEqual(results["udp:" + blank.address]["result"], "verified")
        self.assertEqual(results["udp:" + holder.address]["versions_after"],
                         {"bootloader": {"major": 1, "minor": 7}, "firmware": {"major": 1, "minor": 2},
                          "hardware": {"major": 3, "minor": 4}, "build": 0x1234})
        check = [e for e in events if e["event"] == "phase" and e["phase"] == "check" and e["state"] == "end"]
        self.assertEqual(len(check), 2)
        phases = [e["phase"] for e in events if e["device"] == "udp:" + holder.address and e["event"] == "phase"]
        self.assertNotIn("erase", phases)
        self.assertIn("run", phases, "--run starts the application after a skip too")
        summary = next(e for e in events if e["event"] == "summary")
        self.assertEqual((summary["unchanged"], summary["failed"], summary["status"]), (1, 0, 0))
        self.assertIn("Summary: 2 device(s), 2 succeeded (1 unchanged), 0 failed", result.stderr)
        self.assertIn("udp:%s: unchanged, 1.2 (1234) -> 1.2 (1234)" % holder.address, result.stderr)
        with open(log) as f:
            records = {r["device"]: r for r in map(json.loads, f)}
        self.assertEqual(records["udp:" + holder.address]["result"], "unchanged")
        self.assertEqual(records["udp:" + holder.address]["status"], 0)
        self.assertEqual(records["udp:" + blank.address]["result"], "verified")
        _, wire = self.stop(holder)
        self.assertEqual(wire["erase_requests"], 1)
        self.assertEqual(wire["run_app_requests"], 1)

    def test_over_a_serial_port_with_wait_and_quiet(self):
        image = make_image(self.dir, self.data)
        sim = self.sim(pty=True)
        first = cli("--serial", sim.address, "flash", image, timeout=300)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        again = cli("--serial", sim.address, "--wait", "5", "-q", "flash", image, "--if-changed")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(again.stdout, "")
        self.assertEqual(again.stderr.strip().splitlines(), ["Please reset device and invoke bootloader", HOLDS])
        _, wire = self.stop(sim)
        self.assertEqual(wire["erase_requests"], 1)

    def test_image_without_crc_record_is_refused_before_anything_is_sent(self):
        image = make_image(self.dir, self.data, no_crc_record=True)
        sim = self.sim()
        result = cli("--udp", sim.address, "flash", image, "--if-changed")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("no CRC record", result.stderr)
        self.assertEqual(result.stdout, "")
        _, wire = self.stop(sim)
        self.assertEqual(wire["requests_frames"], 0)

    def test_unanswered_check_flashes_as_flash_does(self):
        # The relay of the fault matrix loses every try of the check's first
        # CRC request: the device holds the image but never says so.
        image = make_image(self.dir, self.data)
        sim = self.sim()
        self.flash(sim, image)
        relay = Relay("udp", sim.address, [Rule(REQUEST, CMD_READ_CRC, nth(0, 1, 2), Drop())]).start()
        try:
            result = cli("--udp", relay.address, "flash", image, "--if-changed", timeout=120)
        finally:
            relay.close()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("No answer to the CRC of %d bytes at 0x00004000: the device is flashed" % len(self.data),
                      result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "Verification successfull")
        self.assertEqual(relay.counts.get((REQUEST, CMD_ERASE), 0), 1)
        self.assertEqual(relay.counts.get((REQUEST, CMD_READ_CRC), 0), 3 + 2, "3 lost tries, then the verification")

if __name__ == "__main__":
    unittest.main()
