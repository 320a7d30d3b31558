#!/usr/bin/env python3
"""README.txt and LICENSE.txt of the Windows packages (the zip and the
installer), made at build time from the sources the Linux documentation
is made of, so that the two cannot tell different stories:

  README.txt   packaging/windows/README.txt.in, with the command-line
               usage and examples, the silent install and the USB ids
               taken from README.md
  LICENSE.txt  the licence text of packaging/copyright (Debian's
               machine-readable file) as plain text

Both with Windows line ends (CR LF). A piece of README.md that is no longer
where this script looks for it fails the build.

make_windows_texts.py TEMPLATE README.md COPYRIGHT VERSION OUT_DIR"""
import os
import re
import sys


def section(markdown, title):
    """The text of the '## TITLE' section, up to the next '## '."""
    match = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(title), markdown, re.M | re.S)
    if not match:
        raise SystemExit("README.md has no section '## %s'" % title)
    return match.group(1)


def fenced_blocks(text):
    """The fenced code blocks of a Markdown text: [(info, body)]."""
    return re.findall(r"^```(\w*)\n(.*?)^```\s*$", text, re.M | re.S)


def block(text, where, info=None, index=0):
    blocks = [body for kind, body in fenced_blocks(text) if info is None or kind == info]
    if len(blocks) <= index:
        raise SystemExit("README.md: the section %s has no code block %s" % (where, info or index))
    return blocks[index]


def indented(body):
    return "\n".join(("  " + line).rstrip() for line in body.rstrip("\n").split("\n"))


def readme(template, markdown, version):
    cli = section(markdown, "vexlo-cli")
    windows = section(markdown, "Windows")
    usb = re.search(r"\(vendor ([0-9a-f]{4}), product ([0-9a-f]{4})\)", section(markdown, "Linux: access to the USB device"))
    if not usb:
        raise SystemExit("README.md: the USB ids are missing from 'Linux: access to the USB device'")
    # The Windows section's examples: the block after the silent install.
    plain = [body for kind, body in fenced_blocks(windows) if kind == ""]
    if not plain:
        raise SystemExit("README.md: the Windows section has no command-line examples")
    fills = {
        "VERSION": version,
        "CLI_USAGE": indented(block(cli, "vexlo-cli", "")),
        "CLI_EXAMPLES": indented(plain[-1]),
        "SILENT_INSTALL": indented(block(windows, "Windows", "bat")),
        "USB_VID": usb.group(1),
        "USB_PID": usb.group(2),
    }
    text = template
    for name, value in fills.items():
        text = text.replace("@%s@" % name, value)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        raise SystemExit("README.txt.in: nothing fills %s" % ", ".join(left))
    return text


def licence(copyright_file, version):
    """'Copyright:' and the body of 'License:' (continuation lines begin
    with a blank; ' .' is an empty line)."""
    fields = {}
    name = None
    for line in copyright_file.splitlines():
        if line.startswith((" ", "\t")) and name:
            body = line.strip()
            fields[name].append("" if body == "." else body)
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = [value.strip()]
        else:
            name = None
    if "Copyright" not in fields or "License" not in fields:
        raise SystemExit("packaging/copyright: no Copyright or License field")
    holders = [line for line in fields["Copyright"] if line]
    text = fields["License"][1:]
    if not text:
        raise SystemExit("packaging/copyright: the licence '%s' has no text" % fields["License"][0])
    lines = ["Vexlo %s" % version, ""] + ["Copyright %s" % holder for holder in holders] + [""] + text
    return "\n".join(lines) + "\n"


def write_windows_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def main():
    template_path, readme_path, copyright_path, version, out_dir = sys.argv[1:]
    with open(template_path, encoding="utf-8") as f:
        template = f.read()
    with open(readme_path, encoding="utf-8") as f:
        markdown = f.read()
    with open(copyright_path, encoding="utf-8") as f:
        copyright_file = f.read()
    write_windows_text(os.path.join(out_dir, "README.txt"), readme(template, markdown, version))
    write_windows_text(os.path.join(out_dir, "LICENSE.txt"), licence(copyright_file, version))


if __name__ == "__main__":
    main()
