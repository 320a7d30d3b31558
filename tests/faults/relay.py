"""A fault-injecting relay between vexlo-cli and vexlo-sim, over UDP on
127.0.0.1 or over a pair of pseudo-terminals.

The relay cuts the bytes of each direction into frames, tells requests
(loader to device) from answers (device to loader) and numbers them per
command, then asks its rules what to do with each frame: pass it on, drop,
repeat, hold back, cut, spoil, surround with noise, replay an older answer,
fall silent, or restart the device. Everything it does is written to its
log with the time, so a failing case can be followed frame by frame."""
import heapq
import os
import select
import socket
import threading
import time
import tty

import frames

LOADER, DEVICE = "loader", "device"
REQUEST, ANSWER = "request", "answer"


class Frame:
    """One frame as the relay met it."""

    def __init__(self, side, raw):
        self.side = side
        self.raw = raw
        self.body = frames.unstuff(raw)
        self.good = frames.body_is_good(self.body)
        self.command = self.body[0] if self.good else None
        self.n = 0          # frames of this command met before on this side
        self.batch = -1     # programming batch (0-based), for requests and their answers
        self.attempt = 1    # 1 for the first send of a request, 2 for its first repeat...
        self.last_batch = False  # a programming batch holding the end record

    @property
    def dest(self):
        return DEVICE if self.side == REQUEST else LOADER

    def name(self):
        what = frames.COMMAND_NAMES.get(self.command, "bad frame")
        detail = " batch %d" % self.batch if self.command == frames.CMD_PROGRAM else ""
        return "%s %s #%d%s try %d" % (what, self.side, self.n, detail, self.attempt)


class Rule:
    """When `when(frame)` holds for a frame on `side` with `command` (None:
    any good frame), `action` decides its fate. `limit` caps how often."""

    def __init__(self, side, command, when, action, limit=None, must_fire=True):
        self.side, self.command, self.when, self.action = side, command, when, action
        self.limit, self.must_fire = limit, must_fire
        self.fired = 0

    def matches(self, frame):
        if self.limit is not None and self.fired >= self.limit:
            return False
        if frame.side != self.side or (self.command is not None and frame.command != self.command):
            return False
        return frame.good and self.when(frame)

    def __repr__(self):
        return "%s %s: %s" % (frames.COMMAND_NAMES.get(self.command, "any"), self.side, self.action)


class _UdpLoaderSide:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.peer = None

    def fileno(self):
        return self.sock.fileno()

    def read(self):
        data, self.peer = self.sock.recvfrom(65536)
        return data

    def write(self, data):
        if self.peer is not None:  # nobody to answer before the loader's first datagram
            self.sock.sendto(data, self.peer)

    def close(self):
        self.sock.close()


class _UdpDeviceSide:
    def __init__(self, address):
        host, port = address.rsplit(":", 1)
        self.target = (host, int(port))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))

    def fileno(self):
        return self.sock.fileno()

    def read(self):
        data, source = self.sock.recvfrom(65536)
        return data if source == self.target else b""

    def write(self, data):
        self.sock.sendto(data, self.target)

    def close(self):
        self.sock.close()


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


class _PtyLoaderSide:
    """A pseudo-terminal pair whose slave the loader opens as its serial port.
    The relay keeps the slave open too, so the master never reads an end of
    file while the loader has it closed."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.address = os.ttyname(self.slave)

    def fileno(self):
        return self.master

    def read(self):
        return os.read(self.master, 4096)

    def write(self, data):
        _write_all(self.master, data)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class _PtyDeviceSide:
    """The simulator's pseudo-terminal, opened as a serial port is."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def fileno(self):
        return self.fd

    def read(self):
        try:
            return os.read(self.fd, 4096)
        except OSError:  # the simulator went away (restart)
            return b""

    def write(self, data):
        try:
            _write_all(self.fd, data)
        except OSError:
            pass

    def close(self):
        os.close(self.fd)


class Relay:
    """Relays between a loader and a device; `restart_device()` (when given)
    stops the device and returns the address of a fresh one."""

    def __init__(self, link, device_address, rules, restart_device=None):
        self.link = link
        self.rules = rules
        self.restart_device = restart_device
        self.loader = _UdpLoaderSide() if link == "udp" else _PtyLoaderSide()
        self.device = self._device_side(device_address)
        self.address = self.loader.address
        self.splitters = {REQUEST: frames.StreamSplitter(), ANSWER: frames.StreamSplitter()}
        self.silent = False
        self.log = []
        self.counts = {}           # (side, command) -> frames met
        self.answers = {}          # command -> raw answers passed or met, oldest first
        self.last_request = None   # (command, body) of the last request met
        self.attempt = 1
        self.batch = -1
        self.last_batch = False
        self.held = {LOADER: [], DEVICE: []}
        self.queue = []            # (due, seq, dest, bytes)
        self.seq = 0
        self.start_time = time.monotonic()
        self.stopping = False
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _device_side(self, address):
        return _UdpDeviceSide(address) if self.link == "udp" else _PtyDeviceSide(address)

    def start(self):
        self.thread.start()
        return self

    def close(self):
        self.stopping = True
        self.thread.join(timeout=10)
        self.loader.close()
        self.device.close()

    # What actions use.

    def note(self, text):
        self.log.append("%8.3f %s" % (time.monotonic() - self.start_time, text))

    def deliver(self, dest, data, delay=0.0):
        """Sends bytes to `dest` after `delay` seconds, in order with
        everything else due at the same time."""
        self.seq += 1
        heapq.heappush(self.queue, (time.monotonic() + delay, self.seq, dest, bytes(data)))

    def forward(self, frame, delay=0.0):
        """Passes a frame on, followed by the frames held back for its side."""
        self.deliver(frame.dest, frame.raw, delay)
        held, self.held[frame.dest] = self.held[frame.dest], []
        for raw in held:
            self.deliver(frame.dest, raw, delay)

    def hold(self, frame):
        self.held[frame.dest].append(frame.raw)

    def earlier_answer(self, command, back=0):
        """An answer met before: the latest of `command` (back=0), or the one
        `back` places before it. None when there is none."""
        kept = self.answers.get(command, [])
        return kept[-1 - back] if len(kept) > back else None

    def restart(self):
        address = self.restart_device()
        self.device.close()
        self.device = self._device_side(address)
        self.splitters[ANSWER] = frames.StreamSplitter()
        self.note("device restarted: fresh simulator at " + address)

    # The relay's own work.

    def _describe(self, side, raw):
        frame = Frame(side, raw)
        if not frame.good:
            return frame
        key = (side, frame.command)
        frame.n = self.counts.get(key, 0)
        self.counts[key] = frame.n + 1
        if side == REQUEST:
            request = (frame.command, frame.body)
            self.attempt = self.attempt + 1 if request == self.last_request else 1
            self.last_request = request
            if frame.command == frames.CMD_PROGRAM:
                if self.attempt == 1:
                    self.batch += 1
                self.last_batch = any(rtype == 0x01 for rtype, _ in frames.records(frame.body[1:-2]))
        frame.attempt = self.attempt
        if frame.command == frames.CMD_PROGRAM:
            frame.batch, frame.last_batch = self.batch, self.last_batch
        return frame

    def _on_frame(self, side, raw):
        frame = self._describe(side, raw)
        if self.silent:
            return
        for rule in self.rules:
            if rule.matches(frame):
                rule.fired += 1
                self.note("%s: %s" % (frame.name(), rule.action))
                rule.action.apply(frame, self)
                break
        else:
            self.forward(frame)
        if side == ANSWER and frame.good:
            self.answers.setdefault(frame.command, []).append(raw)

    def _on_bytes(self, side, data):
        for kind, piece in self.splitters[side].feed(data):
            if kind == "frame":
                self._on_frame(side, piece)
            elif not self.silent:
                self.deliver(DEVICE if side == REQUEST else LOADER, piece)

    def _flush_due(self):
        now = time.monotonic()
        while self.queue and self.queue[0][0] <= now:
            _, _, dest, data = heapq.heappop(self.queue)
            (self.loader if dest == LOADER else self.device).write(data)

    def _run(self):
        try:
            while not self.stopping:
                wait = 0.05
                if self.queue:
                    wait = max(0.0, min(wait, self.queue[0][0] - time.monotonic()))
                ready, _, _ = select.select([self.loader, self.device], [], [], wait)
                for end in ready:
                    data = end.read()
                    if data:
                        self._on_bytes(REQUEST if end is self.loader else ANSWER, data)
                self._flush_due()
        except Exception as e:  # reported by the test, which then fails
            self.error = repr(e)
            self.note("relay stopped: " + self.error)
