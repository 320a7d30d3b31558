"""The bash completion of vexlo-cli offers every command and option that
vexlo-cli --help lists, and the values an option takes."""
import os
import pty
import re
import select
import subprocess
import tempfile
import time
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

    def typed(self, folder, keys):
        """What an interactive bash in `folder`, with the completion loaded,
        shows after `keys` are typed (Tab completes as at a terminal)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(folder)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb", "INPUTRC": "/dev/null",
                   "PS1": "$ ", "HOME": folder}
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        try:
            os.write(fd, ('source "%s"\n' % self.COMPLETION).encode())
            os.write(fd, keys.encode())
            shown = b""
            end = time.monotonic() + 5
            while time.monotonic() < end:
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    try:
                        shown += os.read(fd, 4096)
                    except OSError:
                        break
                elif b"<end>" in shown:
                    break
            return shown.decode(errors="replace")
        finally:
            os.write(fd, b"\x15exit\n")
            os.waitpid(pid, 0)
            os.close(fd)

    def test_folders_complete_with_a_slash_and_files_with_a_space(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "releases"))
            open(os.path.join(folder, "app.hex"), "w").close()
            for keys, shown in [("vexlo-cli flash rel\t", "releases/<end>"), ("vexlo-cli flash ap\t", "app.hex <end>"),
                                ("vexlo-cli --log rel\t", "releases/<end>")]:
                with self.subTest(keys=keys):
                    self.assertIn(shown, self.typed(folder, keys + "<end>"))


if __name__ == "__main__":
    unittest.main()
