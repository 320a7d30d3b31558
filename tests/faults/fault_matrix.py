#!/usr/bin/env python3
"""Runs one case of the fault matrix on one link: `vexlo-cli flash` of a
~200 KB image through the fault-injecting relay to `vexlo-sim`, then checks

  - exit 0 and "Verification successfull" only when the simulator's flash
    holds every byte the image writes (version record included);
  - otherwise a non-zero exit whose last line says why;
  - the run ends within the case's time bound;
  - a case whose faults the loader's tries cover ends in success;
  - the loader's -v lines list every request frame it put on the wire
    (as many sends of each command as the relay met) and answer each
    request at the try it last sent.

    fault_matrix.py CASE LINK     one case (LINK: udp or pty); exit 0 when it holds
    fault_matrix.py --list        "CASE LINK TIMEOUT" for every entry

VEXLO_CLI, VEXLO_SIM and VEXLO_SOURCE_DIR name the programs and the sources;
VEXLO_CLI_COMMAND, when set, is the loader's command instead of VEXLO_CLI
("wine .../vexlo-cli.exe": the same cases for the Windows loader);
with VEXLO_FAULTS_RESULTS set, the outcome is also written there as JSON
(matrix_table.py turns those files into the table of docs/reliability.md)."""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from vexlo_proc import CLI_COMMAND, Sim, make_image, read_hex  # noqa: E402

from fault_cases import BY_NAME, CASES  # noqa: E402
from relay import REQUEST, Relay  # noqa: E402

# 12799 data records, objcopy's 4 segment records and its start record make
# 12804 records, a whole number of 11-record batches: the last batch then
# holds only the version marker, the version record, the CRC record and the
# end record, none of them inside the CRC range. Losing that batch is the
# loss a CRC comparison alone cannot see.
IMAGE_BYTES = 12799 * 16
IMAGE_ADDRESS = 0x10000
VERSION_RECORD = range(0xAAFE0, 0xAAFF0)
RECORDS_PER_BATCH = 11

# -v's lines: "Sent ERASE try 1 of 2 at 0.021 s", "Answered ERASE try 1 after 3.2 ms".
TRACE = re.compile(r"^(Sent|Repeated|Answered) ([A-Z_]+) try (\d+)")
TRACE_COMMANDS = {"BOOT_INFO": 1, "ERASE": 2, "PROGRAM": 3, "READ_CRC": 4, "RUN_APP": 5, "APP_INFO": 6,
                  "IMAGE_INFO": 7}

OK_LINE = "Verification successfull"
FAILURE_LINES = {3: "No Response from the device. Operation failed", 4: "Verification failed",
                 5: "Device disconnected"}


def count_records(image):
    with open(image) as f:
        return sum(1 for line in f if line.startswith(":"))


def compare_flash(flash, expected):
    """(every byte held, bytes missing or different, version record held, first bad address)."""
    bad = [a for a, v in expected.items() if flash.get(a) != v]
    version_ok = all(flash.get(a) == expected.get(a) for a in VERSION_RECORD)
    return not bad, len(bad), version_ok, (min(bad) if bad else None)


def last_line(result):
    """The line that tells how the run ended: the last log line on stdout
    after a success; after a failure the last failure line, which the loader
    writes to stderr with every other failure line (the device named after
    a give-up, "Waited for ...", is that line's detail, not the verdict)."""
    if result.returncode == 0:
        lines = [line for line in result.stdout.splitlines()
                 if line.strip() and not line.startswith("Programming: ") and not TRACE.match(line)]
    else:
        lines = [line for line in result.stderr.splitlines() if line.strip() and not line.startswith("Waited for ")]
    return lines[-1] if lines else ""


def trace_problems(stdout, wire_sends):
    """What -v got wrong: sends of a command it listed against the request
    frames of that command on the wire, and answers at another try than the
    one sent last."""
    problems, listed, last_try = [], {}, {}
    for line in stdout.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        kind, command, attempt = m.group(1), TRACE_COMMANDS.get(m.group(2)), int(m.group(3))
        if command is None:
            problems.append("-v names an unknown command: %r" % line)
        elif kind == "Answered":
            if last_try.get(command) != attempt:
                problems.append("-v: %r, but the last send of %s listed was try %s"
                                % (line, m.group(2), last_try.get(command)))
        else:
            listed[command] = listed.get(command, 0) + 1
            last_try[command] = attempt
            if (kind == "Sent") != (attempt == 1):
                problems.append("-v: %r" % line)
    for name, command in TRACE_COMMANDS.items():
        if listed.get(command, 0) != wire_sends.get(command, 0):
            problems.append("-v listed %d sends of %s; the relay met %d"
                            % (listed.get(command, 0), name, wire_sends.get(command, 0)))
    return problems


def check(case, outcome):
    """The property's violations, and the other failures of the case."""
    violations, failures = [], []
    code, line, elapsed = outcome["exit"], outcome["last_line"], outcome["seconds"]
    if outcome["hung"]:
        violations.append("no end within %.0f s: killed" % outcome["bound"])
    elif elapsed > outcome["bound"]:
        violations.append("took %.1f s, bound %.1f s" % (elapsed, outcome["bound"]))
    if code == 0 and not outcome["flash_matches"]:
        violations.append("exit 0 but the flash misses %d bytes of the image (first at 0x%X, version record %s)"
                          % (outcome["bad_bytes"], outcome["first_bad"], "held" if outcome["version_held"] else "not held"))
    if code == 0 and line != OK_LINE:
        violations.append("exit 0 with last line %r" % line)
    if code != 0 and OK_LINE in outcome["stdout"]:
        violations.append("%r printed with exit %d" % (OK_LINE, code))
    if code not in (None, 0):
        want = FAILURE_LINES.get(code)
        if code == 2 and not line:
            violations.append("exit 2 without a message")
        elif code != 2 and line != want:
            violations.append("exit %d with last line %r (expected %r)" % (code, line, want))
    if case.recoverable and code != 0:
        failures.append("the tries cover these faults, but the run ended with exit %s: %r" % (code, line))
    if outcome["relay_error"]:
        failures.append("relay error: " + outcome["relay_error"])
    if not outcome["hung"]:
        failures += trace_problems(outcome["stdout"], outcome["wire_sends"])
    # A success that never met its faults proves nothing; a run that ended
    # early cannot meet the faults planned for later.
    if outcome["unmet"] and code == 0:
        failures.append("faults never met (the case proved nothing): " + "; ".join(outcome["unmet"]))
    return violations, failures


def run_loader(args, timeout, env):
    """(hung, exit, stdout, stderr, seconds) of one loader run, killed after `timeout` s."""
    start = time.monotonic()
    try:
        proc = subprocess.run(args, capture_output=True, text=True, timeout=timeout, env={**os.environ, **env})
        return False, proc.returncode, proc.stdout, proc.stderr, time.monotonic() - start
    except subprocess.TimeoutExpired as e:
        text = [(s.decode(errors="replace") if isinstance(s, bytes) else s or "") for s in (e.stdout, e.stderr)]
        return True, None, text[0], text[1], time.monotonic() - start


def run(case, link, workdir):
    data = random.Random(1234).randbytes(IMAGE_BYTES)
    image = make_image(workdir, data, address=IMAGE_ADDRESS)
    records = count_records(image)
    assert (records - 4) % RECORDS_PER_BATCH == 0, "the last batch should hold only the four added records"
    batches = -(-records // RECORDS_PER_BATCH)
    expected = read_hex(image)

    sims = [Sim(workdir, *case.sim_options, pty=link == "pty")]

    def restart_device():
        sims[-1].kill()
        sims.append(Sim(workdir, *case.sim_options, pty=link == "pty"))
        return sims[-1].address

    rules = case.rules(batches)
    try:
        relay = Relay(link, sims[0].address, rules, restart_device).start()
    except Exception:
        sims[0].kill()
        raise
    option = "--udp" if link == "udp" else "--serial"
    try:
        hung, code, stdout, stderr, elapsed = run_loader([*CLI_COMMAND, option, relay.address, "-v", "flash", image],
                                                         case.bound(fired=40) + 60, case.env)
    except BaseException:
        sims[-1].kill()
        raise
    finally:
        relay.close()
        for sim in sims[:-1]:
            sim.kill()
    flash = sims[-1].stop()
    matches, bad, version_ok, first_bad = compare_flash(flash, expected)

    fired = sum(rule.fired for rule in rules)
    unmet = [repr(rule) for rule in rules if rule.must_fire and rule.fired == 0]
    if rules and fired == 0:
        unmet.append("no rule fired")
    result = subprocess.CompletedProcess([], code, stdout, stderr)
    return {
        "case": case.name, "link": link, "what": case.what, "recoverable": case.recoverable,
        "exit": code, "hung": hung, "last_line": last_line(result) if not hung else "",
        "flash_matches": matches, "bad_bytes": bad, "first_bad": first_bad, "version_held": version_ok,
        "seconds": round(elapsed, 2), "bound": round(case.bound(fired), 1), "faults_fired": fired,
        "unmet": unmet, "relay_error": relay.error, "relay_log": relay.log, "stdout": stdout, "stderr": stderr,
        "restarts": len(sims) - 1,
        "wire_sends": {c: relay.counts.get((REQUEST, c), 0) for c in TRACE_COMMANDS.values()},
    }


def report(outcome, violations, failures):
    print("case %s over %s: %s" % (outcome["case"], outcome["link"], outcome["what"]))
    for line in outcome["relay_log"][:60]:
        print("  relay " + line)
    if len(outcome["relay_log"]) > 60:
        print("  relay ... %d more" % (len(outcome["relay_log"]) - 60))
    print("vexlo-cli output (progress and -v lines left out):")
    traced = 0
    for line in outcome["stdout"].splitlines():
        if TRACE.match(line):
            traced += 1
        elif not line.startswith("Programming: "):
            print("  | " + line)
    print("  (%d -v lines of sends and answers)" % traced)
    for line in outcome["stderr"].splitlines():
        print("  ! " + line)
    print("exit %s, last line %r, %.2f s (bound %.1f s), %d faults, flash %s%s" % (
        outcome["exit"], outcome["last_line"], outcome["seconds"], outcome["bound"], outcome["faults_fired"],
        "matches the image" if outcome["flash_matches"] else
        "misses %d image bytes from 0x%X" % (outcome["bad_bytes"], outcome["first_bad"]),
        "" if outcome["version_held"] else " (version record not written)"))
    for v in violations:
        print("PROPERTY VIOLATED: " + v)
    for f in failures:
        print("FAILED: " + f)
    print("1 passed, 0 failed" if not (violations or failures) else "0 passed, 1 failed")


def main(argv):
    if argv[1:] == ["--list"]:
        for case in CASES:
            for link in case.links:
                print(case.name, link, int(case.bound(fired=40) + 120))
        return 0
    if len(argv) != 3 or argv[1] not in BY_NAME or argv[2] not in ("udp", "pty"):
        print(__doc__, file=sys.stderr)
        return 2
    case = BY_NAME[argv[1]]
    # A time-out of the test runner ends the run through the clean-up below:
    # no loader or simulator is left behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    workdir = tempfile.mkdtemp(prefix="vexlo-faults-")
    try:
        outcome = run(case, argv[2], workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    violations, failures = check(case, outcome)
    outcome["violations"], outcome["failures"] = violations, failures
    report(outcome, violations, failures)
    results = os.environ.get("VEXLO_FAULTS_RESULTS")
    if results:
        os.makedirs(results, exist_ok=True)
        with open(os.path.join(results, "%s.%s.json" % (case.name, argv[2])), "w") as f:
            json.dump(outcome, f, indent=1)
    return 0 if not (violations or failures) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
