#!/usr/bin/env python3
"""The loader's speed against the wire bound (run through bench/run.sh).

For each link and image, one Erase-Program-Verify through the loader's
engine (bench/vexlo-bench-link) against the simulated bootloader:
  usb         the real CHidLink to the simulator's HID device, paced like a
              full-speed device (one 64-byte report per 1 ms frame each way)
  serial115200, serial57600
              a vexlo-sim --pty --pace: 10 bit times per byte at the rate
              the loader sets, each direction on its own
  udp         a vexlo-sim on 127.0.0.1, unpaced
Each row: firmware bytes/s and records/s of the programming run (first
batch leaving the loader to the last answer reaching it), the wire bound of
exactly the frames and answers sent (the simulator's ledger), achieved/bound,
worker cycles per batch, the loader's CPU time and peak RSS.
Then: the whole `vexlo-cli program` of a 64 KiB image on paced 115200 serial
against its wire time, the image check of a 20 MB HEX file next to
srec_info, and vexlo-cli's peak RSS flashing 256 KiB, 4 MiB and 16 MiB
images (goal: within 1 MB of each other, memory flat in the image size).
"""
import argparse
import binascii
import importlib.util
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ADDRESS = 0x100000  # above the version record (0x000AAFE0), so no image overlaps it
KIB = 1024
MIB = 1024 * KIB


def load_make_image():
    spec = importlib.util.spec_from_file_location("make_image", os.path.join(ROOT, "scripts", "make-image.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


MAKE_IMAGE = load_make_image()


def make_image(folder, size, record_bytes=16, crc=True):
    """An image of `size` seeded random bytes at ADDRESS: objcopy's 16-byte
    records through scripts/make-image.py, or srec_cat's records of another
    size with the same version marker, version record and CRC record."""
    name = f"img-{size // KIB}k-{record_bytes}{'' if crc else '-nocrc'}"
    binary = os.path.join(folder, name + ".bin")
    hexfile = os.path.join(folder, name + ".hex")
    if os.path.exists(hexfile):
        return hexfile
    data = random.Random(size).randbytes(size)
    with open(binary, "wb") as f:
        f.write(data)
    if record_bytes == 16:
        args = [sys.executable, os.path.join(ROOT, "scripts", "make-image.py"), binary, hexfile,
                "--address", hex(ADDRESS)]
        subprocess.run(args + ([] if crc else ["--no-crc-record"]), check=True)
        return hexfile
    body = subprocess.run(["srec_cat", binary, "-binary", "-offset", hex(ADDRESS), "-o", "-", "-intel",
                           f"-output_block_size={record_bytes}"], check=True, capture_output=True, text=True).stdout
    lines = [line + "\r\n" for line in body.splitlines() if line and not line.startswith(":00000001")]
    crc_value = binascii.crc_hqx(data, 0)
    vrec = [1, 2, 0, 0, 3, 4, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0]
    crcrec = list(ADDRESS.to_bytes(4, "little")) + list(size.to_bytes(4, "little")) + [crc_value & 0xFF, crc_value >> 8]
    special = [MAKE_IMAGE.record(0x04, 0, [0x00, 0x0A]), MAKE_IMAGE.record(0x00, 0xAFE0, vrec)]
    if crc:
        special.append(MAKE_IMAGE.record(0xFA, 0, crcrec))
    with open(hexfile, "w", newline="") as out:
        out.writelines(lines + special + [MAKE_IMAGE.record(0x01, 0, [])])
    return hexfile


def parse_figures(text):
    figures = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].lstrip("-").isdigit():
            figures[parts[0]] = int(parts[1])
    return figures


class Simulator:
    """A vexlo-sim with a ledger file, stopped with SIGTERM."""

    def __init__(self, build, folder, args):
        self.stats_path = os.path.join(folder, "wire-stats.txt")
        if os.path.exists(self.stats_path):
            os.remove(self.stats_path)
        self.proc = subprocess.Popen([os.path.join(build, "sim", "vexlo-sim")] + args +
                                     ["--wire-stats", self.stats_path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("vexlo-sim did not start: " + self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        with open(self.stats_path) as f:
            return parse_figures(f.read())


def run_link(build, folder, link, image, loader_rt=False):
    bench = os.path.join(build, "bench", "vexlo-bench-link")
    sim = None
    if link == "usb":
        args = ["--link", "usb"]
    elif link.startswith("serial"):
        sim = Simulator(build, folder, ["--pty", "--pace"])
        args = ["--link", "serial", "--serial", sim.address, "--baud", link[len("serial"):]]
    else:
        sim = Simulator(build, folder, ["--udp", "127.0.0.1:0"])
        args = ["--link", "udp", "--udp", sim.address]
    try:
        # chrt: the loader at a real-time priority, to tell its own cost
        # from the scheduling latency of a busy machine.
        prefix = ["chrt", "-f", "10"] if loader_rt else []
        done = subprocess.run(prefix + [bench] + args + [image], capture_output=True, text=True, timeout=3600)
    finally:
        stats = sim.stop() if sim else {}
    if done.returncode != 0:
        raise RuntimeError(f"{link} {image}: {done.stderr.strip()}")
    figures = parse_figures(done.stdout)
    figures.update(stats)
    return figures


def fmt_rate(value):
    return f"{value / 1000:.1f} k" if value >= 1000 else f"{value:.0f}"


def row(link, label, size, f):
    elapsed = f["program_elapsed_ns"] / 1e9
    bound = f["program_bound_ns"] / 1e9
    batches = f["program_requests_frames"]
    ratio = f"{bound / elapsed:.3f}" if bound > 0 else "n/a"
    return (f"| {link} | {label} | {fmt_rate(size / elapsed)} | {fmt_rate(f['records'] / elapsed)} | "
            f"{bound:.3f} | {elapsed:.3f} | {ratio} | {f['worker_cycles'] / batches:.3f} | "
            f"{f['loader_cpu_ns'] / 1e9:.3f} | {f['peak_rss_kb'] / 1024:.1f} |")


def whole_command(build, folder, image):
    sim = Simulator(build, folder, ["--pty", "--pace"])
    try:
        start = time.monotonic()
        done = subprocess.run([os.path.join(build, "cli", "vexlo-cli"), "--serial", sim.address, "--baud", "115200",
                               "program", image], capture_output=True, text=True, timeout=600)
        whole = time.monotonic() - start
    finally:
        stats = sim.stop()
    if done.returncode != 0:
        raise RuntimeError("vexlo-cli program: " + done.stdout + done.stderr)
    return whole, stats["bound_ns"] / 1e9


def best_time(command, runs=3):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def cli_peak_rss_kb(build, folder, image):
    sim = Simulator(build, folder, ["--udp", "127.0.0.1:0"])
    rss = os.path.join(folder, "rss.txt")
    try:
        # GNU time, a small process, in between: the peak that wait4 reports
        # for a child includes the memory of the process that forked it
        # (this script, with its images), held until the exec.
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, os.path.join(build, "cli", "vexlo-cli"),
                               "--udp", sim.address, "flash", image], capture_output=True, text=True)
    finally:
        sim.stop()
    if done.returncode != 0:
        raise RuntimeError(f"vexlo-cli flash {image}: exit {done.returncode}: {done.stdout}{done.stderr}")
    with open(rss) as f:
        return int(f.read().split()[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("builds", nargs="+", metavar="build",
                   help="build folder with sim/vexlo-sim, cli/vexlo-cli and bench/vexlo-bench-link; with several, "
                        "each row runs on each build in turn, so they meet the same load")
    p.add_argument("--names", default="", help="names of the builds in the table (default: their folders)")
    p.add_argument("--links", default="usb,serial115200,serial57600,udp")
    p.add_argument("--sizes", default="64,256,1024,2048", help="image sizes in KiB (16-byte records)")
    p.add_argument("--wide", default="256", help="sizes in KiB of the images with 32-byte records ('' for none)")
    p.add_argument("--extras", default="whole,check,rss", help="whole, check, rss, or '' for none")
    p.add_argument("--check-mb", type=int, default=20, help="size of the HEX file for the image check")
    p.add_argument("--loader-rt", action="store_true",
                   help="run the loader (vexlo-bench-link) at a real-time priority (chrt -f 10; needs the right)")
    p.add_argument("--rss-sizes", default="256,4096,16384", help="image sizes in KiB for the peak RSS of vexlo-cli flash")
    p.add_argument("--max-rss-spread-mb", type=float, default=1.0,
                   help="fail when the peak RSS of the rss sizes differ by more than this")
    p.add_argument("--min-ratio", type=float, default=0.0,
                   help="fail when a paced link's achieved/bound is below this (smoke runs)")
    args = p.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    names = [n for n in args.names.split(",") if n] or [os.path.basename(b) for b in builds]
    if len(names) != len(builds):
        p.error("--names needs one name per build")
    folder = tempfile.mkdtemp(prefix="vexlo-bench.")
    links = [x for x in args.links.split(",") if x]
    images = [(int(s) * KIB, 16) for s in args.sizes.split(",") if s]
    images += [(int(s) * KIB, 32) for s in args.wide.split(",") if s]
    extras = [x for x in args.extras.split(",") if x]

    print(f"== vexlo bench, {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, "
          f"load {os.getloadavg()[0]:.2f}, builds {' '.join(builds)}"
          f"{', loader at real-time priority' if args.loader_rt else ''}")
    print("| build | link | image | firmware B/s | records/s | wire bound s | achieved s | achieved/bound | "
          "cycles/batch | loader CPU s | peak RSS MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    failures = []
    for size, record_bytes in images:
        image = make_image(folder, size, record_bytes)
        label = f"{size // KIB} KiB, {record_bytes} B/rec"
        for link in links:
            for build, name in zip(builds, names):
                figures = run_link(build, folder, link, image, args.loader_rt)
                print(f"| {name} " + row(link, label, size, figures), flush=True)
                if not figures.get("verified"):
                    failures.append(f"{name} {link} {label}: not verified")
                bound = figures["program_bound_ns"]
                if bound > 0 and bound / figures["program_elapsed_ns"] < args.min_ratio:
                    failures.append(f"{name} {link} {label}: achieved/bound below {args.min_ratio}")

    for build, name in zip(builds, names):
        if "whole" in extras:
            whole, bound = whole_command(build, folder, make_image(folder, 64 * KIB))
            print(f"\n{name}: whole `vexlo-cli program` of 64 KiB, paced serial 115200: {whole:.3f} s, "
                  f"wire time of all it sent and received {bound:.3f} s, wire/whole {bound / whole:.3f}", flush=True)
        if "check" in extras:
            size = args.check_mb * MIB * 16 // 45  # a 16-byte record line holds 45 characters
            image = make_image(folder, size, crc=False)
            megabytes = os.path.getsize(image) / 1e6
            ours = best_time([os.path.join(build, "cli", "vexlo-cli"), "inspect", image])
            theirs = best_time(["srec_info", image, "-intel"])
            print(f"\n{name}: image check of a {megabytes:.1f} MB HEX file (best of 3): vexlo-cli inspect "
                  f"{ours:.3f} s, srec_info {theirs:.3f} s, srec_info/inspect {theirs / ours:.2f}", flush=True)
        if "rss" in extras:
            sizes = [int(x) * KIB for x in args.rss_sizes.split(",") if x]
            peaks = [cli_peak_rss_kb(build, folder, make_image(folder, size)) for size in sizes]
            spread = (max(peaks) - min(peaks)) / 1024
            figures = ", ".join(f"{size // KIB} KiB image {peak / 1024:.1f} MB" for size, peak in zip(sizes, peaks))
            print(f"\n{name}: vexlo-cli flash over UDP, peak RSS: {figures}; spread {spread:.1f} MB "
                  f"(goal: within {args.max_rss_spread_mb:g} MB)", flush=True)
            if spread > args.max_rss_spread_mb:
                failures.append(f"{name}: the peak RSS of vexlo-cli flash grows with the image by {spread:.1f} MB")
    shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
