"""The loader's frames as the relay sees them on the wire: SOH, the body with
DLE escapes, EOT; body = command byte, payload, CRC-16/XMODEM low byte first.
Written from the wire format alone, with binascii.crc_hqx as the checksum, so
that the relay does not share a line of code with the loader or the
simulator it sits between."""
import binascii

SOH, EOT, DLE = 0x01, 0x04, 0x10
CONTROL = (SOH, EOT, DLE)

CMD_BOOT_INFO, CMD_ERASE, CMD_PROGRAM, CMD_READ_CRC, CMD_RUN_APP, CMD_APP_INFO, CMD_IMAGE_INFO = range(1, 8)
COMMAND_NAMES = {1: "boot info", 2: "erase", 3: "program", 4: "read CRC", 5: "run app", 6: "app info",
                 7: "image info"}


def crc16(data):
    return binascii.crc_hqx(bytes(data), 0)


def encode(command, payload=b""):
    """A whole frame for a body of command and payload."""
    body = bytes([command]) + bytes(payload)
    crc = crc16(body)
    body += bytes([crc & 0xFF, crc >> 8])
    out = bytearray([SOH])
    for b in body:
        if b in CONTROL:
            out.append(DLE)
        out.append(b)
    out.append(EOT)
    return bytes(out)


def unstuff(raw):
    """The body between a frame's SOH and EOT, escapes removed."""
    body = bytearray()
    escaped = False
    for b in raw[1:-1]:
        if b == DLE and not escaped:
            escaped = True
            continue
        body.append(b)
        escaped = False
    return bytes(body)


def body_is_good(body):
    return len(body) >= 3 and crc16(body[:-2]) == body[-2] | (body[-1] << 8)


def records(payload):
    """The Intel HEX records of a programming batch, as (type, data) pairs."""
    out = []
    pos = 0
    while pos + 5 <= len(payload):
        count = payload[pos]
        out.append((payload[pos + 3], bytes(payload[pos + 4:pos + 4 + count])))
        pos += 5 + count
    return out


def escape_positions(raw):
    """Indexes of the DLE bytes that escape the byte after them."""
    positions = []
    i = 1
    while i < len(raw) - 1:
        if raw[i] == DLE:
            positions.append(i)
            i += 2
        else:
            i += 1
    return positions


class StreamSplitter:
    """Cuts a byte stream (or a run of datagrams) into whole frames and the
    loose bytes outside them, keeping its state from one piece to the next,
    as the receiving decoder does."""

    def __init__(self):
        self.frame = None  # bytes of the frame being gathered, from its SOH
        self.escaped = False

    def feed(self, data):
        """Yields ("frame", raw) for every completed frame and ("loose", bytes)
        for bytes outside frames (a restarted frame's start counts as loose)."""
        loose = bytearray()
        for b in data:
            if self.escaped:
                self.escaped = False
                (self.frame if self.frame is not None else loose).append(b)
                continue
            if b == DLE:
                self.escaped = True
                (self.frame if self.frame is not None else loose).append(b)
            elif b == SOH:
                if self.frame is not None:
                    loose += self.frame
                if loose:
                    yield "loose", bytes(loose)
                    loose = bytearray()
                self.frame = bytearray([SOH])
            elif b == EOT and self.frame is not None:
                self.frame.append(EOT)
                yield "frame", bytes(self.frame)
                self.frame = None
            else:
                (self.frame if self.frame is not None else loose).append(b)
        if loose:
            yield "loose", bytes(loose)
