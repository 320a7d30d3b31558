"""The zip for Windows users, as `cmake --build build-win --target package`
makes it: its exact contents, texts with Windows line ends, and the programs
starting under Wine from the unpacked folder with no DLL beside them.

VEXLO_ZIP names the zip, VEXLO_WIN_VEXLO, VEXLO_WIN_CLI and VEXLO_WIN_SIM
the programs it was made from, VEXLO_VERSION the version, WINEPREFIX the prefix."""
import os
import shutil
import subprocess
import tempfile
import unittest

import windows_texts

ZIP = os.environ.get("VEXLO_ZIP", "vexlo-win64.zip")
VERSION = os.environ.get("VEXLO_VERSION", "")
FOLDER = os.path.splitext(os.path.basename(ZIP))[0]
CONTENTS = ["LICENSE.txt", "README.txt", "vexlo-cli.exe", "vexlo-sim.exe", "vexlo.exe"]


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ZIP):
            raise AssertionError("%s is missing: make it with cmake --build <build folder> --target package" % ZIP)
        made = os.path.getmtime(ZIP)
        for program in (os.environ.get(name) for name in ("VEXLO_WIN_VEXLO", "VEXLO_WIN_CLI", "VEXLO_WIN_SIM")):
            if program and os.path.getmtime(program) > made:
                raise AssertionError("%s is older than %s: make it again with cmake --build <build folder> "
                                     "--target package" % (ZIP, program))
        cls.dir = tempfile.mkdtemp(prefix="vexlo-zip-")
        subprocess.run(["unzip", "-q", ZIP, "-d", cls.dir], check=True)
        cls.folder = os.path.join(cls.dir, FOLDER)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_holds_the_three_programs_and_two_texts_in_one_folder(self):
        self.assertEqual(os.listdir(self.dir), [FOLDER], "everything in one folder named after the zip")
        self.assertEqual(sorted(os.listdir(self.folder)), CONTENTS)

    def test_texts_are_written_for_a_windows_user(self):
        windows_texts.check(self, self.folder, VERSION)

    def run_unpacked(self, program, *args):
        # Started from the unpacked folder: a DLL the program needs would
        # have to be found there or in Windows' own folders.
        return subprocess.run(["wine", os.path.join(self.folder, program), *args], cwd=self.folder,
                              capture_output=True, text=True, timeout=60,
                              env={k: v for k, v in os.environ.items() if k != "WINEPATH"})

    def test_programs_start_from_the_unpacked_folder(self):
        self.assertEqual([n for n in os.listdir(self.folder) if n.lower().endswith(".dll")], [])
        result = self.run_unpacked("vexlo-cli.exe", "--version")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.strip(), "vexlo-cli " + VERSION)
        result = self.run_unpacked("vexlo-sim.exe", "--help")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("--flash-out", result.stdout)

    def test_window_is_the_built_one_stripped(self):
        # vexlo.exe is a window (its start is tested in win.window); here:
        # the program of this build, without its debugging information.
        built = os.environ.get("VEXLO_WIN_VEXLO")
        if not built:
            self.skipTest("VEXLO_WIN_VEXLO is not set")
        unpacked = os.path.join(self.folder, "vexlo.exe")
        self.assertGreater(os.path.getsize(unpacked), 100 * 1024)
        self.assertLess(os.path.getsize(unpacked), os.path.getsize(built))
        with open(unpacked, "rb") as f:
            self.assertEqual(f.read(2), b"MZ")


if __name__ == "__main__":
    unittest.main()
