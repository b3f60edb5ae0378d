"""Files that are plainly not ABIC streams: the formats a store of scanned pages also holds, told by their first bytes.

The same tests, in the same order, as the abic program's check and decode make (its file_kind),
so that abic.check names the same format the program does. Each needs the signature and fields
that a file of the format always has, not the signature alone, since an ABIC stream may begin
with any bytes: a stream cannot be taken for one of these by chance but once in billions.
"""
from __future__ import annotations

import re
import struct

# Bytes of a file's start that are enough to tell its format.
HEAD_BYTES = 256

# (name, words) of each format told, as the program's check names them.
WORDS = {
    "PNG": "a PNG image",
    "TIFF": "a TIFF image",
    "PBM": "a PBM image",
    "PGM": "a PGM image",
    "PPM": "a PPM image",
    "PAM": "a PAM image",
    "PDF": "a PDF document",
    "gzip": "a gzip file",
    "zip": "a zip archive",
    "JPEG": "a JPEG image",
    "GIF": "a GIF image",
    "BMP": "a BMP image",
    "JBIG": "a JBIG image",
}

# "P1".."P6", white space, then a width and a height each ended by white space, comments allowed;
# "P7", white space, then its WIDTH line.
_SKIP = rb"(?:[ \t\n\v\f\r]|#[^\n]*)*"
_NETPBM = re.compile(rb"P[1-6][ \t\n\v\f\r]" + _SKIP + rb"[0-9]+[ \t\n\v\f\r]" + _SKIP + rb"[0-9]+[ \t\n\v\f\r]")
_PAM = re.compile(rb"P7[ \t\n\v\f\r]" + _SKIP + rb"WIDTH[ \t\n\v\f\r]")
_NETPBM_NAMES = {ord("1"): "PBM", ord("4"): "PBM", ord("2"): "PGM", ord("5"): "PGM", ord("3"): "PPM", ord("6"): "PPM"}
_ZIP_METHODS = {0, 1, 6, 8, 9, 12, 14, 93, 95, 98, 99}
_BMP_HEADERS = {12, 16, 40, 52, 56, 64, 108, 124}


def _netpbm(head: bytes) -> str | None:
    if _PAM.match(head):
        return "PAM"
    if _NETPBM.match(head):
        return _NETPBM_NAMES[head[1]]
    return None


def _pdf(head: bytes) -> bool:  # "%PDF-1.7": the header line's version
    return len(head) >= 8 and head.startswith(b"%PDF-") and head[5:6].isdigit() and head[6] == ord(".") and head[7:8].isdigit()


def _gzip(head: bytes) -> bool:  # deflate, no reserved flag, extra flags 0, 2 or 4, a known system or 255
    return (
        len(head) >= 10 and head[:3] == b"\x1f\x8b\x08" and head[3] & 0xE0 == 0 and head[8] in (0, 2, 4)
        and (head[9] <= 13 or head[9] == 255)
    )


def _zip(head: bytes) -> bool:  # a local file header of a known version and method, or an empty archive's end
    if head.startswith(b"PK\x05\x06"):
        return len(head) >= 22 and not any(head[4:22])
    if not head.startswith(b"PK\x03\x04") or len(head) < 30:
        return False
    version, method = struct.unpack_from("<H2xH", head, 4)
    return version <= 63 and method in _ZIP_METHODS


def _jpeg(head: bytes) -> bool:  # SOI, then JFIF or Exif data, or the tables or frame a JPEG may begin with
    if len(head) < 12 or head[:3] != b"\xff\xd8\xff":
        return False
    marker, length = head[3], head[4] << 8 | head[5]
    if marker == 0xE0:
        return head[6:11] in (b"JFIF\0", b"JFXX\0")
    if marker == 0xE1:
        return head[6:12] == b"Exif\0\0" or head[6:11] == b"http:"
    begins = marker in (0xDB, 0xC4, 0xC0, 0xC2, 0xEE, 0xFE) or 0xE2 <= marker <= 0xEF
    return begins and 2 <= length < 0x1000


def _gif(head: bytes) -> bool:
    return head.startswith((b"GIF87a", b"GIF89a"))


def _bmp(head: bytes) -> bool:  # "BM", reserved fields 0, a DIB header of a size Windows or OS/2 writes
    if len(head) < 18 or head[:2] != b"BM":
        return False
    reserved, dib = struct.unpack_from("<I4xI", head, 6)
    return reserved == 0 and dib in _BMP_HEADERS


def _jbig(head: bytes) -> bool:  # a bi-level image header (BIH) whose every field is in range
    if len(head) < 20:
        return False
    width, height, stripe = struct.unpack_from(">III", head, 4)
    return (
        head[0] <= head[1] < 32 and head[2] >= 1 and head[3] == 0 and 1 <= width < 1 << 24 and height >= 1
        and 1 <= stripe <= 0xFFFF and head[16] <= 127 and head[17] == 0 and head[18] & 0xF0 == 0
        and head[19] & 0x80 == 0
    )


def format_of(data) -> str | None:
    """The format of a file starting with `data` ("PDF", "TIFF", ...; WORDS lists them), or None when its start is none of them."""
    head = bytes(memoryview(data).cast("B")[:HEAD_BYTES])
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return "PNG"
    if head[:4] in (b"II*\0", b"II+\0", b"MM\0*", b"MM\0+"):
        return "TIFF"
    if netpbm := _netpbm(head):
        return netpbm
    tests = (("PDF", _pdf), ("gzip", _gzip), ("zip", _zip), ("JPEG", _jpeg), ("GIF", _gif), ("BMP", _bmp), ("JBIG", _jbig))
    for name, test in tests:
        if test(head):
            return name
    return None
