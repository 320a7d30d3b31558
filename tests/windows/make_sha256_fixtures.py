"""Files for the SHA-256 test of the Windows programs, and their digests by
Python's hashlib (an implementation that neither OpenSSL nor CNG shares):
OUT_DIR/digests.txt holds "name<TAB>hex" lines, UTF-8."""
import hashlib
import random
import shutil
import sys


def main(out_dir, demo_image):
    files = {
        "empty.bin": b"",
        "abc.bin": b"abc",
        # Across the reader's 64 KiB blocks, and not a multiple of the
        # digest's own 64-byte blocks.
        "random-\u00fc\u00df-\u6e2c\u8a66.bin": random.Random(20261215).randbytes(3 * 65536 + 1000),
    }
    for name, data in files.items():
        with open(f"{out_dir}/{name}", "wb") as f:
            f.write(data)
    shutil.copyfile(demo_image, f"{out_dir}/demo.hex")
    names = list(files) + ["demo.hex"]
    with open(f"{out_dir}/digests.txt", "w", encoding="utf-8", newline="\n") as f:
        for name in names:
            with open(f"{out_dir}/{name}", "rb") as data:
                f.write(f"{name}\t{hashlib.sha256(data.read()).hexdigest()}\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
