"""`cmake --install`: everything lands under the prefix, so that DESTDIR
staging works and a user without root rights installs into a folder of
their own."""
import filecmp
import grp
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

from packaging_env import (BINARY_DIR, CMAKE, PROGRAMS, SOURCE_DIR, VERSION, WITH_APP, files_under,
                           loader_files, run, tools_files)


def non_root_identity():
    """(uid, command prefix) for running as a user other than root, or None
    when none can be had. Root runs as a uid that no account and no group
    uses, so nothing on the machine belongs to it."""
    if os.geteuid() != 0:
        return os.geteuid(), []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    taken = {p.pw_uid for p in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
    uid = next(u for u in range(61000, 65000) if u not in taken)
    command = [setpriv, "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
    probe = subprocess.run(command + ["id", "-u"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if probe.returncode != 0 or probe.stdout.strip() != str(uid):
        return None
    return uid, command


def give_to(path, uid):
    """Makes `path` (a file or a whole folder) belong to `uid`, when this
    test runs as root; a normal user already owns what it copied."""
    if os.geteuid() != 0:
        return
    os.chown(path, uid, uid)
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(folder, name), uid, uid)


class StagedInstallTest(unittest.TestCase):
    """DESTDIR staging, as package builds use it, for several prefixes."""

    def test_every_file_lands_under_the_prefix(self):
        for prefix in ("/usr", "/usr/local", "/opt/vexlo"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory(prefix="vexlo-stage-") as stage:
                run([CMAKE, "--install", BINARY_DIR, "--prefix", prefix], env={**os.environ, "DESTDIR": stage})
                inside = prefix.lstrip("/") + "/"
                installed = files_under(stage)
                self.assertEqual([f for f in installed if not f.startswith(inside)], [],
                                 "installed outside %s" % prefix)
                expected = {inside + f for f in loader_files() | tools_files()}
                self.assertEqual(expected - installed, set(), "missing")
                self.assertTrue(filecmp.cmp(os.path.join(stage, inside, "lib/udev/rules.d/70-vexlo.rules"),
                                            os.path.join(SOURCE_DIR, "udev", "70-vexlo.rules"), shallow=False))


class UserPrefixInstallTest(unittest.TestCase):
    """A user without root rights configures Vexlo with a prefix in a folder
    of their own and installs into it."""

    def test_a_user_without_root_rights_installs_into_their_own_prefix(self):
        identity = non_root_identity()
        if identity is None:
            self.skipTest("no identity other than root can be had here (setpriv failed)")
        uid, as_user = identity
        work = tempfile.mkdtemp(prefix="vexlo-user-install-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.chmod(work, 0o755)
        give_to(work, uid)
        tree = os.path.join(work, "build")
        prefix = os.path.join(work, "prefix")
        env = {**os.environ, "HOME": work}
        # The user works on a copy of the sources of their own, as after a
        # download: the checkout this test runs from may sit in a folder
        # only its owner can read (a fresh clone in `mktemp -d`).
        sources = os.path.join(work, "src")
        shutil.copytree(SOURCE_DIR, sources, ignore=shutil.ignore_patterns("build*", ".git"))
        give_to(sources, uid)

        run(as_user + [CMAKE, "-S", sources, "-B", tree, "-DVEXLO_BUILD_TESTS=OFF",
                       "-DVEXLO_BUILD_APP=" + ("ON" if WITH_APP else "OFF"), "-DCMAKE_INSTALL_PREFIX=" + prefix],
            env=env)
        # Compiling the programs again would take minutes: the user's tree
        # gets the ones this build made, where its own build would put them.
        # The manual pages and the changelog are built in the user's tree.
        for path in PROGRAMS.values():
            copy = os.path.join(tree, os.path.relpath(path, BINARY_DIR))
            shutil.copy2(path, copy)
            give_to(copy, uid)
        run(as_user + [CMAKE, "--build", tree, "--target", "vexlo_man", "vexlo_changelog"], env=env)
        run(as_user + [CMAKE, "--install", tree], env=env)

        installed = files_under(prefix)
        self.assertEqual((loader_files() | tools_files()) - installed, set(), "missing")
        with open(os.path.join(tree, "install_manifest.txt")) as manifest:
            written = manifest.read().split()
        self.assertEqual([p for p in written if not p.startswith(prefix + "/")], [], "installed outside the prefix")
        self.assertEqual({f for f in installed if os.lstat(os.path.join(prefix, f)).st_uid != uid}, set(),
                         "files not owned by the installing user")
        version = run(as_user + [os.path.join(prefix, "bin", "vexlo-cli"), "--version"], env=env)
        self.assertEqual(version.stdout.strip(), "vexlo-cli " + VERSION)


if __name__ == "__main__":
    unittest.main()
