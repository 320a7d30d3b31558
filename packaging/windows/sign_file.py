#!/usr/bin/env python3
"""Signs Windows files (the programs, the installer, the uninstaller the
installer writes) with osslsigncode: Authenticode, SHA-256.

    sign_file.py --config SIGNING.json FILE...

SIGNING.json holds what the build was configured with (release.py writes
it): {"osslsigncode": PATH, "pkcs12": FILE, "password_file": FILE,
"timestamp_url": URL or "", "description": TEXT}. The password is read by
osslsigncode from its file (-readpass): it never stands on a command line,
where any user of the machine could read it.

Each file is signed into a scratch file beside it, which replaces it only
when osslsigncode succeeded: a wrong password or a missing PKCS#12 file
fails with a message and leaves the file as it was, never half signed.
Signing appends a signature and changes nothing else of the file:
`osslsigncode remove-signature` gives back the unsigned bytes."""
import json
import os
import subprocess
import sys


class SigningError(Exception):
    pass


def load_config(path):
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except (OSError, ValueError) as e:
        raise SigningError("cannot read the signing settings %s: %s" % (path, e))
    for key in ("osslsigncode", "pkcs12", "password_file"):
        if not config.get(key):
            raise SigningError("the signing settings %s name no %s" % (path, key))
    return config


def check_inputs(config):
    """The certificate and the password are read before anything is
    signed, so that a mistake is told in words of the build's settings."""
    for key, option in (("pkcs12", "VEXLO_SIGN_PKCS12"), ("password_file", "VEXLO_SIGN_PASSWORD_FILE")):
        path = config[key]
        if not os.path.isfile(path):
            raise SigningError("%s is missing (-D%s): nothing was signed" % (path, option))
        if not os.access(path, os.R_OK):
            raise SigningError("%s cannot be read (-D%s): nothing was signed" % (path, option))


def sign(config, path):
    check_inputs(config)
    scratch = path + ".signing"
    command = [config["osslsigncode"], "sign",
               "-pkcs12", config["pkcs12"], "-readpass", config["password_file"],
               "-h", "sha256", "-n", config.get("description") or "Vexlo"]
    if config.get("timestamp_url"):
        command += ["-ts", config["timestamp_url"]]  # RFC 3161
    command += ["-in", path, "-out", scratch]
    try:
        os.remove(scratch)
    except FileNotFoundError:
        pass
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    except (OSError, subprocess.TimeoutExpired) as e:
        _remove_quietly(scratch)
        raise SigningError("signing %s failed: %s" % (path, e))
    if result.returncode != 0 or not os.path.isfile(scratch):
        _remove_quietly(scratch)
        details = (result.stdout + result.stderr).strip()
        if "PKCS#12" in details or "key or certificates" in details:
            reason = "the password in %s does not open %s, or it holds no certificate with its key" % (
                config["password_file"], config["pkcs12"])
        elif config.get("timestamp_url"):
            reason = "osslsigncode failed; is the timestamp server %s reachable?" % config["timestamp_url"]
        else:
            reason = "osslsigncode failed"
        raise SigningError("signing %s failed: %s%s" % (
            path, reason, ("\nosslsigncode said:\n" + details) if details else ""))
    os.chmod(scratch, os.stat(path).st_mode & 0o7777)
    os.replace(scratch, path)


def _remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def main(argv):
    if len(argv) < 3 or argv[0] != "--config":
        print("usage: sign_file.py --config SIGNING.json FILE...", file=sys.stderr)
        return 2
    try:
        config = load_config(argv[1])
        for path in argv[2:]:
            sign(config, path)
    except SigningError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
