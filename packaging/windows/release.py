#!/usr/bin/env python3
"""The files a Windows user gets, made the same byte for byte by every
build of one commit (docs/release.md), and signed when the build was
configured with a certificate (docs/windows.md, "Signing a release").

    release.py stage --stage DIR --epoch N --strip STRIP [SIGNING]
                     --files PROGRAM.exe... TEXT...
        DIR: stripped copies of the programs, signed with SIGNING, and the
        texts; every file dated N (seconds since 1970, UTC).
        The PE header of each program carries N as its time.
    release.py zip --stage DIR --epoch N --out ZIP
        ZIP holds one folder named after it with the files of DIR, in the
        order of their names, each dated N.
    release.py setup --stage DIR --makensis MAKENSIS --nsi SCRIPT --out EXE
                     [SIGNING]
        EXE: the installer made by makensis from DIR; with SIGNING the
        uninstaller it writes and then the installer itself are signed.

SIGNING: --sign-pkcs12 FILE --sign-password-file FILE --osslsigncode PATH
[--sign-timestamp-url URL]. The password stays in its file
(sign_file.py).

An output is written under a scratch name and takes its own name only when
complete: a failed step (a wrong password, a missing certificate) leaves
no output at all, rather than one that is half signed or half written."""
import argparse
import json
import os
import shutil
import shlex
import subprocess
import sys
import time
import zipfile

import sign_file

# A zip holds local times from 1980 on; an earlier SOURCE_DATE_EPOCH is
# written as the first of them.
ZIP_FIRST_TIME = 315532800


class ReleaseError(Exception):
    pass


def run(command, what, env=None):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise ReleaseError("%s failed (%s):\n%s" % (what, shlex.join(command), (result.stdout + result.stderr).strip()))
    return result


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def load_signing(args):
    if not args.sign_pkcs12:
        return None
    config = {"osslsigncode": args.osslsigncode, "pkcs12": os.path.abspath(args.sign_pkcs12),
              "password_file": os.path.abspath(args.sign_password_file or ""),
              "timestamp_url": args.sign_timestamp_url or "", "description": "Vexlo"}
    if not args.sign_password_file:
        raise ReleaseError("signing needs the file of the PKCS#12 file's password (-DVEXLO_SIGN_PASSWORD_FILE)")
    try:
        sign_file.check_inputs(config)
    except sign_file.SigningError as e:
        raise ReleaseError(str(e))
    return config


def sign(config, path):
    try:
        sign_file.sign(config, path)
    except sign_file.SigningError as e:
        raise ReleaseError(str(e))


def make_stage(args):
    signing = load_signing(args)
    remove(args.stage)
    scratch = args.stage + ".partial"
    remove(scratch)
    os.makedirs(scratch)
    try:
        # strip writes SOURCE_DATE_EPOCH into the PE header (binutils);
        # without it, the time of the strip.
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(args.epoch))
        for path in args.files:
            target = os.path.join(scratch, os.path.basename(path))
            if path.lower().endswith(".exe"):
                run([args.strip, "-o", target, path], "stripping " + path, env)
                if signing:
                    sign(signing, target)
            else:
                shutil.copyfile(path, target)
        for name in os.listdir(scratch):
            os.chmod(os.path.join(scratch, name), 0o755 if name.lower().endswith(".exe") else 0o644)
            os.utime(os.path.join(scratch, name), (args.epoch, args.epoch))
        os.utime(scratch, (args.epoch, args.epoch))
        os.replace(scratch, args.stage)
    except BaseException:
        remove(scratch)
        raise


def zip_time(epoch):
    return time.gmtime(max(epoch, ZIP_FIRST_TIME))[:6]


def make_zip(args):
    remove(args.out)
    folder = os.path.splitext(os.path.basename(args.out))[0]
    date_time = zip_time(args.epoch)
    scratch = args.out + ".partial"

    def entry(name, mode):
        info = zipfile.ZipInfo(name, date_time)
        info.create_system = 3  # Unix: the permissions below count
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        return info

    try:
        with zipfile.ZipFile(scratch, "w") as archive:
            directory = entry(folder + "/", 0o40755)
            directory.external_attr |= 0x10  # MS-DOS directory flag
            directory.compress_type = zipfile.ZIP_STORED
            archive.writestr(directory, b"")
            for name in sorted(os.listdir(args.stage)):
                mode = 0o100755 if name.lower().endswith(".exe") else 0o100644
                with open(os.path.join(args.stage, name), "rb") as f:
                    archive.writestr(entry(folder + "/" + name, mode), f.read(), compresslevel=9)
        os.replace(scratch, args.out)
    except BaseException:
        remove(scratch)
        raise


def nsis_command(words):
    """A command line for makensis's !uninstfinalize: run by the shell, in
    an NSIS string between backquotes."""
    line = shlex.join(words)
    if "`" in line or "${" in line or "$(" in line:
        raise ReleaseError("a path of the signing settings holds ` or ${ or $(, which the installer's "
                           "script cannot pass on: %s" % line)
    return line


def make_setup(args):
    signing = load_signing(args)
    remove(args.out)
    scratch = args.out + ".partial"
    include = args.out + ".sign.nsh"
    settings = args.out + ".signing.json"
    remove(scratch)
    try:
        with open(include, "w", encoding="utf-8") as f:
            if signing:
                with open(settings, "w", encoding="utf-8") as s:
                    json.dump(signing, s)
                # makensis writes the uninstaller to a scratch file (%1),
                # has it signed, and only then packs it into the installer.
                command = nsis_command([sys.executable, os.path.abspath(sign_file.__file__),
                                        "--config", os.path.abspath(settings)]) + ' "%1"'
                f.write("!uninstfinalize `%s` = 0\n" % command)
            else:
                f.write("; Unsigned: the build has no certificate (-DVEXLO_SIGN_PKCS12).\n")
        run([args.makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8",
             "-DSTAGE=" + os.path.abspath(args.stage), "-DOUTFILE=" + os.path.abspath(scratch),
             "-DSIGNING=" + os.path.abspath(include), args.nsi], "makensis")
        if signing:
            sign(signing, scratch)
        os.replace(scratch, args.out)
    except BaseException:
        remove(scratch)
        raise
    finally:
        remove(include)
        remove(settings)


def signing_options(parser):
    parser.add_argument("--sign-pkcs12")
    parser.add_argument("--sign-password-file")
    parser.add_argument("--sign-timestamp-url")
    parser.add_argument("--osslsigncode", default="osslsigncode")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    stage = commands.add_parser("stage")
    stage.add_argument("--stage", required=True)
    stage.add_argument("--epoch", type=int, required=True)
    stage.add_argument("--strip", required=True)
    signing_options(stage)
    stage.add_argument("--files", nargs="+", required=True)
    archive = commands.add_parser("zip")
    archive.add_argument("--stage", required=True)
    archive.add_argument("--epoch", type=int, required=True)
    archive.add_argument("--out", required=True)
    setup = commands.add_parser("setup")
    setup.add_argument("--stage", required=True)
    setup.add_argument("--makensis", required=True)
    setup.add_argument("--nsi", required=True)
    setup.add_argument("--out", required=True)
    signing_options(setup)
    args = parser.parse_args(argv)
    try:
        {"stage": make_stage, "zip": make_zip, "setup": make_setup}[args.command](args)
    except (ReleaseError, OSError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
