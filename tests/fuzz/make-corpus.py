#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets to tests/fuzz/corpus/<target>/:
valid frames of every command, answers split across link reads, a small
firmware image made by scripts/make-image.py (objcopy) and a few edge cases.
Run it again after changing the input layout of a target; the files are
committed."""
import binascii
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SOH, EOT, DLE = 0x01, 0x04, 0x10
CMD_BOOT_INFO, CMD_ERASE, CMD_PROGRAM, CMD_READ_CRC, CMD_RUN_APP, CMD_APP_INFO, CMD_IMAGE_INFO = range(1, 8)


def frame(body):
    """SOH, body and CRC-16/XMODEM (low byte first) with SOH/EOT/DLE escaped, EOT."""
    crc = binascii.crc_hqx(bytes(body), 0)
    out = bytearray([SOH])
    for b in bytes(body) + bytes([crc & 0xFF, crc >> 8]):
        if b in (SOH, EOT, DLE):
            out.append(DLE)
        out.append(b)
    out.append(EOT)
    return bytes(out)


def record(rtype, offset, data):
    body = bytes([len(data), offset >> 8, offset & 0xFF, rtype]) + bytes(data)
    return body + bytes([(-sum(body)) & 0xFF])


def hex_line(rtype, offset, data):
    return ":" + record(rtype, offset, data).hex().upper()


def le32(v):
    return struct.pack("<I", v)


# fuzz_sim_device: [length low][length high][body], body 1 + length % 997 bytes.
def sim_body(body):
    return struct.pack("<H", len(body) - 1) + bytes(body)


def sim_device_seeds():
    batch = (record(0x04, 0, [0x00, 0x0A]) + record(0x00, 0xAFE0, range(16)) + record(0x02, 0, [0x10, 0x00]) +
             record(0x00, 0x0010, [SOH, EOT, DLE, 0xFF]) + record(0xFA, 0, [0] * 10) + record(0x05, 0, [0] * 4) +
             record(0x01, 0, []))
    bodies = {
        "boot_info": [CMD_BOOT_INFO],
        "erase": [CMD_ERASE],
        "program": [CMD_PROGRAM] + list(batch),
        "read_crc_small": [CMD_READ_CRC] + list(le32(0x000AAFE0) + le32(0x20)) + [0, 0],
        "read_crc_whole_space": [CMD_READ_CRC] + list(le32(0x80000000) + le32(0xFFFFFFFF)) + [0, 0],
        "read_crc_short_payload": [CMD_READ_CRC] + list(le32(0x1000)) + [0, 0, 0],
        "run_app": [CMD_RUN_APP],
        "app_info": [CMD_APP_INFO],
        "image_info": [CMD_IMAGE_INFO] + list(le32(0x10A)),
        "unknown_command": [0x55, 1, 2, 3],
    }
    seeds = {name: sim_body(body) for name, body in bodies.items()}
    order = ["erase", "program", "program", "read_crc_small", "image_info", "app_info", "run_app", "boot_info"]
    seeds["session"] = b"".join(sim_body(bodies[n]) for n in order)
    # The raw pass sees frames as the loader sends them.
    seeds["raw_frames"] = b"".join(frame(bodies[n]) for n in order)
    return seeds


# fuzz_engine_receive: [request selector][events]; E <= 245 reads E bytes,
# 246..250 a transmit step, 251..255 a time-out.
TRANSMIT, TIME_OUT = 246, 251


def read(data):
    assert len(data) <= 245
    return bytes([len(data)]) + bytes(data)


def engine_seeds():
    seeds = {
        "boot_info_then_app_info": bytes([CMD_BOOT_INFO - 1]) + read(frame([CMD_BOOT_INFO, 1, 7])) +
        bytes([TRANSMIT]) + read(frame([CMD_APP_INFO, 1, 2, 3, 4, 0x34, 0x12, 0, 0])),
        "erase": bytes([CMD_ERASE - 1]) + read(frame([CMD_ERASE])),
        "read_crc": bytes([CMD_READ_CRC - 1]) + read(frame([CMD_READ_CRC, 0xEF, 0xBE])),
        "image_info": bytes([CMD_IMAGE_INFO - 1]) + read(frame([CMD_IMAGE_INFO])),
        "program_batches": bytes([CMD_PROGRAM - 1]) + read(frame([CMD_PROGRAM])) + bytes([TRANSMIT]) +
        read(frame([CMD_PROGRAM])) + bytes([TRANSMIT]) + read(frame([CMD_PROGRAM])),
        # A late answer to another request, then the right one, in one read.
        "stale_then_answer": bytes([CMD_BOOT_INFO - 1]) + read(frame([CMD_ERASE]) + frame([CMD_BOOT_INFO, 1, 7])),
        # An answer cut across reads, inside an escape.
        "split_answer": bytes([CMD_APP_INFO - 1]) + b"".join(
            read(part) for part in (lambda f: (f[:3], f[3:4], f[4:]))(frame([CMD_APP_INFO, DLE, SOH, EOT, 4, 5, 6, 7, 8]))),
        # A HID report: the answer, then 0xFF filler.
        "report_filler": bytes([CMD_ERASE - 1]) + read((frame([CMD_ERASE]) + b"\xff" * 64)[:64]),
        # Repeats after time-outs, the answer to an earlier send, then give-up.
        "time_outs": bytes([CMD_READ_CRC - 1, TIME_OUT, TIME_OUT]) + read(frame([CMD_READ_CRC, 1, 2])) +
        read(frame([CMD_READ_CRC, 1, 2])) + bytes([TIME_OUT, TIME_OUT, TIME_OUT, TIME_OUT]),
        # A body longer than the receive area: it wraps and is never taken.
        "overlong_body": bytes([CMD_APP_INFO - 1]) + read(frame([CMD_APP_INFO] + [0x20] * 200)[:200]) +
        read(frame([CMD_APP_INFO] + [0x20] * 200)[200:]),
    }
    return seeds


def hex_image_seeds(tmp):
    binary = os.path.join(tmp, "app.bin")
    with open(binary, "wb") as f:
        f.write(bytes((i * 37 + 11) & 0xFF for i in range(300)))
    image = os.path.join(tmp, "app.hex")
    subprocess.run([sys.executable, os.path.join(REPO, "scripts", "make-image.py"), binary, image,
                    "--address", "0x4000", "--fw", "1.2", "--hw", "3.4", "--build", "0x1234"], check=True)
    with open(image, "rb") as f:
        made = f.read()
    long_records = "\n".join([hex_line(0x04, 0, [0, 1])] + [hex_line(0, 0x100 * i, [i] * 255) for i in range(5)] +
                             [hex_line(0x01, 0, [])]) + "\n"
    return {
        "make_image_crlf": made,
        "lf_blank_lines_segments": ("\n".join([hex_line(0x02, 0, [0x10, 0x00]), "", "  \t",
                                               hex_line(0, 0x20, [1, 2, 3]), hex_line(0x03, 0, [0, 0, 0x12, 0x34]),
                                               hex_line(0x01, 0, [])]) + "\n").encode(),
        "records_of_255_bytes": long_records.encode(),
        "no_final_line_end": hex_line(0, 0, [0xAA]).encode() + b"\n" + hex_line(0x01, 0, []).encode(),
        "empty": b"",
        "bad_checksum": (hex_line(0, 0, [1, 2])[:-2] + "00\n").encode(),
        "odd_digits": b":0000000\n",
    }


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        write_corpus("fuzz_hex_image", hex_image_seeds(tmp))
    write_corpus("fuzz_engine_receive", engine_seeds())
    write_corpus("fuzz_sim_device", sim_device_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
