"""The manual pages stay true to the programs: every option and command
that a program's --help lists has an entry in its page, every option entry
of the page exists, and groff renders the page without a warning."""
import os
import re
import unittest

from packaging_env import BINARY_DIR, PROGRAMS, SOURCE_DIR, VERSION, run

SECTION = re.compile(r"^(\S[^:]*):$")
# "  -h,--help  ..." (CLI11) and "  -h, --help  ..." (the window's own text).
OPTION_LINE = re.compile(r"^\s+(--?[A-Za-z0-9][\w-]*(?:,\s*--?[A-Za-z0-9][\w-]*)*)")
COMMAND_LINE = re.compile(r"^\s+([a-z][\w-]*)(\s|$)")
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def help_listing(text):
    """(options, commands) that a --help text lists."""
    options, commands = set(), set()
    section = None
    for line in text.splitlines():
        header = SECTION.match(line)
        if header:
            section = header.group(1).strip().lower()
            continue
        if section == "subcommands":
            command = COMMAND_LINE.match(line)
            if command:
                commands.add(command.group(1))
        else:
            option = OPTION_LINE.match(line)
            if option:
                options.update(re.split(r",\s*", option.group(1)))
    return options, commands


def program_listing(path):
    """(options, commands) of a program: its own --help and each command's."""
    options, commands = help_listing(run([path, "--help"]).stdout)
    for command in commands:
        options |= help_listing(run([path, command, "--help"]).stdout)[0]
    return options, commands


def plain(troff):
    """Page text with the escapes that option names carry taken out."""
    return re.sub(r"\\f[BIRP]", "", troff).replace("\\-", "-")


def described_options(troff):
    """The options that the page's lists describe: the tag lines of .TP
    entries."""
    tags = re.findall(r"^\.TP\n(\.B[IR]?\s.*)$", troff, re.MULTILINE)
    return {name for tag in tags for name in OPTION.findall(plain(tag))}


class ManPageTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue({"vexlo-cli", "vexlo-sim"} <= PROGRAMS.keys(), "VEXLO_CLI and VEXLO_SIM name no programs")

    def page_source(self, name):
        with open(os.path.join(SOURCE_DIR, "man", name + ".1.in")) as f:
            return f.read()

    def test_the_option_entries_match_the_help(self):
        for name, path in PROGRAMS.items():
            with self.subTest(program=name):
                options, commands = program_listing(path)
                self.assertIn("--help", options, "the help text was not understood")
                source = self.page_source(name)
                described = described_options(source)
                self.assertEqual(sorted(options - described), [],
                                 "options of %s --help without an entry in man/%s.1.in" % (name, name))
                self.assertEqual(sorted(described - options), [],
                                 "man/%s.1.in describes options that %s does not have" % (name, name))
                undescribed = sorted(c for c in commands if not re.search(r"^\.BI? %s\b" % re.escape(c), source, re.M))
                self.assertEqual(undescribed, [], "commands of %s without an entry in man/%s.1.in" % (name, name))

    def test_pages_render_without_warnings_and_carry_the_version(self):
        for name in PROGRAMS:
            with self.subTest(page=name):
                page = os.path.join(BINARY_DIR, "man", name + ".1")
                rendered = run(["groff", "-t", "-man", "-ww", "-Tutf8", page],
                               env={**os.environ, "LC_ALL": "C.UTF-8"})
                self.assertEqual(rendered.stderr, "")
                self.assertIn("Vexlo " + VERSION, rendered.stdout)

    def test_help_parsing(self):
        # The two help layouts the programs print.
        cli11 = ("Usage: [OPTIONS] SUBCOMMAND\n\nOptions:\n  -h,--help   Print\n"
                 "  --baud UINT:{9600}=115200 Needs: --serial\n                              Serial rate\n"
                 "  -q,--quiet Excludes: --verbose\n\nSubcommands:\n  info    Connect\n  flash   Erase\n")
        self.assertEqual(help_listing(cli11), ({"-h", "--help", "--baud", "-q", "--quiet"}, {"info", "flash"}))
        window = "Usage: vexlo [--udp HOST]\n\nOptions:\n  --udp HOST[:PORT]  the link\n  -v, --version      the version\n"
        self.assertEqual(help_listing(window), ({"--udp", "-v", "--version"}, set()))


if __name__ == "__main__":
    unittest.main()
