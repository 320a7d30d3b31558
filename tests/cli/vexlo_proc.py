"""Starting vexlo-sim and vexlo-cli as real processes, and making images."""
import binascii
import os
import random
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty

CLI = os.environ.get("VEXLO_CLI", "vexlo-cli")
SIM = os.environ.get("VEXLO_SIM", "vexlo-sim")
# How a program is started, as words: VEXLO_CLI_COMMAND or VEXLO_SIM_COMMAND
# when set (the Windows programs under Wine: "wine .../vexlo-cli.exe"),
# else the program alone.
CLI_COMMAND = shlex.split(os.environ["VEXLO_CLI_COMMAND"]) if os.environ.get("VEXLO_CLI_COMMAND") else [CLI]
SIM_COMMAND = shlex.split(os.environ["VEXLO_SIM_COMMAND"]) if os.environ.get("VEXLO_SIM_COMMAND") else [SIM]
SOURCE_DIR = os.environ.get("VEXLO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_IMAGE = os.path.join(SOURCE_DIR, "scripts", "make-image.py")


class Sim:
    """vexlo-sim on 127.0.0.1 with a free port (or a new pseudo-terminal, or
    the serial port `serial`), writing its flash on stop.

    `command` starts another simulator than SIM_COMMAND; `udp` chooses its
    address; `stop_signal` is the interrupt it writes its flash on (the
    Windows simulator under Wine hears SIGINT as Ctrl+C)."""

    def __init__(self, workdir, *options, pty=False, serial=None, command=None, udp="127.0.0.1:0",
                 stop_signal=signal.SIGTERM):
        self.flash_out = os.path.join(workdir, "flash-%d.hex" % random.getrandbits(32))
        self.stop_signal = stop_signal
        where = ["--serial", serial] if serial else ["--pty"] if pty else ["--udp", udp]
        self.proc = subprocess.Popen([*(command or SIM_COMMAND), *where, "--flash-out", self.flash_out, *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("vexlo-sim did not start: " + self.proc.stderr.read())

    def stop(self):
        """Stops the simulator and returns its flash as {address: byte}."""
        if self.proc.poll() is None:
            self.proc.send_signal(self.stop_signal)
            self.proc.wait(timeout=10)
        errors = self.proc.stderr.read()
        self.close_pipes()
        assert self.proc.returncode == 0, errors
        return read_hex(self.flash_out)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.close_pipes()

    def close_pipes(self):
        for pipe in (self.proc.stdout, self.proc.stderr):
            if pipe and not pipe.closed:
                pipe.close()


class Workbench:
    """A test's scratch folder (readable by others, for the tests that run
    the loader as another user) and the simulators it starts there, each
    with its wire ledger; all of it is ended and removed when the test ends.

    In a test: self.bench = Workbench(self, "vexlo-records-"), then
    self.bench.dir, self.bench.sim(...), self.bench.stop(sim)."""

    def __init__(self, test, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o755)
        self.sims = []
        test.addCleanup(self.close)

    def sim(self, *options, pty=False, udp="127.0.0.1:0"):
        """A vexlo-sim with these options that writes its ledger (`.stats`) when stopped."""
        stats = os.path.join(self.dir, "wire-%d.txt" % len(self.sims))
        s = Sim(self.dir, "--wire-stats", stats, *options, pty=pty, udp=udp)
        s.stats = stats
        self.sims.append(s)
        return s

    def stop(self, sim):
        """Stops the simulator: the file of its flash and what crossed its link."""
        sim.stop()
        return sim.flash_out, wire_stats(sim.stats)

    def close(self):
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def wire_stats(path):
    """A simulator's ledger (--wire-stats) as {name: number}."""
    with open(path) as f:
        return {key: int(value) for key, value in (line.split() for line in f if line.strip())}


def hex_record(rtype, offset, data):
    """One Intel HEX record line with its checksum and a CR LF."""
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\r\n"


class NullModem:
    """Two pseudo-terminals joined like a null-modem cable, as a virtual
    COM-port pair joins two ports: what a program writes to one side's path,
    the program on the other side's path reads."""

    def __init__(self):
        self.ends = [os.openpty(), os.openpty()]
        for _, slave in self.ends:
            tty.setraw(slave)  # no echo before the programs set their modes
        # The slaves stay open here too, so a side without its program
        # never hangs up the relay.
        self.paths = [os.ttyname(slave) for _, slave in self.ends]
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()

    def _relay(self):
        a, b = self.ends[0][0], self.ends[1][0]
        while True:
            ready, _, _ = select.select([a, b, self._stop_r], [], [])
            if self._stop_r in ready:
                return
            for source, sink in ((a, b), (b, a)):
                if source in ready:
                    try:
                        data = os.read(source, 4096)
                    except OSError:
                        continue
                    while data:
                        data = data[os.write(sink, data):]

    def close(self):
        if self._thread.is_alive():
            os.write(self._stop_w, b"x")
            self._thread.join(timeout=5)
        for master, slave in self.ends:
            os.close(master)
            os.close(slave)
        os.close(self._stop_r)
        os.close(self._stop_w)
        self.ends = []


def read_hex(path, records=None):
    """An Intel HEX file (types 00, 02, 04) as {address: byte}; with
    `records`, what its first that many records write."""
    memory = {}
    base = 0
    taken = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            if taken == records:
                break
            taken += 1
            rec = bytes.fromhex(line[1:])
            offset, rtype, data = (rec[1] << 8) | rec[2], rec[3], rec[4:4 + rec[0]]
            if rtype == 0:
                for i, b in enumerate(data):
                    memory[base + offset + i] = b
            elif rtype == 2:
                base = ((data[0] << 8) | data[1]) << 4
            elif rtype == 4:
                base = ((data[0] << 8) | data[1]) << 16
    return memory


def cli(*args, timeout=120, env=None, command=None):
    start = time.monotonic()
    result = subprocess.run([*(command or CLI_COMMAND), *args], capture_output=True, text=True, timeout=timeout,
                            env=None if env is None else {**os.environ, **env})
    result.elapsed = time.monotonic() - start
    return result


def flash_until_pulled(workdir, sim, link_args, image, command=None, timeout=60):
    """vexlo-cli flashing `image` over a serial link to `sim`, which is
    killed (its end of the line closed, as an adapter pulled out) once the
    device is erased. The finished run, with the seconds from the kill to
    its end as `after_kill`."""
    out_path = os.path.join(workdir, "pulled.out")
    err_path = os.path.join(workdir, "pulled.err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = subprocess.Popen([*(command or CLI_COMMAND), *link_args, "flash", image], stdout=out, stderr=err)
        try:
            end = time.monotonic() + timeout
            while "Flash Erased" not in open(out_path).read():
                if proc.poll() is not None or time.monotonic() > end:
                    raise AssertionError("no erase before the line was to be pulled: " + open(err_path).read())
                time.sleep(0.02)
            sim.kill()
            killed = time.monotonic()
            proc.wait(timeout=timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    result = subprocess.CompletedProcess(proc.args, proc.returncode, open(out_path).read(), open(err_path).read())
    result.after_kill = time.monotonic() - killed
    return result


def make_image(workdir, data, name="image.hex", address=0x4000, **options):
    """An image made by objcopy from `data`, with the version marker,
    version record and CRC record added (scripts/make-image.py)."""
    binary = os.path.join(workdir, name + ".bin")
    with open(binary, "wb") as f:
        f.write(data)
    out = os.path.join(workdir, name)
    extra = []
    for key, value in options.items():
        if value is True:
            extra += ["--" + key.replace("_", "-")]
        else:
            extra += ["--" + key.replace("_", "-"), str(value)]
    subprocess.run(["python3", MAKE_IMAGE, binary, out, "--address", hex(address), *extra], check=True)
    return out


def crc16(data):
    return binascii.crc_hqx(data, 0)


def flash_holds(flash_hex, data, address):
    """srec_cmp: the flash, cut to [address, address + len(data)), equals data."""
    binary = flash_hex + ".expected.bin"
    with open(binary, "wb") as f:
        f.write(data)
    result = subprocess.run(["srec_cmp", flash_hex, "-intel", "-crop", hex(address), hex(address + len(data)),
                             binary, "-binary", "-offset", hex(address)], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr
