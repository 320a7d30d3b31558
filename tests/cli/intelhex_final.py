"""Reads an Intel HEX file with Debian's python3-intelhex, a reader nobody
here wrote, one record at a time, each merged over what came before
(overlap="replace"): the bytes a flash holds once the whole file is
written, a later write over an earlier one. Prints them as JSON
{"address": byte}. Run with /usr/bin/python3: the module is Debian's."""
import io
import json
import sys

from intelhex import IntelHex

flash = IntelHex()
base_line = ""  # the last address record, in force for the records after it
with open(sys.argv[1]) as f:
    for line in f:
        line = line.strip()
        if not line.startswith(":"):
            continue
        kind = line[7:9]
        if kind in ("02", "04"):
            base_line = line + "\n"
        elif kind == "00":
            piece = IntelHex(io.StringIO(base_line + line + "\n:00000001FF\n"))
            flash.merge(piece, overlap="replace")
print(json.dumps({str(address): flash[address] for address in flash.addresses()}))
