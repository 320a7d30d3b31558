"""The bash completion of vexlo-cli offers every command and option that
vexlo-cli --help lists, and the values an option takes."""
import os
import re
import subprocess
import unittest

from vexlo_proc import SOURCE_DIR, cli


class CliCompletion(unittest.TestCase):
    COMPLETION = os.path.join(SOURCE_DIR, "cli", "vexlo-cli.bash-completion")

    def complete(self, line):
        """What the completion offers for `line` (the cursor at its end)."""
        script = ('source "%s"; COMP_WORDS=(%s); COMP_CWORD=%d; _vexlo_cli; printf "%%s\\n" "${COMPREPLY[@]}"'
                  % (self.COMPLETION, line, len(line.split()) - (0 if line.endswith(" ") else 1)))
        if line.endswith(" "):
            script = script.replace("COMP_WORDS=(%s)" % line, "COMP_WORDS=(%s '')" % line)
        out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout
        return set(out.split())

    def test_completion_offers_every_option_and_command_of_the_help(self):
        helps = {None: cli("--help").stdout}
        for command in re.findall(r"^  ([a-z]+) {2,}", helps[None].split("Subcommands:")[1], re.M):
            helps[command] = cli(command, "--help").stdout
        self.assertIn("flash", helps)
        for command, text in helps.items():
            options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", text.split("Options:")[1]))
            with self.subTest(command=command):
                offered = self.complete("vexlo-cli %s -" % (command or "")) if command else self.complete("vexlo-cli -")
                self.assertTrue(options, text)
                self.assertEqual(options - offered, set(), "missing from the completion")
        self.assertEqual(self.complete("vexlo-cli "), set(helps) - {None})
        self.assertEqual(self.complete("vexlo-cli --baud "), {"9600", "19200", "38400", "57600", "115200"})


if __name__ == "__main__":
    unittest.main()
