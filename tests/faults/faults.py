"""What the relay can do to a frame, and which frames a rule picks.

Each action's apply(frame, relay) passes the frame on in its own way (or not
at all); its repr is what the relay log and the matrix table show."""
import frames
from relay import LOADER

# Which frames: predicates on relay.Frame.


def nth(*ns):
    """The frames of the rule's command numbered `ns` on its side (0-based,
    repeats counted)."""
    return lambda f: f.n in ns


def batches(*bs, attempt=1):
    """Programming requests of the given batches, or the answers met while
    those batches ran; attempt None: every try."""
    return lambda f: f.batch in bs and (attempt is None or f.attempt == attempt)


def last_batch(attempt=1):
    return lambda f: f.last_batch and (attempt is None or f.attempt == attempt)


def from_batch(b):
    return lambda f: f.batch >= b


def first_try(f):
    return f.attempt == 1


def every(f):
    return True


# What happens to them.


class Drop:
    def apply(self, frame, relay):
        pass

    def __repr__(self):
        return "lost"


class Duplicate:
    def __init__(self, gap=0.0):
        self.gap = gap

    def apply(self, frame, relay):
        relay.forward(frame)
        relay.deliver(frame.dest, frame.raw, self.gap)

    def __repr__(self):
        return "duplicated" + (" %.3f s later" % self.gap if self.gap else "")


class Delay:
    def __init__(self, seconds):
        self.seconds = seconds

    def apply(self, frame, relay):
        relay.forward(frame, self.seconds)

    def __repr__(self):
        return "late by %.2f s" % self.seconds


class HoldUntilNext:
    """Reordering: the frame goes out right after the next frame for the
    same side, which in a one-request-at-a-time protocol is the repeat that
    its absence causes."""

    def apply(self, frame, relay):
        relay.hold(frame)

    def __repr__(self):
        return "reordered behind the next frame"


class Truncate:
    """Cuts the frame; after_dle cuts right behind an escaping DLE, so the
    receiver still waits for the escaped byte when the next frame starts."""

    def __init__(self, after_dle=False):
        self.after_dle = after_dle

    def apply(self, frame, relay):
        cut = len(frame.raw) // 2
        if self.after_dle:
            escapes = frames.escape_positions(frame.raw)
            cut = escapes[len(escapes) // 2] + 1 if escapes else cut
        relay.deliver(frame.dest, frame.raw[:cut])

    def __repr__(self):
        return "truncated" + (" after a DLE" if self.after_dle else " in the middle")


class Corrupt:
    """Flips bits of one body byte (seeded), keeping it an ordinary byte so
    the frame's length and ends stay as they were: only the CRC can tell."""

    def __init__(self, rng):
        self.rng = rng

    def apply(self, frame, relay):
        raw = bytearray(frame.raw)
        plain = [i for i in range(1, len(raw) - 1) if raw[i] not in frames.CONTROL and raw[i - 1] != frames.DLE]
        i = self.rng.choice(plain)
        flipped = [v for v in range(256) if v != raw[i] and v not in frames.CONTROL]
        raw[i] = self.rng.choice(flipped)
        relay.deliver(frame.dest, raw)

    def __repr__(self):
        return "one byte corrupted"


def _noise(rng, count):
    return bytes(rng.choice([v for v in range(256) if v not in frames.CONTROL]) for _ in range(count))


class GarbageBetween:
    """Noise before the frame (its own datagram over UDP); no control byte,
    so it is dropped at the next SOH and costs nothing."""

    def __init__(self, rng, count=16):
        self.rng, self.count = rng, count

    def apply(self, frame, relay):
        relay.deliver(frame.dest, _noise(self.rng, self.count))
        relay.forward(frame)

    def __repr__(self):
        return "%d garbage bytes before it" % self.count


class GarbageInside:
    """Noise, control bytes included, put into the frame at a seeded place."""

    def __init__(self, rng, count=5):
        self.rng, self.count = rng, count

    def apply(self, frame, relay):
        i = self.rng.randrange(1, len(frame.raw) - 1)
        noise = bytes(self.rng.randrange(256) for _ in range(self.count))
        relay.deliver(frame.dest, frame.raw[:i] + noise + frame.raw[i:])

    def __repr__(self):
        return "%d garbage bytes inside" % self.count


class StrayDle:
    """A lone DLE: before the frame it escapes the frame's SOH; inside, it
    escapes an EOT or a byte that was not meant to be escaped."""

    def __init__(self, inside=False):
        self.inside = inside

    def apply(self, frame, relay):
        if self.inside:
            i = len(frame.raw) - 1  # before the EOT: the frame never ends
            relay.deliver(frame.dest, frame.raw[:i] + bytes([frames.DLE]) + frame.raw[i:])
        else:
            relay.deliver(frame.dest, bytes([frames.DLE]))
            relay.forward(frame)

    def __repr__(self):
        return "stray DLE " + ("before its EOT" if self.inside else "before it")


class ReplayAnswer:
    """Passes the frame on, then replays an earlier answer of `command` to
    the loader `delay` seconds later (back: how many answers further back)."""

    def __init__(self, command, delay=0.0, back=0):
        self.command, self.delay, self.back = command, delay, back

    def apply(self, frame, relay):
        relay.forward(frame)
        stale = relay.earlier_answer(self.command, self.back)
        if stale is not None:
            relay.deliver(LOADER, stale, self.delay)

    def __repr__(self):
        return "then a stale %s answer%s" % (frames.COMMAND_NAMES[self.command],
                                             " %.3f s later" % self.delay if self.delay else "")


class ReplaceWithStaleAnswer:
    """The request is lost and a stale answer of `command` comes back in
    place of the device's."""

    def __init__(self, command, delay=0.005):
        self.command, self.delay = command, delay

    def apply(self, frame, relay):
        stale = relay.earlier_answer(self.command)
        if stale is not None:
            relay.deliver(LOADER, stale, self.delay)

    def __repr__(self):
        return "lost, a stale %s answer in its place" % frames.COMMAND_NAMES[self.command]


class GoSilent:
    def apply(self, frame, relay):
        relay.silent = True

    def __repr__(self):
        return "device silent from here on"


class RestartDevice:
    """The device restarts (a fresh simulator holding only its installed
    application) just before this frame reaches it."""

    def apply(self, frame, relay):
        relay.restart()
        relay.forward(frame)

    def __repr__(self):
        return "device restarted before it"


class OneOf:
    """A seeded pick of one of `actions` for each frame it meets."""

    def __init__(self, rng, actions):
        self.rng, self.actions = rng, actions

    def apply(self, frame, relay):
        action = self.rng.choice(self.actions)
        relay.note("  picked: %r" % action)
        action.apply(frame, relay)

    def __repr__(self):
        return "one fault picked at random"
