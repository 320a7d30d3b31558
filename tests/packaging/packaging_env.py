"""What the packaging tests share: the build they test, running commands
with readable failures, and the files an install must hold."""
import os
import subprocess

SOURCE_DIR = os.environ.get("VEXLO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("VEXLO_BINARY_DIR", "")
VERSION = os.environ.get("VEXLO_VERSION", "")
WITH_APP = os.environ.get("VEXLO_WITH_APP", "0") == "1"
CMAKE = os.environ.get("VEXLO_CMAKE", "cmake")
CPACK = os.environ.get("VEXLO_CPACK", "cpack")
# The one time the build's outputs carry (docs/release.md).
EPOCH = int(os.environ.get("VEXLO_SOURCE_DATE_EPOCH", "0"))
DEMO_HEX = os.path.join(SOURCE_DIR, "examples", "demo.hex")

# The built programs, by name; the window only where it is built.
PROGRAMS = {name: os.environ[var] for name, var in
            (("vexlo", "VEXLO_APP"), ("vexlo-cli", "VEXLO_CLI"), ("vexlo-sim", "VEXLO_SIM"))
            if os.environ.get(var)}


def run(command, expect=0, **options):
    """Runs a command and returns its result; a different exit status fails
    with the command, its status and everything it printed."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    options.setdefault("text", True)
    options.setdefault("timeout", 300)
    result = subprocess.run(command, **options)
    if expect is not None and result.returncode != expect:
        raise AssertionError("%s\nexited %d (expected %d)\n--- stdout\n%s\n--- stderr\n%s" % (
            " ".join(map(str, command)), result.returncode, expect, result.stdout, result.stderr))
    return result


def loader_files(with_app=WITH_APP):
    """The files of the main package (vexlo), relative to the install prefix."""
    files = {
        "bin/vexlo-cli",
        "lib/udev/rules.d/70-vexlo.rules",
        "share/man/man1/vexlo-cli.1.gz",
        "share/doc/vexlo/README.md",
        "share/doc/vexlo/copyright",
        "share/doc/vexlo/changelog.gz",
    }
    if with_app:
        files |= {
            "bin/vexlo",
            "share/man/man1/vexlo.1.gz",
            "share/applications/com.orvik.vexlo.desktop",
            "share/metainfo/com.orvik.vexlo.metainfo.xml",
            "share/icons/hicolor/scalable/apps/vexlo.svg",
            "share/icons/hicolor/16x16/apps/vexlo.png",
            "share/icons/hicolor/32x32/apps/vexlo.png",
            "share/icons/hicolor/48x48/apps/vexlo.png",
        }
    return files


def tools_files():
    """The files of the developer's package (vexlo-tools)."""
    return {
        "bin/vexlo-sim",
        "share/man/man1/vexlo-sim.1.gz",
        "share/doc/vexlo-tools/copyright",
        "share/doc/vexlo-tools/changelog.gz",
    }


def files_under(root):
    """Every file and symbolic link below `root`, relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found
