"""Every run of vexlo-cli leaves a true record or says that it could not:
result logs that cannot take a line are refused before anything is sent
(without ever blocking), a line or a JSON event that cannot be written at
the end fails the run with status 6, images the verification cannot check
and devices named twice are refused before the device is touched."""
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import threading
import unittest

from vexlo_proc import CLI, Workbench, cli, flash_holds, hex_record, make_image, read_hex

VERSION_RECORD = range(0xAAFE0, 0xAAFF0)


class CliRecords(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-records-")
        self.dir, self.sim = self.bench.dir, self.bench.sim

    def requests_met(self, sim):
        """Stops the simulator: how many requests reached it, and its flash."""
        flash_hex, stats = self.bench.stop(sim)
        return stats["requests_frames"], read_hex(flash_hex)

    def test_log_targets_that_cannot_take_a_record_are_refused_before_anything_is_sent(self):
        image = make_image(self.dir, bytes(range(256)) * 4)
        fifo = os.path.join(self.dir, "results.fifo")
        os.mkfifo(fifo)
        read_fifo = os.path.join(self.dir, "read.fifo")
        os.mkfifo(read_fifo)
        # A FIFO with a reader is no file either: the record would go to
        # whoever reads, or block once nobody does.
        def read_all():
            with open(read_fifo, "rb") as f:
                f.read()

        threading.Thread(target=read_all, daemon=True).start()
        locked = os.path.join(self.dir, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        as_nobody = os.geteuid() == 0 and shutil.which("setpriv")
        cases = [
            ("FIFO without a reader", fifo, "is a FIFO"),
            ("FIFO with a reader", read_fifo, "is a FIFO"),
            ("missing folder", os.path.join(self.dir, "no-such-folder", "results.jsonl"), "No such file or directory"),
            ("folder", self.dir, "is a folder"),
            ("device", "/dev/full", "is a device"),
            ("no permission", os.path.join(locked, "results.jsonl"), "Permission denied"),
        ]
        for name, log, reason in cases:
            with self.subTest(name):
                sim = self.sim()
                args = [CLI, "--udp", sim.address, "--log", log, "flash", image]
                if name == "no permission" and as_nobody:
                    # root may write anywhere: the loader runs as nobody here.
                    args = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + args
                elif name == "no permission" and os.geteuid() == 0:
                    continue
                result = subprocess.run(args, capture_output=True, text=True, timeout=20)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("vexlo-cli: cannot keep the result log: ", result.stderr)
                self.assertIn(reason, result.stderr)
                requests, flash = self.requests_met(sim)
                self.assertEqual(requests, 0, "the device was contacted")
                self.assertEqual(sorted(flash), list(VERSION_RECORD), "the installed application was touched")

    def test_a_record_that_cannot_be_written_at_the_end_fails_the_run(self):
        # The log is at the size limit of the loader's process: the check
        # passes (a regular file that opens), the line at the end cannot be
        # written. The signal of an exceeded limit is ignored, as a shell
        # with a limit set and SIGXFSZ ignored would run it.
        image = make_image(self.dir, bytes(range(256)))
        log = os.path.join(self.dir, "results.jsonl")
        limit = 256 * 1024
        with open(log, "wb") as f:
            f.write(b"\n" * limit)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        sim = self.sim()
        result = subprocess.run([CLI, "--udp", sim.address, "--json", "--log", log, "flash", image],
                                capture_output=True, text=True, timeout=60, preexec_fn=limited)
        self.assertEqual(result.returncode, 6, result.stdout + result.stderr)
        # The device's own result stands, and the lost record is named.
        self.assertIn("Verification successfull", result.stderr)
        self.assertIn("The result log has lost the record of this device (verified): cannot write the result log "
                      + log + ": File too large", result.stderr)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([(e["status"], e["result"]) for e in events if e["event"] == "result"], [(0, "verified")])
        self.assertEqual(os.path.getsize(log), limit, "a part of a line was written")

    def test_json_events_that_cannot_be_written_fail_the_run(self):
        image = make_image(self.dir, bytes(range(256)))
        sim = self.sim()
        with open("/dev/full", "w") as full:
            result = subprocess.run([CLI, "--udp", sim.address, "--json", "flash", image], stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 6, result.stderr)
        self.assertIn("The JSON events could not all be written to standard output: No space left on device",
                      result.stderr)

    def test_image_with_more_regions_than_the_verification_checks_is_refused_before_the_erase(self):
        # 1025 single bytes, each in a region of its own, outside the CRC range.
        base = make_image(self.dir, bytes(range(256)) * 4, name="base.hex")
        with open(base, newline="") as f:
            lines = f.read().splitlines(keepends=True)
        marker = lines.index(":02000004000AF0\r\n")
        scattered = [hex_record(0x04, 0, [0x00, 0x20])]
        scattered += [hex_record(0x00, 2 * i, [i & 0xFF]) for i in range(1025)]
        image = os.path.join(self.dir, "scattered.hex")
        with open(image, "w", newline="") as f:
            f.writelines(lines[:marker] + scattered + lines[marker:])
        inspected = cli("--json", "inspect", image)
        self.assertEqual(inspected.returncode, 0, inspected.stderr)
        self.assertEqual(len(json.loads(inspected.stdout)["regions"]), 1 + 1025 + 1)
        for command in (["flash"], ["flash", "--if-changed"], ["verify"]):
            with self.subTest(command=command):
                sim = self.sim()
                result = cli("--udp", sim.address, *command, image)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("writes more than 1024 separate regions outside its CRC range", result.stderr)
                self.assertIn("nothing was sent", result.stderr)
                requests, flash = self.requests_met(sim)
                self.assertEqual(requests, 0)
                self.assertEqual(sorted(flash), list(VERSION_RECORD))

    def test_every_device_gets_the_image_that_was_checked(self):
        # Two devices: the first is flashed at once; the second's simulator
        # starts only once the first is verified, and in between the file is
        # replaced by another image. The second device still gets the image
        # that was checked and hashed at the start, and both records name it.
        first, second = random.Random(1).randbytes(8 * 1024), random.Random(2).randbytes(8 * 1024)
        image = make_image(self.dir, first, name="app.hex")
        other = make_image(self.dir, second, name="other.hex")
        with open(image, "rb") as f:
            checked = hashlib.sha256(f.read()).hexdigest()
        early = self.sim()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            late_address = "127.0.0.1:%d" % s.getsockname()[1]
        log = os.path.join(self.dir, "results.jsonl")
        proc = subprocess.Popen([CLI, "--udp", early.address, "--udp", late_address, "--log", log, "flash", image],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            for line in proc.stdout:
                if line.startswith("[udp:%s] Verification successfull" % early.address):
                    break
            os.replace(other, image)
            late = self.sim(udp=late_address)
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 0, out + err)
        for sim in (early, late):
            flash_hex, _ = self.bench.stop(sim)
            same, detail = flash_holds(flash_hex, first, 0x4000)
            self.assertTrue(same, detail)
        with open(log) as f:
            records = [json.loads(line) for line in f]
        self.assertEqual(sorted(r["device"] for r in records), sorted("udp:" + a for a in (early.address, late_address)))
        self.assertEqual([r["image_sha256"] for r in records], [checked, checked])

    def test_the_same_device_given_twice_is_refused(self):
        image = make_image(self.dir, bytes(range(256)))
        udp = self.sim()
        pty = self.sim(pty=True)
        port = udp.address.split(":")[1]
        link = os.path.join(self.dir, "board-tty")
        os.symlink(pty.address, link)
        cases = [
            (["--udp", udp.address, "--udp", udp.address], "udp:%s is given twice" % udp.address),
            # Named two ways, resolved to one address.
            (["--udp", udp.address, "--udp", "localhost:" + port], "udp:%s is given twice" % udp.address),
            (["--serial", pty.address, "--serial", pty.address], "serial:%s is given twice" % pty.address),
            (["--serial", pty.address, "--serial", link],
             "serial:%s and serial:%s are the same device" % (pty.address, link)),
            (["--usb-path", "/dev/hidraw0", "--usb-path", "/dev/hidraw0"], "--usb-path"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                result = cli(*args, "flash", image, timeout=20)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")
        for sim in (udp, pty):
            requests, flash = self.requests_met(sim)
            self.assertEqual(requests, 0)


if __name__ == "__main__":
    unittest.main()
