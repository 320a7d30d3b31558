"""vexlo-cli against vexlo-sim over UDP on 127.0.0.1, as a script would use them."""
import binascii
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from vexlo_proc import SIM, NullModem, Sim, cli, crc16, flash_holds, flash_until_pulled, make_image

CONNECT_LINES = [
    "Device connected",
    "Bootloader Firmware Version: 1.7",
    "Device: Firmware Version present: 1.0",
    "Device: Hardware Version present: 1;0",
    "Device: Build number present: 0100",
]


def records_through_crc_record(path):
    lines = [line for line in open(path) if line.startswith(":")]
    return next(i for i, line in enumerate(lines, 1) if line[7:9] == "FA" and line[1:3] == "0A")


class CliEndToEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-e2e-")
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def sim(self, *options, pty=False, serial=None):
        s = Sim(self.dir, *options, pty=pty, serial=serial)
        self.sims.append(s)
        return s

    def log_lines(self, result):
        return [line for line in result.stdout.splitlines() if not line.startswith("Programming: ")]

    def test_flash_of_256_kib_image_matches_byte_for_byte(self):
        data = random.Random(1).randbytes(256 * 1024)
        image = make_image(self.dir, data, address=0x10000)
        with open(image, "rb") as f:
            self.assertIn(b"\r\n", f.read(200), "objcopy images end lines with CR LF")
        sim = self.sim()
        result = cli("--udp", sim.address, "flash", image)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.log_lines(result), CONNECT_LINES + [
            "Hex file loaded successfully",
            "Firmware Version of hex file: 1.2",
            "Hardware Version of hex file: 3;4",
            "Build number of hex file: 1234",
            "Hex file: image.hex (%s)" % os.path.abspath(image),
            "Flash Erased",
            "Programming completed",
            # The version check after the CRC: what the device now holds.
            "Device: Firmware Version present: 1.2",
            "Device: Hardware Version present: 3;4",
            "Device: Build number present: 1234",
            "Verification successfull",
        ])
        self.assertIn("Programming: ", result.stdout)
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, 0x10000)
        self.assertTrue(same, detail)

    def test_refused_images_exit_with_the_reason_and_never_erase(self):
        good = open(make_image(self.dir, bytes(range(256)) * 4), newline="").read().splitlines(keepends=True)
        second = good[1]
        cases = [
            ("bad checksum", second[:-4] + ("00" if second[-4:-2] != "00" else "01") + "\r\n", "checksum"),
            ("odd digit count", second[:-2] + "0\r\n", "odd number"),
            ("non-hex character", second[:5] + "G" + second[6:], "not a hexadecimal digit"),
        ]
        sim = self.sim()
        for name, bad_line, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name.replace(" ", "-") + ".hex")
                with open(path, "w", newline="") as f:
                    f.writelines([good[0], bad_line] + good[2:])
                result = cli("--udp", sim.address, "flash", path)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("Hex file loading failed", result.stderr)
                self.assertIn("Line 2", result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("Flash Erased", result.stdout)
        flash = sim.stop()
        # Only the application installed at start: the version record.
        self.assertEqual(sorted(flash), list(range(0xAAFE0, 0xAAFF0)))

    def test_silent_device_gives_no_response_within_the_tries(self):
        sim = self.sim("--silent")
        result = cli("--udp", sim.address, "info")
        self.assertNotEqual(result.returncode, 0)
        # The failure and the device it waited for, on the error stream.
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.splitlines(), [
            "No Response from the device. Operation failed",
            "Waited for the device at %s port %s (UDP): BOOT_INFO, 30 tries of 200 ms" % tuple(sim.address.split(":")),
        ])
        # 30 tries of 200 ms: about six seconds.
        self.assertGreater(result.elapsed, 5.0)
        self.assertLess(result.elapsed, 20.0)

    def test_wrong_expected_crc_fails_verification(self):
        data = bytes(range(256)) * 64
        image = make_image(self.dir, data, crc=hex(crc16(data) ^ 0x0100))
        sim = self.sim()
        result = cli("--udp", sim.address, "flash", image)
        self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1], "Verification failed")
        self.assertNotIn("Verification", result.stdout)

    def test_flash_survives_lost_corrupted_and_split_answers(self):
        # Every lost or spoilt answer costs a 2 s time-out of the programming
        # run, so the image is small and the faults few but certain.
        data = random.Random(2).randbytes(6 * 1024)
        image = make_image(self.dir, data)
        sim = self.sim("--drop-every", "9", "--corrupt-every", "7", "--answer-pieces", "3")
        result = cli("--udp", sim.address, "flash", image, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertGreater(result.elapsed, 6.0, "the faults were not met: no repeat waited for its time-out")
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, 0x4000)
        self.assertTrue(same, detail)

    def test_versions_of_the_device_come_from_the_installed_application(self):
        sim = self.sim("--boot-version", "1.200", "--app-version", "2.5", "--hw-version", "3.9",
                       "--app-build", str(0x12345))
        result = cli("--udp", sim.address, "info")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "Device connected",
            "Bootloader Firmware Version: 1.200",
            "Device: Firmware Version present: 2.5",
            "Device: Hardware Version present: 3;9",
            "Device: Build number present: 12345",
        ])

    def test_flashed_image_becomes_the_devices_application(self):
        image = make_image(self.dir, bytes(4096), fw="4.1", hw="2.2", build="0x1A")
        sim = self.sim()
        self.assertEqual(cli("--udp", sim.address, "flash", image).returncode, 0)
        result = cli("--udp", sim.address, "info")
        self.assertIn("Device: Firmware Version present: 4.1", result.stdout)
        self.assertIn("Device: Build number present: 001A", result.stdout)

    def test_run_then_device_is_back_after_its_reboot(self):
        sim = self.sim("--reboot-ms", "1500")
        result = cli("--udp", sim.address, "run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("\nCommand issued to run application", result.stdout)
        # Right after the start the application runs and the bootloader is silent...
        early = cli("--udp", sim.address, "info")
        self.assertEqual(early.returncode, 0, "30 tries of 200 ms outlast the reboot")
        self.assertGreater(early.elapsed, 0.5)

    def test_inspect(self):
        data = bytes(range(256)) * 8
        image = make_image(self.dir, data, address=0x8000, fw="1.2", hw="3.4", build="0x56781234")
        result = cli("inspect", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[:13], [
            "Firmware Version of hex file: 1.2",
            "Hardware Version of hex file: 3;4",
            "Build number of hex file: 56781234",
            "CRC range: 0x00008000, 0x800 bytes",
            "Expected CRC: 0x%04X" % crc16(data),
            # The CRC method the image shows, computed independently here.
            "CRC of the range over the hex file's bytes: CRC-16/XMODEM 0x%04X, CRC-16/CCITT-FALSE 0x%04X"
            % (crc16(data), binascii.crc_hqx(data, 0xFFFF)),
            "CRC method: CRC-16/XMODEM (the regions outside the CRC range are checked by it)",
            "Records: %d" % records_through_crc_record(image),
            "Memory map:",
            "  0x00008000-0x000087FF  2048 bytes",
            "  0x000AAFE0-0x000AAFEF  16 bytes",
            "Total: 2064 bytes in 2 regions",
            "Start address: 0000:8000 (0x00008000)",
        ])

    def test_inspect_refuses_unreadable_and_empty_files(self):
        empty = os.path.join(self.dir, "empty.hex")
        open(empty, "w").close()
        for path, reason in [(os.path.join(self.dir, "missing.hex"), "Cannot open"), (empty, "no record")]:
            with self.subTest(path):
                result = cli("inspect", path)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(reason, result.stderr)

    def test_flash_over_a_serial_port_of_the_simulator(self):
        data = random.Random(3).randbytes(256 * 1024)
        image = make_image(self.dir, data, address=0x20000)
        sim = self.sim(pty=True)
        self.assertTrue(sim.address.startswith("/dev/"), sim.address)
        result = cli("--serial", sim.address, "--baud", "115200", "flash", image, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.log_lines(result)[-1], "Verification successfull")
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, 0x20000)
        self.assertTrue(same, detail)

    def test_serial_line_hung_up_mid_programming_is_a_disconnected_device(self):
        # The simulator's end of the pseudo-terminal closes while the loader
        # programs: the line hangs up, as a USB serial adapter pulled out.
        data = random.Random(4).randbytes(256 * 1024)
        image = make_image(self.dir, data, address=0x20000)
        sim = self.sim(pty=True)
        result = flash_until_pulled(self.dir, sim, ["--serial", sim.address], image)
        self.assertEqual(result.returncode, 5, result.stdout + result.stderr)
        lines = (result.stdout + result.stderr).splitlines()
        self.assertEqual(lines.count("Device disconnected"), 1, lines)
        self.assertEqual(result.stderr.splitlines()[-1], "Device disconnected")
        self.assertNotIn("No Response", result.stdout + result.stderr)
        # Taken at once, not after the programming request's 3 tries of 2 s.
        self.assertLess(result.after_kill, 2.0)

    def test_flash_through_a_null_modem_to_the_simulator_on_a_serial_port(self):
        data = random.Random(5).randbytes(64 * 1024)
        image = make_image(self.dir, data, address=0x8000)
        cable = NullModem()
        self.addCleanup(cable.close)
        sim = self.sim("--baud", "57600", serial=cable.paths[0])
        self.assertEqual(sim.address, cable.paths[0], "its first line names the port it serves")
        result = cli("--serial", cable.paths[1], "--baud", "57600", "flash", image, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.log_lines(result)[-1], "Verification successfull")
        flash_hex = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash_hex, data, 0x8000)
        self.assertTrue(same, detail)

    def test_simulator_refuses_a_serial_port_it_cannot_serve(self):
        missing = os.path.join(self.dir, "no-such-tty")
        # Refused by the option parser or by the port: 1 either way.
        for args, status, says in [
                (["--serial", missing], 1, missing + ": Not able to open com port!"),
                (["--serial", "/dev/null"], 1, "/dev/null: Error in setting the COM port!"),
                (["--serial", "/dev/null", "--baud", "1200"], 1, "1200"),
                (["--baud", "9600", "--udp", "127.0.0.1:0"], 1, "--baud requires --serial"),
                (["--serial", "/dev/null", "--pty"], 1, "excludes"),
        ]:
            with self.subTest(args):
                result = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_usb_without_a_device_says_not_found_at_once(self):
        image = make_image(self.dir, bytes(64))
        for args in (["flash", image], ["--usb", "info"], ["--usb", "4d8:3c", "info"]):
            with self.subTest(args):
                result = cli(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("USB Device with VID= 0x4D8 and PID= 0x3C is not found", result.stderr)
                self.assertLess(result.elapsed, 5.0)
                self.assertEqual(result.stdout, "")

    def test_serial_port_that_cannot_be_opened(self):
        result = cli("--serial", os.path.join(self.dir, "no-such-tty"), "info")
        self.assertEqual(result.returncode, 2)
        self.assertIn("Not able to open com port!", result.stderr)

    def test_bad_link_options_are_refused(self):
        for args in (["--udp", "127.0.0.1:99999", "info"], ["--usb", "zz:1", "info"],
                     ["--udp", "no.such.host.invalid", "info"], ["--serial", "/dev/null", "--baud", "1200", "info"]):
            with self.subTest(args):
                result = cli(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.strip())


if __name__ == "__main__":
    unittest.main()
