"""vexlo.exe, the window on Windows, under Wine against vexlo-sim.exe over
UDP, driven as a Windows UI test drives a dialog: a program of ours
(ui_driver.exe) finds the window by its caption, clicks controls by id,
answers the file dialog and the message boxes, and reads the log box and
the buttons' states. The windows live on a virtual X display.

Environment: see ui_driver.py; VEXLO_SOURCE_DIR for scripts/make-image.py."""
import os
import random
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from vexlo_proc import flash_holds, make_image  # noqa: E402
from ui_driver import (CAPTION, IDC_CONNECT, IDC_EPV, IDC_RUN_APP, IDCANCEL, IDNO,  # noqa: E402
                       IDOK, IDYES, IDM_ABOUTBOX, SC_CLOSE, VK_RETURN, Display, Driver, DriverError, Vexlo,
                       windows_path, windows_sim)

IMAGE_ADDRESS = 0x10000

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
        self.ui = Driver()

    def tearDown(self):
        self.ui.close()
        for window in self.windows:
            window.kill()
        for sim in self.sims:
            sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *sim_options):
        """The simulator and the window on its UDP port."""
        sim = windows_sim(self.dir, *sim_options)
        self.sims.append(sim)
        self.windows.append(Vexlo("--udp", sim.address))
        self.ui.window()
        return sim, self.windows[-1]

    def connect(self):
        self.ui("click", IDC_CONNECT)
        self.ui.wait_for_log("Device connected")
        self.ui.wait_for(lambda: self.ui("text", IDC_CONNECT) == "Disconnect", "the caption Disconnect")

    def image(self, size, seed, **options):
        data = random.Random(seed).randbytes(size)
        return data, make_image(self.dir, data, address=IMAGE_ADDRESS, **options)

    def exit_window(self, window):
        """Closes the window with its close box, answering Yes."""
        self.ui("syscommand", SC_CLOSE)
        default, text = self.ui.box("Exit")
        self.assertEqual(text, "Confirm Exit?")
        self.assertEqual(default, IDYES)
        self.ui("click", IDYES)
        self.assertEqual(window.wait(), 0)

    def test_connect_load_erase_program_verify_and_run(self):
        data, image = self.image(48 * 1024, 1)
        sim, window = self.start()
        self.assertEqual(self.ui.enabled_buttons(), "C")
        self.assertEqual(self.ui.log(), "")

        self.connect()
        self.assertEqual(self.ui.enabled_buttons(), "LCB")
        self.assertIn("Bootloader Firmware Version: 1.7", self.ui.log())

        self.ui.load_hex(image)
        self.ui.wait_for_log("Hex file loaded successfully")
        self.ui.wait_for(lambda: self.ui.enabled(IDC_EPV), "Erase-Program-Verify enabled")
        self.assertIn("Hex file: image.hex (%s)" % windows_path(image), self.ui.log().splitlines())

        self.ui("click", IDC_EPV)
        self.ui.wait_for_log("Verification successfull", timeout=60)
        lines = self.ui.log().splitlines()
        self.assertLess(lines.index("Flash Erased"), lines.index("Programming completed"))
        self.assertLess(lines.index("Programming completed"), lines.index("Verification successfull"))
        self.ui.wait_for(lambda: self.ui.enabled_buttons() == "LVRCXB", "the buttons after the verification")
        self.ui.wait_for(lambda: self.ui.progress()[0] == self.ui.progress()[1] > 0, "a full progress bar")

        self.ui("click", IDC_RUN_APP)
        self.ui.wait_for_log("Command issued to run application")
        self.assertEqual(self.ui.enabled_buttons(), "LVRCXB")

        flash = sim.flash_out
        sim.stop()
        same, detail = flash_holds(flash, data, IMAGE_ADDRESS)
        self.assertTrue(same, "the device's flash differs from the image: " + detail)
        self.exit_window(window)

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
        sim, window = self.start()
        self.connect()
        self.ui.load_hex(bad)
        self.ui.wait_for_log("Hex file loading failed")
        log = self.ui.log()
        self.assertIn("Line 2", log)
        self.assertIn("checksum", log)
        self.assertNotIn("Hex file loaded successfully", log)
        self.assertEqual(self.ui.enabled_buttons(), "LCB")
        with self.assertRaises(DriverError):
            self.ui("click", IDC_EPV)  # disabled: a user cannot click it
        flash = sim.stop()
        self.assertFalse([a for a in flash if IMAGE_ADDRESS <= a < IMAGE_ADDRESS + 1024],
                         "nothing of the image was written to the device")
        window.kill()

    def test_disconnect_in_the_middle_of_programming(self):
        # Every answer 40 ms late: about 300 batches take over ten seconds.
        _, image = self.image(48 * 1024, 3)
        sim, window = self.start("--answer-delay-ms", "40")
        self.connect()
        self.ui.load_hex(image)
        self.ui.wait_for(lambda: self.ui.enabled(IDC_EPV), "Erase-Program-Verify enabled")
        self.ui("click", IDC_EPV)
        self.ui.wait_for_log("Flash Erased")
        self.assertEqual(self.ui.enabled_buttons(), "C", "every button but Disconnect locked while programming")
        self.ui.wait_for(lambda: 0 < self.ui.progress()[0] < self.ui.progress()[1], "records on their way")
        self.ui("click", IDC_CONNECT)
        self.ui.wait_for_log("Device disconnected")
        self.assertEqual(self.ui("text", IDC_CONNECT), "Connect")
        self.assertEqual(self.ui.enabled_buttons(), "C")
        self.assertNotIn("Programming completed", self.ui.log())
        self.assertNotIn("No Response from the device. Operation failed", self.ui.log())
        window.kill()

    def test_exit_question_has_no_as_default_while_programming(self):
        _, image = self.image(48 * 1024, 4)
        sim, window = self.start("--answer-delay-ms", "40")
        self.connect()
        self.ui.load_hex(image)
        self.ui.wait_for(lambda: self.ui.enabled(IDC_EPV), "Erase-Program-Verify enabled")
        self.ui("click", IDC_EPV)
        self.ui.wait_for_log("Flash Erased")

        # Escape: the dialog's Cancel.
        self.ui("command", IDCANCEL)
        default, text = self.ui.box("Exit")
        self.assertIn("Erase-Program-Verify is running", text)
        self.assertEqual(default, IDNO)
        # A hasty Enter answers No: the window and the programming go on.
        self.ui("key", VK_RETURN)
        self.ui("gone", "Exit", 5000)
        self.ui.window()
        self.assertIsNone(window.proc.poll())
        self.assertNotIn("Device disconnected", self.ui.log())

        # The close box asks the same; Yes ends the program.
        self.ui("syscommand", SC_CLOSE)
        default, _ = self.ui.box("Exit")
        self.assertEqual(default, IDNO)
        self.ui("click", IDYES)
        self.assertEqual(window.wait(), 0)

    def test_about_box_from_the_window_menu(self):
        _, window = self.start()
        self.ui("syscommand", IDM_ABOUTBOX)
        self.ui.window("About TQX-5 Firmware loader", 10000)
        self.assertEqual(self.ui("defid"), str(IDOK))
        self.ui("click", IDOK)
        self.ui("gone", "About TQX-5 Firmware loader", 5000)
        self.ui.window()
        self.assertEqual(self.ui.enabled_buttons(), "C")
        self.exit_window(window)

    def test_wrong_options_are_told_in_a_message_box(self):
        window = Vexlo("--udp", "not-an-address")
        self.windows.append(window)
        default, text = self.ui.box("vexlo", 15000)
        self.assertIn("--udp", text)
        self.assertEqual(default, IDOK)
        self.ui("click", IDOK)
        self.assertEqual(window.wait(), 2)


if __name__ == "__main__":
    unittest.main()
