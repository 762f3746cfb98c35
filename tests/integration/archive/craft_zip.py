"""Writes ZIP archives that ordinary tools refuse to make: names that climb
out of the folder, and members whose headers lie about their size.

usage: craft_zip.py OUT.zip JSON
JSON is a list of members: {"name": str, "text": str} or
{"name": str, "byte": int, "count": int}, optional "declared" (the
uncompressed size the headers claim; zip64 fields above 32 bits), "crc"
(the CRC-32 the headers claim instead of the data's) and "method"
("deflate", the default, or "stored").
"""
import json
import struct
import sys
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50
DOS_TIME, DOS_DATE = 0x6000, 0x5A21


def member_data(entry):
    if "text" in entry:
        return entry["text"].encode("utf-8")
    return bytes([entry["byte"]]) * entry["count"]


def main():
    out_path, members = sys.argv[1], json.loads(sys.argv[2])
    body, central = bytearray(), bytearray()
    for entry in members:
        name = entry["name"].encode("utf-8")
        data = member_data(entry)
        crc = entry.get("crc", zlib.crc32(data))
        if entry.get("method", "deflate") == "stored":
            method, packed = 0, data
        else:
            squeezer = zlib.compressobj(9, zlib.DEFLATED, -15)
            method, packed = 8, squeezer.compress(data) + squeezer.flush()
        declared = entry.get("declared", len(data))
        zip64 = declared >= 0xFFFFFFFF
        flags = 0x800 if any(b > 0x7F for b in name) else 0
        version = 45 if zip64 else 20
        size32, packed32 = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (declared, len(packed))
        extra = struct.pack("<HHQQ", 1, 16, declared, len(packed)) if zip64 else b""
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", LOCAL, version, flags, method, DOS_TIME, DOS_DATE, crc, packed32,
                            size32, len(name), len(extra)) + name + extra + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, (3 << 8) | version, version, flags, method, DOS_TIME,
                               DOS_DATE, crc, packed32, size32, len(name), len(extra), 0, 0, 0, 0o100644 << 16,
                               offset) + name + extra
    end = struct.pack("<IHHHHIIH", END, 0, 0, len(members), len(members), len(central), len(body), 0)
    with open(out_path, "wb") as out:
        out.write(body + central + end)


if __name__ == "__main__":
    main()
