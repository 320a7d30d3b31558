"""vexlo-cli stamp on what a firmware build really makes: a Cortex-M program
compiled by arm-none-eabi-gcc and turned into Intel HEX by
arm-none-eabi-objcopy, stamped, read back by Debian's python3-intelhex (a
reader nobody here wrote), its CRC checked with binascii.crc_hqx, inspected
and flashed to vexlo-sim. Then the shapes of file a build may give, the
CRC over gaps of gigabytes, --replace, and every refusal, each of which
leaves the output file as it was."""
import binascii
import json
import os
import random
import shutil
import subprocess
import unittest

from vexlo_proc import Workbench, cli, hex_record, make_image, read_hex

HERE = os.path.dirname(os.path.abspath(__file__))
FIRMWARE = os.path.join(HERE, "firmware")
# The independent reader is Debian's module: the system's python3, since
# another python3 may come first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3"
VERSION_ADDRESS = 0x000AAFE0
MARKER = hex_record(0x04, 0, [0x00, 0x0A])


def version_bytes(fw, hw, build):
    return [fw[0], fw[1], 0, 0, hw[0], hw[1], 0, 0,
            build & 0xFF, (build >> 8) & 0xFF, 0, 0, (build >> 16) & 0xFF, (build >> 24) & 0xFF, 0, 0]


def crc_over(memory, start, length, init):
    """CRC-16 (binascii.crc_hqx from `init`) of [start, start + length) with unwritten bytes 0xFF."""
    buffer = bytearray(b"\xff") * length
    for address, byte in memory.items():
        if start <= address < start + length:
            buffer[address - start] = byte
    return binascii.crc_hqx(bytes(buffer), init)


def lines_of(path):
    with open(path, newline="") as f:
        return f.read().splitlines(keepends=True)


def crc_record_fields(path):
    """(start, length, crc) of the file's CRC record (10 data bytes, type 0xFA)."""
    line = next(line for line in lines_of(path) if line[1:3] == "0A" and line[7:9] == "FA")
    data = bytes.fromhex(line.strip()[9:-2])
    return int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:8], "little"), int.from_bytes(data[8:10], "little")


class CliStamp(unittest.TestCase):
    def setUp(self):
        self.bench = Workbench(self, "vexlo-stamp-")

    def path(self, name):
        return os.path.join(self.bench.dir, name)

    def write(self, name, lines):
        path = self.path(name)
        with open(path, "w", newline="") as f:
            f.writelines(lines)
        return path

    def intelhex(self, path):
        """The file as python3-intelhex reads it, without its CRC record's line
        (no standard reader takes type 0xFA): ({address: byte}, start address)."""
        stripped = self.write(os.path.basename(path) + ".no-crc-record",
                              [line for line in lines_of(path) if line[7:9] != "FA"])
        out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "intelhex_dump.py"), stripped],
                             capture_output=True, text=True, check=True).stdout
        dump = json.loads(out)
        memory = {}
        for start, data in dump["segments"]:
            for i, byte in enumerate(bytes.fromhex(data)):
                memory[start + i] = byte
        return memory, dump["start_addr"]

    def build_firmware(self):
        """blink.c built for a Cortex-M4 and turned into Intel HEX as a firmware build does."""
        gcc, objcopy = shutil.which("arm-none-eabi-gcc"), shutil.which("arm-none-eabi-objcopy")
        if not gcc or not objcopy:
            self.skipTest("the Cortex-M toolchain (gcc-arm-none-eabi) is not installed: scripts/install-deps.sh")
        elf, hexfile = self.path("blink.elf"), self.path("blink.hex")
        subprocess.run([gcc, "-mcpu=cortex-m4", "-mthumb", "-Os", "-Wall", "-Wextra", "-Werror", "-nostartfiles",
                        "--specs=nano.specs", "--specs=nosys.specs", "-T", os.path.join(FIRMWARE, "blink.ld"),
                        os.path.join(FIRMWARE, "blink.c"), "-o", elf], check=True)
        subprocess.run([objcopy, "-O", "ihex", elf, hexfile], check=True)
        return hexfile

    def stamp(self, source, out, *options, version="1.3", hardware="3.4", build="205"):
        result = cli("--json", "stamp", source, "-o", out, "--version", version, "--hardware", hardware,
                     "--build", build, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_firmware_build_is_stamped_read_back_inspected_and_flashed(self):
        source = self.build_firmware()
        code, start_address = self.intelhex(source)
        # What objcopy made: the code and the calibration sector far apart,
        # a start address record, no special record.
        self.assertIn(0x8000, code)
        self.assertIn(0xC0000, code)
        self.assertTrue(start_address)
        out = self.path("blink-1.3.hex")
        report = self.stamp(source, out)

        # Read back independently: the input's data plus the version record,
        # byte for byte, and the input's start address.
        stamped, stamped_start = self.intelhex(out)
        version = version_bytes((1, 3), (3, 4), 205)
        self.assertFalse(set(code) & set(range(VERSION_ADDRESS, VERSION_ADDRESS + 16)))
        self.assertEqual(stamped, {**code, **{VERSION_ADDRESS + i: b for i, b in enumerate(version)}})
        self.assertEqual(stamped_start, start_address)
        # Every line of the input kept, in order; the three records added
        # before the end-of-file record.
        before, after = lines_of(source), lines_of(out)
        end = before.index(":00000001FF\r\n")
        self.assertEqual(after[:end], before[:end])
        self.assertEqual(after[end:end + 2], [MARKER, hex_record(0x00, 0xAFE0, version)])
        self.assertEqual(after[end + 3:], before[end:])

        # The CRC record: from the lowest to the highest address the
        # application writes (here with the version record inside), its CRC
        # by binascii.crc_hqx over the stamped bytes with 0xFF in the gaps.
        low, high = min(code), max(code)
        crc = crc_over(stamped, low, high - low + 1, 0)
        self.assertEqual(crc_record_fields(out), (low, high - low + 1, crc))
        self.assertEqual(report["crc"], {"start": low, "length": high - low + 1, "expected": crc,
                                         "method": "CRC-16/XMODEM", "line": end + 3})
        self.assertEqual((report["firmware"], report["hardware"], report["build"], report["version_record"]),
                         ({"major": 1, "minor": 3}, {"major": 3, "minor": 4}, 205,
                          {"line": end + 2, "address": VERSION_ADDRESS}))
        self.assertEqual(report["replaced_lines"], [])

        # inspect takes it and shows the new records.
        result = cli("--json", "inspect", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        inspected = json.loads(result.stdout)
        self.assertEqual((inspected["firmware"], inspected["hardware"], inspected["build"]),
                         ({"major": 1, "minor": 3}, {"major": 3, "minor": 4}, 205))
        self.assertEqual(inspected["version_record"], {"line": end + 2, "address": VERSION_ADDRESS})
        self.assertEqual(inspected["crc"], {"start": low, "length": high - low + 1, "expected": crc, "line": end + 3})
        # The special records come last, so the version record goes down in
        # address after the calibration sector above it: said, and harmless.
        self.assertEqual(inspected["warnings"], ["1 record goes down in address, the first at line %d" % (end + 2)])
        self.assertEqual(inspected["sha256"], report["output"]["sha256"])
        human = cli("inspect", out).stdout.splitlines()
        self.assertIn("Build number of hex file: 00CD", human)
        self.assertIn("Expected CRC: 0x%04X" % crc, human)

        # Flashed to the simulated TQX-5, it verifies, and the flash holds
        # exactly the stamped bytes.
        sim = self.bench.sim()
        result = cli("--udp", sim.address, "flash", out)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "Verification successfull")
        flash_hex, _ = self.bench.stop(sim)
        self.assertEqual(read_hex(flash_hex), stamped)

    def test_crc_method_and_range_as_asked(self):
        data = random.Random(5).randbytes(3000)
        source = self.path("app.hex")
        binary = self.path("app.bin")
        with open(binary, "wb") as f:
            f.write(data)
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x4000", binary, source],
                       check=True)
        memory = {0x4000 + i: b for i, b in enumerate(data)}
        version = {VERSION_ADDRESS + i: b for i, b in enumerate(version_bytes((2, 0), (1, 1), 0x1234))}
        cases = [
            # (options, start, length, CRC start value, method)
            ([], 0x4000, 3000, 0, "CRC-16/XMODEM"),
            (["--crc-method", "ccitt"], 0x4000, 3000, 0xFFFF, "CRC-16/CCITT-FALSE"),
            (["--crc-method", "xmodem", "--crc-range", "0x3000:0x2000"], 0x3000, 0x2000, 0, "CRC-16/XMODEM"),
            # A range over the version record holds its bytes too.
            (["--crc-method", "ccitt", "--crc-range", "16384:0xB0000"], 0x4000, 0xB0000, 0xFFFF,
             "CRC-16/CCITT-FALSE"),
        ]
        for options, start, length, init, method in cases:
            with self.subTest(options=options):
                out = self.path("stamped.hex")
                report = self.stamp(source, out, *options, version="2.0", hardware="1.1", build="0x1234")
                crc = crc_over({**memory, **version}, start, length, init)
                self.assertEqual(crc_record_fields(out), (start, length, crc))
                self.assertEqual((report["crc"]["expected"], report["crc"]["method"]), (crc, method))

    def test_crc_over_gigabyte_gaps_takes_bounded_time(self):
        # 64 MiB apart: binascii.crc_hqx walks every byte of the gap.
        path = self.write("gap.hex", [hex_record(0x00, 0x0010, list(range(16))), hex_record(0x04, 0, [0x04, 0x00]),
                                      hex_record(0x00, 0x0000, [0xA5] * 16), hex_record(0x01, 0, [])])
        out = self.path("stamped.hex")
        report = self.stamp(path, out)
        version = {VERSION_ADDRESS + i: b for i, b in enumerate(version_bytes((1, 3), (3, 4), 205))}
        self.assertEqual(crc_record_fields(out),
                         (0x10, 0x4000010 - 0x10, crc_over({**read_hex(path), **version}, 0x10, 0x4000000, 0)))
        self.assertEqual(report["crc"]["length"], 0x4000000)
        # Nearly 4 GiB, at both ends of the address space: stamped in
        # moments, and the simulated device (which walks its own flash)
        # finds the same CRC.
        ends = self.write("ends.hex", [hex_record(0x00, 0x0000, [1, 2, 3, 4]), hex_record(0x04, 0, [0xFF, 0xFF]),
                                       hex_record(0x00, 0xFFF0, [0x5A] * 15), hex_record(0x01, 0, [])])
        sim = self.bench.sim()
        for options in ([], ["--crc-method", "xmodem", "--crc-range", "0:0xFFFFFFFF"]):
            with self.subTest(options=options):
                result = cli("stamp", ends, "-o", out, "--version", "1.3", "--hardware", "3.4", "--build", "205",
                             *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertLess(result.elapsed, 10, "the erased gaps are skipped, not walked")
                self.assertIn("CRC range: 0x00000000, 0xFFFFFFFF bytes", result.stdout.splitlines())
                result = cli("--udp", sim.address, "flash", out)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines()[-1], "Verification successfull")

    def test_replace_puts_new_records_in_place_of_the_old(self):
        data = random.Random(7).randbytes(1000)
        old = make_image(self.bench.dir, data, address=0x8000, fw="1.2", hw="3.4", build="0x1234")
        out = self.path("replaced.hex")
        report = self.stamp(old, out, "--replace", version="2.0", build="0x2001")
        special = [i for i, line in enumerate(lines_of(old), 1) if line in (MARKER,) or line[7:9] == "FA"
                   or line[3:7] == "AFE0"]
        self.assertEqual(report["replaced_lines"], special)
        lines = lines_of(out)
        version = version_bytes((2, 0), (3, 4), 0x2001)
        self.assertEqual([line for line in lines if line == MARKER], [MARKER])
        self.assertEqual([line for line in lines if line[3:7] == "AFE0"], [hex_record(0x00, 0xAFE0, version)])
        self.assertEqual(len([line for line in lines if line[7:9] == "FA"]), 1)
        memory, _ = self.intelhex(out)
        self.assertEqual(memory, {**{0x8000 + i: b for i, b in enumerate(data)},
                                  **{VERSION_ADDRESS + i: b for i, b in enumerate(version)}})
        self.assertEqual(crc_record_fields(out), (0x8000, 1000, binascii.crc_hqx(data, 0)))
        # Stamping the stamped file again with the same values gives the same file.
        again = self.path("again.hex")
        self.stamp(out, again, "--replace", version="2.0", build="0x2001")
        with open(out, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        inspected = json.loads(cli("--json", "inspect", out).stdout)
        self.assertEqual((inspected["firmware"], inspected["build"]), ({"major": 2, "minor": 0}, 0x2001))

    def test_every_record_kept_whatever_the_shape_of_the_file(self):
        data = [hex_record(0x04, 0, [0x00, 0x01]), hex_record(0x00, 0x0000, [0x11] * 16),
                hex_record(0x00, 0x0010, [0x22] * 16)]
        end = hex_record(0x01, 0, [])
        lf = [line.replace("\r\n", "\n") for line in data]
        cases = {
            # name: (input lines, where the records go, the line end they get)
            "CR LF, end record": (data + [end], 3, "\r\n"),
            "LF, no end record": (lf, 3, "\n"),
            "last line without a line end": (lf[:2] + [lf[2].rstrip("\n")], 3, "\n"),
            # A data record after the end record took its address from the
            # record before: the marker would move it, so the base is set back.
            "data after the end record": (data[:2] + [end, data[2]], 2, "\r\n"),
        }
        version = version_bytes((1, 3), (3, 4), 205)
        for name, (lines, at, line_end) in cases.items():
            with self.subTest(name):
                source = self.write("shape.hex", lines)
                out = self.path("shape-stamped.hex")
                self.stamp(source, out)
                after = lines_of(out)
                added = [MARKER.replace("\r\n", line_end),
                         hex_record(0x00, 0xAFE0, version).replace("\r\n", line_end)]
                self.assertEqual(after[at:at + 2], added)
                kept = [line for i, line in enumerate(after) if not at <= i < at + 3]
                if name == "data after the end record":
                    self.assertEqual(kept[at], hex_record(0x04, 0, [0x00, 0x01]), "the base set back")
                    del kept[at]
                expected = [line if line.endswith("\n") else line + line_end for line in lines]
                self.assertEqual(kept, expected)
                memory = read_hex(source)
                self.assertEqual(read_hex(out), {**memory, **{VERSION_ADDRESS + i: b for i, b in enumerate(version)}})
                self.assertEqual(cli("inspect", out).returncode, 0)

    def test_refusals_write_nothing_and_leave_the_output_as_it_was(self):
        good = self.write("good.hex", [hex_record(0x00, 0x8000, [1] * 16), hex_record(0x01, 0, [])])
        stamped = make_image(self.bench.dir, bytes(64), name="stamped.hex", address=0x8000)
        lines = lines_of(stamped)
        version_line = lines.index(MARKER) + 2
        crc_line = next(i for i, line in enumerate(lines, 1) if line[7:9] == "FA")
        clash = self.write("clash.hex", [MARKER, hex_record(0x00, 0xAFD0, [7] * 32), hex_record(0x01, 0, [])])
        whole = self.write("whole.hex", [hex_record(0x00, 0, [1]), hex_record(0x04, 0, [0xFF, 0xFF]),
                                         hex_record(0x00, 0xFFFF, [2]), hex_record(0x01, 0, [])])
        # A version marker is in force when the application writes 16 bytes
        # at offset 0xAFE0 of another 64 KiB: the loader takes them for the
        # version record, yet they are the application's.
        lookalike = self.write("lookalike.hex", [MARKER, hex_record(0x04, 0, [0x00, 0x01]),
                                                 hex_record(0x00, 0xAFE0, [3] * 16), hex_record(0x01, 0, [])])
        empty = self.write("empty.hex", [hex_record(0x01, 0, [])])
        broken = self.write("broken.hex", [":10800000" + "01" * 16 + "00\r\n"])
        values = ["--version", "1.3", "--hardware", "3.4", "--build", "205"]
        cases = [
            # (name, input, options, exit status, what stderr says)
            ("special records", stamped, values, 1,
             "already has a version record at line %d and a CRC record at line %d; --replace puts new ones in "
             "their place" % (version_line, crc_line)),
            ("version record's place taken", clash, values, 1,
             "clash.hex writes 0x000AAFE0-0x000AAFEF (line 2), where the TQX-5 reads the version record "
             "(0x000AAFE0-0x000AAFEF)"),
            ("the whole 4 GiB", whole, values, 1,
             "whole.hex writes from 0x00000000 to 0xFFFFFFFF: a CRC range of the whole 4 GiB does not fit the CRC "
             "record, whose length has 32 bits"),
            ("range leaving out the application", good, values + ["--crc-range", "0x8000:0xF"], 1,
             "the CRC range 0x00008000-0x0000800E leaves out bytes the application writes: it writes from "
             "0x00008000 to 0x0000800F"),
            ("range past 4 GiB", good, values + ["--crc-range", "0xFFFFFF00:0x101"], 1,
             "--crc-range: the range 0xFFFFFF00:0x101 runs past the end of the 4 GiB address space"),
            ("no data", empty, values, 1, "empty.hex writes no data"),
            ("application data taken for a version record", lookalike, values + ["--replace"], 1,
             "line 3 of %s is taken for a version record (a data record at offset 0xAFE0 after a version marker) "
             "but writes at 0x0001AFE0: it is application data, which --replace does not take out" % lookalike),
            ("the same without --replace", lookalike, values, 1,
             "lookalike.hex already has a version record at line 3 (at 0x0001AFE0); --replace"),
            ("refused input", broken, values, 1, "checksum"),
            ("version out of range", good, ["--version", "1.256", "--hardware", "3.4", "--build", "205"], 1,
             "--version: '1.256' is not a version MAJOR.MINOR"),
            ("version without minor", good, ["--version", "1", "--hardware", "3.4", "--build", "205"], 1,
             "--version: '1' is not a version"),
            ("hardware not numbers", good, ["--version", "1.3", "--hardware", "a.b", "--build", "205"], 1,
             "--hardware: 'a.b' is not a version"),
            ("build too large", good, ["--version", "1.3", "--hardware", "3.4", "--build", "0x100000000"], 1,
             "--build: '0x100000000' is not a build number"),
            ("build negative", good, ["--version", "1.3", "--hardware", "3.4", "--build=-1"], 1,
             "--build: '-1' is not a build number"),
            ("range without length", good, values + ["--crc-range", "0x8000"], 1, "--crc-range: '0x8000' is not a range"),
            ("empty range", good, values + ["--crc-range", "0x8000:0"], 1, "--crc-range: '0x8000:0' is not a range"),
            ("unknown method", good, values + ["--crc-method", "crc32"], 1,
             "--crc-method: 'crc32' is not a CRC method"),
            ("build missing", good, ["--version", "1.3", "--hardware", "3.4"], 1, "--build is required"),
        ]
        for name, source, options, status, message in cases:
            with self.subTest(name):
                for existing in (None, b"an older image\r\n"):
                    folder = self.path("out-" + str(random.getrandbits(32)))
                    os.mkdir(folder)
                    out = os.path.join(folder, "out.hex")
                    if existing:
                        with open(out, "wb") as f:
                            f.write(existing)
                    result = cli("stamp", source, "-o", out, *options)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stdout, "")
                    # Nothing new in the folder, and an older file as it was.
                    self.assertEqual(os.listdir(folder), ["out.hex"] if existing else [])
                    if existing:
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), existing)
        # With --replace the file with special records is taken.
        self.assertEqual(cli("stamp", stamped, "-o", self.path("new.hex"), "--replace", *values).returncode, 0)

    def test_output_that_cannot_be_written(self):
        good = self.write("good.hex", [hex_record(0x00, 0x8000, [1] * 16), hex_record(0x01, 0, [])])
        values = ["--version", "1.3", "--hardware", "3.4", "--build", "205"]
        folder = self.path("a-folder")
        os.mkdir(folder)
        cases = [
            # (output, exit status, what stderr says)
            (self.path("missing/out.hex"), 6, "cannot write %s" % self.path("missing/out.hex")),
            (folder, 1, "a-folder is a folder"),
            ("/dev/null", 1, "/dev/null is not a regular file"),
        ]
        for out, status, message in cases:
            with self.subTest(out):
                result = cli("stamp", good, "-o", out, *values)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertIn("nothing was written", result.stderr)
        self.assertFalse(os.path.exists(self.path("missing")))
        self.assertEqual(os.listdir(folder), [])
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))


if __name__ == "__main__":
    unittest.main()
