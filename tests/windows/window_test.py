"""vexlo.exe, the window on Windows, under Wine against vexlo-sim.exe over
UDP, driven as a Windows UI test drives a dialog: the project's UI driver
(ui_driver/) starts the window, finds it by its caption, clicks controls by
id, answers the file dialog and the message boxes, and reads the log box
and the buttons' states. The windows live on a virtual X display.

Environment: see window_session.py; VEXLO_SOURCE_DIR for
scripts/make-image.py."""
import os
import random
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from vexlo_proc import NullModem, flash_holds, make_image  # noqa: E402
from window_session import (IDC_CONNECT, IDC_EPV, IDC_RUN_APP, IDNO, IDOK, IDYES, Display, UiDriverError,  # noqa: E402
                            Window, windows_path, windows_sim)

IMAGE_ADDRESS = 0x10000
# The COM ports of the serial test: the window's end, the simulator's end.
CABLE_PORTS = ("COM31", "COM32")

display = None


def setUpModule():
    global display
    display = Display()


def tearDownModule():
    display.close()


class WindowUnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexlo-window-")
        self.sims = []
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.close()  # the driver ends the window it started
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *sim_options):
        """The simulator, and the window on its UDP port."""
        sim = windows_sim(self.dir, *sim_options)
        self.sims.append(sim)
        window = Window("--udp", sim.address)
        self.windows.append(window)
        window.find()
        return sim, window

    def connect(self, w):
        w("click", IDC_CONNECT)
        w.wait_for_log("Device connected")
        w.wait_for(lambda: w("text", IDC_CONNECT) == "Disconnect", "the caption Disconnect")

    def load(self, w, image):
        w.load_hex(windows_path(image))
        w.wait_for(lambda: w.enabled(IDC_EPV), "Erase-Program-Verify enabled")

    def image(self, size, seed):
        data = random.Random(seed).randbytes(size)
        return data, make_image(self.dir, data, address=IMAGE_ADDRESS)

    def test_connect_load_erase_program_verify_and_run(self):
        data, image = self.image(48 * 1024, 1)
        sim, w = self.start()
        self.assertEqual(w.enabled_buttons(), "C")
        self.assertEqual(w.log(), "")

        self.connect(w)
        self.assertEqual(w.enabled_buttons(), "LCB")
        self.assertIn("Bootloader Firmware Version: 1.7", w.log().splitlines())

        self.load(w, image)
        lines = w.log().splitlines()
        self.assertIn("Hex file loaded successfully", lines)
        self.assertIn("Hex file: image.hex (%s)" % windows_path(image), lines)

        w("click", IDC_EPV)
        w.wait_for_log("Verification successfull", timeout=60)
        lines = w.log().splitlines()
        self.assertLess(lines.index("Flash Erased"), lines.index("Programming completed"))
        self.assertLess(lines.index("Programming completed"), lines.index("Verification successfull"))
        w.wait_for(lambda: w.enabled_buttons() == "LVRCXB", "the buttons after the verification")

        w("click", IDC_RUN_APP)
        w.wait_for_log("Command issued to run application")
        self.assertEqual(w.enabled_buttons(), "LVRCXB")

        flash = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash, data, IMAGE_ADDRESS)
        self.assertTrue(same, "the device's flash differs from the image: " + detail)

        # The close box asks first; idle, Yes is the default.
        w("close")
        self.assertEqual(w.box("Exit"), (IDYES, "Confirm Exit?"))
        w("press", IDYES)
        self.assertEqual(w.exit_code(), 0)

    def test_refused_image_leaves_erase_program_verify_disabled(self):
        _, image = self.image(1024, 2)
        with open(image, newline="") as f:
            lines = f.read().splitlines(keepends=True)
        # Line 2 with a wrong checksum.
        second = lines[1]
        lines[1] = second[:-4] + ("00" if second[-4:-2] != "00" else "01") + "\r\n"
        bad = os.path.join(self.dir, "bad.hex")
        with open(bad, "w", newline="") as f:
            f.writelines(lines)
        sim, w = self.start()
        self.connect(w)
        w.load_hex(windows_path(bad))
        w.wait_for_log("Hex file loading failed")
        log = w.log()
        self.assertIn("Line 2", log)
        self.assertIn("checksum", log)
        self.assertNotIn("Hex file loaded successfully", log)
        self.assertEqual(w.enabled_buttons(), "LCB")
        with self.assertRaises(UiDriverError):
            w("click", IDC_EPV)  # disabled: no user can click it
        flash = sim.stop()
        self.assertFalse([a for a in flash if IMAGE_ADDRESS <= a < IMAGE_ADDRESS + 1024],
                         "nothing of the image reached the device")

    def test_disconnect_in_the_middle_of_programming(self):
        # Every answer 40 ms late: some 300 batches take over ten seconds.
        _, image = self.image(48 * 1024, 3)
        sim, w = self.start("--answer-delay-ms", "40")
        self.connect(w)
        self.load(w, image)
        w("click", IDC_EPV)
        w.wait_for_log("Flash Erased")
        self.assertEqual(w.enabled_buttons(), "C", "every button but Disconnect locked while programming")
        w("click", IDC_CONNECT)
        w.wait_for_log("Device disconnected")
        self.assertEqual(w("text", IDC_CONNECT), "Connect")
        self.assertEqual(w.enabled_buttons(), "C")
        log = w.log()
        self.assertNotIn("Programming completed", log)
        self.assertNotIn("No Response from the device. Operation failed", log)

    def test_serial_line_hung_up_mid_programming_is_handled_as_a_removal(self):
        # vexlo.exe --serial on one end of a null-modem cable of two
        # pseudo-terminals, the simulator on the other; the cable goes while
        # the records go out, as a USB serial adapter pulled out.
        _, image = self.image(48 * 1024, 4)
        cable = NullModem()
        self.addCleanup(lambda: cable.ends and cable.close())  # unless the test closed it
        links = []
        for name, device in zip(CABLE_PORTS, cable.paths):
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", name.lower())
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(device, link)
            links.append(link)
        self.addCleanup(lambda: [os.remove(link) for link in links if os.path.lexists(link)])
        sim = windows_sim(self.dir, "--answer-delay-ms", "40", serial=CABLE_PORTS[1])
        self.sims.append(sim)
        w = Window("--serial", CABLE_PORTS[0])
        self.windows.append(w)
        w.find()
        self.connect(w)
        self.load(w, image)
        w("click", IDC_EPV)
        w.wait_for_log("Flash Erased")
        cable.close()
        w.wait_for_log("Device disconnected", timeout=10)
        w.wait_for(lambda: w("text", IDC_CONNECT) == "Connect", "the caption Connect")
        self.assertEqual(w.enabled_buttons(), "C")
        log = w.log().splitlines()
        self.assertEqual(log.count("Device disconnected"), 1, log)
        self.assertNotIn("No Response from the device. Operation failed", log)

    def test_exit_question_has_no_as_default_while_programming(self):
        _, image = self.image(48 * 1024, 4)
        sim, w = self.start("--answer-delay-ms", "40")
        self.connect(w)
        self.load(w, image)
        w("click", IDC_EPV)
        w.wait_for_log("Flash Erased")

        # Escape: the dialog's Cancel, with the exit question.
        w("key", "ESCAPE")
        default, text = w.box("Exit")
        self.assertIn("Erase-Program-Verify is running", text)
        self.assertEqual(default, IDNO)
        # A hasty Enter on the box answers No: the window and the
        # programming go on.
        w.find("Exit", 5000)
        w("key", "RETURN")
        w("wait-window-gone", 5000)
        w.find()
        w.wait_for_log("Programming completed", timeout=60)
        self.assertNotIn("Device disconnected", w.log())

        # The close box asks the same; Yes ends the program.
        w("close")
        default, _ = w.box("Exit")
        self.assertEqual(default, IDNO)
        w("press", IDYES)
        self.assertEqual(w.exit_code(), 0)

    def test_enter_in_the_log_box_asks_the_exit_question(self):
        # The plain window opens with the focus in the log box, the first
        # control it can take; Enter there is the dialog's OK command, with
        # the exit question, as from any control that is no push button.
        w = Window()
        self.windows.append(w)
        w.find()
        w("key", "RETURN")
        self.assertEqual(w.box("Exit"), (IDYES, "Confirm Exit?"))
        w("press", IDNO)
        w("wait-dialog-gone", 5000)
        self.assertEqual(w("text", IDC_CONNECT), "Connect", "No leaves the window open")
        w("key", "RETURN")
        w.box("Exit")
        w("press", IDYES)
        self.assertEqual(w.exit_code(), 0)

    def test_wrong_options_are_told_in_a_message_box(self):
        w = Window("--udp", "not-an-address")
        self.windows.append(w)
        default, text = w.box("vexlo", 15000)
        self.assertIn("--udp", text)
        self.assertEqual(default, IDOK)
        w("press", IDOK)
        self.assertEqual(w.exit_code(), 2)


if __name__ == "__main__":
    unittest.main()
