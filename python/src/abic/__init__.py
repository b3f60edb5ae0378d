"""ABIC streams on numpy arrays: encode, decode and verify bilevel and 16-level images.

An ABIC stream is the coded image alone, with no header: decoding needs the (height, width) and
the depth it was encoded with, so those travel beside the stream. verify() proves that a stream
is the encoding of an image of a given size; probe() finds the sizes of a stream that lost them.

Pixels:
  bilevel (depth 1)   a bool array, True black (the abic program's and ABIC's 1-pixel), or 0/1
                      integers with depth=1; decoded as bool.
  16-level (depth 4)  gray levels from 0 (black) to 15 (white), as the abic program stores them,
                      in integers with depth=4; decoded as uint8.
  packed rows         uint8 rows in the numpy.packbits layout for depth 1 (the most significant
                      bit the leftmost pixel), two pixels a byte for depth 4 (the high nibble the
                      left one); large pages need no unpacking. Bits past the width are padding.
The depth comes from the dtype, never from the values: bool is bilevel, and an integer array
needs depth= (0 is white in a bilevel image and black in a 16-level one).

Every call releases the GIL while it codes, so threads scale; arrays in a layout the library
takes (C-contiguous packed rows, rows of one contiguous run at a positive stride) are used in
place, without copies. Failures of the library raise AbicError, a ValueError; a wrong dtype,
shape or value raises TypeError or ValueError.
"""
from __future__ import annotations

import operator
import threading
from typing import NamedTuple

import numpy

from . import _abic, _formats
from ._abic import AbicError
from ._pillow import from_pillow, to_pillow

__all__ = [
    "AbicError",
    "Candidate",
    "Check",
    "LineDecoder",
    "LineEncoder",
    "Probe",
    "Verification",
    "check",
    "decode",
    "encode",
    "encode_bound",
    "encoded_depth",
    "from_pillow",
    "library_version",
    "packed_width",
    "plausible_length",
    "probe",
    "to_pillow",
    "verify",
]
__version__ = "2.0.0"

AbicError.__module__ = __name__


def library_version() -> str:
    """The version of the libabic that is running, such as '2.0.0'."""
    return _abic.library_version()


def packed_width(width: int, depth: int = 1) -> int:
    """Bytes of a packed row of `width` pixels: (width + 7) // 8 for depth 1, (width + 1) // 2 for depth 4."""
    width = _positive(width, "width")
    return (width + 7) // 8 if _depth(depth) == 1 else (width + 1) // 2


def encode_bound(shape, *, depth: int = 1) -> int:
    """The most bytes encode() writes for an image of `shape` (height, width) and `depth`: the size of out= that always holds its stream.

    It is the format's own limit (the uncompressed planes, rows padded to 4 bytes): an image
    whose stream would be longer cannot be stored in ABIC (ABIC_ERROR_INCOMPRESSIBLE). Raises
    AbicError ABIC_ERROR_TOO_LARGE for a size past the format's 32-bit sizes.
    """
    depth = _depth(depth)
    height, width = _shape(shape)
    return _abic.encode_bound(width, height, depth)


def encode(image, *, depth: int | None = None, packed: bool = False, width: int | None = None, out=None):
    """Encodes a 2-D image as an ABIC stream and returns its bytes.

    image: a 2-D array of shape (height, width):
        bool                    bilevel, True black;
        integers                with depth=1, bilevel: 0 white and 1 black; with depth=4,
                                16-level gray: 0 black to 15 white (uint8 is used in place,
                                other integer dtypes are converted after a range check).
    depth: 1 or 4. A bool array is bilevel and needs none; an integer array must give it, since
        its values cannot tell (0 is white at depth 1 and black at depth 4, and a dark 16-level
        page may hold only the levels 0 and 1). The stream travels with the depth it was coded at.
    packed: image holds packed rows, uint8 of shape (height, bytes per row): the numpy.packbits
        layout for depth 1 (the default for packed rows), two pixels a byte for depth 4.
    width: with packed rows, the image's width in pixels; by default every bit of a row
        (8 or 2 pixels a byte). The bits past it are padding and never read.
    out: a writable buffer of contiguous bytes to write the stream into (a bytearray, an mmap, a
        1-D uint8 array, ...), as decode() writes into its out. The stream is its first bytes,
        and what is returned: out[:length] for an array, memoryview(out)[:length] otherwise.
        encode_bound(shape, depth=depth) bytes always hold it; a smaller out raises AbicError
        ABIC_ERROR_DST_TOO_SMALL when the stream does not fit. By default a new bytes object.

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
        if out is None:
            return _abic.encode_rows(rows, width, depth)
        _check_stream_out(out)
        return _written(out, _abic.encode_rows_into(rows, width, depth, out))
    if width is not None:
        raise ValueError("width is given by the image's shape; it applies only to packed rows")
    image = _array(image, "image")
    _two_dimensions(image, "image")
    if depth is None:
        depth = encoded_depth(image)
    if out is None:
        return _abic.encode_pixels(_pixels(image), depth)
    _check_stream_out(out)
    return _written(out, _abic.encode_pixels_into(_pixels(image), depth, out))


def encoded_depth(image) -> int:
    """The depth encode(image) codes an image at when no depth is given: 1 for a bool array.

    The dtype alone decides, never the values: bool is the only dtype that carries a depth, so
    for any other array this raises TypeError, as encode() does, asking for depth=1 or depth=4.
    """
    pixels = _array(image, "image")
    if pixels.dtype == numpy.bool_:
        return 1
    if pixels.dtype.kind in "iu":
        raise TypeError(
            f"a {pixels.dtype} image needs depth=1 (bilevel: 0 white, 1 black) or depth=4 (16 levels: 0 black "
            "to 15 white); only a bool array carries its depth"
        )
    raise TypeError(f"image must be bool or integers, not {pixels.dtype}")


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


def check(data, shape=None, *, depth: int = 1, max_pixels: int = DEFAULT_MAX_PIXELS):
    """Whether `data` could be an ABIC stream (no shape), or what it is for an image of `shape` (height, width): the abic program's check of one stream.

    Without a shape: False when the bytes cannot be a stream, None when they may be. Never True.
    An ABIC stream has no signature, no header and no checksum, and almost any bytes decode as
    some image, so no test of the bytes alone can say that they are a stream. What can be told is
    the opposite: an encoder never writes a byte of 0x90 or more after an 0xFF (nor 0xFF 0xFF), so
    bytes holding one are no stream (False). Bytes without one (None) may be a stream of some size
    or just bytes. As imagecodecs' *_check functions, it reads the bytes alone and is fast (a scan
    for 0xFF). False bytes may still begin with a stream followed by other bytes;
    plausible_length(data) says where the start that could be a stream ends.

    With a shape (and the depth, 1 or 4, the stream was coded at): a Check whose verdict is one
    that `abic check` gives a stream, on the same grounds and in the same order:
      "not-abic"                no bytes (reason "empty"), the start of another format (reason
                                "format", `format` names it: "PDF", "TIFF", "PNG", "JPEG", ...),
                                or, when the stream is not this image, a byte no encoder writes
                                (reason "byte", at offset plausible_length): damaged, or not ABIC;
      "exact"                   the encoding of an image of that size and depth, byte for byte;
      "exact-with-bytes-after"  that encoding, then `verification.trailing` bytes more (padding);
      "not-this-image"          another size or depth, cut short or damaged: the reason is
                                verify()'s ("ran-out", "more-lines" or "differs").
    It is verify(data, shape, depth=depth) with the not-ABIC cases: one pass, at a decode's cost
    (the stream is decoded and proved at once, the GIL released), and `verification` is that
    Verification (None when the bytes were told apart before any decode). Raises as verify() does
    for a wrong shape or depth, or a size past max_pixels (AbicError ABIC_ERROR_TOO_LARGE).
    """
    if shape is None:
        return None if _abic.check_bytes(data) == memoryview(data).nbytes else False
    depth = _depth(depth)
    _shape(shape)
    size = memoryview(data).nbytes
    if size == 0:
        return Check("not-abic", "empty", None, 0, None)
    length = _abic.check_bytes(data)
    known = _formats.format_of(data)
    if known is not None:
        return Check("not-abic", "format", known, length, None)
    proof = verify(data, shape, depth=depth, max_pixels=max_pixels)
    if proof.verdict == "exact":
        return Check("exact", "none", None, length, proof)
    if proof.verdict == "exact-trailing":
        return Check("exact-with-bytes-after", "none", None, length, proof)
    if length < size:
        return Check("not-abic", "byte", None, length, proof)
    return Check("not-this-image", proof.reason, None, length, proof)


def plausible_length(data) -> int:
    """The length of the longest start of `data` that an encoder could have written: len(data) when no byte rules it out.

    Less when the byte at that offset is one no encoder writes (0x90 or more after an 0xFF): a
    stream in these bytes, followed by padding or other data, ends at or before it, and the bytes
    are not an exact stream.
    """
    return _abic.check_bytes(data)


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


class Check(NamedTuple):
    """What check(data, shape) found: the verdict the abic program's check gives that stream at that size."""

    verdict: str  # "exact", "exact-with-bytes-after", "not-this-image" or "not-abic"
    reason: str  # "none" when exact; verify()'s "ran-out", "more-lines", "differs"; for "not-abic":
    # "empty", "format" (the start of another format) or "byte" (one no encoder writes)
    format: str | None  # reason "format": the format the bytes start as ("PDF", "TIFF", "PNG", ...)
    plausible_length: int  # as plausible_length(data): at a byte no encoder writes, or len(data)
    verification: Verification | None  # the proof; None for bytes told apart before any decode

    @property
    def exact(self) -> bool:
        """The stream is this image's encoding (and nothing more when verdict is "exact")."""
        return self.verdict in ("exact", "exact-with-bytes-after")

    @property
    def words(self) -> str:
        """The verdict in a few words, as a report would give it."""
        if self.reason == "empty":
            return "no bytes; an ABIC stream has at least 2"
        if self.reason == "format":
            return f"this is {_formats.WORDS[self.format]}, not an ABIC stream"
        if self.reason == "byte":
            return (
                f"byte {self.plausible_length} is one no ABIC encoder writes, and no encoding at this size ends "
                "before it: damaged, or not ABIC"
            )
        if self.verdict == "exact-with-bytes-after":
            return f"exact, with {self.verification.trailing} bytes after it"
        return self.verdict if self.verdict == "exact" else f"not this image: {self.reason}"


class Candidate(NamedTuple):
    """A size whose encoding is exactly the probed stream; decode(data, c.shape, depth=c.depth) decodes it."""

    width: int
    height: int
    depth: int  # 1 or 4
    score: float  # 0..1: how much the pixels look like an image of this depth
    trailing: int = 0  # bytes after the encoding in the stream (a padded stream): 0 for an exact one
    degenerate: bool = False  # a shape no page has (width 1 or 2, or one side 100 times the other), listed last
    ambiguous: bool = False  # one of a 16-level W x H and a bilevel W x 4H reading that stay as plausible

    @property
    def shape(self) -> tuple[int, int]:
        """(height, width), in the order of decode() and numpy."""
        return (self.height, self.width)


class Probe(NamedTuple):
    """What probe() found."""

    candidates: list  # of Candidate, best first, at most `limit`
    count: int  # candidates found in all
    blank: bool  # an all-white image: every width and height of blank_pixels plane pixels fits
    blank_pixels: int
    ambiguous: bool = False  # the best candidate is one of two readings as plausible: give decode a depth


_VERDICTS = {0: "exact", 1: "exact-trailing", 2: "not-this-image"}
_REASONS = {0: "none", 1: "ran-out", 2: "more-lines", 3: "differs"}
_TRUSTS = {0: "none", 1: "all", 2: "if-cut"}


def verify(
    data,
    shape,
    *,
    depth: int = 1,
    pixels=None,
    packed: bool = False,
    max_pixels: int = DEFAULT_MAX_PIXELS,
) -> Verification:
    """Proves whether `data` is the ABIC stream of an image of `shape` (height, width) and `depth`.

    Compares the stream with the encoding of its pixels: only the right size and depth give the
    stream back byte for byte.

    pixels: the stream's pixels when the caller holds them already, as decode() gave them (into
        `out`, for a stream that ran out), so that a decode and its proof decode only once: of
        `shape`, bool or integers as encode() takes them at this depth; with packed=True, uint8
        packed rows of shape (height, packed_width(width, depth)) or wider. By default the stream
        is decoded at that size.

    Without `pixels` it decodes the stream and proves it in the same pass, at about a decode's
    cost. With them it costs about an encode, and a decode more when the stream is not this image
    (to say why).

    Returns a Verification: verdict "exact", "exact-trailing" (the stream holds the encoding and
    then `trailing` bytes more) or "not-this-image", with the reason: "ran-out" (the stream ran
    out at plane line ran_out_line: cut short, or another size), "more-lines" (bytes are left
    after the last line: more lines, or another size) or "differs" (another width or depth,
    damage, or pixels that are not the stream's). `.exact` is True for the first two verdicts.
    `trust` says which rows are proved: "all" when exact; "if-cut" when the stream ran out and
    its bytes are those of its first trusted_rows rows, which are then the writer's if it was
    only cut short; "none" (and trusted_rows 0) when it is damaged or of another size, and
    nothing shows where.

    Raises ValueError or TypeError for a wrong shape, depth, data or pixels, AbicError for a size
    past the format's or past max_pixels (ABIC_ERROR_TOO_LARGE). A wrong shape costs no more than
    the stream (the decode stops where it runs out); Ctrl-C stops a long proof
    (KeyboardInterrupt).
    """
    depth = _depth(depth)
    height, width = _shape(shape)
    max_pixels = _max_pixels(max_pixels)
    _abic.check_size(width, height, max_pixels)
    if pixels is None:
        if packed:
            raise ValueError("packed=True describes the pixels given, and none are")
        fields = _abic.verify(data, width, height, depth, max_pixels)
    elif packed:
        rows = _array(pixels, "pixels")
        if rows.dtype != numpy.uint8:
            raise TypeError(f"packed rows must be uint8, not {rows.dtype}")
        _two_dimensions(rows, "pixels")
        if rows.shape[0] != height or rows.shape[1] < packed_width(width, depth):
            raise ValueError(
                f"pixels must be packed rows of shape ({height}, {packed_width(width, depth)}) or wider, "
                f"not {rows.shape}"
            )
        if _rows_in_place(rows) is None:
            rows = numpy.ascontiguousarray(rows)
        fields = _abic.verify_rows(data, rows, width, depth, max_pixels)
    else:
        image = _array(pixels, "pixels")
        if image.shape != (height, width):
            raise ValueError(f"pixels must be of shape {(height, width)}, not {image.shape}")
        fields = _abic.verify_pixels(data, _pixels(image, "pixels"), depth, max_pixels)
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
    found, count, blank, blank_pixels, ambiguous = _abic.probe(
        data, min_width, max_width, depth or 0, bool(first), max_pixels, threads, limit
    )
    return Probe([Candidate(*candidate) for candidate in found], count, blank, blank_pixels, ambiguous)


class LineEncoder:
    """Encodes an image line by line: rows in, stream bytes out.

        encoder = abic.LineEncoder((height, width))   # (None, width): a height known at the end
        with open("page.abic", "wb") as file:
            for strip in strips:                  # bool arrays of (rows, width), True black
                file.write(encoder.encode(strip))
            file.write(encoder.finish())

    The stream is the one encode() makes of the whole image (of the rows given, for an unknown
    height), byte for byte. A bilevel encoder holds a few rows and a few kilobytes of stream,
    whatever the height; a 16-level one codes plane 0 as the rows come and keeps planes 1 to 3
    (3 * packed_width(width) bytes a row) until finish() codes them, so that most of its stream
    comes at the end.

    shape: (height, width) of the image, every row of which must come before finish(); or
        (None, width) for a height not known yet (a scanner that learns the page's length at its
        end): finish() then ends the image after the rows given.
    depth: 1 (bilevel, the default) or 4 (16 levels).
    packed: rows come as packed rows, uint8 of (rows, packed_width(width, depth)) or wider, in
        decode(packed=True)'s layout (the padding bits are never read); otherwise as pixels, bool
        or integers of (rows, width) as encode() takes them at this depth, at any strides.
    max_pixels: an image of more pixels is refused with AbicError 'ABIC_ERROR_TOO_LARGE' (2**30
        by default): a known height at once, an unknown one when rows past it come (none of that
        call's rows is coded).

    Raises AbicError for what the library refuses: ABIC_ERROR_STATE for rows past the height (none
    of that call's rows is coded) or finish() before the last row (or, for an unknown height,
    before any row), ABIC_ERROR_INCOMPRESSIBLE once the stream outgrows the image's uncompressed
    planes (what it gave is then no stream, and the encoder takes nothing more).
    """

    def __init__(self, shape, *, depth: int = 1, packed: bool = False, max_pixels: int = DEFAULT_MAX_PIXELS):
        self.depth = _depth(depth)
        self.shape = _line_shape(shape)
        self.packed = bool(packed)
        self.max_pixels = _max_pixels(max_pixels)
        height, width = self.shape
        self._coder = _abic.RowEncoder(width, height or 0, self.depth, self.max_pixels)
        self._lock = threading.Lock()

    @property
    def rows(self) -> int:
        """Rows coded so far."""
        return self._coder.rows

    @property
    def size(self) -> int:
        """Bytes of the stream made so far (those returned)."""
        return self._coder.size

    def encode(self, rows) -> bytes:
        """Codes the next rows (a 2-D array of rows, or one row as a 1-D array); returns the stream bytes they completed (often none)."""
        rows = _array(rows, "rows")
        if rows.ndim == 1:
            rows = rows[numpy.newaxis]
        if rows.ndim != 2:
            raise ValueError(f"rows must be 2-D (rows, width) or a single 1-D row, not of shape {rows.shape}")
        if rows.shape[0] == 0:
            return b""
        width = self.shape[1]
        if self.packed:
            if rows.dtype != numpy.uint8:
                raise TypeError(f"packed rows must be uint8, not {rows.dtype}")
            row_bytes = packed_width(width, self.depth)
            if rows.shape[1] < row_bytes:
                raise ValueError(f"packed rows of {width} pixels need {row_bytes} bytes, not {rows.shape[1]}")
            if _rows_in_place(rows) is None:
                rows = numpy.ascontiguousarray(rows)
            with self._lock:
                return self._coder.put_rows(rows)
        if rows.shape[1] != width:
            raise ValueError(f"rows must be {width} pixels wide, not {rows.shape[1]}")
        pixels = _pixels(rows, "rows")
        with self._lock:
            return self._coder.put_pixels(pixels)

    def finish(self) -> bytes:
        """Ends the stream after the last row; returns its last bytes."""
        with self._lock:
            return self._coder.finish()

    def __repr__(self) -> str:
        return f"LineEncoder(shape={self.shape}, depth={self.depth}, rows={self.rows}, size={self.size})"


class LineDecoder:
    """Decodes an ABIC stream line by line: stream bytes in, rows out.

        decoder = abic.LineDecoder((height, width))
        with open("page.abic", "rb") as file:
            while piece := file.read(65536):
                use(decoder.decode(piece))        # the rows the bytes so far surely hold
        use(decoder.finish())                     # the rest

    The rows are those decode(..., salvage=True) gives of the whole stream. A bilevel decoder
    holds a few rows and a few kilobytes of stream, whatever the height; the rows a piece
    completes wait in it until the call returns them. A 16-level stream codes its four bit planes
    one after another, so its decoder keeps planes 0 to 2 (3 * packed_width(width) bytes a row,
    taken at once) and gives its rows only once the last quarter of the stream comes.

    shape: (height, width) of the image the stream was encoded from (the stream holds no size).
    depth: 1 (bilevel, the default) or 4 (16 levels).
    packed: return packed rows, uint8 of (rows, packed_width(width, depth)) in decode(packed=True)'s
        layout, padding cleared; otherwise pixels of (rows, width) as decode() gives them: bool
        (True black) for depth 1, uint8 levels 0 (black) to 15 for depth 4.
    max_pixels: a shape of more pixels raises AbicError 'ABIC_ERROR_TOO_LARGE' (2**30 by default)
        before anything is allocated.

    Each call returns a 2-D array of the rows it completed, in order from row 0 (possibly none).
    Bytes fed after the last row are ignored; verify() tells an exact stream.
    """

    def __init__(self, shape, *, depth: int = 1, packed: bool = False, max_pixels: int = DEFAULT_MAX_PIXELS):
        self.depth = _depth(depth)
        if _line_shape(shape)[0] is None:
            raise ValueError("a LineDecoder needs the image's height: the stream does not hold it")
        self.shape = _shape(shape)
        self.packed = bool(packed)
        self.max_pixels = _max_pixels(max_pixels)
        self._coder = _abic.RowDecoder(self.shape[1], self.shape[0], self.depth, self.max_pixels)
        self._lock = threading.Lock()

    @property
    def rows(self) -> int:
        """Rows returned so far."""
        return self._coder.rows

    @property
    def ran_out_row(self) -> int:
        """The first row decoded with bytes past the end of the stream, or the height while it has not run out.

        The rows before it come from the stream's bytes alone; rows that decode() returned never
        run out, only those of finish() can. At depth 4 a row holds all four planes, so it is 0
        unless the stream ran out in the last plane.
        """
        return self._coder.ran_out_row

    @property
    def unread(self) -> int:
        """After finish(): the bytes fed that no row needed."""
        return self._coder.unread

    def decode(self, data) -> numpy.ndarray:
        """Takes the next piece of the stream (any bytes-like object, of any size); returns the rows it now surely holds."""
        with self._lock:
            return self._take(self._coder.feed(data))

    def finish(self) -> numpy.ndarray:
        """The stream has ended: returns the rows left.

        Raises AbicError ABIC_ERROR_TRUNCATED when the stream ran out before the last pixel (it is
        cut short, or of another size); the rows left are decoded all the same (the missing bytes
        read as 0) and are the error's `.rows`, from ran_out_row on not the stream's.
        """
        with self._lock:
            status, waiting = self._coder.finish()
            rows = self._take(waiting)
        if status != 0:
            error = _library_error(status)
            error.rows = rows
            raise error
        return rows

    def _take(self, count: int) -> numpy.ndarray:
        width = self.shape[1]
        if self.packed:
            rows = numpy.empty((count, packed_width(width, self.depth)), numpy.uint8)
        else:
            rows = numpy.empty((count, width), numpy.bool_ if self.depth == 1 else numpy.uint8)
        self._coder.take(rows, self.packed)
        return rows

    def __repr__(self) -> str:
        return f"LineDecoder(shape={self.shape}, depth={self.depth}, rows={self.rows})"


def _line_shape(shape) -> tuple:
    """(height, width), or (None, width) for a height not known yet."""
    try:
        height, width = shape
    except (TypeError, ValueError):
        raise ValueError(f"shape must be (height, width) or (None, width), not {shape!r}") from None
    if height is None:
        return (None, _positive(width, "width"))
    return _shape(shape)


def _library_error(code: int) -> AbicError:
    """The AbicError the extension raises for a libabic code."""
    error = AbicError(_abic.error_message(code))
    error.code = code
    error.name = _abic.error_name(code)
    return error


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


def _pixels(image, what: str = "image") -> numpy.ndarray:
    """A 2-D array of one-byte pixels (bool or uint8), converting other integer dtypes."""
    pixels = _array(image, what)
    _two_dimensions(pixels, what)
    if pixels.dtype in (numpy.bool_, numpy.uint8):
        return pixels
    if pixels.dtype.kind not in "iu":
        raise TypeError(f"{what} must be bool or integers, not {pixels.dtype}")
    low, high = int(pixels.min()), int(pixels.max())
    if low < 0 or high > 15:
        value = low if low < 0 else high
        raise ValueError(f"the {what} holds {value}, and pixels run from 0 to 15")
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


def _check_stream_out(out) -> None:
    """An array to write a stream into must be 1-D uint8, contiguous and writable; other buffers are the extension's to check."""
    if isinstance(out, numpy.ndarray):
        if out.dtype != numpy.uint8:
            raise TypeError(f"out must be uint8, not {out.dtype}")
        if out.ndim != 1:
            raise ValueError(f"out must be 1-D, not of shape {out.shape}")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if not out.flags.c_contiguous:
            raise ValueError("out must be contiguous")


def _written(out, length: int):
    """The first `length` bytes of out, without a copy."""
    if isinstance(out, numpy.ndarray):
        return out[:length]
    return memoryview(out).cast("B")[:length]


def _check_out(out, shape: tuple[int, int], dtype) -> None:
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out must be {numpy.dtype(dtype)}, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must be of shape {shape}, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
