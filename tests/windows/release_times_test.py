"""The cheap checks that the Windows files of this build can be made again
byte for byte (the full check builds twice: scripts/check-reproducible.sh):
each program's PE header carries the build's one time, or zero; the zip's
entries carry that time, in the order of their names; and no program, in
the packages or in the build folder, names a folder of the build machine.

VEXLO_SOURCE_DATE_EPOCH is the build's time, VEXLO_ZIP and VEXLO_SETUP the
packages, VEXLO_RELEASE_STAGE the folder they were made from,
VEXLO_WIN_VEXLO, VEXLO_WIN_CLI and VEXLO_WIN_SIM the unstripped programs,
VEXLO_SOURCE_DIR and VEXLO_BINARY_DIR the folders no output may name."""
import os
import time
import unittest
import zipfile

import pe_file

EPOCH = int(os.environ.get("VEXLO_SOURCE_DATE_EPOCH", "0"))
ZIP = os.environ.get("VEXLO_ZIP", "")
SETUP = os.environ.get("VEXLO_SETUP", "")
STAGE = os.environ.get("VEXLO_RELEASE_STAGE", "")
BUILT = [os.environ[name] for name in ("VEXLO_WIN_VEXLO", "VEXLO_WIN_CLI", "VEXLO_WIN_SIM") if os.environ.get(name)]
FOLDERS = [os.path.realpath(os.environ[name]) for name in ("VEXLO_SOURCE_DIR", "VEXLO_BINARY_DIR")
           if os.environ.get(name)]


def zip_members(path):
    """{name: bytes} of the zip's files."""
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


def build_folders_named(data):
    """The build machine's folders that the bytes name, as UTF-8 or as
    UTF-16 (the strings of a Windows program), with their counts."""
    found = {}
    for folder in FOLDERS:
        count = sum(data.count(folder.encode(encoding)) for encoding in ("utf-8", "utf-16-le"))
        if count:
            found[folder] = count
    return found


class ReleaseTimes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (ZIP, SETUP):
            if not os.path.isfile(path):
                raise AssertionError("%s is missing: make it with cmake --build <build folder> --target package "
                                     "and --target setup" % path)
        cls.zipped = zip_members(ZIP)

    def test_shipped_programs_carry_the_builds_time(self):
        programs = {name: data for name, data in self.zipped.items() if name.endswith(".exe")}
        self.assertEqual(len(programs), len(BUILT))
        for name, data in programs.items():
            with self.subTest(program=name):
                self.assertEqual(pe_file.timestamp(data), EPOCH, time.strftime(
                    "%Y-%m-%d %H:%M:%S", time.gmtime(pe_file.timestamp(data))))

    def test_built_programs_carry_no_link_time(self):
        for path in BUILT:
            with self.subTest(program=path), open(path, "rb") as f:
                self.assertIn(pe_file.timestamp(f.read()), (0, EPOCH))

    def test_zip_entries_carry_the_builds_time_in_name_order(self):
        # A zip holds local times from 1980 on, without a zone, in steps of
        # two seconds: the time is written as UTC, an odd second as the even
        # one before it.
        expected = time.gmtime(max(EPOCH, 315532800))[:6]
        expected = expected[:5] + (expected[5] - expected[5] % 2,)
        with zipfile.ZipFile(ZIP) as archive:
            infos = archive.infolist()
        names = [info.filename for info in infos]
        self.assertEqual(names, sorted(names), "entries in the order of their names, the folder first")
        for info in infos:
            with self.subTest(entry=info.filename):
                self.assertEqual(info.date_time, expected)
                # No extra field with the build folder's file times.
                self.assertEqual(info.extra, b"")

    def test_no_output_names_a_build_folder(self):
        self.assertTrue(FOLDERS, "VEXLO_SOURCE_DIR and VEXLO_BINARY_DIR are not set")
        outputs = {"zip " + name: data for name, data in self.zipped.items()}
        for path in BUILT + [ZIP, SETUP] + [os.path.join(STAGE, n) for n in sorted(os.listdir(STAGE))]:
            with open(path, "rb") as f:
                outputs[path] = f.read()
        named = {where: found for where, found in
                 ((where, build_folders_named(data)) for where, data in outputs.items()) if found}
        self.assertEqual(named, {})

    def test_check_sees_a_named_folder(self):
        # The check above would pass on anything if it could not find a
        # folder's name in the forms a program holds it.
        folder = FOLDERS[-1]
        data = b"\0" + folder.encode("utf-16-le") + b"\0\0" + (folder + "/x.cpp").encode()
        self.assertEqual(build_folders_named(data)[folder], 2)


if __name__ == "__main__":
    unittest.main()
