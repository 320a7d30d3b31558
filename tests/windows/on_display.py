"""Runs a command on an X display (window_session.Display: the stage's,
VEXLO_X_DISPLAY, or an Xvfb of its own): the Windows test programs that
make windows need one under Wine.

    on_display.py COMMAND [ARGUMENTS...]      exits with the command's status"""
import subprocess
import sys

from window_session import Display


def main():
    display = Display()
    try:
        return subprocess.run(sys.argv[1:]).returncode
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
