"""What the Windows packages' README.txt and LICENSE.txt must be, for the
zip's and the installer's tests: texts for a Windows user, with Windows
line ends, no Markdown and nothing of the Linux install, and the commands
README.md gives for Windows word for word (both are made from it)."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
README_MD = os.path.join(HERE, "..", "..", "README.md")


def markdown_windows_commands():
    """The silent install and the command-line examples of README.md's
    Windows section, line by line."""
    with open(README_MD, encoding="utf-8") as f:
        markdown = f.read()
    windows = re.search(r"^## Windows\n(.*?)(?=^## )", markdown, re.M | re.S).group(1)
    blocks = re.findall(r"^```\w*\n(.*?)^```", windows, re.M | re.S)
    return [line.strip() for body in blocks for line in body.splitlines() if line.strip() and "cmake" not in line]


def check(test, folder, version):
    """Checks README.txt and LICENSE.txt in `folder` (a unittest.TestCase)."""
    texts = {}
    for name in ("README.txt", "LICENSE.txt"):
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        test.assertGreater(raw.count(b"\r\n"), 3, name)
        test.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"), "%s: a line ends without CR" % name)
        text = raw.decode("utf-8").replace("\r\n", "\n")
        test.assertNotIn("```", text, name)
        test.assertIsNone(re.search(r"^#", text, re.M), "%s: a Markdown heading" % name)
        texts[name] = text

    readme = texts["README.txt"]
    test.assertTrue(readme.startswith("Vexlo %s for Windows\n" % version), readme[:80])
    for word in ("vexlo.exe", "vexlo-cli.exe", "vexlo-sim.exe", "LICENSE.txt", "uninstall.exe", "COM7",
                 "\\\\.\\COM12", "no driver", "/S", "docs/windows.md"):
        test.assertIn(word, readme)
    for linux in ("./run.sh", "Debian", "udev", "sudo", "apt ", "hidraw"):
        test.assertNotIn(linux, readme)
    for line in markdown_windows_commands():
        test.assertIn(line, readme, "README.md's Windows command, word for word")

    licence = texts["LICENSE.txt"]
    test.assertTrue(licence.startswith("Vexlo %s\n" % version), licence[:40])
    test.assertIn("Copyright 2026 Orvik", licence)
    test.assertIn("All rights reserved.", licence)
    for field in ("Format:", "Upstream-Name:", "Files:", "License:"):
        test.assertNotIn(field, licence, "Debian's machine-readable fields")
