#!/usr/bin/env python3
"""vexlo-cli inspect against srec_info on one 20 MB HEX file (by hand).

    python3 bench/inspect_speed.py BUILD_DIR [BUILD_DIR...] [--mb 20] [--runs 3]

Two images of the same data: one without a CRC record (every byte outside
a range: the regions' CRCs), and one with a CRC record over all its data
(the range's CRC, and the version record as the one region outside it).
srec_info reads the first only (it refuses the CRC record's type 0xFA), so
both are set against srec_info on the first. Each round times srec_info
and every build's inspect of both one right after the other, so that all
meet the same load; the best of the rounds is kept. Prints
srec_info/inspect per build and file: how many times faster than srec_info
inspect checks it (goal: 2.5 or more).
Needs srec_info (srecord) and objcopy.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load_bench():
    spec = importlib.util.spec_from_file_location("bench", os.path.join(HERE, "bench.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("builds", nargs="+", help="build folders holding cli/vexlo-cli")
    p.add_argument("--mb", type=int, default=20, help="size of the HEX files")
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    bench = load_bench()
    folder = tempfile.mkdtemp(prefix="vexlo-inspect-")
    try:
        size = args.mb * bench.MIB * 16 // 45  # a 16-byte record line holds 45 characters
        print(f"load {os.getloadavg()[0]:.2f}; best of {args.runs}, each round side by side")
        plain = bench.make_image(folder, size, crc=False)
        images = {"without a CRC record": plain, "with a CRC record": bench.make_image(folder, size, crc=True)}
        commands = {("srec_info", ""): ["srec_info", plain, "-intel"]}
        for build in args.builds:
            for label, image in images.items():
                commands[(build, label)] = [os.path.join(build, "cli", "vexlo-cli"), "inspect", image]
        best = {}
        for _ in range(args.runs):
            for key, command in commands.items():
                elapsed = timed(command)
                best[key] = min(best.get(key, elapsed), elapsed)
        theirs = best[("srec_info", "")]
        print(f"{os.path.getsize(plain) / 1e6:.1f} MB HEX, {size / 1e6:.1f} MB of data: srec_info {theirs:.3f} s")
        for build in args.builds:
            for label in images:
                ours = best[(build, label)]
                print(f"  {build}, {label}: inspect {ours:.3f} s, srec_info/inspect {theirs / ours:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
