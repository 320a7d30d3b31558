#!/usr/bin/env python3
"""Makes a TQX-5 firmware image from a binary: objcopy turns the binary into
Intel HEX (CR LF line ends) at the given address, then the version marker,
the version record and the CRC record are added before the end record.
The expected CRC is computed with binascii.crc_hqx: CRC-16/XMODEM (start
value 0) by default, or with --crc-method the start value of the device's
method: CRC-16/CCITT-FALSE (0xFFFF) or CRC-16/AUG-CCITT (0x1D0F), all with
the polynomial 0x1021."""
import argparse
import binascii
import os
import subprocess
import sys
import tempfile

# The start value of each CRC method a TQX-5 may use (vexlo-sim --crc-method).
CRC_STARTS = {"xmodem": 0x0000, "ccitt": 0xFFFF, "aug": 0x1D0F}


def record(rtype, offset, data):
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\r\n"


def version(text):
    major, minor = text.split(".")
    return int(major), int(minor)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("binary", help="the program bytes")
    p.add_argument("output", help="the Intel HEX image to write")
    p.add_argument("--address", type=lambda s: int(s, 0), default=0x4000, help="load address (default 0x4000)")
    p.add_argument("--fw", type=version, default=(1, 2), help="firmware version X.Y")
    p.add_argument("--hw", type=version, default=(3, 4), help="hardware version X.Y")
    p.add_argument("--build", type=lambda s: int(s, 0), default=0x1234, help="build number")
    p.add_argument("--crc", type=lambda s: int(s, 0), help="expected CRC to write instead of the right one")
    p.add_argument("--crc-method", choices=sorted(CRC_STARTS), default="xmodem",
                   help="how the device computes its CRC: xmodem (CRC-16/XMODEM, the default), ccitt "
                        "(CRC-16/CCITT-FALSE) or aug (CRC-16/AUG-CCITT)")
    p.add_argument("--no-crc-record", action="store_true", help="leave the CRC record out")
    args = p.parse_args()

    data = open(args.binary, "rb").read()
    with tempfile.TemporaryDirectory() as tmp:
        hexfile = os.path.join(tmp, "data.hex")
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", hex(args.address),
                        args.binary, hexfile], check=True)
        lines = open(hexfile, "rb").read().decode("ascii").splitlines(keepends=True)

    end = [line for line in lines if line.startswith(":00000001")]
    body = [line for line in lines if not line.startswith(":00000001")]
    crc = binascii.crc_hqx(data, CRC_STARTS[args.crc_method]) if args.crc is None else args.crc
    fw, hw, build = args.fw, args.hw, args.build
    vrec = [fw[0], fw[1], 0, 0, hw[0], hw[1], 0, 0,
            build & 0xFF, (build >> 8) & 0xFF, 0, 0, (build >> 16) & 0xFF, (build >> 24) & 0xFF, 0, 0]
    crcrec = list(args.address.to_bytes(4, "little")) + list(len(data).to_bytes(4, "little")) + [crc & 0xFF, crc >> 8]
    special = [record(0x04, 0, [0x00, 0x0A]), record(0x00, 0xAFE0, vrec)]
    if not args.no_crc_record:
        special.append(record(0xFA, 0, crcrec))
    with open(args.output, "w", newline="") as out:
        out.writelines(body + special + (end or [record(0x01, 0, [])]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
