"""The pieces the cases in the guest are made of: simulated TQX-5s as USB
gadgets (vexlo-sim --usb-gadget), the host-side nodes the kernel makes for
them, found by USB serial number through sysfs, and the loader as a process.

Runs inside the guest only (tests/usb/guest.sh): it makes and removes USB
gadgets through configfs."""
import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUILD_DIR = os.path.realpath(os.environ["VEXLO_BUILD_DIR"])
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLI = os.path.join(BUILD_DIR, "cli", "vexlo-cli")
SIM = os.path.join(BUILD_DIR, "sim", "vexlo-sim")
os.environ.setdefault("VEXLO_CLI", CLI)
os.environ.setdefault("VEXLO_SIM", SIM)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "cli"))
import vexlo_proc  # noqa: E402  (after the programs are named for it)

make_image = vexlo_proc.make_image
flash_holds = vexlo_proc.flash_holds
read_hex = vexlo_proc.read_hex


def wait_for(what, probe, timeout):
    """probe() until it gives something true; its value, or AssertionError."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("%s: not within %.0f s" % (what, timeout))
        time.sleep(0.05)


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def hidraw_of(serial):
    """The host-side hidraw node of the USB device with this serial number."""
    for node in sorted(glob.glob("/sys/class/hidraw/hidraw*")):
        # hidrawN -> the HID device -> its USB interface -> the USB device
        if _read(os.path.join(node, "device", "..", "..", "serial")) == serial:
            path = "/dev/" + os.path.basename(node)
            if os.path.exists(path):
                return path
    return None


def acm_of(serial):
    """The host-side ttyACM node of the USB device with this serial number."""
    for node in sorted(glob.glob("/sys/class/tty/ttyACM*")):
        # ttyACMn -> its USB interface -> the USB device
        if _read(os.path.join(node, "device", "..", "serial")) == serial:
            path = "/dev/" + os.path.basename(node)
            if os.path.exists(path):
                return path
    return None


class Gadget:
    """vexlo-sim --usb-gadget as a TQX-5 bootloader on one of dummy_hcd's
    device controllers, its flash written on stop. Its stdout's lines ("bus
    off", "bus on") are collected as they come in `lines`."""

    def __init__(self, workdir, serial, *options, acm=False, ready=True):
        self.serial = serial
        self.flash_out = os.path.join(workdir, "flash-%s.hex" % serial)
        self.err_path = os.path.join(workdir, "sim-%s.err" % serial)
        command = [SIM, "--usb-gadget", "--serial-number", serial, "--flash-out", self.flash_out, *options]
        if acm:
            command.append("--usb-acm")
        self._err = open(self.err_path, "w")
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self._err, text=True)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        self.name = "vexlo-" + serial  # its default, until it names the one it made
        try:
            first = self.wait_line(lambda line: line.startswith("usb-gadget "), 20)
        except AssertionError:
            self.kill()
            raise
        # usb-gadget NAME on UDC hid=/dev/hidgN [acm=/dev/ttyGSn]
        words = first.split()
        self.name, self.udc = words[1], words[3]
        fields = dict(w.split("=", 1) for w in words[4:] if "=" in w)
        self.hidg, self.ttygs = fields.get("hid"), fields.get("acm")
        if ready:
            self.hidraw()

    def _collect(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self.lines.append(None)  # the end of its output
            self._cond.notify_all()

    def wait_line(self, match, timeout, after=0):
        """The first line from index `after` on that `match` accepts."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[after:]:
                    if line is None:
                        raise AssertionError("vexlo-sim %s ended: %s" % (self.serial, self.errors()))
                    if match(line):
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("vexlo-sim %s: no such line within %.0f s; lines %r, errors %s"
                                         % (self.serial, timeout, self.lines, self.errors()))
                self._cond.wait(left)

    def count(self, text):
        with self._cond:
            return sum(1 for line in self.lines if line == text)

    def errors(self):
        return _read(self.err_path) or ""

    def hidraw(self, timeout=20):
        return wait_for("hidraw node of " + self.serial, lambda: hidraw_of(self.serial), timeout)

    def acm(self, timeout=20):
        return wait_for("ttyACM node of " + self.serial, lambda: acm_of(self.serial), timeout)

    def signal(self, number):
        self.proc.send_signal(number)

    def stop(self):
        """Ends the simulator (SIGTERM) and gives its flash as {address: byte}.
        Its gadget must be gone from configfs then."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=20)
        self._reader.join(timeout=5)
        self._err.close()
        assert self.proc.returncode == 0, "vexlo-sim %s exit %s: %s" % (self.serial, self.proc.returncode,
                                                                        self.errors())
        assert not os.path.exists("/sys/kernel/config/usb_gadget/" + self.name), \
            "vexlo-sim left its gadget %s behind" % self.name
        return read_hex(self.flash_out)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self._err.closed:
            self._err.close()


class Bench:
    """A case's scratch folder (readable by every user) and the processes it
    started; all of it is ended and removed when the case ends, and a gadget
    a killed simulator left behind is taken out of configfs."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-usb-")
        os.chmod(self.dir, 0o755)
        self.gadgets = []
        self.procs = []

    def gadget(self, serial, *options, **kwargs):
        g = Gadget(self.dir, serial, *options, **kwargs)
        self.gadgets.append(g)
        return g

    def start(self, *args, user=None):
        """The loader started in the background, its output in files."""
        return Loader(self, args, user=user)

    def image(self, size, name="image.hex", **options):
        data = os.urandom(size)
        return data, make_image(self.dir, data, name=name, **options)

    def close(self):
        for p in self.procs:
            p.kill()
        for g in self.gadgets:
            g.kill()
            remove_gadget(g.name)
        shutil.rmtree(self.dir, ignore_errors=True)


def remove_gadget(name):
    """Takes a gadget out of configfs as its owner would: unbind, unlink the
    functions from the configuration, then remove the folders deepest first."""
    root = "/sys/kernel/config/usb_gadget/" + name
    if not os.path.isdir(root):
        return
    try:
        with open(root + "/UDC", "w") as f:
            f.write("\n")
    except OSError:
        pass
    for link in glob.glob(root + "/configs/*/*"):
        if os.path.islink(link):
            os.unlink(link)
    for pattern in ("/configs/*/strings/*", "/configs/*", "/functions/*", "/strings/*"):
        for d in glob.glob(root + pattern):
            os.rmdir(d)
    os.rmdir(root)


class Loader:
    """vexlo-cli in the background; `wait` gives its exit status, stdout and
    stderr. Run as `user` (a name) it gets a HOME of its own in /tmp."""

    def __init__(self, bench, args, user=None):
        self.out_path = os.path.join(bench.dir, "cli-%d.out" % len(bench.procs))
        self.err_path = self.out_path[:-4] + ".err"
        command = [CLI, *args]
        env = dict(os.environ)
        if user:
            home = tempfile.mkdtemp(prefix="home-" + user + "-")
            shutil.chown(home, user)
            env["HOME"] = home
            who = pwd.getpwnam(user)
            command = ["setpriv", "--reuid=%d" % who.pw_uid, "--regid=%d" % who.pw_gid, "--clear-groups", "--",
                       *command]
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        self.started = time.monotonic()
        bench.procs.append(self)

    def out(self):
        return _read(self.out_path) or ""

    def err(self):
        return _read(self.err_path) or ""

    def wait_output(self, text, timeout):
        """Waits until `text` is in its output; fails if it ends first."""
        def seen():
            if text in self.out() or text in self.err():
                return True
            if self.proc.poll() is not None:
                raise AssertionError("the loader ended (%d) before %r: out %s err %s"
                                     % (self.proc.returncode, text, self.out(), self.err()))
            return False
        return wait_for("the loader's line %r" % text, seen, timeout)

    def wait(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("vexlo-cli did not end within %.0f s: out %s err %s"
                                 % (timeout, self.out(), self.err()))
        self.elapsed = time.monotonic() - self.started
        return self.proc.returncode, self.out(), self.err()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def image_records(path):
    """The data records of an Intel HEX file."""
    with open(path) as f:
        return sum(1 for line in f if line.startswith(":") and line[7:9] == "00")


def log_records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def fds_and_threads(pid):
    """A process's open file descriptors (as their targets) and its thread count."""
    fds = sorted(os.readlink(p) for p in glob.glob("/proc/%d/fd/*" % pid) if os.path.exists(p))
    threads = len(os.listdir("/proc/%d/task" % pid))
    return fds, threads
