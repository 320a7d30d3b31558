"""vexlo-cli against vexlo-sim where the straight path is left: versions
that differ behind a matching CRC, images without a CRC record, files that
change or never end, a tick count about to wrap, and how soon the loader
is gone once it has said its last line."""
import os
import random
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from vexlo_proc import CLI, Sim, cli, flash_holds, make_image, read_hex

WRAP = 1 << 32


class CliHardening(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-hard-")
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def sim(self, *options):
        s = Sim(self.dir, *options)
        self.sims.append(s)
        return s

    def lines(self, result):
        return [line for line in result.stdout.splitlines() if not line.startswith("Programming: ")]

    def test_matching_crc_with_another_version_is_a_failed_verification(self):
        # The device holds the data of the image but another version record:
        # the CRC alone (it covers only the data) would call that a success.
        data = random.Random(5).randbytes(8 * 1024)
        old = make_image(self.dir, data, name="old.hex", fw="1.2", hw="3.4", build="0x1234")
        new = make_image(self.dir, data, name="new.hex", fw="1.3", hw="3.4", build="0x1235")
        sim = self.sim()
        self.assertEqual(cli("--udp", sim.address, "flash", old).returncode, 0)
        result = cli("--udp", sim.address, "verify", new)
        self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
        # The failure and its detail on the error stream, in order: the
        # version check, then the version record's region, whose bytes
        # differ (so the other version is not merely unread).
        lines = result.stderr.splitlines()
        self.assertEqual([lines[-3], lines[-1]], [
            "Version check: the device reports firmware 1.2, hardware 3;4, build 1234, "
            "the hex file has firmware 1.3, hardware 3;4, build 1235",
            "Verification failed"])
        self.assertTrue(lines[-2].startswith("Check of 16 bytes at 0x000AAFE0, outside the CRC range:"), lines[-2])
        self.assertNotIn("Verification successfull", result.stdout)
        self.assertEqual(cli("--udp", sim.address, "verify", old).returncode, 0)

    def test_image_without_crc_record_is_refused_for_verifying_before_anything_is_sent(self):
        data = random.Random(6).randbytes(4 * 1024)
        image = make_image(self.dir, data, name="nocrc.hex", no_crc_record=True)
        sim = self.sim()
        for command in ("flash", "verify"):
            with self.subTest(command):
                result = cli("--udp", sim.address, command, image)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("no CRC record", result.stderr)
                self.assertEqual(result.stdout, "", "the device was contacted")
        inspected = cli("inspect", image)
        self.assertEqual(inspected.returncode, 0)
        self.assertIn("The hex file has no CRC record: the device cannot verify it", inspected.stdout)
        # Program alone still works, and says the image cannot be verified.
        programmed = cli("--udp", sim.address, "program", image)
        self.assertEqual(programmed.returncode, 0, programmed.stdout + programmed.stderr)
        self.assertIn("The hex file has no CRC record: the device cannot verify it", programmed.stdout)
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, 0x4000)
        self.assertTrue(same, detail)
        # The installed application's version record survived: nothing erased.
        self.assertEqual(read_hex(flash_hex).get(0xAAFE0), 1)

    def test_file_changed_on_disk_during_a_flash_is_not_streamed(self):
        data = random.Random(7).randbytes(256 * 1024)
        image = make_image(self.dir, data, address=0x10000)
        sim = self.sim("--answer-delay-ms", "1")
        with subprocess.Popen([CLI, "--udp", sim.address, "flash", image], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as proc:
            # Once programming runs, two valid records are appended to the file.
            for line in proc.stdout:
                if line.startswith("Flash Erased"):
                    break
            with open(image, "a", newline="") as f:
                f.write(":0400000400FF0000F9\r\n:04000000DEADBEEFC4\r\n")
            out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, out + err)
        flash_hex = sim.flash_out
        sim.stop()
        memory = read_hex(flash_hex)
        self.assertNotIn(0x00FF0000, memory, "a record added after the check was programmed")
        same, detail = flash_holds(flash_hex, data, 0x10000)
        self.assertTrue(same, detail)

    def test_special_files_are_refused_without_blocking(self):
        fifo = os.path.join(self.dir, "pipe.hex")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero", self.dir):
            for command in ("inspect", "flash"):
                with self.subTest(path=path, command=command):
                    args = [command, path] if command == "inspect" else ["--udp", "127.0.0.1:9", command, path]
                    result = cli(*args, timeout=20)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("Hex file loading failed", result.stderr)
                    self.assertLess(result.elapsed, 5)
        endless = os.path.join(self.dir, "endless.hex")
        with open(endless, "w") as f:
            f.write(":00000001FF\n" + "0" * 100000)
        result = cli("inspect", endless)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Line 2: longer than", result.stderr)

    def test_flash_across_the_wrap_of_the_tick_count(self):
        data = random.Random(8).randbytes(64 * 1024)
        image = make_image(self.dir, data)
        sim = self.sim()
        result = cli("--udp", sim.address, "flash", image, env={"VEXLO_TICK_START": str(WRAP - 300)})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.lines(result)[-1], "Verification successfull")

    def test_silent_device_across_the_wrap_is_given_up_in_time(self):
        # 30 tries of 200 ms with the count wrapping in the middle: given up
        # after about six seconds, neither at once nor never.
        sim = self.sim("--silent")
        for start in (WRAP - 3000, WRAP - 201):
            with self.subTest(start=start):
                result = cli("--udp", sim.address, "info", env={"VEXLO_TICK_START": str(start)}, timeout=60)
                self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
                self.assertEqual(result.stderr.splitlines()[0], "No Response from the device. Operation failed")
                self.assertGreater(result.elapsed, 5.5)
                self.assertLess(result.elapsed, 15)

    def test_info_exits_right_after_its_last_line(self):
        sim = self.sim()
        for command in ("info", "run"):
            with self.subTest(command):
                start = time.monotonic()
                last = None
                with subprocess.Popen([CLI, "--udp", sim.address, command], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True) as proc:
                    for _ in proc.stdout:
                        last = time.monotonic()
                    proc.wait(timeout=30)
                ended = time.monotonic()
                self.assertEqual(proc.returncode, 0)
                self.assertIsNotNone(last)
                # The worker leaves within one cycle; a second of idle stop is gone.
                self.assertLess(ended - last, 0.15 * 4, "slack for a loaded machine")
                if command == "info":
                    self.assertLess(ended - start, 0.6)


if __name__ == "__main__":
    unittest.main()
