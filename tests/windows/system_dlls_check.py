#!/usr/bin/env python3
"""Checks that Windows programs import only DLLs that come with Windows 10:
a program that needs libstdc++-6.dll, libgcc_s_seh-1.dll or
libwinpthread-1.dll starts on the build machine (where MinGW-w64 has them)
and nowhere else.

    system_dlls_check.py [--known-dlls] OBJDUMP PROGRAM.exe...

OBJDUMP is x86_64-w64-mingw32-objdump; every import table entry
("DLL Name: ...") of `objdump -p` is checked. Exit 0 when all are the
system's own.

With --known-dlls the programs may import only Windows' KnownDLLs, which
the loader always takes from the system folder: any other DLL, even one of
Windows, is searched for in the program's own folder first, where a file
of its name put beside the program would run with the user's rights.
COMCTL32 counts as known for a program whose manifest asks for the common
controls version 6 (the loader takes it from the side-by-side store)."""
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

# Windows 10's KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs), and ntdll, which the system maps into every process
# before anything is loaded. API sets (api-ms-win-*) are names the loader
# resolves itself, never files it searches for.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
}
KNOWN_PREFIXES = ("api-ms-win-",)
COMMON_CONTROLS_6 = b"Microsoft.Windows.Common-Controls"

DLL_LINE = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$")


def imports(objdump, program):
    out = subprocess.run([objdump, "-p", program], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s -p %s failed: %s" % (objdump, program, out.stderr.strip()))
    return [m.group(1) for m in map(DLL_LINE.match, out.stdout.splitlines()) if m]


def is_system(dll):
    name = dll.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_PREFIXES)


def is_known(dll, program):
    name = dll.lower()
    if name == "comctl32.dll":
        with open(program, "rb") as f:
            return COMMON_CONTROLS_6 in f.read()
    return name in KNOWN_DLLS or name.startswith(KNOWN_PREFIXES)


def main(argv):
    known_only = "--known-dlls" in argv[1:2]
    if known_only:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, programs = argv[1], argv[2:]
    failed = False
    for program in programs:
        dlls = imports(objdump, program)
        if known_only:
            foreign = [d for d in dlls if not is_known(d, program)]
        else:
            foreign = [d for d in dlls if not is_system(d)]
        if not dlls:
            # Every Windows program imports KERNEL32 at least: an empty list
            # means the output was not understood, not that all is well.
            print("%s: no imports found in objdump's output" % program)
            failed = True
        elif foreign:
            what = "that are not KnownDLLs" if known_only else "that Windows does not have"
            print("%s imports DLLs %s: %s" % (program, what, ", ".join(foreign)))
            failed = True
        else:
            print("%s: %s" % (program, ", ".join(dlls)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
