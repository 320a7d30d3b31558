"""The Debian packages made by CPack from this build: what lintian says of
them, what they hold, what they depend on, that their programs run, and
what their maintainer scripts do."""
import io
import os
import re
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import unittest

from packaging_env import BINARY_DIR, CPACK, DEMO_HEX, EPOCH, PROGRAMS, SOURCE_DIR, VERSION, loader_files, run, tools_files

# The lintian overrides come with the package only, not with cmake --install.
PACKAGES = {"vexlo": loader_files(with_app=True) | {"share/lintian/overrides/vexlo"}, "vexlo-tools": tools_files()}


def ar_member_times(deb):
    """{member name: modification time} of the ar archive a .deb is."""
    with open(deb, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", deb
    times, at = {}, 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        times[header[:16].decode().strip()] = int(header[16:28])
        at += 60 + int(header[48:58]) + int(header[48:58]) % 2
    return times


def listing(deb):
    """{path below /usr: (mode string, owner)} of the files in a package."""
    files = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        mode, owner, _size, _day, _time, path = line.split(None, 5)
        if not mode.startswith("d"):
            files[path.split(" -> ")[0].removeprefix("./usr/")] = (mode, owner)
    return files


WORK = None
DEBS = {}


def setUpModule():
    """Makes the packages once for every test of this file."""
    global WORK
    WORK = tempfile.mkdtemp(prefix="vexlo-package-")
    # cpack installs this build tree as it is, after its preinstall step has
    # found everything built.
    run([CPACK, "--config", os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-B", WORK], cwd=BINARY_DIR, timeout=1200)
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    DEBS.update({name: os.path.join(WORK, "%s_%s_%s.deb" % (name, VERSION, architecture)) for name in PACKAGES})


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        cls.debs = DEBS
        cls.root = os.path.join(WORK, "root")
        for deb in DEBS.values():
            if os.path.exists(deb):
                run(["dpkg-deb", "-x", deb, cls.root])

    def test_packages_have_debian_file_names(self):
        made = sorted(f for f in os.listdir(self.work) if f.endswith(".deb"))
        self.assertEqual(made, sorted(os.path.basename(d) for d in self.debs.values()))

    def test_changelog_names_this_version(self):
        # The packages ship packaging/changelog; its newest entry is this release.
        with open(os.path.join(SOURCE_DIR, "packaging", "changelog")) as f:
            self.assertRegex(f.readline(), r"^vexlo \(%s\) " % re.escape(VERSION))

    def test_lintian_finds_no_errors_or_warnings(self):
        result = run(["lintian", "--fail-on", "error,warning", "--display-info", "--pedantic", *self.debs.values()],
                     expect=None, timeout=600)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        self.assertEqual(result.returncode, 0, "lintian:\n" + "\n".join(tags) + result.stderr)
        self.assertEqual([t for t in tags if t[0] in "EW"], [])

    def test_each_package_holds_its_files(self):
        held = {name: listing(deb) for name, deb in self.debs.items()}
        for name, expected in PACKAGES.items():
            with self.subTest(package=name):
                self.assertEqual(expected - held[name].keys(), set(), "missing")
                for path, (mode, owner) in held[name].items():
                    self.assertEqual(owner, "root/root", path)
                    self.assertEqual(mode, "-rwxr-xr-x" if path.startswith("bin/") else "-rw-r--r--", path)
        self.assertEqual(held["vexlo-tools"].keys(), tools_files(), "vexlo-tools holds vexlo-sim and its documents only")
        self.assertEqual(held["vexlo"].keys() & held["vexlo-tools"].keys(), set(),
                         "a file in both packages stops them being installed together")

    def test_dependencies_are_computed_from_the_binaries(self):
        depends = {name: run(["dpkg-deb", "-f", deb, "Depends"]).stdout for name, deb in self.debs.items()}
        for library in ("libc6", "libstdc++6", "libqt6widgets6", "libhidapi-hidraw0", "libudev1"):
            self.assertRegex(depends["vexlo"], r"(^|, )%s \(>= " % re.escape(library))
        self.assertRegex(depends["vexlo-tools"], r"(^|, )libc6 \(>= ")
        self.assertNotIn("qt6", depends["vexlo-tools"])

    def test_packages_carry_the_builds_one_time(self):
        # The .deb's ar members and the entries of its two tar archives:
        # dated by the build's one time, not when cpack ran.
        for name, deb in self.debs.items():
            with self.subTest(package=name):
                members = ar_member_times(deb)
                self.assertEqual(members, dict.fromkeys(members, EPOCH))
                for part in ("--ctrl-tarfile", "--fsys-tarfile"):
                    tar = subprocess.run(["dpkg-deb", part, deb], capture_output=True, check=True).stdout
                    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
                        dated = {m.name: m.mtime for m in archive.getmembers()}
                    self.assertEqual(dated, dict.fromkeys(dated, EPOCH), part)

    def test_programs_name_no_build_folder(self):
        # __FILE__ and the debugging information name the sources relative
        # to the source tree: neither the packaged programs nor the
        # unstripped ones of the build folder hold the machine's folders.
        folders = {os.path.realpath(SOURCE_DIR), os.path.realpath(BINARY_DIR)}
        programs = list(PROGRAMS.values()) + [os.path.join(self.root, "usr", "bin", n) for n in PROGRAMS]
        for path in programs:
            with self.subTest(program=path), open(path, "rb") as f:
                data = f.read()
                self.assertEqual({folder: data.count(folder.encode()) for folder in folders if folder.encode() in data},
                                 {})

    def test_programs_from_the_package_run(self):
        bin_dir = os.path.join(self.root, "usr", "bin")
        env = {**os.environ, "QT_QPA_PLATFORM": "offscreen"}
        for name in ("vexlo", "vexlo-cli"):
            self.assertEqual(run([os.path.join(bin_dir, name), "--version"], env=env).stdout.strip(),
                             "%s %s" % (name, VERSION))
        packaged = run([os.path.join(bin_dir, "vexlo-cli"), "inspect", DEMO_HEX]).stdout
        self.assertEqual(packaged, run([PROGRAMS["vexlo-cli"], "inspect", DEMO_HEX]).stdout)
        self.assertIn("Expected CRC: ", packaged)

        # The packaged loader flashes the demo image to the packaged simulator.
        sim = subprocess.Popen([os.path.join(bin_dir, "vexlo-sim"), "--udp", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            address = sim.stdout.readline().strip()
            self.assertRegex(address, r"^127\.0\.0\.1:\d+$", sim.stderr.read() if not address else "")
            flashed = run([os.path.join(bin_dir, "vexlo-cli"), "--udp", address, "flash", DEMO_HEX], timeout=120)
            self.assertIn("Verification successfull", flashed.stdout)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.communicate(timeout=10)
        self.assertEqual(sim.returncode, 0)


class MaintainerScriptTest(unittest.TestCase):
    """postinst and postrm of the vexlo package, run against a udevadm that
    notes its calls, with and without a running udev (/run/udev) in a mount
    namespace of their own."""

    # script, argument, udev running, udevadm's exit status, calls expected
    CASES = [
        ("postinst", "configure", True, 0, ["control --reload-rules", "trigger --subsystem-match=hidraw --action=change"]),
        ("postinst", "configure", True, 1, ["control --reload-rules", "trigger --subsystem-match=hidraw --action=change"]),
        ("postinst", "configure", False, 0, []),
        ("postinst", "abort-upgrade", True, 0, []),
        ("postrm", "remove", True, 0, ["control --reload-rules"]),
        ("postrm", "purge", True, 1, ["control --reload-rules"]),
        ("postrm", "remove", False, 0, []),
        ("postrm", "upgrade", True, 0, []),
    ]

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vexlo-scripts-")
        control = os.path.join(cls.work, "control")
        run(["dpkg-deb", "-e", DEBS["vexlo"], control])
        cls.scripts = {name: os.path.join(control, name) for name in ("postinst", "postrm")}
        cls.unshare = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            cls.unshare.insert(1, "--map-root-user")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_script(self, script, argument, udev_running, udevadm_status):
        with tempfile.TemporaryDirectory(dir=self.work) as stub_dir:
            calls = os.path.join(stub_dir, "calls")
            udevadm = os.path.join(stub_dir, "udevadm")
            with open(udevadm, "w") as f:
                f.write('#!/bin/sh\necho "$*" >> "%s"\nexit %d\n' % (calls, udevadm_status))
            os.chmod(udevadm, 0o755)
            inner = "mount -t tmpfs vexlo-test /run && %s exec \"$0\" \"$1\"" % ("mkdir /run/udev &&" if udev_running else "")
            result = run([*self.unshare, "sh", "-c", inner, self.scripts[script], argument],
                         env={**os.environ, "PATH": stub_dir + ":" + os.environ["PATH"]}, expect=None)
            if not os.path.exists(calls):
                return result, []
            with open(calls) as f:
                return result, f.read().splitlines()

    def test_scripts_are_executable_shell_scripts(self):
        for path in self.scripts.values():
            self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR, path)
            run(["sh", "-n", path])

    def test_udev_is_reloaded_only_when_it_runs(self):
        if run([*self.unshare, "true"], expect=None).returncode != 0:
            self.skipTest("no mount namespace can be made here")
        for script, argument, udev_running, status, expected in self.CASES:
            with self.subTest(script=script, argument=argument, udev_running=udev_running, udevadm_status=status):
                result, calls = self.run_script(script, argument, udev_running, status)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(calls, expected)


if __name__ == "__main__":
    unittest.main()
