"""vexlo-uidriver.exe against its fixture dialog (fixture_dialog.rc), both
under Wine on a virtual X display: controls by id, the boxes and the
open-file dialog, keys, the close box, the screenshot, and the driver's
refusals.

VEXLO_UIDRIVER and VEXLO_UIDRIVER_FIXTURE name the programs; WINEPREFIX the
prefix (its server running). The X display is VEXLO_X_DISPLAY, the Windows
stage's, when set, else an Xvfb of the test's own (docs/windows.md: Wine's
desktop process keeps the display it started on). The fixture stays in the
screen's top left corner, away from the centred windows of other tests on
the stage's display."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zlib

from uidriver import UiDriver, UiDriverError, VirtualDisplay, bmp_to_png, read_bmp, unmanaged_windows, windows_path

DRIVER = os.environ.get("VEXLO_UIDRIVER", "vexlo-uidriver.exe")
FIXTURE = os.environ.get("VEXLO_UIDRIVER_FIXTURE", "vexlo-uidriver-fixture.exe")
CAPTION = "UI driver fixture"
FIRST_WINDOW = 120000  # ms: Wine's desktop starting on a new display, on a busy machine
START = 30000

# fixture_ids.h
COUNT, CLICKS, OPTION, INPUT, ECHO, ASK, ANSWER, OPEN, FILE = 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009
DISABLED, HIDDEN, ERROR, ESCAPES, SLOW, SLOW_DONE = 1010, 1011, 1012, 1013, 1014, 1015
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


display = VirtualDisplay()


def setUpModule():
    if os.environ.get("VEXLO_X_DISPLAY"):
        display.name = os.environ["VEXLO_X_DISPLAY"]
    else:
        display.__enter__()
    os.environ["DISPLAY"] = display.name
    unmanaged_windows()
    # The first window on the display, once: the tests' own waits are then
    # for their windows alone, and a desktop that never comes is told once.
    with UiDriver(DRIVER) as ui:
        ui("start", windows_path(FIXTURE))
        started = time.monotonic()
        try:
            ui("wait-window", CAPTION, FIRST_WINDOW)
        except UiDriverError as error:
            ended = ui.raw("wait-exit 0")
            display.__exit__()
            if ended.startswith("ok "):
                # Wine's desktop process makes the desktop with the display
                # it was started with, for every program of the prefix.
                raise AssertionError("the fixture ended without a window (exit code %s): the prefix's desktop has no "
                                     "display driver; start the prefix's server and wineboot with DISPLAY set "
                                     "(docs/windows.md)" % ended[3:]) from None
            raise AssertionError("no window on the display %s within %d s: %s"
                                 % (display.name, FIRST_WINDOW // 1000, error)) from None
        print("the first window on %s came after %.1f s" % (display.name, time.monotonic() - started))


def tearDownModule():
    display.__exit__()


class FixtureTest(unittest.TestCase):
    """Each test: a driver of its own, which starts a fixture dialog of its
    own (ended with the driver if a test fails half-way)."""

    def setUp(self):
        self.ui = UiDriver(DRIVER)
        self.addCleanup(self.ui.close)
        self.ui("start", windows_path(FIXTURE))
        self.window = self.ui("wait-window", CAPTION, START)

    def close_fixture(self):
        self.assertEqual(self.ui("close"), "pending", "the exit question is open")
        self.ui("wait-dialog", "Exit", 5000)
        self.ui("press", IDYES)
        self.ui("wait-window-gone", 5000)
        self.assertEqual(self.ui("wait-exit", 5000), 0)

    def error(self, *command):
        with self.assertRaises(UiDriverError) as raised:
            self.ui(*command)
        return str(raised.exception)


class Controls(FixtureTest):
    def test_reads_states_and_clicks_by_id(self):
        self.assertEqual(self.ui("window-text"), CAPTION)
        self.assertEqual(self.ui("text", CLICKS), "Clicks: 0")
        self.assertIsNone(self.ui("click", COUNT), "done, not pending")
        self.assertIsNone(self.ui("click", COUNT))
        self.assertEqual(self.ui("text", CLICKS), "Clicks: 2")
        self.assertEqual(self.ui("check", OPTION), 0)
        self.ui("click", OPTION)
        self.assertEqual(self.ui("check", OPTION), 1)
        for control, enabled, visible in ((COUNT, 1, 1), (DISABLED, 0, 1), (HIDDEN, 1, 0)):
            with self.subTest(control=control):
                self.assertEqual(self.ui("enabled", control), enabled)
                self.assertEqual(self.ui("visible", control), visible)

    def test_refuses_what_a_user_could_not_do(self):
        cases = [
            (("click", DISABLED), "control 1010 is disabled"),
            (("click", HIDDEN), "control 1011 is hidden"),
            (("set-text", ESCAPES, "x"), "control 1013 is read-only"),
            (("click", 4242), "no control 4242"),
            (("press", IDOK), "no current dialog: wait-dialog first"),
        ]
        for command, message in cases:
            with self.subTest(command=command):
                self.assertIn(message, self.error(*command))
        self.assertEqual(self.ui("text", CLICKS), "Clicks: 0", "nothing was clicked")

    def test_texts_cross_as_json_strings(self):
        for text in ["plain", "two  blanks", 'say "hi"', "C:\\fw\\app.hex", "Prüfling ✓ Шаг", "emoji \U0001F600", ""]:
            with self.subTest(text=text):
                self.ui("set-text", INPUT, text)
                self.assertEqual(self.ui("text", INPUT), text)
                self.assertEqual(self.ui("text", ECHO), "Echo: " + text, "the dialog saw the change")
        self.assertEqual(self.ui("text", ESCAPES), 'say "hi"\r\nC:\\fw\tx ü✓')

    def test_a_slow_handler_is_past_before_the_next_answer(self):
        # The click comes back after its wait with the handler still
        # sleeping; the next query is answered only after it.
        self.assertEqual(self.ui("click", SLOW), "pending")
        self.assertEqual(self.ui("text", SLOW_DONE), "Slow: done")

    def test_return_presses_the_default_button(self):
        self.ui("key", "RETURN")
        self.assertEqual(self.ui("text", CLICKS), "Clicks: 1")


class Boxes(FixtureTest):
    def test_question_box_with_no_as_default(self):
        for button, answer in ((IDYES, "Answer: Yes"), (IDNO, "Answer: No")):
            with self.subTest(answer=answer):
                self.assertEqual(self.ui("click", ASK), "pending", "the box holds the handler")
                self.ui("wait-dialog", "Question", 5000)
                self.assertEqual(self.ui("dialog-text"), "Continue the test?")
                self.assertEqual(self.ui("default-button"), IDNO)
                self.ui("press", button)
                self.ui("wait-dialog-gone", 5000)
                self.assertEqual(self.ui("text", ANSWER), answer)

    def test_error_box_without_owner(self):
        self.ui("click", ERROR)
        self.ui("wait-dialog", "Error", 5000)
        self.assertEqual(self.ui("dialog-text"), "Not able to open com port!")
        self.assertEqual(self.ui("default-button"), IDOK)
        self.ui("press", IDOK)
        self.ui("wait-dialog-gone", 5000)
        self.assertIn("is still there", self.error("wait-window-gone", 0), "the dialog itself stays")

    def test_escape_and_the_close_box_ask_before_exit(self):
        self.ui("key", "ESCAPE")
        self.ui("wait-dialog", "Exit", 5000)
        self.assertEqual(self.ui("dialog-text"), "Confirm Exit?")
        self.assertEqual(self.ui("default-button"), IDNO)
        self.ui("press", IDNO)
        self.ui("wait-dialog-gone", 5000)
        self.assertIn("still runs", self.error("wait-exit", 300))
        # Enter on the box itself answers its default, and the key that
        # closes the window it went to is delivered, not an error.
        self.ui("key", "ESCAPE")
        self.ui("wait-window", "Exit", 5000)
        self.assertIsNone(self.ui("key", "RETURN"))
        self.ui("wait-window-gone", 5000)
        self.assertIn("still runs", self.error("wait-exit", 300))
        self.ui("wait-window", CAPTION, 5000)
        self.close_fixture()

    def test_open_file_dialog(self):
        folder = tempfile.mkdtemp(prefix="vexlo-uidriver-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        image = os.path.join(folder, "Prüf ling.hex")
        with open(image, "w") as f:
            f.write(":00000001FF\n")
        self.ui("click", OPEN)
        # A name the dialog refuses: the driver closes the dialog's box and
        # says what it said; the file dialog stays for the next try.
        refused = self.error("file-dialog", "Open", windows_path(os.path.join(folder, "missing.hex")), 10000)
        self.assertIn("the file dialog refused the name", refused)
        self.ui("file-dialog", "Open", windows_path(image), 10000)
        self.assertEqual(self.ui("text", FILE), "File: " + windows_path(image))
        self.ui("click", OPEN)
        self.ui("wait-dialog", "Open", 10000)
        self.ui("press", IDCANCEL)
        self.ui("wait-dialog-gone", 5000)
        self.assertEqual(self.ui("text", FILE), "File: cancelled")


class Screenshot(FixtureTest):
    def test_shot_shows_the_window_as_it_is(self):
        folder = tempfile.mkdtemp(prefix="vexlo-uidriver-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        before, after = os.path.join(folder, "before.bmp"), os.path.join(folder, "after.bmp")
        self.ui("shot", before)
        self.ui("click", COUNT)
        self.ui("shot", after)
        width, height, rows = read_bmp(before)
        self.assertGreater(width, 300)
        self.assertGreater(height, 200)
        pixels = b"".join(rows)
        colours = {pixels[i:i + 3] for i in range(0, len(pixels), 3)}
        self.assertGreater(len(colours), 2, "a picture, not a blank")
        _, _, rows_after = read_bmp(after)
        changed = [y for y in range(height) if rows[y] != rows_after[y]]
        self.assertTrue(changed, "the new count is in the second picture")
        self.assertLess(len(changed), height // 4, "only the label's rows changed")
        # The PNG for the README: the same pixels, read back with zlib.
        png = os.path.join(folder, "after.png")
        bmp_to_png(after, png)
        with open(png, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(data[16:20], "big"), width)
        idat = data.index(b"IDAT")
        length = int.from_bytes(data[idat - 4:idat], "big")
        raw = zlib.decompress(data[idat + 4:idat + 4 + length])
        self.assertEqual(raw, b"".join(b"\0" + row for row in rows_after))


class Driver(unittest.TestCase):
    def test_protocol_errors_get_an_answer_line_each(self):
        with UiDriver(DRIVER) as ui:
            cases = [
                ("", "error an empty command"),
                ("frobnicate 1", 'error unknown command "frobnicate"'),
                ("click", "error usage: click ID"),
                ("wait-window a b c", "error usage: wait-window CAPTION TIMEOUT_MS"),
                ('set-text 1 "open', "error a quoted word without its closing quote"),
                ('set-text 1 "\\q"', "error unknown escape \\q"),
                ('set-text 1 "\\ud800"', "error a lone surrogate in \\u escapes"),
                ("wait-window x soon", "error TIMEOUT_MS is a number of milliseconds"),
                ("text 1", "error no current window: wait-window first"),
                ("wait-exit 0", "error no program started"),
                ("start Z:\\tmp\\no-such-program.exe", "error the program did not start (error 2)"),
            ]
            for line, answer in cases:
                with self.subTest(line=line):
                    self.assertEqual(ui.raw(line), answer)

    def test_looks_only_at_the_started_programs_windows(self):
        # Two fixtures with one caption on one desktop, as tests side by
        # side in one Wine prefix have: the driver that started one sees it
        # only, even with the other one on top.
        with UiDriver(DRIVER) as mine, UiDriver(DRIVER) as anyone:
            mine("start", windows_path(FIXTURE))
            own = mine("wait-window", CAPTION, START)
            mine("click", COUNT)
            other = subprocess.Popen(["wine", FIXTURE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 30
                while anyone("wait-window", CAPTION, 1000) == own:
                    self.assertLess(time.monotonic(), deadline, "the second fixture did not appear")
                self.assertEqual(mine("wait-window", CAPTION, 0), own)
                self.assertEqual(mine("text", CLICKS), "Clicks: 1")
                self.assertEqual(anyone("text", CLICKS), "Clicks: 0")
            finally:
                other.kill()
                other.wait()

    def test_a_started_program_ends_with_the_driver(self):
        with UiDriver(DRIVER) as ui:
            ui("start", windows_path(FIXTURE))
            ui("wait-window", CAPTION, START)
        with UiDriver(DRIVER) as ui:
            # Any process's window: none with the caption is left.
            deadline = time.monotonic() + 10
            while True:
                try:
                    ui("wait-window", CAPTION, 0)
                except UiDriverError:
                    break
                self.assertLess(time.monotonic(), deadline, "the fixture outlived its driver")
                time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()
