"""vexlo-cli against the six kinds of device a TQX-5 may turn out to be:
vexlo-sim --crc-method xmodem|ccitt|aug (AUG-CCITT stands for a method the
loader does not know) times --app-info live|at-start, with images whose CRC
record scripts/make-image.py made for each method. One table of devices,
each case run over all six:

  - a good image flashes to "Verification successfull", except a new
    version on an AUG-CCITT device that reads its version at its start,
    which fails with the restart line;
  - a stale programming answer in place of the last batch (the version
    record never written) fails, and so does a device programmed without
    its version record;
  - flash --if-changed leaves a device holding the image untouched where
    the evidence allows it (a known method, and the device names the
    image's version), flashes it otherwise, and flashes a device that does
    not hold it;
  - an image with one data byte changed and the old CRC record kept is
    never skipped: it is flashed, and its verification fails;
  - the JSON image event and inspect say which method the image shows."""
import json
import os
import random
import sys
import unittest

from vexlo_proc import Workbench, cli, make_image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
import faults as F  # noqa: E402
from relay import REQUEST, Relay, Rule  # noqa: E402

CMD_PROGRAM = 3

# (name, --crc-method, --app-info, the loader knows the method)
DEVICES = [
    ("xmodem live", "xmodem", "live", True),
    ("xmodem at-start", "xmodem", "at-start", True),
    ("ccitt live", "ccitt", "live", True),
    ("ccitt at-start", "ccitt", "at-start", True),
    ("aug live", "aug", "live", False),
    ("aug at-start", "aug", "at-start", False),
]

OK = "Verification successfull"
FAILED = "Verification failed"
RESTART = ("The CRC of the CRC record's range matched: a bootloader that reads its version only at its start "
           "reports the new one after a restart (Run Application, then Connect and Verify)")
STILL_REPORTS = ("The device still reports firmware 1.0, hardware 1;0, build 0100, its flash holds the hex file's "
                 "firmware 1.2, hardware 3;4, build 1234, and it may read that at its next start")
HOLDS = ("The device already holds this hex file (firmware 1.2, hardware 3;4, build 1234): "
         "nothing was erased or programmed")
CRCS_MATCH_OLD_VERSION = ("The device's CRCs match the hex file, but it reports firmware 1.0, hardware 1;0, build "
                          "0100, the hex file has firmware 1.2, hardware 3;4, build 1234 (a bootloader may read its "
                          "version only at its start): the device is flashed")
UNKNOWN_FLASHED = ("The hex file's CRC record matches neither CRC-16/XMODEM nor CRC-16/CCITT-FALSE over its "
                   "bytes: the device's CRC cannot show that it holds this hex file, so the device is flashed")


def count_records(image):
    with open(image) as f:
        return sum(1 for line in f if line.startswith(":"))


def without_version_record(image, out):
    """`image` without its version marker and version record."""
    with open(image, newline="") as f:
        lines = [line for line in f if not line.startswith((":02000004000AF0", ":10AFE000"))]
    with open(out, "w", newline="") as f:
        f.writelines(lines)
    return out


def with_crc_record_of(image, other, out):
    """`image` with the CRC record line of `other` in place of its own."""
    def crc_line(path):
        with open(path, newline="") as f:
            return next(line for line in f if line[7:9] == "FA")
    with open(image, newline="") as f:
        text = f.read()
    with open(out, "w", newline="") as f:
        f.write(text.replace(crc_line(image), crc_line(other)))
    return out


class CliCrcMethods(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-crcmethod-")
        self.dir = self.bench.dir
        self.data = random.Random(2121).randbytes(4 * 1024)
        self.images = {}

    def image(self, method, data=None, name=None):
        """The image of self.data (or `data`) whose CRC record is made for `method`."""
        key = (method, name)
        if key not in self.images:
            self.images[key] = make_image(self.dir, data or self.data, name=(name or "image") + "-%s.hex" % method,
                                          crc_method=method)
        return self.images[key]

    def device(self, method, app_info):
        return self.bench.sim("--crc-method", method, "--app-info", app_info)

    def flash(self, sim, image, *extra, address=None):
        return cli("--udp", address or sim.address, "flash", image, *extra)

    def test_a_good_image_verifies_as_the_evidence_allows(self):
        for name, method, app_info, known in DEVICES:
            with self.subTest(name):
                sim = self.device(method, app_info)
                result = self.flash(sim, self.image(method))
                out = result.stdout.splitlines()
                if known or app_info == "live":
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn(OK, out)
                    # The device that reads its version at its start still
                    # names the old one: said after the verdict.
                    if app_info == "at-start":
                        self.assertEqual(out[-1], STILL_REPORTS)
                    else:
                        self.assertEqual(out[-1], OK)
                else:
                    self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
                    self.assertEqual(result.stderr.splitlines()[-2:], [RESTART, FAILED])
                    self.assertNotIn(OK, result.stdout)
                    # As that line advises: run the application, connect and
                    # verify; the bootloader has read the new version.
                    self.assertEqual(cli("--udp", sim.address, "run").returncode, 0)
                    again = cli("--udp", sim.address, "--wait", "5", "verify", self.image(method))
                    self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                    self.assertEqual(again.stdout.splitlines()[-1], OK)
                self.assertEqual(any(line.startswith("Check of") for line in result.stderr.splitlines()), False)

    def test_a_version_record_never_written_fails(self):
        # A stale programming answer in place of every try of the last
        # batch (the version marker, the version record, the CRC and end
        # records): the loader goes on to verify a device without them.
        image = None
        for extra in range(11):
            candidate = make_image(self.dir, self.data + bytes(16 * extra), name="lone-%d.hex" % extra)
            if (count_records(candidate) - 4) % 11 == 0:
                image = candidate
                break
        self.assertIsNotNone(image, "no size leaves the four added records alone in the last batch")
        with open(image + ".bin", "rb") as f:
            data = f.read()
        for name, method, app_info, known in DEVICES:
            with self.subTest(name):
                made = make_image(self.dir, data, name="lone-%s.hex" % method, crc_method=method)
                sim = self.device(method, app_info)
                rules = [Rule(REQUEST, CMD_PROGRAM, F.last_batch(), F.ReplaceWithStaleAnswer(CMD_PROGRAM)),
                         Rule(REQUEST, CMD_PROGRAM, F.last_batch(attempt=None), F.Drop(), must_fire=False)]
                relay = Relay("udp", sim.address, rules).start()
                try:
                    result = self.flash(sim, made, address=relay.address)
                finally:
                    relay.close()
                self.assertTrue(rules[0].fired, "the stale answer was never given")
                self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
                self.assertEqual(result.stderr.splitlines()[-1], FAILED)
                self.assertNotIn(OK, result.stdout)
                # The same device state made by hand: erased, programmed
                # without the version record, then verified.
                bare = without_version_record(made, os.path.join(self.dir, "bare-%s.hex" % method))
                fresh = self.device(method, app_info)
                for args in (["erase"], ["program", bare]):
                    step = cli("--udp", fresh.address, *args)
                    self.assertEqual(step.returncode, 0, step.stdout + step.stderr)
                verify = cli("--udp", fresh.address, "verify", made)
                self.assertEqual(verify.returncode, 4, verify.stdout + verify.stderr)
                self.assertEqual(verify.stderr.splitlines()[-1], FAILED)
                self.assertEqual(any(line.startswith("Check of 16 bytes at 0x000AAFE0")
                                     for line in verify.stderr.splitlines()), known)

    def test_if_changed_skips_only_on_the_evidence(self):
        for name, method, app_info, known in DEVICES:
            with self.subTest(name):
                image = self.image(method)
                holder, blank = self.device(method, app_info), self.device(method, app_info)
                self.flash(holder, image)
                result = self.flash(holder, image, "--if-changed")
                out = result.stdout.splitlines()
                _, wire = self.bench.stop(holder)
                if known and app_info == "live":
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(out[-1], HOLDS)
                    self.assertEqual(wire["erase_requests"], 1, "the second run erased")
                elif known:
                    # Every CRC matches, but the device still names the
                    # version it read at its start: a skip needs both, so it
                    # is flashed once more, and that flash verifies.
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn(CRCS_MATCH_OLD_VERSION, out)
                    self.assertEqual(out[-2:], [OK, STILL_REPORTS])
                    self.assertEqual(wire["erase_requests"], 2, "the second run did not flash")
                else:
                    self.assertIn(UNKNOWN_FLASHED, out)
                    self.assertEqual(wire["erase_requests"], 2, "the second run did not flash")
                    self.assertEqual(result.returncode, 4 if app_info == "at-start" else 0,
                                     result.stdout + result.stderr)
                fresh = self.flash(blank, image, "--if-changed")
                self.assertNotIn(HOLDS, fresh.stdout)
                _, wire = self.bench.stop(blank)
                self.assertEqual(wire["erase_requests"], 1, "a device without the image was not flashed")

    def test_one_changed_byte_under_the_old_crc_record_is_always_flashed(self):
        # The device holds A; B is A with one data byte changed and A's CRC
        # record kept. The device's CRC equals B's record, but B's record
        # matches neither known method over B's bytes.
        changed = bytearray(self.data)
        changed[1000] ^= 0x01
        for name, method, app_info, _ in DEVICES:
            with self.subTest(name):
                a = self.image(method)
                b = with_crc_record_of(self.image(method, bytes(changed), name="changed"), a,
                                       os.path.join(self.dir, "b-%s.hex" % method))
                sim = self.device(method, app_info)
                self.flash(sim, a)
                result = self.flash(sim, b, "--if-changed")
                self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
                self.assertIn(UNKNOWN_FLASHED, result.stdout)
                self.assertNotIn(HOLDS, result.stdout)
                self.assertEqual(result.stderr.splitlines()[-1], FAILED)
                _, wire = self.bench.stop(sim)
                self.assertEqual(wire["erase_requests"], 2)

    def test_the_image_event_and_inspect_name_the_method(self):
        changed = bytearray(self.data)
        changed[7] ^= 0x40
        stale = with_crc_record_of(self.image("xmodem", bytes(changed), name="stale"), self.image("xmodem"),
                                   os.path.join(self.dir, "stale.hex"))
        cases = [("xmodem", self.image("xmodem"), "xmodem", "CRC-16/XMODEM"),
                 ("ccitt", self.image("ccitt"), "ccitt-false", "CRC-16/CCITT-FALSE"),
                 ("aug", self.image("aug"), "unknown", None),
                 ("changed byte", stale, "unknown", None)]
        for name, image, word, shown in cases:
            with self.subTest(name):
                inspected = json.loads(cli("--json", "inspect", image).stdout)
                self.assertEqual(inspected["schema"], 4)
                self.assertEqual(inspected["crc_method"], word)
                self.assertEqual(inspected["region_checks"], shown is not None)
                computed = inspected["crc_computed"]
                self.assertEqual(inspected["crc"]["expected"] == computed["xmodem"], word == "xmodem")
                self.assertEqual(inspected["crc"]["expected"] == computed["ccitt_false"], word == "ccitt-false")
                text = cli("inspect", image).stdout
                if shown:
                    self.assertIn("CRC method: %s (the regions outside the CRC range are checked by it)" % shown, text)
                    self.assertIsNone(inspected["crc_note"])
                else:
                    self.assertIn("CRC method: unknown\n" + inspected["crc_note"] + "\n", text)
                    self.assertIn("matches neither CRC-16/XMODEM (0x%04X) nor CRC-16/CCITT-FALSE (0x%04X)"
                                  % (computed["xmodem"], computed["ccitt_false"]), inspected["crc_note"])
                sim = self.device("xmodem", "live")
                run = cli("--udp", sim.address, "--json", "verify", image)
                event = next(e for e in map(json.loads, run.stdout.splitlines()) if e["event"] == "image")
                self.assertEqual((event["crc_method"], event["crc_computed"], event["crc_note"]),
                                 (word, computed, inspected["crc_note"]))
                # The human image lines say it too (on stderr with --json).
                self.assertEqual("matches neither" in run.stderr, shown is None)
                if shown is None:
                    self.assertIn(inspected["crc_note"], run.stderr.splitlines())


if __name__ == "__main__":
    unittest.main()
