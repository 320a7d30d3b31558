"""Images whose records write over each other or go back in address,
flashed to vexlo-sim and verified: the loader's expectation is what the
flash holds once the whole file is written (a later write over an earlier
one), inside the CRC range, outside it and across its ends, the version
record included. The simulator's flash is then compared, byte for byte,
with the same file read by python3-intelhex record by record (later write
wins), a reader nobody here wrote; and flash --if-changed leaves the
device as it is."""
import binascii
import json
import os
import subprocess
import unittest

from vexlo_proc import Workbench, cli, hex_record

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
RANGE = (0x4000, 0x100)  # the CRC record's range
VERSION_ADDRESS = 0x000AAFE0
OK = "Verification successfull"


def version_data(major, minor, build):
    """A version record's 16 data bytes: firmware major.minor, hardware 3.4."""
    return bytes([major, minor, 0, 0, 3, 4, 0, 0, build & 0xFF, (build >> 8) & 0xFF, 0, 0,
                  (build >> 16) & 0xFF, (build >> 24) & 0xFF, 0, 0])


def pattern(seed, count):
    return bytes((seed * 31 + i * 7) & 0xFF for i in range(count))


def image_text(writes):
    """The image of `writes` ((address, bytes) in file order, the version
    record among them as ("version", bytes)): each write as one data record
    behind the address record it needs, the version marker before the
    version record, and last a CRC record whose CRC-16/XMODEM is of what
    the range holds once every write is done."""
    final = {}
    lines = []
    upper = None
    for address, data in writes:
        if address == "version":
            lines += [hex_record(0x04, 0, [0x00, 0x0A]), hex_record(0x00, 0xAFE0, data)]
            upper = 0x000A
            address = VERSION_ADDRESS
        else:
            if address >> 16 != upper:
                upper = address >> 16
                lines.append(hex_record(0x04, 0, [upper >> 8, upper & 0xFF]))
            lines.append(hex_record(0x00, address & 0xFFFF, data))
        for i, b in enumerate(data):
            final[address + i] = b
    start, length = RANGE
    crc = binascii.crc_hqx(bytes(final.get(start + i, 0xFF) for i in range(length)), 0)
    crc_data = list(start.to_bytes(4, "little")) + list(length.to_bytes(4, "little")) + list(crc.to_bytes(2, "little"))
    lines += [hex_record(0xFA, 0, crc_data), hex_record(0x01, 0, [])]
    return "".join(lines)


# (name, writes): each file writes the range's first bytes, a version record
# and what the case is about.
CASES = [
    ("overlap inside the range",
     [(0x4000, pattern(1, 32)), ("version", version_data(1, 2, 0x1234)), (0x4010, pattern(2, 8))]),
    # A serial number merged over a record outside the range.
    ("overlap outside the range",
     [(0x4000, pattern(3, 32)), (0x08010000, pattern(4, 16)), (0x08010008, pattern(5, 8)),
      ("version", version_data(1, 2, 0x1234))]),
    ("overlap across the range's start",
     [(0x3FF8, pattern(6, 16)), (0x3FF0, pattern(7, 16)), (0x3FFC, pattern(8, 8)),
      ("version", version_data(1, 2, 0x1234))]),
    ("overlap across the range's end",
     [(0x4000, pattern(9, 16)), (0x40F8, pattern(10, 16)), (0x40FC, pattern(11, 8)),
      ("version", version_data(1, 2, 0x1234))]),
    # The flash holds firmware 1.3, build 0x1240: that is what the device
    # reports and what the verification must expect.
    ("a record that rewrites the version record",
     [(0x4000, pattern(12, 32)), ("version", version_data(1, 2, 0x1234)),
      (VERSION_ADDRESS, version_data(1, 3, 0x1240))]),
    ("records that go down in address",
     [("version", version_data(1, 2, 0x1234)), (0x4080, pattern(13, 32)), (0x4000, pattern(14, 32)),
      (0x00C00100, pattern(15, 16)), (0x00C00000, pattern(16, 16)), (0x00C000F8, pattern(17, 8))]),
    ("the same byte written three times",
     [(0x4000, pattern(18, 16)), (0x00C00000, pattern(19, 8)), (0x00C00003, b"\x11"), (0x00C00003, b"\x22"),
      ("version", version_data(1, 2, 0x1234))]),
]


def final_bytes(path):
    """The file as python3-intelhex reads it, later writes winning."""
    out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "intelhex_final.py"), path], capture_output=True,
                         text=True, check=True).stdout
    return {int(address): value for address, value in json.loads(out).items()}


class CliOverlaps(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-overlap-")

    def test_the_flash_holds_what_the_file_writes_last_and_verifies(self):
        for name, writes in CASES:
            with self.subTest(name):
                image = os.path.join(self.bench.dir, name.replace(" ", "-").replace("'", "") + ".hex")
                with open(image, "w", newline="") as f:
                    f.write(image_text(writes))
                sim = self.bench.sim()
                result = cli("--udp", sim.address, "flash", image)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(OK, result.stdout.splitlines())
                again = cli("--udp", sim.address, "flash", image, "--if-changed")
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn("The device already holds this hex file", again.stdout)
                flash, wire = self.bench.stop(sim)
                self.assertEqual(wire["erase_requests"], 1, "the unchanged device was flashed again")
                expected = final_bytes(image)
                self.assertEqual(final_bytes(flash), expected)
                if name == "a record that rewrites the version record":
                    self.assertEqual(bytes(expected[VERSION_ADDRESS + i] for i in range(16)),
                                     version_data(1, 3, 0x1240))
                    self.assertIn("firmware 1.3", again.stdout)


if __name__ == "__main__":
    unittest.main()
