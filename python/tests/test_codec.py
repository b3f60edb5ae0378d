"""abic.encode and abic.decode: the program's streams, every layout of pixels and rows, the errors, threads."""
import concurrent.futures
import mmap
import pickle
import sys
import threading
import time

import numpy
import pytest
from conftest import pack

import abic

RNG = numpy.random.default_rng(17)


def blobs(height, width, depth, seed=0):
    """A compressible image: rectangles of ink (bool) or of levels (uint8) on white."""
    rng = numpy.random.default_rng(seed)
    image = numpy.zeros((height, width), bool if depth == 1 else numpy.uint8)
    if depth == 4:
        image[...] = 15
    for _ in range(6):
        y, x = rng.integers(0, height), rng.integers(0, width)
        image[y : y + rng.integers(1, 2 + height // 2), x : x + rng.integers(1, 2 + width // 2)] = (
            True if depth == 1 else rng.integers(0, 15)
        )
    return image


# ---- the program's streams ----------------------------------------------------------------


def test_encode_gives_the_programs_stream(page):
    assert abic.encode(page.pixels, depth=page.depth) == page.stream
    assert abic.encode(pack(page.pixels, page.depth), packed=True, depth=page.depth, width=page.shape[1]) == page.stream


def test_decode_gives_the_programs_pixels(page):
    pixels = abic.decode(page.stream, page.shape, depth=page.depth)
    assert pixels.dtype == (bool if page.depth == 1 else numpy.uint8)
    numpy.testing.assert_array_equal(pixels, page.pixels)
    rows = abic.decode(page.stream, page.shape, depth=page.depth, packed=True)
    numpy.testing.assert_array_equal(rows, pack(page.pixels, page.depth))


def test_decode_into_out_reuses_it(program_pages):
    first, second = program_pages["ccitt1"], program_pages["ccitt2"]
    out = numpy.ones(first.shape, bool)
    assert abic.decode(first.stream, first.shape, out=out) is out
    assert abic.decode(second.stream, second.shape, out=out) is out
    numpy.testing.assert_array_equal(out, second.pixels)


# Writable buffers that encode() writes a stream of `size` bytes into.
STREAM_OUTS = {
    "bytearray": bytearray,
    "uint8 array": lambda size: numpy.zeros(size, numpy.uint8),
    "memoryview of a bytearray": lambda size: memoryview(bytearray(size)),
    "anonymous mmap": lambda size: mmap.mmap(-1, size),
    "window of a wider array": lambda size: numpy.zeros(size + 9, numpy.uint8)[4 : 4 + size],
}


@pytest.mark.parametrize("packed", [False, True], ids=["pixels", "packed rows"])
@pytest.mark.parametrize("make_out", STREAM_OUTS.values(), ids=STREAM_OUTS.keys())
def test_encode_into_out_writes_the_programs_stream_there(program_pages, make_out, packed):
    for name in ("ccitt1", "ccitt4-g16"):
        page = program_pages[name]
        image = pack(page.pixels, page.depth) if packed else page.pixels
        options = {"packed": True, "width": page.shape[1]} if packed else {}
        out = make_out(abic.encode_bound(page.shape, depth=page.depth))
        written = abic.encode(image, depth=page.depth, out=out, **options)
        assert bytes(written) == page.stream
        assert isinstance(written, numpy.ndarray if isinstance(out, numpy.ndarray) else memoryview)
        written[0] ^= 0xFF  # a view of out's first bytes, not a copy
        assert out[0] == page.stream[0] ^ 0xFF
        # A buffer of the stream's length exactly holds it; one byte less does not.
        assert bytes(abic.encode(image, depth=page.depth, out=make_out(len(page.stream)), **options)) == page.stream
        with pytest.raises(abic.AbicError) as raised:
            abic.encode(image, depth=page.depth, out=make_out(len(page.stream) - 1), **options)
        assert raised.value.name == "ABIC_ERROR_DST_TOO_SMALL"


def test_encode_into_out_reuses_it(program_pages):
    first, second = program_pages["ccitt1"], program_pages["ccitt2"]
    out = bytearray(max(abic.encode_bound(page.shape) for page in (first, second)))
    assert bytes(abic.encode(first.pixels, out=out)) == first.stream
    assert bytes(abic.encode(second.pixels, out=out)) == second.stream
    assert out[: len(second.stream)] == second.stream


@pytest.mark.parametrize("shape", [(1, 1), (37, 31), (37, 32), (37, 33), (2376, 1728)])
@pytest.mark.parametrize("depth", [1, 4])
def test_encode_bound_is_the_uncompressed_planes(shape, depth):
    height, width = shape
    assert abic.encode_bound(shape, depth=depth) == 4 * ((width + 31) // 32) * height * depth


# ---- depth, widths and layouts ------------------------------------------------------------


def test_a_bool_array_is_bilevel():
    image = blobs(24, 40, 1, seed=2)
    assert abic.encoded_depth(image) == 1
    stream = abic.encode(image)
    assert stream == abic.encode(image, depth=1) == abic.encode(image.astype(numpy.uint8), depth=1)
    numpy.testing.assert_array_equal(abic.decode(stream, image.shape), image)


# Integer arrays whose values fit either depth: the dtype cannot tell, so the depth must be given.
AMBIGUOUS = {
    "all black at 16 levels": numpy.zeros((64, 64), numpy.uint8),
    "levels 0 and 1": numpy.kron(numpy.eye(4, dtype=numpy.uint8), numpy.ones((8, 8), numpy.uint8)),
    "int64 of 0s and 1s": numpy.array([[1, 0], [0, 0]], numpy.int64),
    "uint16 levels": numpy.array([[0, 15], [7, 8]], numpy.uint16),
    "int8 levels": numpy.array([[2, 0], [0, 0]], numpy.int8),
}


@pytest.mark.parametrize("image", AMBIGUOUS.values(), ids=AMBIGUOUS.keys())
def test_an_integer_array_needs_its_depth(image):
    for call in (abic.encoded_depth, abic.encode):
        with pytest.raises(TypeError, match=f"a {image.dtype} image needs depth=1 .* or depth=4"):
            call(image)
    for depth in [4] + [1] * (int(image.max()) <= 1):
        decoded = abic.decode(abic.encode(image, depth=depth), image.shape, depth=depth)
        numpy.testing.assert_array_equal(decoded.astype(image.dtype), image)


def test_a_dark_16_level_page_stays_dark():
    # Levels 0 (black) and 1 (near black) are 16 levels only when said so: as bilevel pixels the
    # 0s would be white.
    image = numpy.zeros((32, 32), numpy.uint8)
    image[::2, ::2] = 1
    stream = abic.encode(image, depth=4)
    assert stream != abic.encode(image, depth=1)
    numpy.testing.assert_array_equal(abic.decode(stream, image.shape, depth=4), image)
    assert abic.decode(abic.encode(numpy.zeros((64, 64), numpy.uint8), depth=4), (64, 64), depth=4).max() == 0


@pytest.mark.parametrize("depth", [1, 4])
@pytest.mark.parametrize("width", [1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200])
def test_round_trip_at_every_row_length(width, depth):
    image = blobs(37, width, depth, seed=width)
    stream = abic.encode(image, depth=depth)
    numpy.testing.assert_array_equal(abic.decode(stream, image.shape, depth=depth), image)
    rows = abic.decode(stream, image.shape, depth=depth, packed=True)
    assert rows.shape == (37, abic.packed_width(width, depth))
    numpy.testing.assert_array_equal(rows, pack(image, depth))
    assert abic.encode(rows, packed=True, depth=depth, width=width) == stream


@pytest.mark.parametrize("depth", [1, 4])
def test_padding_of_packed_rows_is_never_read_and_decoded_clear(depth):
    width = 13
    image = blobs(20, width, depth, seed=3)
    rows = pack(image, depth)
    dirty = rows.copy()
    if depth == 1:
        dirty[:, -1] |= 0b111  # the three bits past pixel 12
    else:
        dirty[:, -1] |= 0x0F  # the nibble past pixel 12
    stream = abic.encode(rows, packed=True, depth=depth, width=width)
    assert abic.encode(dirty, packed=True, depth=depth, width=width) == stream
    out = numpy.full_like(rows, 0xFF)
    numpy.testing.assert_array_equal(abic.decode(stream, image.shape, depth=depth, packed=True, out=out), rows)


VIEWS = {
    "flipped left to right": lambda a: a[:, ::-1],
    "flipped upside down": lambda a: a[::-1],
    "transposed": lambda a: a.T,
    "every other column": lambda a: a[:, ::2],
    "every other row": lambda a: a[::2],
    "Fortran order": numpy.asfortranarray,
    "a window of a wider array": lambda a: a[3:-3, 5:-4],
}


@pytest.mark.parametrize("depth", [1, 4])
@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_any_strides_code_as_a_contiguous_copy(view, depth):
    base = blobs(64, 90, depth, seed=5)
    image = view(base)
    stream = abic.encode(image, depth=depth)
    assert stream == abic.encode(numpy.ascontiguousarray(image), depth=depth)
    out = view(numpy.zeros_like(base))
    abic.decode(stream, image.shape, depth=depth, out=out)
    numpy.testing.assert_array_equal(out, image)


@pytest.mark.parametrize("depth", [1, 4])
def test_packed_rows_in_a_wider_buffer_are_coded_in_place(depth):
    image = blobs(40, 50, depth, seed=7)
    row_bytes = abic.packed_width(50, depth)
    buffer = numpy.full((40, row_bytes + 9), 0xA5, numpy.uint8)  # rows at a stride, 9 bytes of others between
    rows = buffer[:, 2 : 2 + row_bytes]
    stream = abic.encode(image, depth=depth)
    assert abic.decode(stream, image.shape, depth=depth, packed=True, out=rows) is rows
    numpy.testing.assert_array_equal(rows, pack(image, depth))
    assert (buffer[:, :2] == 0xA5).all() and (buffer[:, 2 + row_bytes :] == 0xA5).all()
    assert abic.encode(rows, packed=True, depth=depth, width=50) == stream
    # Rows of columns apart (not contiguous) are copied, in and out.
    columns = numpy.zeros((row_bytes * 2, 40), numpy.uint8).T[:, ::2]
    abic.decode(stream, image.shape, depth=depth, packed=True, out=columns)
    numpy.testing.assert_array_equal(columns, pack(image, depth))
    assert abic.encode(columns, packed=True, depth=depth, width=50) == stream


def test_data_may_be_any_bytes_like_object(program_pages):
    page = program_pages["ccitt3"]
    for data in (bytearray(page.stream), memoryview(page.stream), numpy.frombuffer(page.stream, numpy.uint8)):
        numpy.testing.assert_array_equal(abic.decode(data, page.shape), page.pixels)


# ---- errors ------------------------------------------------------------------------------


def read_only(shape, dtype):
    array = numpy.zeros(shape, dtype)
    array.setflags(write=False)
    return array


PAGE = blobs(30, 40, 1)
STREAM = abic.encode(PAGE)

ERRORS = {
    "float pixels": (lambda: abic.encode(PAGE.astype(float)), TypeError, "bool or integers, not float64"),
    "object pixels": (lambda: abic.encode(numpy.array([["a"]], object)), TypeError, "not object"),
    "a 1-D image": (lambda: abic.encode(numpy.zeros(8, bool)), ValueError, "must be 2-D"),
    "a 3-D image": (lambda: abic.encode(numpy.zeros((2, 2, 3), numpy.uint8)), ValueError, "must be 2-D"),
    "an empty image": (lambda: abic.encode(numpy.zeros((0, 5), bool)), ValueError, "no pixels"),
    "a level above 15": (
        lambda: abic.encode(numpy.array([[0, 16]], numpy.uint8), depth=4),
        ValueError,
        "image[0, 1] is 16",
    ),
    "a negative level": (lambda: abic.encode(numpy.array([[0, -1]]), depth=4), ValueError, "holds -1"),
    "a large integer": (lambda: abic.encode(numpy.array([[300]], numpy.int32), depth=4), ValueError, "holds 300"),
    "float pixels with a depth": (lambda: abic.encode(PAGE.astype(float), depth=1), TypeError, "not float64"),
    "a level at depth 1": (
        lambda: abic.encode(numpy.array([[0, 1], [2, 0]], numpy.uint8), depth=1),
        ValueError,
        "image[1, 0] is 2, and bilevel pixels are 0 or 1",
    ),
    "bool bytes of 2": (
        lambda: abic.encode(numpy.frombuffer(b"\0\2", bool).reshape(1, 2)),
        ValueError,
        "image[0, 1] is 2, and bilevel pixels are 0 or 1",
    ),
    "depth 2": (lambda: abic.encode(PAGE, depth=2), ValueError, "depth must be 1 or 4"),
    "depth as text": (lambda: abic.encode(PAGE, depth="1"), TypeError, "depth must be 1 or 4"),
    "packed rows of int16": (
        lambda: abic.encode(numpy.zeros((2, 2), numpy.int16), packed=True),
        TypeError,
        "packed rows must be uint8",
    ),
    "packed rows too short": (
        lambda: abic.encode(numpy.zeros((2, 2), numpy.uint8), packed=True, width=17),
        ValueError,
        "need 3 bytes, not 2",
    ),
    "a width of unpacked pixels": (lambda: abic.encode(PAGE, width=40), ValueError, "only to packed rows"),
    "noise": (
        lambda: abic.encode(RNG.integers(0, 2, (64, 64)).astype(bool)),
        abic.AbicError,
        "longer than",
    ),
    "a cut stream": (lambda: abic.decode(STREAM[:-4], PAGE.shape), abic.AbicError, "ran out"),
    "an empty stream": (lambda: abic.decode(b"", PAGE.shape), abic.AbicError, "ran out"),
    "the wrong height": (lambda: abic.decode(STREAM, (300, 40)), abic.AbicError, "ran out"),
    "a size past 32 bits of planes": (
        lambda: abic.decode(STREAM, (1, 2**31 - 1), packed=True),
        abic.AbicError,
        "too large for the format",
    ),
    "text for data": (lambda: abic.decode("abc", PAGE.shape), TypeError, "data must be a bytes-like object of contiguous bytes"),
    "a list for data": (lambda: abic.decode([1, 2], PAGE.shape), TypeError, "data must be a bytes-like object of contiguous bytes"),
    "strided data": (
        lambda: abic.decode(numpy.frombuffer(STREAM * 2, numpy.uint8)[::2], PAGE.shape),
        TypeError,
        "data must be a bytes-like object of contiguous bytes, not ndarray",
    ),
    "a shape of one number": (lambda: abic.decode(STREAM, (30,)), ValueError, "(height, width)"),
    "a zero width": (lambda: abic.decode(STREAM, (30, 0)), ValueError, "width must be from 1"),
    "a negative height": (lambda: abic.decode(STREAM, (-30, 40)), ValueError, "height must be from 1"),
    "a float width": (lambda: abic.decode(STREAM, (30, 40.0)), TypeError, "width must be an integer"),
    "depth 3 to decode": (lambda: abic.decode(STREAM, PAGE.shape, depth=3), ValueError, "depth must be 1 or 4"),
    "out of uint8 at depth 1": (
        lambda: abic.decode(STREAM, PAGE.shape, out=numpy.zeros(PAGE.shape, numpy.uint8)),
        TypeError,
        "out must be bool",
    ),
    "out of another shape": (
        lambda: abic.decode(STREAM, PAGE.shape, out=numpy.zeros((40, 30), bool)),
        ValueError,
        "out must be of shape (30, 40)",
    ),
    "packed out of another shape": (
        lambda: abic.decode(STREAM, PAGE.shape, packed=True, out=numpy.zeros((30, 4), numpy.uint8)),
        ValueError,
        "out must be of shape (30, 5)",
    ),
    "read-only out": (
        lambda: abic.decode(STREAM, PAGE.shape, out=read_only(PAGE.shape, bool)),
        ValueError,
        "out is read-only",
    ),
    "a list for out": (lambda: abic.decode(STREAM, PAGE.shape, out=[[0]]), TypeError, "out must be a numpy array"),
    "bytes for encode's out": (lambda: abic.encode(PAGE, out=bytes(4096)), ValueError, "out is read-only"),
    "a list for encode's out": (
        lambda: abic.encode(PAGE, out=[0] * 4096),
        TypeError,
        "out must be a writable bytes-like object of contiguous bytes, not list",
    ),
    "a read-only array for encode's out": (
        lambda: abic.encode(PAGE, out=read_only(4096, numpy.uint8)),
        ValueError,
        "out is read-only",
    ),
    "a float array for encode's out": (
        lambda: abic.encode(PAGE, out=numpy.zeros(512, float)),
        TypeError,
        "out must be uint8, not float64",
    ),
    "a 2-D array for encode's out": (
        lambda: abic.encode(PAGE, out=numpy.zeros((64, 64), numpy.uint8)),
        ValueError,
        "out must be 1-D",
    ),
    "a strided array for encode's out": (
        lambda: abic.encode(PAGE, out=numpy.zeros(8192, numpy.uint8)[::2]),
        ValueError,
        "out must be contiguous",
    ),
    "encode_bound past 32 bits of planes": (
        lambda: abic.encode_bound((2**31 - 1, 2**31 - 1)),
        abic.AbicError,
        "too large for the format",
    ),
}
@pytest.mark.parametrize("call, error, message", ERRORS.values(), ids=ERRORS.keys())
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "call, name",
    [
        (ERRORS["noise"][0], "ABIC_ERROR_INCOMPRESSIBLE"),
        (ERRORS["a cut stream"][0], "ABIC_ERROR_TRUNCATED"),
        (ERRORS["a size past 32 bits of planes"][0], "ABIC_ERROR_TOO_LARGE"),
    ],
)
def test_library_errors_carry_its_code_name_and_message(call, name):
    with pytest.raises(abic.AbicError) as raised:
        call()
    error = raised.value
    assert isinstance(error, ValueError) and type(error).__module__ == "abic"
    assert error.name == name and error.code < 0
    assert str(error) == abic._abic.error_message(error.code)
    assert abic._abic.error_name(error.code) == name
    # As a Dask worker sends it back to the client.
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), str(copy), copy.code, copy.name) == (abic.AbicError, str(error), error.code, name)


@pytest.mark.parametrize("packed", [False, True])
def test_a_cut_stream_still_writes_the_rows_it_holds(program_pages, packed):
    page = program_pages["ccitt1"]
    expected = pack(page.pixels, 1) if packed else page.pixels
    out = numpy.zeros_like(expected)
    with pytest.raises(abic.AbicError, match="ran out"):
        abic.decode(page.stream[: len(page.stream) // 2], page.shape, out=out, packed=packed)
    # The chart's first third is held whole by the first half of its stream.
    third = page.shape[0] // 3
    numpy.testing.assert_array_equal(out[:third], expected[:third])
    assert not numpy.array_equal(out, expected)


def test_a_cut_stream_into_copied_packed_rows_still_writes_them(program_pages):
    page = program_pages["ccitt2"]
    out = numpy.zeros((abic.packed_width(page.shape[1]) * 2, page.shape[0]), numpy.uint8).T[:, ::2]
    with pytest.raises(abic.AbicError):
        abic.decode(page.stream[: len(page.stream) // 2], page.shape, out=out, packed=True)
    third = page.shape[0] // 3
    numpy.testing.assert_array_equal(out[:third], pack(page.pixels, 1)[:third])


# ---- threads -----------------------------------------------------------------------------


def test_threads_give_the_same_bytes_and_pixels_as_one_thread(program_pages):
    pages = list(program_pages.values()) * 3
    serial = [abic.encode(page.pixels, depth=page.depth) for page in pages]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        streams = list(pool.map(lambda page: abic.encode(page.pixels, depth=page.depth), pages))
        decoded = list(pool.map(lambda pair: abic.decode(pair[1], pair[0].shape, depth=pair[0].depth), zip(pages, streams)))
    assert streams == serial
    assert streams[: len(program_pages)] == [page.stream for page in program_pages.values()]
    for page, pixels in zip(pages, decoded):
        numpy.testing.assert_array_equal(pixels, page.pixels)


@pytest.mark.parametrize(
    "call",
    [
        lambda pixels, stream: abic.encode(pixels),
        lambda pixels, stream: abic.decode(stream, pixels.shape, packed=True),
        lambda pixels, stream: abic.decode(stream, pixels.shape),
        lambda pixels, stream: abic.LineEncoder(pixels.shape).encode(pixels),
        lambda pixels, stream: abic.LineDecoder(pixels.shape).decode(stream),
    ],
    ids=["encode", "decode packed rows", "decode pixels", "line encoder", "line decoder"],
)
def test_coding_releases_the_gil(program_pages, call):
    # With a switch interval of minutes, the counting thread can run while this one is in a call
    # only if the call lets go of the GIL; between calls this thread never does.
    page = program_pages["ccitt1"]
    count, done = [0], threading.Event()

    def counting():
        while not done.is_set():
            count[0] += 1
            time.sleep(0)  # lets go of the GIL, which the calling thread takes back at once

    interval = sys.getswitchinterval()
    sys.setswitchinterval(300)
    counter = threading.Thread(target=counting)
    try:
        counter.start()
        for _ in range(50):  # a call that releases the GIL lets the counter run almost surely at once
            before = count[0]
            call(page.pixels, page.stream)
            if count[0] != before:
                break
        assert count[0] != before
    finally:
        done.set()
        sys.setswitchinterval(interval)
        counter.join()
