"""ABIC streams on numpy arrays: encode, decode and verify bilevel and 16-level images.

An ABIC stream is the coded image alone, with no header: decoding needs the (height, width) and
the depth it was encoded with, so those travel beside the stream. verify() proves that a stream
is the encoding of an image of a given size; probe() finds the sizes of a stream that lost them.

Pixels:
  bilevel (depth 1)   a bool array, True black (the abic program's and ABIC's 1-pixel), or 0/1
                      integers; decoded as bool.
  16-level (depth 4)  uint8 gray levels from 0 (black) to 15 (white), as the abic program stores
                      them; decoded as uint8.
  packed rows         uint8 rows in the numpy.packbits layout for depth 1 (the most significant
                      bit the leftmost pixel), two pixels a byte for depth 4 (the high nibble the
                      left one); large pages need no unpacking. Bits past the width are padding.

Every call releases the GIL while it codes, so threads scale; arrays in a layout the library
takes (C-contiguous packed rows, rows of one contiguous run at a positive stride) are used in
place, without copies. Failures of the library raise AbicError, a ValueError; a wrong dtype,
shape or value raises TypeError or ValueError.
"""
from __future__ import annotations

import operator
from typing import NamedTuple

import numpy

from . import _abic
from ._abic import AbicError

__all__ = [
    "AbicError",
    "Candidate",
    "Probe",
    "Verification",
    "decode",
    "encode",
    "encoded_depth",
    "library_version",
    "packed_width",
    "probe",
    "verify",
]
__version__ = "1.0.0"

AbicError.__module__ = __name__


def library_version() -> str:
    """The version of the libabic that is running, such as '1.0.0'."""
    return _abic.library_version()


def packed_width(width: int, depth: int = 1) -> int:
    """Bytes of a packed row of `width` pixels: (width + 7) // 8 for depth 1, (width + 1) // 2 for depth 4."""
    width = _positive(width, "width")
    return (width + 7) // 8 if _depth(depth) == 1 else (width + 1) // 2


def encode(image, *, depth: int | None = None, packed: bool = False, width: int | None = None) -> bytes:
    """Encodes a 2-D image as an ABIC stream and returns its bytes.

    image: a 2-D array of shape (height, width):
        bool                    bilevel, True black;
        integers 0 and 1        bilevel, 1 black;
        integers 0 to 15        16-level gray, 0 black and 15 white (uint8 is used in place,
                                other integer dtypes are converted after a range check).
    depth: 1 or 4. By default the dtype and the values choose: bool and images of 0s and 1s are
        bilevel, other images of 0 to 15 are 16-level. Give depth=4 for a 16-level image that
        holds only the levels 0 and 1.
    packed: image holds packed rows, uint8 of shape (height, bytes per row): the numpy.packbits
        layout for depth 1 (the default for packed rows), two pixels a byte for depth 4.
    width: with packed rows, the image's width in pixels; by default every bit of a row
        (8 or 2 pixels a byte). The bits past it are padding and never read.

    Raises TypeError for a dtype that holds no pixels (float, object, ...), ValueError for another
    shape or a value out of the depth's range, AbicError when the library refuses the image
    (ABIC_ERROR_INCOMPRESSIBLE: its stream would be longer than its uncompressed planes, which
    ABIC cannot store; ABIC_ERROR_TOO_LARGE: past the format's 32-bit sizes).
    """
    if depth is not None:
        depth = _depth(depth)
    if packed:
        rows = _array(image, "image")
        if rows.dtype != numpy.uint8:
            raise TypeError(f"packed rows must be uint8, not {rows.dtype}")
        _two_dimensions(rows, "image")
        depth = depth or 1
        if width is None:
            width = rows.shape[1] * (8 if depth == 1 else 2)
        width = _positive(width, "width")
        if rows.shape[1] < packed_width(width, depth):
            raise ValueError(
                f"packed rows of {width} pixels at depth {depth} need {packed_width(width, depth)} bytes, "
                f"not {rows.shape[1]}"
            )
        if _rows_in_place(rows) is None:
            rows = numpy.ascontiguousarray(rows)
        return _abic.encode_rows(rows, width, depth)
    if width is not None:
        raise ValueError("width is given by the image's shape; it applies only to packed rows")
    pixels = _pixels(image)
    if depth is None and pixels.dtype == numpy.bool_:
        depth = 1
    return _abic.encode_pixels(pixels, depth or 0)


def encoded_depth(image) -> int:
    """The depth encode(image) chooses: 1 for bool and for images of 0s and 1s, 4 for other images of 0 to 15."""
    pixels = _pixels(image)
    if pixels.dtype == numpy.bool_:
        return 1
    largest = int(pixels.max()) if pixels.size else 0
    if largest > 15:
        raise ValueError(f"the image holds {largest}, and pixels run from 0 to 15")
    return 1 if largest <= 1 else 4


# The pixel limit of decode() and verify() (libabic's ABIC_DEFAULT_MAX_PIXELS), against a mistyped size.
DEFAULT_MAX_PIXELS = 2**30


def decode(
    data,
    shape,
    *,
    depth: int = 1,
    out=None,
    packed: bool = False,
    max_pixels: int = DEFAULT_MAX_PIXELS,
    salvage: bool = False,
) -> numpy.ndarray:
    """Decodes an ABIC stream of an image of `shape` (height, width) and `depth`.

    data: the stream, any bytes-like object (bytes, bytearray, memoryview, a uint8 array).
    shape: (height, width) in pixels, as numpy writes it; the stream holds no size of its own.
    depth: 1 (bilevel, the default) or 4 (16 levels).
    packed: return packed rows, uint8 of shape (height, packed_width(width, depth)): the
        numpy.packbits layout for depth 1, two pixels a byte for depth 4, padding bits cleared.
    out: an array to decode into, returned: of `shape` and bool for depth 1 or uint8 for depth 4;
        with packed=True, uint8 of the packed rows' shape (any row stride; rows of one contiguous
        run are written in place).

    Returns bool pixels (True black) for depth 1, uint8 gray levels 0 (black) to 15 (white) for
    depth 4, or packed rows.

    max_pixels: an image of more pixels (height * width) raises AbicError 'ABIC_ERROR_TOO_LARGE'
        before anything is allocated (2**30 by default), so that a mistyped shape cannot exhaust
        the machine.
    salvage: decode every row even after the stream ran out (below).

    Raises AbicError with .name 'ABIC_ERROR_TRUNCATED' when the stream ran out before the last
    pixel: it is cut short, or the shape or depth is not the one it was encoded with. The decode
    then stops at the line that ran out, so a wrong shape costs no more than the stream: the rows
    up to it are written, the rows after it cleared (with salvage=True they are decoded all the
    same, the missing bytes read as 0): pass `out` to keep them, and verify() to learn which
    rows to trust. ValueError or TypeError for a wrong shape, depth or out. Ctrl-C stops a long
    decode within a fraction of a second (KeyboardInterrupt).
    """
    depth = _depth(depth)
    height, width = _shape(shape)
    max_pixels = _max_pixels(max_pixels)
    _abic.check_size(width, height, max_pixels)
    salvage = bool(salvage)
    if packed:
        target = (height, packed_width(width, depth))
        if out is None:
            out = numpy.empty(target, numpy.uint8)
        else:
            _check_out(out, target, numpy.uint8)
        rows = out if _rows_in_place(out) is not None else numpy.empty(target, numpy.uint8)
        if rows is out:
            _abic.decode_rows(data, out, width, depth, max_pixels, salvage)
            return out
        try:
            _abic.decode_rows(data, rows, width, depth, max_pixels, salvage)
        except AbicError as error:
            if error.name == "ABIC_ERROR_TRUNCATED":  # its pixels are written all the same
                out[...] = rows
            raise
        out[...] = rows
        return out
    dtype = numpy.bool_ if depth == 1 else numpy.uint8
    if out is None:
        out = numpy.empty((height, width), dtype)
    else:
        _check_out(out, (height, width), dtype)
    _abic.decode_pixels(data, out, depth, max_pixels, salvage)
    return out


class Verification(NamedTuple):
    """What verify() found: whether the stream is the encoding of an image of that size and depth."""

    verdict: str  # "exact", "exact-trailing" (the encoding, then `trailing` bytes) or "not-this-image"
    reason: str  # why not: "ran-out", "more-lines", "differs"; "none" when it is
    encoded_size: int  # bytes of the decoded pixels' encoding (0 when it does not fit the stream)
    trailing: int  # "exact-trailing": bytes after the encoding
    lines: int  # plane lines of the image: height, or 4 * height at depth 4
    ran_out_line: int  # the first plane line decoded past the stream's end; `lines` if none was
    trusted_rows: int  # the first trusted_rows rows are proved as `trust` says (0 when "none")
    unread: int  # bytes the decoder never took
    trust: str  # "all" (exact), "if-cut" (the stream ran out, and its bytes are the encoding of
    # the rows before: they are the writer's if it was only cut short) or "none" (damaged or of
    # another size, and nothing shows where: no row is proved)

    @property
    def exact(self) -> bool:
        """The stream is this image's encoding (and nothing more when verdict is "exact")."""
        return self.verdict != "not-this-image"


class Candidate(NamedTuple):
    """A size whose encoding is exactly the probed stream."""

    width: int
    height: int
    depth: int  # 1 or 4
    score: float  # 0..1: how much the pixels look like an image of this depth


class Probe(NamedTuple):
    """What probe() found."""

    candidates: list  # of Candidate, best first, at most `limit`
    count: int  # candidates found in all
    blank: bool  # an all-white image: every width and height of blank_pixels plane pixels fits
    blank_pixels: int


_VERDICTS = {0: "exact", 1: "exact-trailing", 2: "not-this-image"}
_REASONS = {0: "none", 1: "ran-out", 2: "more-lines", 3: "differs"}
_TRUSTS = {0: "none", 1: "all", 2: "if-cut"}


def verify(data, shape, *, depth: int = 1, max_pixels: int = DEFAULT_MAX_PIXELS) -> Verification:
    """Proves whether `data` is the ABIC stream of an image of `shape` (height, width) and `depth`.

    Decodes the stream at that size and encodes the pixels again; only the right size and depth
    give the stream back byte for byte. Costs about a decode and an encode, and a decode more when
    the stream is not this image (to say why).

    Returns a Verification: verdict "exact", "exact-trailing" (the stream holds the encoding and
    then `trailing` bytes more) or "not-this-image", with the reason: "ran-out" (the stream ran
    out at plane line ran_out_line: cut short, or another size), "more-lines" (bytes are left
    after the last line: more lines, or another size) or "differs" (another width or depth, or
    damage). `.exact` is True for the first two verdicts. `trust` says which rows are proved:
    "all" when exact; "if-cut" when the stream ran out and its bytes are those of its first
    trusted_rows rows, which are then the writer's if it was only cut short; "none" (and
    trusted_rows 0) when it is damaged or of another size, and nothing shows where.

    Raises ValueError or TypeError for a wrong shape, depth or data, AbicError for a size past
    the format's or past max_pixels (ABIC_ERROR_TOO_LARGE). A wrong shape costs no more than
    the stream (the decode stops where it runs out); Ctrl-C stops a long proof
    (KeyboardInterrupt).
    """
    depth = _depth(depth)
    height, width = _shape(shape)
    max_pixels = _max_pixels(max_pixels)
    _abic.check_size(width, height, max_pixels)
    fields = _abic.verify(data, width, height, depth, max_pixels)
    fields["verdict"] = _VERDICTS[fields["verdict"]]
    fields["reason"] = _REASONS[fields["reason"]]
    fields["trust"] = _TRUSTS[fields["trust"]]
    return Verification(**fields)


def probe(
    data,
    *,
    depth: int | None = None,
    min_width: int = 1,
    max_width: int = 16384,
    first: bool = False,
    max_pixels: int = 2**30,
    threads: int = 1,
    limit: int = 16,
) -> Probe:
    """Finds every width, height and depth whose ABIC encoding is exactly `data`, for a stream whose size was lost.

    The common scanning and fax widths are tried first, then every other width from min_width
    to max_width; a width is given up past max_pixels plane pixels. depth: 1 or 4 for that depth
    alone, None for both. first: stop at the first exact match. threads: how many threads search
    (1, the default, is the calling thread; os.cpu_count() spreads the widths over every
    processor). The GIL is released while it searches, and Ctrl-C stops it (KeyboardInterrupt).

    Returns a Probe: up to `limit` candidates, best first (the score says how much the pixels
    look like an image of that depth), the count found in all, and whether the stream is an
    all-white image, which every width and height of `blank_pixels` plane pixels encode alike
    (the candidates then list the common widths among them).
    """
    if depth is not None:
        depth = _depth(depth)
    min_width, max_width = _positive(min_width, "min_width"), _positive(max_width, "max_width")
    if min_width > max_width:
        raise ValueError(f"min_width {min_width} is above max_width {max_width}")
    max_pixels = operator.index(max_pixels)
    if not 0 < max_pixels < 2**64:
        raise ValueError(f"max_pixels must be positive, not {max_pixels}")
    threads = operator.index(threads)
    if not 0 < threads < 2**16:
        raise ValueError(f"threads must be from 1 to 65535, not {threads}")
    limit = operator.index(limit)
    if limit < 0:
        raise ValueError(f"limit must not be negative, not {limit}")
    found, count, blank, blank_pixels = _abic.probe(
        data, min_width, max_width, depth or 0, bool(first), max_pixels, threads, limit
    )
    return Probe([Candidate(*candidate) for candidate in found], count, blank, blank_pixels)


def _max_pixels(max_pixels) -> int:
    max_pixels = operator.index(max_pixels)
    if not 0 < max_pixels < 2**64:
        raise ValueError(f"max_pixels must be positive, not {max_pixels}")
    return max_pixels


def _depth(depth) -> int:
    if isinstance(depth, bool) or not isinstance(depth, (int, numpy.integer)):
        raise TypeError(f"depth must be 1 or 4, not {depth!r}")
    if depth not in (1, 4):
        raise ValueError(f"depth must be 1 or 4, not {depth}")
    return int(depth)


def _positive(value, what: str) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not 0 < number < 2**32:
        raise ValueError(f"{what} must be from 1 to 2**32 - 1, not {number}")
    return number


def _shape(shape) -> tuple[int, int]:
    try:
        height, width = shape
    except (TypeError, ValueError):
        raise ValueError(f"shape must be (height, width), not {shape!r}") from None
    return _positive(height, "height"), _positive(width, "width")


def _array(image, what: str) -> numpy.ndarray:
    if isinstance(image, numpy.ndarray):
        return image
    try:
        return numpy.asarray(image)
    except Exception as error:
        raise TypeError(f"{what} must be a numpy array: {error}") from None


def _two_dimensions(array: numpy.ndarray, what: str) -> None:
    if array.ndim != 2:
        raise ValueError(f"{what} must be 2-D (height, width), not of shape {array.shape}")
    if array.size == 0:
        raise ValueError(f"{what} has no pixels (shape {array.shape})")


def _pixels(image) -> numpy.ndarray:
    """A 2-D array of one-byte pixels (bool or uint8), converting other integer dtypes."""
    pixels = _array(image, "image")
    _two_dimensions(pixels, "image")
    if pixels.dtype in (numpy.bool_, numpy.uint8):
        return pixels
    if pixels.dtype.kind not in "iu":
        raise TypeError(f"image must be bool or integers, not {pixels.dtype}")
    low, high = int(pixels.min()), int(pixels.max())
    if low < 0 or high > 15:
        value = low if low < 0 else high
        raise ValueError(f"the image holds {value}, and pixels run from 0 to 15")
    return pixels.astype(numpy.uint8)


def _rows_in_place(rows: numpy.ndarray):
    """The row stride when libabic can take these rows as they lie, else None."""
    if rows.ndim != 2 or rows.shape[0] == 0:
        return None
    if rows.shape[1] > 1 and rows.strides[1] != 1:
        return None
    if rows.shape[0] > 1 and rows.strides[0] < rows.shape[1]:
        return None
    return rows.strides[0]


def _check_out(out, shape: tuple[int, int], dtype) -> None:
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out must be {numpy.dtype(dtype)}, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must be of shape {shape}, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
