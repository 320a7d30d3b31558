"""The relay's frame handling against known frames, and its faults over
real sockets and pseudo-terminals: a matrix case is only worth what the
relay really did."""
import os
import select
import socket
import time
import tty
import unittest

import faults as F
import frames
from relay import ANSWER, REQUEST, Relay, Rule


class Frames(unittest.TestCase):
    def test_known_encodings(self):
        self.assertEqual(frames.encode(1), bytes.fromhex("01 10 01 21 10 10 04"))
        self.assertEqual(frames.encode(2), bytes.fromhex("01 02 42 20 04"))
        self.assertEqual(frames.encode(7, bytes.fromhex("0A 01 00 00")), bytes.fromhex("01 07 0A 10 01 00 00 4F 38 04"))

    def test_unstuff_and_crc(self):
        raw = bytes.fromhex("01 10 01 10 01 05 A4 54 04")
        body = frames.unstuff(raw)
        self.assertEqual(body, bytes.fromhex("01 01 05 A4 54"))
        self.assertTrue(frames.body_is_good(body))
        self.assertFalse(frames.body_is_good(bytes.fromhex("01 01 05 A4 55")))
        self.assertFalse(frames.body_is_good(bytes.fromhex("00 00")))

    def test_splitter_gives_the_same_frames_for_any_cut(self):
        stream = b"xy" + frames.encode(1) + frames.encode(3, bytes([0x10, 0x04, 0x01])) + b"z"
        whole = list(frames.StreamSplitter().feed(stream))
        self.assertEqual([k for k, _ in whole], ["loose", "frame", "frame", "loose"])
        for cut in range(1, len(stream)):
            splitter = frames.StreamSplitter()
            pieces = list(splitter.feed(stream[:cut])) + list(splitter.feed(stream[cut:]))
            self.assertEqual([p for k, p in pieces if k == "frame"], [p for k, p in whole if k == "frame"], cut)

    def test_escaped_controls_do_not_cut_a_frame(self):
        raw = frames.encode(3, bytes([0x01, 0x04, 0x10]))
        self.assertEqual(list(frames.StreamSplitter().feed(raw)), [("frame", raw)])
        self.assertEqual([raw[i + 1] for i in frames.escape_positions(raw)], [0x01, 0x04, 0x10])

    def test_records_of_a_batch(self):
        payload = bytes.fromhex("02 0000 04 000A F0" "00 0000 01 FF")
        self.assertEqual(frames.records(payload), [(0x04, bytes([0x00, 0x0A])), (0x01, b"")])


class FakeDevice:
    """A UDP peer that answers every good request at once with the
    request's command byte and one payload byte counting the requests."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.seen = []

    def serve(self, until):
        while time.monotonic() < until:
            if select.select([self.sock], [], [], 0.01)[0]:
                data, peer = self.sock.recvfrom(4096)
                self.seen.append(data)
                for kind, raw in frames.StreamSplitter().feed(data):
                    body = frames.unstuff(raw)
                    if kind == "frame" and frames.body_is_good(body):
                        self.sock.sendto(frames.encode(body[0], bytes([len(self.seen)])), peer)


class RelayOverUdp(unittest.TestCase):
    def setUp(self):
        self.device = FakeDevice()
        self.loader = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.loader.bind(("127.0.0.1", 0))

    def tearDown(self):
        self.loader.close()
        self.device.sock.close()

    def exchange(self, rules, requests, window=0.3):
        """Sends the requests through a relay with `rules`; returns the
        datagrams the loader got, with their arrival times."""
        relay = Relay("udp", self.device.address, rules).start()
        host, port = relay.address.split(":")
        got = []
        start = time.monotonic()
        try:
            for request in requests:
                self.loader.sendto(request, (host, int(port)))
                until = time.monotonic() + window
                while time.monotonic() < until:
                    self.device.serve(time.monotonic() + 0.01)
                    while select.select([self.loader], [], [], 0)[0]:
                        got.append((self.loader.recv(4096), time.monotonic() - start))
        finally:
            relay.close()
        self.assertIsNone(relay.error)
        return got, relay

    def test_faults_do_what_they_say(self):
        a, b, c = frames.encode(3, b"\x00A"), frames.encode(3, b"\x00B"), frames.encode(2)
        cases = [
            ("pass", [], [a, b], [frames.encode(3, b"\x01"), frames.encode(3, b"\x02")]),
            ("drop second request", [Rule(REQUEST, 3, F.nth(1), F.Drop())], [a, b], [frames.encode(3, b"\x01")]),
            ("duplicate first answer", [Rule(ANSWER, 3, F.nth(0), F.Duplicate())], [a],
             [frames.encode(3, b"\x01")] * 2),
            ("stale answer instead of a request", [Rule(REQUEST, 2, F.every, F.ReplaceWithStaleAnswer(3))], [a, c],
             [frames.encode(3, b"\x01")] * 2),
        ]
        for name, rules, requests, answers in cases:
            with self.subTest(name):
                self.device.seen = []
                got, _ = self.exchange(rules, requests)
                self.assertEqual([g for g, _ in got], answers)

    def test_held_request_goes_out_behind_the_next(self):
        first, repeat = frames.encode(3, b"\x00A"), frames.encode(3, b"\x00A")
        self.device.seen = []
        _, relay = self.exchange([Rule(REQUEST, 3, F.nth(0), F.HoldUntilNext())], [first, repeat])
        self.assertEqual(len(self.device.seen), 2)
        self.assertIn("reordered", relay.log[0])

    def test_late_answer_arrives_late(self):
        got, _ = self.exchange([Rule(ANSWER, 3, F.nth(0), F.Delay(0.25))], [frames.encode(3)], window=0.5)
        self.assertEqual(len(got), 1)
        self.assertGreaterEqual(got[0][1], 0.25)

    def test_last_batch_is_the_one_with_the_end_record(self):
        batch = frames.encode(3, bytes.fromhex("00 0000 01 FF"))
        other = frames.encode(3, bytes.fromhex("01 0000 00 AA 55"))
        got, relay = self.exchange([Rule(REQUEST, 3, F.last_batch(), F.Drop())], [other, batch])
        self.assertEqual(len(got), 1)
        self.assertIn("batch 1", relay.log[0])


class RelayOverPty(unittest.TestCase):
    def test_bytes_pass_both_ways_and_a_cut_frame_stays_cut(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        request, answer = frames.encode(3, b"\x10\x10"), frames.encode(3)
        relay = Relay("pty", os.ttyname(slave), [Rule(ANSWER, 3, F.nth(0), F.Truncate(after_dle=True))]).start()
        loader = os.open(relay.address, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(loader)
        try:
            os.write(loader, request)
            self.assertEqual(self.read(master, len(request)), request)
            os.write(master, frames.encode(3, b"\x10") + answer)
            expected = frames.encode(3, b"\x10")[:3] + answer
            self.assertEqual(self.read(loader, len(expected)), expected)
        finally:
            relay.close()
            os.close(loader)
            os.close(master)
            os.close(slave)

    @staticmethod
    def read(fd, count, timeout=2.0):
        data = b""
        until = time.monotonic() + timeout
        while len(data) < count and time.monotonic() < until:
            if select.select([fd], [], [], 0.05)[0]:
                data += os.read(fd, 4096)
        return data


if __name__ == "__main__":
    unittest.main()
