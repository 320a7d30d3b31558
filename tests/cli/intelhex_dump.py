"""Reads an Intel HEX file with Debian's python3-intelhex, a reader nobody
here wrote, and prints what it holds as JSON: each contiguous segment as
[start, hex bytes], and the start address record. Run with /usr/bin/python3:
the module is Debian's, and another python3 may come first on PATH."""
import json
import sys

from intelhex import IntelHex

ih = IntelHex(sys.argv[1])
print(json.dumps({
    "segments": [[start, ih.tobinstr(start=start, end=end - 1).hex()] for start, end in ih.segments()],
    "start_addr": ih.start_addr,
}))
