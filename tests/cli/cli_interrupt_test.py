"""A run of vexlo-cli asked to stop winds its devices down instead of dying:
SIGINT or SIGTERM in the middle of a flash sends nothing more, gives the
request in flight its answer or its time-out, says for each device what it
leaves (untouched, erased, programmed N of M records), writes its JSON
result event and --log line with the result "interrupted", and exits 130
(SIGINT) or 143 (SIGTERM). A second signal ends it at once. Real processes:
the simulator over UDP and on a pseudo-terminal paced like a serial line,
its flash read back to see what the device was really left holding."""
import hashlib
import json
import os
import queue
import random
import re
import signal
import subprocess
import threading
import time
import unittest

from vexlo_proc import CLI_COMMAND, Workbench, make_image, read_hex

VERSION_RECORD = range(0xAAFE0, 0xAAFF0)  # the simulator's installed application
STOPPING = "Stopping: each device's request under way is given its answer or its time-out"
PROGRAMMED = re.compile(r"^Interrupted: the device is erased and programmed (\d+) of (\d+) records$")


class Run:
    """A vexlo-cli process with --json and --log, its events and error lines
    read as they come."""

    def __init__(self, log, *args):
        self.proc = subprocess.Popen([*CLI_COMMAND, "--json", "--log", log, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.incoming = queue.Queue()
        self.events = []
        self.errors = []
        self.readers = [threading.Thread(target=self._read_events, daemon=True),
                        threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self.readers:
            reader.start()
        self.signalled = None

    def _read_events(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            self.events.append(event)
            self.incoming.put(event)
        self.incoming.put(None)

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip("\n"))

    def wait_for(self, wanted, timeout=30):
        """The first event from now on that `wanted` accepts."""
        end = time.monotonic() + timeout
        while True:
            event = self.incoming.get(timeout=max(0.01, end - time.monotonic()))
            if event is None:
                raise AssertionError("vexlo-cli ended first: " + "\n".join(self.errors))
            if wanted(event):
                return event

    def said(self, text, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in line for line in self.errors):
                return True
            time.sleep(0.01)
        return False

    def signal(self, number):
        self.signalled = time.monotonic()
        self.proc.send_signal(number)

    def finish(self, timeout=20):
        """Its exit status and the seconds from the last signal to its end."""
        try:
            self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        ended = time.monotonic()
        for reader in self.readers:
            reader.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, ended - self.signalled

    def results(self):
        return [e for e in self.events if e["event"] == "result"]


def in_program(fraction, total):
    return lambda e: e["event"] == "progress" and e["phase"] == "program" and e["records_done"] >= fraction * total


def sent(command):
    """The loader's own word (-v) that a request is on the wire, not only built."""
    return lambda e: e["event"] == "request" and e["command"] == command and e["state"] == "sent"


class CliInterrupt(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-interrupt-")
        self.dir = self.bench.dir
        self.data = random.Random(13).randbytes(24 * 1024)
        self.image = make_image(self.dir, self.data, address=0x10000)
        with open(self.image, "rb") as f:
            self.sha256 = hashlib.sha256(f.read()).hexdigest()
        self.log = os.path.join(self.dir, "results.jsonl")

    def device(self, link):
        """A simulator and the loader's options for it: UDP answering after
        2 ms, or a pseudo-terminal paced at 115200 baud, each slow enough
        for a flash of a second or more."""
        if link == "udp":
            sim = self.bench.sim("--answer-delay-ms", "2")
            return sim, ["--udp", sim.address]
        sim = self.bench.sim("--pace", pty=True)
        return sim, ["--serial", sim.address]

    def log_lines(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_a_flash_interrupted_while_programming_records_what_the_device_holds(self):
        cases = [("udp", signal.SIGINT, 130), ("udp", signal.SIGTERM, 143),
                 ("serial", signal.SIGINT, 130), ("serial", signal.SIGTERM, 143)]
        for link, number, status in cases:
            with self.subTest(link=link, signal=number.name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                sim, where = self.device(link)
                run = Run(self.log, *where, "flash", self.image)
                image_event = run.wait_for(lambda e: e["event"] == "image")
                total = image_event["records"]
                run.wait_for(in_program(0.25, total))
                run.signal(number)
                code, after = run.finish()
                self.assertEqual(code, status, "\n".join(run.errors))
                # At most the batch in flight is waited for: one programming
                # time-out (2 s), and the program's own end (a sanitizer's
                # run adds a second to it).
                self.assertLess(after, 4.0)
                self.assertTrue(any(line.startswith(STOPPING) for line in run.errors), run.errors)
                last = run.errors[-1]
                programmed = PROGRAMMED.match(last)
                self.assertIsNotNone(programmed, run.errors)
                done, of = int(programmed.group(1)), int(programmed.group(2))
                self.assertEqual(of, total)
                self.assertTrue(total // 4 <= done < total, last)
                # The result event is the run's last, and the log line says the same.
                self.assertEqual(run.events[-1]["event"], "result")
                self.assertEqual([(e["status"], e["result"], e["failure"]) for e in run.results()],
                                 [(status, "interrupted", last)])
                [record] = self.log_lines()
                self.assertEqual((record["status"], record["result"], record["failure"], record["image_sha256"]),
                                 (status, "interrupted", last, self.sha256))
                # The device holds exactly the records it acknowledged.
                flash_hex, stats = self.bench.stop(sim)
                flash, expected = read_hex(flash_hex), read_hex(self.image, records=done)
                self.assertTrue(flash == expected, "the device holds %d bytes at %s, the first %d records write %d"
                                % (len(flash), hex(min(flash, default=0)), done, len(expected)))
                self.assertEqual(stats["read_crc_requests"], 0)

    def test_each_phase_says_what_the_device_is_left_with(self):
        # The erase takes the simulated device 1.5 s: the loader waits for
        # its answer, then stops before programming.
        cases = [
            ("connecting to a silent device", ["--silent"], False, "BOOT_INFO",
             "Interrupted: the device is untouched (nothing was erased or programmed)", set(VERSION_RECORD)),
            ("erasing", ["--pace", "--device-erase-ms", "1500"], True, "ERASE",
             "Interrupted: the device is erased, not programmed", set()),
        ]
        for name, options, pty, command, said, holds in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                sim = self.bench.sim(*options, pty=pty)
                run = Run(self.log, "-v", "--serial" if pty else "--udp", sim.address, "flash", self.image)
                run.wait_for(sent(command))
                time.sleep(0.2)
                run.signal(signal.SIGINT)
                code, after = run.finish()
                self.assertEqual(code, 130, "\n".join(run.errors))
                self.assertEqual(run.errors[-1], said)
                self.assertLess(after, 4.0)
                self.assertEqual([(e["result"], e["failure"]) for e in run.results()], [("interrupted", said)])
                self.assertEqual([r["result"] for r in self.log_lines()], ["interrupted"])
                flash_hex, stats = self.bench.stop(sim)
                self.assertEqual(set(read_hex(flash_hex)), holds)
                self.assertEqual(stats["program_requests"], 0)

    def test_a_second_signal_ends_the_wind_down_at_once(self):
        # The erase would take 8 s; the user does not wait for it.
        sim = self.bench.sim("--pace", "--device-erase-ms", "8000", pty=True)
        run = Run(self.log, "-v", "--serial", sim.address, "flash", self.image)
        run.wait_for(sent("ERASE"))
        run.signal(signal.SIGINT)
        self.assertTrue(run.said(STOPPING))
        time.sleep(0.3)
        self.assertIsNone(run.proc.poll(), "the first signal did not wait for the erase under way")
        run.signal(signal.SIGINT)
        code, after = run.finish()
        self.assertEqual(code, 130)
        self.assertLess(after, 2.5)  # the erase had 7 s to go

    def test_a_run_stopped_while_it_waits_for_its_device_says_nothing_was_sent(self):
        missing = os.path.join(self.dir, "ttyACM9")
        run = Run(self.log, "--wait", "30", "--serial", missing, "flash", self.image)
        time.sleep(0.5)
        self.assertIsNone(run.proc.poll(), "\n".join(run.errors))
        run.signal(signal.SIGTERM)
        code, after = run.finish()
        self.assertEqual(code, 143)
        self.assertLess(after, 2.0)
        self.assertEqual(run.errors[-1], "Interrupted while waiting for the device: nothing was sent")
        self.assertEqual([(e["device"], e["status"], e["result"]) for e in run.results()], [(None, 143, "interrupted")])
        self.assertEqual(self.log_lines(), [], "a record of a device that was never reached")

    def test_every_device_of_an_interrupted_run_is_recorded(self):
        programming, _ = self.device("udp")
        silent = self.bench.sim("--silent")
        run = Run(self.log, "--udp", programming.address, "--udp", silent.address, "flash", self.image)
        total = run.wait_for(lambda e: e["event"] == "image")["records"]
        run.wait_for(in_program(0.25, total))
        run.signal(signal.SIGTERM)
        code, _ = run.finish()
        self.assertEqual(code, 143, "\n".join(run.errors))
        summary = run.errors[run.errors.index("Summary: 2 device(s), 0 succeeded, 2 failed"):]
        self.assertRegex(summary[1], r"^  udp:%s: interrupted, .*: Interrupted: the device is erased and "
                                     r"programmed \d+ of %d records$" % (re.escape(programming.address), total))
        self.assertRegex(summary[2], r"^  udp:%s: interrupted, .*: Interrupted: the device is untouched "
                                     % re.escape(silent.address))
        self.assertEqual(sorted((e["device"], e["status"], e["result"]) for e in run.results()),
                         sorted(("udp:" + s.address, 143, "interrupted") for s in (programming, silent)))
        self.assertEqual(sorted((r["device"], r["result"]) for r in self.log_lines()),
                         sorted(("udp:" + s.address, "interrupted") for s in (programming, silent)))
        self.assertEqual(run.events[-1]["event"], "summary")
        self.assertEqual(run.events[-1]["status"], 143)


if __name__ == "__main__":
    unittest.main()
