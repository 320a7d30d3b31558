"""The fields of a Windows program's PE header that the release tests read."""
import struct


def coff_header_offset(data):
    """Where the COFF file header starts: after the "PE\\0\\0" signature that
    the MS-DOS header's e_lfanew points at."""
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program (no MZ header)")
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("not a PE file (no PE signature at %#x)" % pe_offset)
    return pe_offset + 4


def timestamp(data):
    """TimeDateStamp of the COFF header: seconds since 1970, UTC."""
    (value,) = struct.unpack_from("<I", data, coff_header_offset(data) + 4)
    return value
