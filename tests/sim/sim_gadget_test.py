"""vexlo-sim --usb-gadget without a kernel: on a scratch tree in place of
/sys and /dev (--system-root), the refusals that must come before anything
is touched, and the gadget's removal on every way out. The gadget on a real
kernel's USB stack is tried in the QEMU guest (tests/usb/)."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SIM = os.environ.get("VEXLO_SIM", "vexlo-sim")


def snapshot(root):
    """Every path under root with a file's content, to compare before and after."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    seen[rel] = f.read()
            else:
                seen[rel] = None
    return seen


class GadgetTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vexlo-gadget-")
        os.chmod(self.root, 0o755)
        self.gadgets = os.path.join(self.root, "sys/kernel/config/usb_gadget")
        self.udcs = os.path.join(self.root, "sys/class/udc")
        os.makedirs(self.gadgets)
        for udc in ("dummy_udc.0", "dummy_udc.1"):
            os.makedirs(os.path.join(self.udcs, udc))
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)

    def tearDown(self):
        shutil.rmtree(self.root)

    def other_gadget(self, name, udc):
        os.makedirs(os.path.join(self.gadgets, name))
        with open(os.path.join(self.gadgets, name, "UDC"), "w") as f:
            f.write(udc + "\n")

    def sim(self, *args, **kw):
        return [SIM, "--usb-gadget", *args, "--system-root", self.root], kw

    def test_refusals_touch_nothing(self):
        cases = [
            ("configfs or libcomposite missing", lambda: shutil.rmtree(self.gadgets), [],
             "usb_gadget is missing"),
            ("no controller", lambda: shutil.rmtree(self.udcs), [], "no USB device controller in"),
            ("the named controller missing", None, ["dummy_udc.7"], "no USB device controller dummy_udc.7"),
            ("the named controller taken", lambda: self.other_gadget("other", "dummy_udc.0"), ["dummy_udc.0"],
             "dummy_udc.0 is taken"),
            ("every controller taken",
             lambda: (self.other_gadget("a", "dummy_udc.0"), self.other_gadget("b", "dummy_udc.1")), [],
             "every USB device controller is taken"),
            ("the name taken", lambda: os.makedirs(os.path.join(self.gadgets, "vexlo-SN7")),
             ["--serial-number", "SN7"], "vexlo-SN7 exists already"),
            ("a serial number that would leave the folder", None, ["--serial-number", "../../x"],
             "may hold only"),
            ("a name that would leave the folder", None, ["--gadget-name", "a/b"], "may hold only"),
            ("ids that are no ids", None, ["--usb-ids", "12345:1"], "--usb-ids takes VID:PID"),
        ]
        for name, prepare, args, message in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                if prepare:
                    prepare()
                before = snapshot(self.root)
                # The UDC, when given, goes right after --usb-gadget.
                command = [SIM, "--usb-gadget"] + args + ["--system-root", self.root]
                result = subprocess.run(command, capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("vexlo-sim: "), lines[0])
                self.assertIn(message, lines[0])
                self.assertEqual(snapshot(self.root), before)

    def test_no_right_to_write_there_is_refused(self):
        before = snapshot(self.root)
        preexec = None
        sim = SIM
        if os.geteuid() == 0:
            preexec = lambda: (os.setgid(65534), os.setuid(65534))  # nobody
            # The build folder may be closed to other users (a clone in a
            # folder of mkdtemp's): nobody runs a copy from an open folder.
            open_folder = tempfile.mkdtemp(prefix="vexlo-sim-copy-")
            self.addCleanup(shutil.rmtree, open_folder)
            os.chmod(open_folder, 0o755)
            sim = shutil.copy(SIM, os.path.join(open_folder, "vexlo-sim"))
            os.chmod(sim, 0o755)
        else:
            os.chmod(self.gadgets, 0o555)
        result = subprocess.run([sim, "--usb-gadget", "--system-root", self.root], capture_output=True, text=True,
                                timeout=30, preexec_fn=preexec)
        os.chmod(self.gadgets, 0o755)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("no permission to make a USB gadget", result.stderr)
        self.assertEqual(snapshot(self.root), before)

    def wait_for(self, path, proc):
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            if proc.poll() is not None:
                self.fail("vexlo-sim ended: " + proc.stderr.read())
            self.assertLess(time.monotonic(), deadline, "the gadget was not made")
            time.sleep(0.02)

    def test_every_stop_signal_removes_the_gadget_and_writes_the_flash(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                before = snapshot(self.root)
                flash = os.path.join(self.root, "..", os.path.basename(self.root) + "-flash.hex")
                proc = subprocess.Popen([SIM, "--usb-gadget", "--serial-number", "S1", "--usb-acm",
                                         "--start-off-bus", "60000", "--flash-out", flash,
                                         "--system-root", self.root],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    made = os.path.join(self.gadgets, "vexlo-S1/configs/c.1/acm.usb0")
                    self.wait_for(made, proc)
                    self.assertEqual(os.readlink(made), os.path.join(self.gadgets, "vexlo-S1/functions/acm.usb0"))
                    proc.send_signal(sig)
                    out, err = proc.communicate(timeout=20)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(out, "", "never on the bus: no line")
                self.assertEqual(snapshot(self.root), before)
                self.assertTrue(os.path.getsize(flash) > 0)
                os.remove(flash)

    def test_a_gadget_that_fails_once_bound_is_removed_too(self):
        # A scratch tree has no kernel to give the HID function its node:
        # the bind "succeeds" and the node never comes.
        before = snapshot(self.root)
        result = subprocess.run([SIM, "--usb-gadget", "dummy_udc.1", "--system-root", self.root],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("HID device node did not appear", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(snapshot(self.root), before)


if __name__ == "__main__":
    unittest.main()
