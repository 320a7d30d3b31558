"""The fault matrix: every case is a set of relay rules, what they cost in
time at most, and whether the loader's tries can get the image through.

Positions are drawn from a random.Random seeded with the case's name, so a
case does the same thing on every run and on both links. Time costs follow
the loader's tries and time-outs per try: erase 2 x 30 s, programming
batches 3 x 2 s, read CRC 3 x 30 s, boot info 30 x 0.2 s, application info
30 x 0.5 s, image info 50 x 0.2 s."""
import random
import zlib

import faults as F
from frames import (CMD_APP_INFO, CMD_BOOT_INFO, CMD_ERASE, CMD_IMAGE_INFO, CMD_PROGRAM, CMD_READ_CRC)
from relay import ANSWER, REQUEST, Rule

PROGRAM_TRY = 2.0
ERASE_TRY = 30.0
CRC_TRY = 30.0
BOOT_TRY = 0.2
APP_TRY = 0.5
IMAGE_TRY = 0.2
# A clean run of the ~200 KB image takes well under 4 s; the rest leaves
# room for sanitizer builds and a machine busy with other tests.
BASE_BOUND = 25.0
BOTH = ("udp", "pty")


class Case:
    def __init__(self, name, what, rules, extra, recoverable, links=BOTH, per_fault=0.0, env=None, sim_options=()):
        self.name = name
        self.what = what            # what the relay does, for the table
        self.make_rules = rules     # (rng, batches) -> [Rule]
        self.extra = extra          # seconds the faults may add at most
        self.recoverable = recoverable  # the tries suffice: the run must end in success
        self.links = links
        self.per_fault = per_fault  # seconds each fired fault may add, for cases drawn by chance
        self.env = env or {}        # added to the loader's environment
        self.sim_options = sim_options  # vexlo-sim options, for every simulator of the case

    def bound(self, fired=0):
        return BASE_BOUND + self.extra + self.per_fault * fired

    def rules(self, batches):
        rng = random.Random(zlib.crc32(self.name.encode()))
        return self.make_rules(rng, batches)


def spread(rng, batches, count):
    """`count` distinct batches, none of the first or last few."""
    return sorted(rng.sample(range(5, batches - 5), count))


def program_both_ways(rng, batches, count, action_for):
    """One rule per side, each picking its own `count` batches (first tries)."""
    return [Rule(side, CMD_PROGRAM, F.batches(*spread(rng, batches, count)), action_for(rng))
            for side in (REQUEST, ANSWER)]


def at_connect(side, action):
    """The first boot info, application info and image info frames on `side`."""
    return [Rule(side, command, F.nth(0), action) for command in (CMD_BOOT_INFO, CMD_APP_INFO, CMD_IMAGE_INFO)]


def _clean(rng, batches):
    return []


def _lost_requests(rng, batches):
    return [Rule(REQUEST, CMD_PROGRAM, F.batches(*spread(rng, batches, 2)), F.Drop())] + at_connect(REQUEST, F.Drop())


def _lost_answers(rng, batches):
    return [Rule(ANSWER, CMD_PROGRAM, F.batches(*spread(rng, batches, 2)), F.Drop())] + at_connect(ANSWER, F.Drop())


def _duplicated(rng, batches):
    # A copy right behind the frame (over a serial line it may come in the
    # same read as the frame) and one 2 ms later, when the loader has sent
    # its next request.
    requests, answers = spread(rng, batches, 4), spread(rng, batches, 4)
    return [Rule(REQUEST, CMD_PROGRAM, F.batches(*requests), F.Duplicate()),
            Rule(ANSWER, CMD_PROGRAM, F.batches(*answers[:2]), F.Duplicate()),
            Rule(ANSWER, CMD_PROGRAM, F.batches(*answers[2:]), F.Duplicate(gap=0.002)),
            Rule(ANSWER, CMD_ERASE, F.every, F.Duplicate(gap=0.002)),
            Rule(ANSWER, CMD_BOOT_INFO, F.nth(0), F.Duplicate()),
            Rule(REQUEST, CMD_READ_CRC, F.nth(0), F.Duplicate())]


def _reordered(rng, batches):
    return program_both_ways(rng, batches, 2, lambda r: F.HoldUntilNext())


def _truncated(rng, batches):
    picks = spread(rng, batches, 3)
    return [Rule(REQUEST, CMD_PROGRAM, F.batches(picks[0]), F.Truncate()),
            Rule(REQUEST, CMD_PROGRAM, F.batches(picks[1]), F.Truncate(after_dle=True)),
            Rule(ANSWER, CMD_PROGRAM, F.batches(picks[2]), F.Truncate()),
            # The boot info answer escapes its command byte 01: cut there.
            Rule(ANSWER, CMD_BOOT_INFO, F.nth(0), F.Truncate(after_dle=True))]


def _corrupted(rng, batches):
    return program_both_ways(rng, batches, 1, F.Corrupt) + at_connect(ANSWER, F.Corrupt(rng))[:2]


def _garbage(rng, batches):
    picks = spread(rng, batches, 3)
    return (program_both_ways(rng, batches, 5, F.GarbageBetween) +
            [Rule(REQUEST, CMD_PROGRAM, F.batches(picks[0]), F.StrayDle()),
             Rule(ANSWER, CMD_PROGRAM, F.batches(picks[1]), F.StrayDle(inside=True)),
             Rule(REQUEST, CMD_PROGRAM, F.batches(picks[2]), F.GarbageInside(rng)),
             Rule(ANSWER, CMD_BOOT_INFO, F.nth(0), F.GarbageInside(rng)),
             Rule(ANSWER, CMD_APP_INFO, F.nth(0), F.GarbageBetween(rng)),
             Rule(ANSWER, CMD_READ_CRC, F.every, F.GarbageBetween(rng))])


def _late(within):
    program, boot, app, image = (1.9, 0.15, 0.4, 0.15) if within else (2.5, 0.3, 0.8, 0.3)

    def rules(rng, batches):
        return [Rule(ANSWER, CMD_PROGRAM, F.batches(*spread(rng, batches, 3)), F.Delay(program)),
                Rule(ANSWER, CMD_BOOT_INFO, F.nth(0), F.Delay(boot)),
                Rule(ANSWER, CMD_APP_INFO, F.nth(0), F.Delay(app)),
                Rule(ANSWER, CMD_IMAGE_INFO, F.nth(0), F.Delay(image))]
    return rules


def _stale_same_command(rng, batches):
    picks = spread(rng, batches, 4)
    # At once (the stale answer is already waiting when the next batch goes
    # out) and a little later (it meets the next batch on its way).
    return [Rule(ANSWER, CMD_PROGRAM, F.batches(*picks[:2]), F.ReplayAnswer(CMD_PROGRAM)),
            Rule(ANSWER, CMD_PROGRAM, F.batches(*picks[2:]), F.ReplayAnswer(CMD_PROGRAM, delay=0.002)),
            Rule(ANSWER, CMD_APP_INFO, F.nth(0), F.ReplayAnswer(CMD_BOOT_INFO, delay=0.002))]


def _stale_other_command(rng, batches):
    picks = spread(rng, batches, 4)
    return [Rule(ANSWER, CMD_PROGRAM, F.batches(picks[0]), F.ReplayAnswer(CMD_BOOT_INFO, delay=0.002)),
            Rule(ANSWER, CMD_PROGRAM, F.batches(picks[1]), F.ReplayAnswer(CMD_APP_INFO, delay=0.002)),
            Rule(ANSWER, CMD_PROGRAM, F.batches(picks[2]), F.ReplayAnswer(CMD_ERASE, delay=0.002)),
            Rule(ANSWER, CMD_PROGRAM, F.batches(picks[3]), F.ReplayAnswer(CMD_IMAGE_INFO, delay=0.002)),
            Rule(REQUEST, CMD_ERASE, F.nth(0), F.ReplayAnswer(CMD_APP_INFO, delay=0.002)),
            Rule(REQUEST, CMD_READ_CRC, F.nth(0), F.ReplayAnswer(CMD_PROGRAM, delay=0.002))]


def _lost_last_batch(rng, batches):
    return [Rule(REQUEST, CMD_PROGRAM, F.last_batch(), F.Drop())]


def _last_batch_never_arrives(rng, batches):
    return [Rule(REQUEST, CMD_PROGRAM, F.last_batch(attempt=None), F.Drop())]


def _last_batch_stale_answer(rng, batches):
    return [Rule(REQUEST, CMD_PROGRAM, F.last_batch(), F.ReplaceWithStaleAnswer(CMD_PROGRAM)),
            Rule(REQUEST, CMD_PROGRAM, F.last_batch(attempt=None), F.Drop(), must_fire=False)]


def _middle_batch_stale_answer(rng, batches):
    middle = batches // 2
    return [Rule(REQUEST, CMD_PROGRAM, F.batches(middle), F.ReplaceWithStaleAnswer(CMD_PROGRAM)),
            Rule(REQUEST, CMD_PROGRAM, F.batches(middle, attempt=None), F.Drop(), must_fire=False)]


def _lost_answers_across_the_wrap(rng, batches):
    return [Rule(ANSWER, CMD_PROGRAM, F.batches(100, 700), F.Drop())]


def _reflash_stale_version_answer(rng, batches):
    return _last_batch_stale_answer(rng, batches) + [
        Rule(REQUEST, CMD_APP_INFO, F.nth(1), F.ReplaceWithStaleAnswer(CMD_APP_INFO)),
        Rule(REQUEST, CMD_APP_INFO, lambda f: f.n > 1, F.Drop(), must_fire=False)]


def _silent(command, when):
    return lambda rng, batches: [Rule(REQUEST, command, when(batches), F.GoSilent())]


def _restart(command, when):
    return lambda rng, batches: [Rule(REQUEST, command, when(batches), F.RestartDevice(), limit=1)]


def _mixed(rng, batches):
    """Seeded chance for every programming frame, either way, to meet one
    of the faults above. Not recoverable in general: answers carry no
    sequence number, so an extra answer taken for the next batch followed
    by a lost request loses that batch; the loader must then say so."""
    choices = [F.Drop(), F.Duplicate(), F.Corrupt(rng), F.Truncate(), F.Truncate(after_dle=True),
               F.GarbageBetween(rng), F.GarbageInside(rng), F.StrayDle(), F.Delay(1.9), F.Delay(2.5)]
    return [Rule(side, CMD_PROGRAM, lambda f: rng.random() < 0.003, F.OneOf(rng, choices), must_fire=False)
            for side in (REQUEST, ANSWER)]


def repeats(count, try_s):
    """What `count` repeats of a request may cost: the try that went
    unanswered, and as long again after the answer to the repeat, while the
    loader holds its next request of that command back for a second answer
    that may still come."""
    return count * 2 * try_s


def connect_repeats(count):
    return repeats(count, BOOT_TRY) + repeats(count, APP_TRY) + repeats(count, IMAGE_TRY)


# The application the simulator has installed when a case starts: the
# image's own versions, as when a device is flashed again with what it runs.
SAME_VERSION_INSTALLED = ("--app-version", "1.2", "--hw-version", "3.4", "--app-build", str(0x1234))

CASES = [
    Case("clean", "nothing: every frame passed on at once", _clean, 0, True),
    Case("lost_requests", "first try of 2 programming batches lost; first boot info, app info, image info request lost",
         _lost_requests, repeats(2, PROGRAM_TRY) + connect_repeats(1), True),
    Case("lost_answers", "answers to 2 programming batches lost; first boot info, app info, image info answer lost",
         _lost_answers, repeats(2, PROGRAM_TRY) + connect_repeats(1), True),
    Case("duplicated", "4 programming requests sent twice; 4 programming answers sent twice (2 at once, 2 after "
         "2 ms); erase answer (after 2 ms), first boot info answer and read CRC request sent twice", _duplicated, 4.0,
         True),
    Case("reordered", "2 programming requests and 2 answers held back and sent after the next frame "
         "(behind the repeat of the request)", _reordered, repeats(4, PROGRAM_TRY), True),
    Case("truncated", "a programming request cut in the middle, one right after a DLE; a programming answer cut; "
         "first boot info answer cut after its DLE", _truncated, repeats(4, PROGRAM_TRY) + repeats(2, BOOT_TRY), True),
    Case("corrupted", "one byte changed in a programming request, a programming answer, the first boot info "
         "and app info answers", _corrupted, repeats(2, PROGRAM_TRY) + connect_repeats(1), True),
    Case("garbage", "16 garbage bytes before 5 programming requests, 5 answers, the first app info and the read CRC "
         "answers; a stray DLE before a programming request and inside (before the EOT of) an answer; 5 bytes of "
         "noise inside a programming request and the first boot info answer", _garbage,
         repeats(5, PROGRAM_TRY) + repeats(2, BOOT_TRY), True),
    Case("late_within_try", "answers to 3 programming batches 1.9 s late (2 s try), first boot info 0.15 s, "
         "app info 0.4 s and image info 0.15 s late", _late(True), 3 * 1.9 + 0.7, True),
    Case("late_beyond_try", "answers to 3 programming batches 2.5 s late (after the repeat), first boot info 0.3 s, "
         "app info 0.8 s and image info 0.3 s late", _late(False), repeats(3, PROGRAM_TRY) + connect_repeats(2), True),
    Case("stale_same_command", "an earlier programming answer replayed after 4 programming answers (2 at once, "
         "2 after 2 ms); a boot info answer replayed after the first app info answer", _stale_same_command, 4.0, True),
    Case("stale_other_command", "boot info, app info, erase and image info answers replayed during programming; "
         "an app info answer after the erase request, a programming answer after the read CRC request",
         _stale_other_command, 4.0, True),
    Case("lost_last_batch", "first try of the last programming batch lost", _lost_last_batch,
         repeats(1, PROGRAM_TRY), True),
    Case("last_batch_never_arrives", "every try of the last programming batch lost", _last_batch_never_arrives,
         3 * PROGRAM_TRY, False),
    Case("last_batch_stale_answer", "every try of the last programming batch (version, CRC and end records) lost, "
         "a stale programming answer in place of the first", _last_batch_stale_answer, 3 * PROGRAM_TRY, False),
    Case("reflash_stale_version_answer", "the device already runs the image's version; every try of the last "
         "programming batch lost with a stale programming answer in place of the first, and the app info request "
         "after the CRC lost with the app info answer of the connection in its place",
         _reflash_stale_version_answer, 3 * PROGRAM_TRY + 30 * APP_TRY, False, sim_options=SAME_VERSION_INSTALLED),
    Case("middle_batch_stale_answer", "every try of the middle programming batch lost, a stale programming answer "
         "in place of the first: data inside the CRC range never written", _middle_batch_stale_answer,
         3 * PROGRAM_TRY, False),
    # The loader's 32-bit millisecond tick starts 1.5 s below its wrap, so the
    # wrap falls inside the 2 s try of the first lost answer: batch 100 goes
    # out before 1.5 s into the run, and its try lasts past the wrap.
    # The engine's clock, not the link, is under test: one link is enough.
    Case("tick_wrap", "answers to batches 100 and 700 lost while the loader's tick count wraps",
         _lost_answers_across_the_wrap, repeats(2, PROGRAM_TRY), True, links=("udp",),
         env={"VEXLO_TICK_START": str(2**32 - 1500)}),
    Case("silent_while_programming", "device silent from the middle of programming on",
         _silent(CMD_PROGRAM, lambda b: F.batches(b // 2)), 3 * PROGRAM_TRY, False),
    # Long waits, each on one link only: a give-up does not depend on the link.
    Case("silent_from_erase", "device silent from the erase request on", _silent(CMD_ERASE, lambda b: F.every),
         2 * ERASE_TRY, False, links=("udp",)),
    Case("silent_at_verify", "device silent from the read CRC request on", _silent(CMD_READ_CRC, lambda b: F.every),
         3 * CRC_TRY, False, links=("pty",)),
    Case("silent_at_version_check", "device silent from the app info request that follows a matching CRC",
         _silent(CMD_APP_INFO, lambda b: F.nth(1)), 30 * APP_TRY, False, links=("udp",)),
    Case("restart_while_programming", "device restarted (fresh simulator) before the middle programming batch",
         _restart(CMD_PROGRAM, lambda b: F.batches(b // 2)), 3.0, False),
    Case("restart_before_verify", "device restarted (fresh simulator) before the read CRC request",
         _restart(CMD_READ_CRC, lambda b: F.every), 3.0, False),
    Case("mixed", "each programming frame, either way, with a seeded 0.3% chance of one of: lost, duplicated, "
         "corrupted, cut, garbage, stray DLE, 1.9 s or 2.5 s late", _mixed, 0.0, False,
         per_fault=repeats(2, PROGRAM_TRY)),
]

BY_NAME = {case.name: case for case in CASES}
