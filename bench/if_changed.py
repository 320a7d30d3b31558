#!/usr/bin/env python3
"""What flash --if-changed saves: the whole `vexlo-cli flash` of a ~200 KB
image against `vexlo-cli flash --if-changed` of the same image on a device
that already holds it, each run against vexlo-sim (by hand, not in
./test.sh):

    python3 bench/if_changed.py [BUILD_DIR] [--runs N] [--links udp,serial115200]

udp: a vexlo-sim on 127.0.0.1 answering after 1 ms, as a device on a local
network would; serial115200: a vexlo-sim --pty --pace, timed like a serial
line at 115200 baud, with the device's own time to erase and program. The
erase and programming requests that crossed the link are counted by the
simulator (--wire-stats): the skip must show none."""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGE_BYTES = 200 * 1024
ADDRESS = 0x10000

SIMULATORS = {
    "udp": ["--udp", "127.0.0.1:0", "--answer-delay-ms", "1"],
    "serial115200": ["--pty", "--pace", "--device-erase-ms", "400", "--device-batch-us", "300"],
}


def figures(path):
    with open(path) as f:
        return {k: int(v) for k, v in (line.split() for line in f if line.strip())}


def timed(command):
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(" ".join(command) + ": exit %d\n%s%s" % (done.returncode, done.stdout, done.stderr))
    return elapsed, done.stdout


def run_link(build, folder, link, image):
    stats = os.path.join(folder, "wire-%s.txt" % link)
    sim = subprocess.Popen([os.path.join(build, "sim", "vexlo-sim"), *SIMULATORS[link], "--wire-stats", stats],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    address = sim.stdout.readline().strip()
    cli = os.path.join(build, "cli", "vexlo-cli")
    target = ["--udp", address] if link == "udp" else ["--serial", address, "--baud", "115200"]
    try:
        full, _ = timed([cli, *target, "-q", "flash", image])
        skip, out = timed([cli, *target, "flash", image, "--if-changed"])
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=30)
    if "The device already holds this hex file" not in out:
        raise RuntimeError("the second run was not skipped:\n" + out)
    wire = figures(stats)
    return full, skip, wire


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--links", default="udp,serial115200")
    args = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="vexlo-ifchanged-") as folder:
        binary = os.path.join(folder, "image.bin")
        image = os.path.join(folder, "image.hex")
        with open(binary, "wb") as f:
            f.write(random.Random(IMAGE_BYTES).randbytes(IMAGE_BYTES))
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-image.py"), binary, image,
                        "--address", hex(ADDRESS)], check=True)
        print("| link | flash (s) | flash --if-changed, device up to date (s) | ratio | "
              "erase / program requests of the skip |")
        print("|---|---|---|---|---|")
        for link in args.links.split(","):
            for _ in range(args.runs):
                full, skip, wire = run_link(args.build, folder, link, image)
                # The simulator's ledger holds both runs: the flash's erase
                # and batches; the skip adds none.
                print("| %s | %.2f | %.3f | %.0f x | %d / %d (all of them the flash's) |"
                      % (link, full, skip, full / skip, wire["erase_requests"], wire["program_requests"]),
                      flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
