"""./run.sh's demo (scripts/demo.sh, which both the window and the
command-line demo start from) on this build: the simulated device is the
board examples/demo.hex is made for, so a newcomer's first run reads clean,
without a hardware warning, to "Verification successfull".

VEXLO_BUILD_DIR names the build folder, VEXLO_SOURCE_DIR the sources."""
import os
import subprocess
import unittest

SOURCE = os.environ.get("VEXLO_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("VEXLO_BUILD_DIR", os.path.join(SOURCE, "build"))


class Demo(unittest.TestCase):
    def test_command_line_demo_flashes_the_board_the_image_is_for(self):
        result = subprocess.run([os.path.join(SOURCE, "scripts", "demo.sh"), BUILD, "cli"], cwd=SOURCE,
                                capture_output=True, text=True, timeout=120)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        # The image's version record says hardware 3;4 (scripts/make-image.py).
        self.assertIn("a board for hardware 3;4", output)
        self.assertNotIn("Hardware check", output)
        self.assertNotIn("warning", output.lower())
        self.assertIn("Verification successfull", output)


if __name__ == "__main__":
    unittest.main()
