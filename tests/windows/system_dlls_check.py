#!/usr/bin/env python3
"""Checks that Windows programs import only DLLs that come with Windows 10:
a program that needs libstdc++-6.dll, libgcc_s_seh-1.dll or
libwinpthread-1.dll starts on the build machine (where MinGW-w64 has them)
and nowhere else.

    system_dlls_check.py OBJDUMP PROGRAM.exe...

OBJDUMP is x86_64-w64-mingw32-objdump; every import table entry
("DLL Name: ...") of `objdump -p` is checked. Exit 0 when all are the
system's own."""
import re
import subprocess
import sys

# The DLLs of Windows 10 that a program of ours may import: the kernel and
# user interface, sockets, device setup and HID, CNG, the timer, the shell
# and COM, the C runtime (msvcrt, and the Universal CRT through its
# api-ms-win-crt-* forwarders).
SYSTEM_DLLS = {
    "kernel32.dll", "kernelbase.dll", "ntdll.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
    "ws2_32.dll", "mswsock.dll", "iphlpapi.dll", "setupapi.dll", "cfgmgr32.dll", "hid.dll",
    "bcrypt.dll", "crypt32.dll", "winmm.dll", "shell32.dll", "shlwapi.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "version.dll", "rpcrt4.dll", "msvcrt.dll",
    "ucrtbase.dll",
}
SYSTEM_PREFIXES = ("api-ms-win-crt-", "api-ms-win-core-")

DLL_LINE = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$")


def imports(objdump, program):
    out = subprocess.run([objdump, "-p", program], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s -p %s failed: %s" % (objdump, program, out.stderr.strip()))
    return [m.group(1) for m in map(DLL_LINE.match, out.stdout.splitlines()) if m]


def is_system(dll):
    name = dll.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_PREFIXES)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, programs = argv[1], argv[2:]
    failed = False
    for program in programs:
        dlls = imports(objdump, program)
        foreign = [d for d in dlls if not is_system(d)]
        if not dlls:
            # Every Windows program imports KERNEL32 at least: an empty list
            # means the output was not understood, not that all is well.
            print("%s: no imports found in objdump's output" % program)
            failed = True
        elif foreign:
            print("%s imports DLLs that Windows does not have: %s" % (program, ", ".join(foreign)))
            failed = True
        else:
            print("%s: %s" % (program, ", ".join(dlls)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
