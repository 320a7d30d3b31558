"""vexlo-cli inspect shows what a person checks before flashing: the
memory map of the image (checked against srec_info, which nobody here
wrote, on shapes made by objcopy and srec_cat), the start address, where
the version and CRC records sit, the file's SHA-256 and what the file does
oddly; --json gives all of it as one JSON object."""
import binascii
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

from vexlo_proc import cli, make_image


def srec_info(path):
    """srec_info's data ranges [(first, last)] and start address of an Intel HEX file."""
    out = subprocess.run(["srec_info", path, "-intel"], capture_output=True, text=True, check=True).stdout
    ranges = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"([0-9A-F]+) - ([0-9A-F]+)", out)]
    start = re.search(r"Execution Start Address: ([0-9A-F]+)", out)
    return ranges, int(start.group(1), 16) if start else None


def hex_record(rtype, offset, data):
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\n"


class CliInspect(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-inspect-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def binary(self, name, size, seed):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(random.Random(seed).randbytes(size))
        return path

    def shapes(self):
        """Real-world shapes, each by the tool that makes them."""
        small = self.binary("small.bin", 3000, 1)
        large = self.binary("large.bin", 100 * 1024, 2)
        two = self.path("two-regions.hex")
        # Two regions 256 MiB apart, 32-byte records, extended linear
        # addresses and a type 05 start address, by srec_cat.
        subprocess.run(["srec_cat", small, "-binary", "-offset", "0x8000", large, "-binary", "-offset", "0x10008000",
                        "-execution-start-address=0x8000", "-o", two, "-intel", "-output_block_size=32"], check=True)
        segment = self.path("segment.hex")
        # 100 KiB above 64 KiB: objcopy writes extended segment addresses
        # (type 02) and a type 03 start address.
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x12340", large, segment],
                       check=True)
        linear = self.path("linear.hex")
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000", small, linear],
                       check=True)
        holes = self.path("holes.hex")
        subprocess.run(["srec_cat", small, "-binary", "-offset", "0x4000", "-crop", "0x4000", "0x4100", "0x4200",
                        "0x4A00", "-o", holes, "-intel"], check=True)
        return {"two regions 256 MiB apart": two, "extended segment addresses": segment,
                "extended linear addresses": linear, "holes in one segment": holes}

    def test_memory_map_agrees_with_srec_info(self):
        for name, path in self.shapes().items():
            with self.subTest(name):
                ranges, start = srec_info(path)
                result = cli("--json", "inspect", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                inspected = json.loads(result.stdout)
                self.assertEqual([(r["start"], r["end"]) for r in inspected["regions"]], ranges)
                self.assertEqual([r["bytes"] for r in inspected["regions"]], [b - a + 1 for a, b in ranges])
                self.assertEqual(inspected["total_bytes"], sum(b - a + 1 for a, b in ranges))
                self.assertEqual(inspected["start_address"]["address"] if inspected["start_address"] else None, start)
                with open(path, "rb") as f:
                    self.assertEqual(inspected["sha256"], hashlib.sha256(f.read()).hexdigest())
                self.assertEqual(inspected["warnings"], [])
                # The same map in the human lines.
                lines = cli("inspect", path).stdout.splitlines()
                mapped = lines[lines.index("Memory map:") + 1:lines.index("Memory map:") + 1 + len(ranges)]
                self.assertEqual(mapped, ["  0x%08X-0x%08X  %d bytes" % (a, b, b - a + 1) for a, b in ranges])
                self.assertIn("Total: %d bytes in %d region%s" % (sum(b - a + 1 for a, b in ranges), len(ranges),
                                                                 "" if len(ranges) == 1 else "s"), lines)

    def test_tqx5_image_shows_its_records_and_their_places(self):
        data = random.Random(3).randbytes(2048)
        image = make_image(self.dir, data, address=0x8000, fw="1.2", hw="3.4", build="0x56781234")
        with open(image) as f:
            lines = f.read().splitlines()
        version_line = lines.index(":02000004000AF0") + 2
        crc_line = next(i for i, line in enumerate(lines, 1) if line[7:9] == "FA")
        inspected = json.loads(cli("--json", "inspect", image).stdout)
        self.assertEqual(inspected["schema"], 4)
        self.assertEqual((inspected["firmware"], inspected["hardware"], inspected["build"]),
                         ({"major": 1, "minor": 2}, {"major": 3, "minor": 4}, 0x56781234))
        self.assertEqual(inspected["version_record"], {"line": version_line, "address": 0x000AAFE0})
        self.assertEqual(inspected["crc"], {"start": 0x8000, "length": 2048, "expected": binascii.crc_hqx(data, 0),
                                            "line": crc_line})
        self.assertEqual(inspected["records"], crc_line)
        self.assertEqual([(r["start"], r["bytes"]) for r in inspected["regions"]], [(0x8000, 2048), (0xAAFE0, 16)])
        # srec_info cannot read the CRC record's type; without that line it agrees.
        stripped = self.path("stripped.hex")
        with open(stripped, "w") as f:
            f.write("\n".join(line for line in lines if line[7:9] != "FA") + "\n")
        self.assertEqual(srec_info(stripped)[0], [(0x8000, 0x87FF), (0xAAFE0, 0xAAFEF)])
        human = cli("inspect", image).stdout.splitlines()
        self.assertIn("Version record: line %d, at 0x000AAFE0" % version_line, human)
        self.assertIn("CRC record: line %d" % crc_line, human)
        with open(image, "rb") as f:
            self.assertIn("SHA-256: " + hashlib.sha256(f.read()).hexdigest(), human)

    def test_odd_but_legal_files_are_read_with_warnings(self):
        data = [hex_record(0, 0x100 + 16 * i, [i] * 16) for i in range(4)]
        end = hex_record(1, 0, [])
        cases = {
            "overlapping": (data + [hex_record(0, 0x108, [9] * 16), end],
                            ["16 bytes are written more than once: records overlap (the device gets each record in "
                             "file order, so the last one written wins)",
                             "1 record goes down in address, the first at line 5"]),
            "descending": ([data[3], data[2], data[1], data[0], end],
                           ["3 records go down in address, the first at line 2"]),
            "after the end record": (data[:2] + [end] + data[2:], ["2 records follow the end-of-file record at line 3; "
                                                                   "the loader sends them too"]),
            "no end record": (data, ["The file has no end-of-file record"]),
        }
        for name, (records, warnings) in cases.items():
            with self.subTest(name):
                path = self.path(name.replace(" ", "-") + ".hex")
                with open(path, "w") as f:
                    f.writelines(records)
                result = cli("--json", "inspect", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["warnings"], warnings)
                human = cli("inspect", path).stdout.splitlines()
                for warning in warnings:
                    self.assertIn("Warning: " + warning, human)
                self.assertEqual(json.loads(result.stdout)["regions"], [{"start": 0x100, "end": 0x13F, "bytes": 64}])

    def test_a_record_past_the_end_of_the_address_space_is_refused(self):
        path = self.path("past.hex")
        with open(path, "w") as f:
            f.writelines([hex_record(4, 0, [0xFF, 0xFF]), hex_record(0, 0xFFF8, list(range(16))),
                          hex_record(1, 0, [])])
        # srec_info wraps the record's last 8 bytes to address 0.
        self.assertEqual(srec_info(path)[0], [(0, 7), (0xFFFFFFF8, 0xFFFFFFFF)])
        for command in (["inspect"], ["--json", "inspect"], ["--udp", "127.0.0.1:9", "flash"]):
            with self.subTest(command=command):
                result = cli(*command, path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertIn("Line 2: the record's 16 bytes at 0xFFFFFFF8 run past the end of the 4 GiB address "
                              "space", result.stderr)
        # Up to the last byte is fine.
        with open(path, "w") as f:
            f.writelines([hex_record(4, 0, [0xFF, 0xFF]), hex_record(0, 0xFFF0, list(range(16))),
                          hex_record(1, 0, [])])
        inspected = json.loads(cli("--json", "inspect", path).stdout)
        self.assertEqual(inspected["regions"], [{"start": 0xFFFFFFF0, "end": 0xFFFFFFFF, "bytes": 16}])


if __name__ == "__main__":
    unittest.main()
