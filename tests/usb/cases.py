#!/usr/bin/env python3
"""The loader against simulated TQX-5s on a real USB bus: vexlo-sim as USB
gadgets on dummy_hcd, the loader through the kernel's usbhid, hidraw and
cdc_acm. Runs inside the guest (tests/usb/guest.sh, as tests/usb/run.sh
does), one line per case and a summary:

  tests/usb/cases.py BUILD_DIR [CASE...]

Cases marked "known fault" show a fault of the loader that the real stack
shows and the simulator's seam did not; they fail until it is mended."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback

if len(sys.argv) < 2:
    sys.exit("usage: tests/usb/cases.py BUILD_DIR [CASE...]")
os.environ["VEXLO_BUILD_DIR"] = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import usb_bench as ub  # noqa: E402
import hand_gadget  # noqa: E402

CASES = []


def case(name, seconds=120, known_fault=None):
    """Registers a case: `seconds` bounds it, `known_fault` says which
    fault of the loader makes it fail until that is mended."""
    def register(fn):
        CASES.append((name, fn, seconds, known_fault))
        return fn
    return register


def check_flashed(gadget, data, address=0x4000):
    """The simulator's flash (written when it stops) holds `data`."""
    gadget.stop()
    same, detail = ub.flash_holds(gadget.flash_out, data, address)
    assert same, "the device does not hold the image: " + detail


def expect(result, status, *texts):
    code, out, err = result
    assert code == status, "exit %d, expected %d: out %s err %s" % (code, status, out, err)
    for text in texts:
        assert text in out + err, "%r not said: out %s err %s" % (text, out, err)


# --- 1. Finding and choosing -----------------------------------------------

@case("1-list-and-choose")
def list_and_choose(bench):
    gadgets = [bench.gadget(sn) for sn in ("TQX5-A", "TQX5-B", "TQX5-C")]
    nodes = {g.serial: g.hidraw() for g in gadgets}
    code, out, err = bench.start("--json", "list").wait(30)
    assert code == 0, err
    usb = [d for d in json.loads(out) if d["link"] == "usb"]
    listed = {d["serial_number"]: d["path"] for d in usb}
    assert listed == nodes, "listed %r, the kernel has %r" % (listed, nodes)
    code, out, err = bench.start("list").wait(30)
    for sn, node in nodes.items():
        assert any(node in line and "serial: " + sn in line for line in out.splitlines()), out
    # Run Application takes the chosen device off the bus, and only that one.
    by = {"TQX5-B": ("--usb-serial", "TQX5-B"), "TQX5-C": ("--usb-path", nodes["TQX5-C"])}
    for sn, chooser in by.items():
        expect(bench.start(*chooser, "run").wait(60), 0)
        gadgets[["TQX5-A", "TQX5-B", "TQX5-C"].index(sn)].wait_line(lambda line: line == "bus off", 10)
    assert gadgets[0].count("bus off") == 0, "TQX5-A left the bus too"
    assert [g.count("bus off") for g in gadgets] == [0, 1, 1], [g.lines for g in gadgets]


# --- 2., 3. Flashing --------------------------------------------------------

@case("2-flash-hid")
def flash_hid(bench):
    g = bench.gadget("TQX5-F")
    data, image = bench.image(2048)
    log = os.path.join(bench.dir, "results.jsonl")
    expect(bench.start("--usb-serial", "TQX5-F", "--log", log, "flash", image).wait(120),
           0, "Verification successfull")
    check_flashed(g, data)
    [record] = ub.log_records(log)
    assert (record["result"], record["device_serial"]) == ("verified", "TQX5-F"), record


@case("3-flash-acm")
def flash_acm(bench):
    g = bench.gadget("TQX5-S", acm=True)
    data, image = bench.image(2048)
    expect(bench.start("--serial", g.acm(), "flash", image).wait(120), 0, "Verification successfull")
    check_flashed(g, data)


# --- 4. Cable pulled during programming -------------------------------------

def pulled(bench, gadget, link):
    """Flashes until the gadget pulls its cable at its third batch; the
    loader must tell the removal at once, claim nothing and log it."""
    _, image = bench.image(4096)
    log = os.path.join(bench.dir, "pulled.jsonl")
    loader = bench.start(*link, "--log", log, "flash", image)
    gadget.wait_line(lambda line: line == "bus off", 60)
    off = time.monotonic()
    code, out, err = loader.wait(60)
    after = time.monotonic() - off
    assert code == 5 and "Device disconnected" in out + err, \
        "exit %d %.1f s after the pull: out %s err %s" % (code, after, out, err)
    assert "Verification successfull" not in out + err and "Programming completed" not in out + err, out
    # The programming request's tries are 3 of 2000 ms: a loader that only
    # ran out of them did not see the removal.
    assert after < 5, "the removal was told %.1f s after the pull" % after
    [record] = ub.log_records(log)
    assert (record["result"], record["status"]) == ("disconnected", 5), record


@case("4-pulled-hid-no-udev")
def pulled_hid_without_udev(bench):
    assert not udevd_running(), "a udev daemon runs"
    g = bench.gadget("TQX5-P", "--pull-after-batches", "3")
    pulled(bench, g, ["--usb-serial", "TQX5-P"])


@case("4-pulled-acm")
def pulled_acm(bench):
    g = bench.gadget("TQX5-Q", "--pull-after-batches", "3", acm=True)
    pulled(bench, g, ["--serial", g.acm()])


# --- 5. Reset into the bootloader, devices that arrive later ----------------

@case("5-wait-for-later-device")
def wait_for_later_device(bench):
    g = bench.gadget("TQX5-W", "--start-off-bus", "3000", ready=False)
    assert ub.hidraw_of("TQX5-W") is None, "the device is on the bus before its time"
    data, image = bench.image(1024)
    expect(bench.start("--wait", "60", "--usb-serial", "TQX5-W", "flash", image).wait(120),
           0, "Verification successfull")
    check_flashed(g, data)


@case("5-station-three-arrivals", seconds=240)
def station(bench):
    data, image = bench.image(1024)
    log = os.path.join(bench.dir, "station.jsonl")
    station = bench.start("flash", image, "--watch", "--log", log)
    serials = ["TQX5-1", "TQX5-2", "TQX5-3"]
    time.sleep(2)
    idle_before = ub.fds_and_threads(station.proc.pid)
    gadgets = [bench.gadget(sn, "--start-off-bus", str(1000 + 1000 * i), ready=False)
               for i, sn in enumerate(serials)]
    ub.wait_for("three records", lambda: os.path.exists(log) and len(ub.log_records(log)) >= 3, 120)
    time.sleep(1)  # the last board's session winds down
    idle_after = ub.fds_and_threads(station.proc.pid)
    assert idle_after == idle_before, "left behind: waiting before the boards %r, after them %r" \
        % (idle_before, idle_after)
    time.sleep(2)  # no board is taken twice while it stays plugged in
    records = ub.log_records(log)
    assert sorted(r["device_serial"] for r in records) == serials, records
    assert all(r["result"] == "verified" for r in records), records
    station.proc.send_signal(signal.SIGINT)
    code, out, err = station.wait(30)
    assert code == 0, "station exit %d: %s" % (code, err)
    for g in gadgets:
        check_flashed(g, data)


# --- 6. Run Application ------------------------------------------------------

@case("6-run-application")
def run_application(bench):
    g = bench.gadget("TQX5-X")
    node = g.hidraw()
    code, out, err = bench.start("--usb-serial", "TQX5-X", "run").wait(60)
    assert code == 0, "exit %d: out %s err %s" % (code, out, err)
    assert "Device disconnected" not in out + err, out + err
    assert "pplication" in out, "the start of the application is not said: " + out
    g.wait_line(lambda line: line == "bus off", 10)
    ub.wait_for("the node gone", lambda: not os.path.exists(node) or ub.hidraw_of("TQX5-X") is None, 10)


# --- 8. Two loaders on one device --------------------------------------------

@case("8-two-loaders-one-device")
def two_loaders(bench):
    g = bench.gadget("TQX5-T", "--answer-delay-ms", "3000")
    node = g.hidraw()
    first = bench.start("--usb-serial", "TQX5-T", "info")
    first.wait_output("Please reset device and invoke bootloader", 30)
    for chooser in (("--usb-path", node), ("--usb-serial", "TQX5-T")):
        expect(bench.start(*chooser, "info").wait(30), 2, "in use by another loader")
    expect(first.wait(60), 0, "Bootloader Firmware Version")


# --- A device that stops reading ----------------------------------------------

@case("wedged-device-gives-up-in-time", seconds=60)
def wedged_device(bench):
    # A gadget with nobody at its device side: the host's output reports
    # pile up and the interrupt OUT endpoint stops taking them.
    with hand_gadget.HandGadget("TQX5-WEDGED"):
        ub.wait_for("the wedged gadget's node", lambda: ub.hidraw_of("TQX5-WEDGED"), 20)
        loader = bench.start("--usb-serial", "TQX5-WEDGED", "info")
        code, out, err = loader.wait(30)
        assert code == 3 and "No Response from the device. Operation failed" in err, \
            "exit %d after %.0f s: %s" % (code, loader.elapsed, err)
        # Each try costs its 200 ms time-out, up to the link's 100 ms wait for
        # a report, and at most 100 ms for a report the device does not take:
        # 30 tries end in about 9 to 12 s. A write held for the kernel's five
        # seconds made it over 100 s.
        assert loader.elapsed < 20, "30 tries of 200 ms took %.0f s" % loader.elapsed


# --- The figure: 64 KiB over the HID gadget and over UDP, side by side ------

@case("measure-program-64k-hid-vs-udp", seconds=300)
def measure(bench):
    """Not a gate: the times go to docs/performance.md. The two links take
    turns, so a busy spell of the machine falls on both."""
    g = bench.gadget("TQX5-M")
    udp = ub.vexlo_proc.Sim(bench.dir)
    bench.procs.append(udp.proc)
    data, image = bench.image(65536)
    batches = -(-ub.image_records(image) // 11)
    links = {"hid": ["--usb-serial", "TQX5-M"], "udp": ["--udp", udp.address]}
    times = {"hid": [], "udp": []}
    for _ in range(2):
        for name, link in links.items():
            loader = bench.start(*link, "-q", "program", image)
            code, out, err = loader.wait(240)
            assert code == 0, "%s: exit %d %s" % (name, code, err)
            times[name].append(loader.elapsed)
    hid, udp_s = min(times["hid"]), min(times["udp"])
    print("  program 64 KiB (%d batches): HID gadget %s s, UDP %s s; best HID/UDP %.2f; HID %.1f ms a batch"
          % (batches, " ".join("%.2f" % t for t in times["hid"]), " ".join("%.2f" % t for t in times["udp"]),
             hid / udp_s, 1000 * hid / batches), flush=True)
    udp.stop()


# --- With systemd-udevd --------------------------------------------------------

def udevd_running():
    return any(open("/proc/%s/comm" % p).read().strip() == "systemd-udevd"
               for p in os.listdir("/proc") if p.isdigit() and os.path.exists("/proc/%s/comm" % p))


# systemd's tools refuse to act inside a chroot unless told that it is meant.
UDEV_ENV = {**os.environ, "SYSTEMD_IGNORE_CHROOT": "1"}


def udev_settle():
    subprocess.run(["udevadm", "settle", "-t", "30"], check=True, env=UDEV_ENV)


def start_udevd():
    """systemd-udevd with the project's rule, as a system that installed it."""
    os.makedirs("/run/udev/rules.d", exist_ok=True)
    shutil.copy(os.path.join(ub.SOURCE_DIR, "udev", "70-vexlo.rules"), "/run/udev/rules.d/")
    subprocess.run(["/lib/systemd/systemd-udevd", "--daemon"], check=True, capture_output=True, env=UDEV_ENV)
    udev_settle()


@case("7-udev-rule-and-permissions")
def permissions(bench):
    if not udevd_running():
        start_udevd()
    g = bench.gadget("TQX5-U")
    node = g.hidraw()
    udev_settle()
    info = subprocess.run(["udevadm", "info", node], capture_output=True, text=True, env=UDEV_ENV).stdout
    assert any(line.startswith("E: TAGS=") and ":uaccess:" in line for line in info.splitlines()), info
    data, image = bench.image(1024)
    code, out, err = bench.start("--usb-serial", "TQX5-U", "flash", image, user="nobody").wait(60)
    assert code == 2 and "not allowed to open it" in err, "exit %d: out %s err %s" % (code, out, err)
    assert "Device connected" not in out, out
    # Access given as logind would give it to the seat's user.
    shutil.chown(node, "nobody")
    expect(bench.start("--usb-serial", "TQX5-U", "flash", image, user="nobody").wait(120),
           0, "Verification successfull")
    check_flashed(g, data)


@case("4-pulled-hid-udev")
def pulled_hid_with_udev(bench):
    if not udevd_running():
        start_udevd()
    g = bench.gadget("TQX5-V", "--pull-after-batches", "3")
    pulled(bench, g, ["--usb-serial", "TQX5-V"])


@case("5-reset-while-connect-waits")
def reset_while_waiting(bench):
    # The answers come late, so the loader is still waiting when the device
    # resets; the device that comes back must be the one it connects to.
    if not udevd_running():
        start_udevd()
    g = bench.gadget("TQX5-R", "--answer-delay-ms", "1500")
    loader = bench.start("--usb-serial", "TQX5-R", "info")
    loader.wait_output("Please reset device and invoke bootloader", 30)
    g.signal(signal.SIGUSR1)
    g.wait_line(lambda line: line == "bus off", 10)
    g.wait_line(lambda line: line == "bus on", 10)
    expect(loader.wait(60), 0, "Bootloader Firmware Version")


# --- The window ------------------------------------------------------------------

def window(bench, gadget, test, image):
    """One function of the window's test in the guest, against `gadget`."""
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": bench.dir,
           "VEXLO_USB_SERIAL": gadget.serial, "VEXLO_TEST_IMAGE": image, "VEXLO_SIM_PID": str(gadget.proc.pid)}
    program = os.path.join(ub.BUILD_DIR, "tests", "usb", "usb_window_test")
    result = subprocess.run([program, test], capture_output=True, text=True, env=env, timeout=200)
    assert result.returncode == 0, "%s: %s%s" % (test, result.stdout[-3000:], result.stderr[-2000:])


@case("2-6-window-flash-then-run", seconds=240)
def window_flash_then_run(bench):
    if not udevd_running():
        start_udevd()
    g = bench.gadget("TQX5-WF")
    data, image = bench.image(1024)
    window(bench, g, "flashThenRunApplication", image)
    g.wait_line(lambda line: line == "bus off", 10)
    check_flashed(g, data)


@case("4-window-pulled", seconds=240)
def window_pulled(bench):
    if not udevd_running():
        start_udevd()
    g = bench.gadget("TQX5-WP", "--pull-after-batches", "3")
    _, image = bench.image(4096)
    window(bench, g, "pulledWhileProgramming", image)


@case("5-window-reset-while-connect-waits", seconds=240)
def window_reset(bench):
    if not udevd_running():
        start_udevd()
    # Late answers keep the window waiting; the device stays away long
    # enough for the fresh attempt to find nothing.
    g = bench.gadget("TQX5-WR", "--answer-delay-ms", "2000", "--reset-ms", "4000")
    _, image = bench.image(1024)
    window(bench, g, "resetWhileConnectWaits", image)


class CaseTimeout(Exception):
    pass


def on_alarm(signum, frame):
    raise CaseTimeout()


def main():
    chosen = sys.argv[2:]
    unknown = set(chosen) - {name for name, *_ in CASES}
    if unknown:
        sys.exit("no such case: %s; the cases are %s" % (" ".join(sorted(unknown)),
                                                         " ".join(name for name, *_ in CASES)))
    signal.signal(signal.SIGALRM, on_alarm)
    passed = failed = 0
    start = time.monotonic()
    for name, fn, seconds, known_fault in CASES:
        if chosen and name not in chosen:
            continue
        bench = ub.Bench()
        t0 = time.monotonic()
        signal.alarm(seconds)
        try:
            fn(bench)
            verdict, detail = "PASS", ""
        except CaseTimeout:
            verdict, detail = "FAIL", "did not end within %d s" % seconds
        except Exception as e:  # every failure is this case's, told with where it happened
            where = traceback.extract_tb(e.__traceback__)[-1]
            verdict, detail = "FAIL", "%s (%s:%d)" % (str(e).strip() or type(e).__name__,
                                                      os.path.basename(where.filename), where.lineno)
        finally:
            signal.alarm(0)
            bench.close()
        if verdict == "PASS":
            passed += 1
        else:
            failed += 1
            if known_fault:
                detail += "\n    known fault, until it is mended: " + known_fault
        print("%s %s (%.1f s)%s" % (verdict, name, time.monotonic() - t0, ": " + detail if detail else ""),
              flush=True)
    print("the cases took %.0f s" % (time.monotonic() - start))
    print("usb: %d passed, %d failed" % (passed, failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
