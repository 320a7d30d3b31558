"""The desktop entry and the AppStream metainfo, checked by the tools that
desktops and software centres use, as installed and as built."""
import os
import tempfile
import unittest

from packaging_env import BINARY_DIR, CMAKE, WITH_APP, run


@unittest.skipUnless(WITH_APP, "the window is not part of this build")
class DesktopEntryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.TemporaryDirectory(prefix="vexlo-desktop-")
        run([CMAKE, "--install", BINARY_DIR, "--prefix", "/usr"], env={**os.environ, "DESTDIR": cls.stage.name})
        cls.share = os.path.join(cls.stage.name, "usr", "share")

    @classmethod
    def tearDownClass(cls):
        cls.stage.cleanup()

    def test_desktop_file_validates(self):
        result = run(["desktop-file-validate", os.path.join(self.share, "applications", "com.orvik.vexlo.desktop")])
        self.assertEqual(result.stdout + result.stderr, "", "desktop-file-validate has hints")

    def test_metainfo_validates_strictly(self):
        run(["appstreamcli", "validate", "--no-net", "--strict", "--pedantic",
             os.path.join(self.share, "metainfo", "com.orvik.vexlo.metainfo.xml")])

    def test_installed_tree_validates(self):
        # The tree check also finds the desktop entry the metainfo launches.
        run(["appstreamcli", "validate-tree", "--no-net", "--strict", os.path.join(self.stage.name, "usr")])


if __name__ == "__main__":
    unittest.main()
