"""abic.LineEncoder and abic.LineDecoder: the whole-image streams and pixels, piece by piece."""
import numpy
import pytest
from conftest import BILEVEL_PAGES, LEVEL_PAGES, pack

import abic

PAGES = ["ccitt1", "ccitt5", "mx", "test-t82"]


def strips(image, size):
    return [image[y : y + size] for y in range(0, image.shape[0], size)]


@pytest.mark.parametrize("name", PAGES)
@pytest.mark.parametrize("strip", [1, 7, 64, 100000])
def test_rows_in_give_the_programs_stream(program_pages, name, strip):
    page = program_pages[name]
    for packed, image in ((False, page.pixels), (True, numpy.packbits(page.pixels, axis=1))):
        encoder = abic.LineEncoder(page.shape, packed=packed)
        pieces = [encoder.encode(rows) for rows in strips(image, strip)]
        assert encoder.rows == page.shape[0]
        pieces.append(encoder.finish())
        assert b"".join(pieces) == page.stream
        assert encoder.size == len(page.stream)
        if strip == 1:  # a stream this size is not held until the end
            assert sum(len(piece) > 0 for piece in pieces[:-1]) > page.shape[0] // 4


def test_rows_may_be_single_rows_integers_and_any_strides(program_pages):
    page = program_pages["ccitt2"]
    encoder = abic.LineEncoder(page.shape)
    flipped = page.pixels.astype(numpy.uint8)[:, ::-1]  # a view at a negative column stride
    stream = b"".join(encoder.encode(row[::-1]) for row in flipped) + encoder.finish()
    assert stream == page.stream
    # Packed rows in a window of a wider buffer, padding bits set: taken in place, never read.
    rows = numpy.packbits(page.pixels, axis=1)
    buffer = numpy.full((rows.shape[0], rows.shape[1] + 6), 0xFF, numpy.uint8)
    buffer[:, 3 : 3 + rows.shape[1]] = rows
    window = buffer[:, 3 : 3 + rows.shape[1] + 1]  # a byte wider than a row
    encoder = abic.LineEncoder(page.shape, packed=True)
    assert encoder.encode(window) + encoder.finish() == page.stream


@pytest.mark.parametrize("name", PAGES)
@pytest.mark.parametrize("piece", [1, 333, 4096, 10**7])
def test_bytes_in_give_the_programs_rows(program_pages, name, piece):
    page = program_pages[name]
    stream = page.stream
    for packed, expected in ((False, page.pixels), (True, numpy.packbits(page.pixels, axis=1))):
        decoder = abic.LineDecoder(page.shape, packed=packed)
        parts = [decoder.decode(stream[i : i + piece]) for i in range(0, len(stream), piece)]
        early = sum(part.shape[0] for part in parts)
        parts.append(decoder.finish())
        rows = numpy.concatenate(parts)
        assert rows.dtype == expected.dtype
        numpy.testing.assert_array_equal(rows, expected)
        assert decoder.rows == page.shape[0] == decoder.ran_out_row
        assert decoder.unread == 0
        if piece < len(stream):  # rows come out while the stream comes in, not only at the end
            assert early > page.shape[0] // 2


def test_a_cut_stream_gives_its_rows_and_says_where_it_ran_out(program_pages):
    page = program_pages["ccitt1"]
    cut = page.stream[: len(page.stream) // 2]
    decoder = abic.LineDecoder(page.shape)
    early = decoder.decode(cut)
    with pytest.raises(abic.AbicError) as raised:
        decoder.finish()
    assert raised.value.name == "ABIC_ERROR_TRUNCATED"
    rows = numpy.concatenate([early, raised.value.rows])
    whole = numpy.zeros(page.shape, bool)
    with pytest.raises(abic.AbicError):  # salvage: every row, as the line decoder gives them
        abic.decode(cut, page.shape, out=whole, salvage=True)
    numpy.testing.assert_array_equal(rows, whole)
    proof = abic.verify(cut, page.shape)
    assert decoder.ran_out_row == proof.ran_out_line == proof.trusted_rows
    assert early.shape[0] <= decoder.ran_out_row  # the rows decode() gave never ran out


def test_bytes_after_the_last_row_are_ignored_and_counted(program_pages):
    page = program_pages["ccitt3"]
    stream = page.stream + b"trailing bytes"
    decoder = abic.LineDecoder(page.shape)
    rows = numpy.concatenate([decoder.decode(stream), decoder.finish()])
    numpy.testing.assert_array_equal(rows, page.pixels)
    assert decoder.unread == abic.verify(stream, page.shape).unread > 0


def test_an_encoder_refuses_rows_past_the_height_and_goes_on(program_pages):
    page = program_pages["ccitt4"]
    height = page.shape[0]
    encoder = abic.LineEncoder(page.shape)
    stream = encoder.encode(page.pixels[: height - 3])
    with pytest.raises(abic.AbicError) as raised:
        encoder.encode(page.pixels[height - 3 :].repeat(2, axis=0))  # 6 rows where 3 are left
    assert raised.value.name == "ABIC_ERROR_STATE" and encoder.rows == height - 3
    with pytest.raises(abic.AbicError) as raised:
        encoder.finish()  # before the last row
    assert raised.value.name == "ABIC_ERROR_STATE"
    stream += encoder.encode(page.pixels[height - 3 :]) + encoder.finish()
    assert stream == page.stream


def test_noise_outgrows_the_format_line_by_line():
    noise = numpy.random.default_rng(5).integers(0, 2, (64, 64)).astype(bool)
    encoder = abic.LineEncoder(noise.shape)
    with pytest.raises(abic.AbicError) as raised:
        for row in noise:
            encoder.encode(row)
        encoder.finish()
    assert raised.value.name == "ABIC_ERROR_INCOMPRESSIBLE"
    with pytest.raises(abic.AbicError) as raised:
        encoder.encode(noise[:1])
    assert raised.value.name == "ABIC_ERROR_STATE"


ROW = numpy.zeros((1, 40), bool)
ERRORS = {
    "a level of 16": (
        lambda: abic.LineEncoder((8, 40), depth=4).encode(ROW.astype(numpy.uint8) + 16),
        ValueError,
        "pixels run from 0 to 15",
    ),
    "packed 16-level rows too short": (
        lambda: abic.LineEncoder((8, 40), depth=4, packed=True).encode(numpy.zeros((1, 19), numpy.uint8)),
        ValueError,
        "need 20 bytes, not 19",
    ),
    "no height to decode": (lambda: abic.LineDecoder((None, 40)), ValueError, "needs the image's height"),
    "no width": (lambda: abic.LineEncoder((None, 0)), ValueError, "width must be from 1"),
    "max_pixels of 0": (lambda: abic.LineEncoder((8, 40), max_pixels=0), ValueError, "max_pixels must be positive"),
    "depth 2": (lambda: abic.LineDecoder((8, 40), depth=2), ValueError, "depth must be 1 or 4"),
    "no height": (lambda: abic.LineEncoder((0, 40)), ValueError, "height must be from 1"),
    "a size past the format's": (lambda: abic.LineDecoder((2**31 - 1, 2**31 - 1)), abic.AbicError, "too large"),
    "a row of another width": (lambda: abic.LineEncoder((8, 40)).encode(ROW[:, :39]), ValueError, "40 pixels wide"),
    "a pixel of 2": (
        lambda: abic.LineEncoder((8, 40)).encode(ROW.astype(numpy.uint8) + 2),
        ValueError,
        "bilevel pixels are 0 or 1",
    ),
    "float rows": (lambda: abic.LineEncoder((8, 40)).encode(ROW.astype(float)), TypeError, "not float64"),
    "3-D rows": (lambda: abic.LineEncoder((8, 40)).encode(ROW[None]), ValueError, "must be 2-D"),
    "packed rows too short": (
        lambda: abic.LineEncoder((8, 40), packed=True).encode(numpy.zeros((1, 4), numpy.uint8)),
        ValueError,
        "need 5 bytes, not 4",
    ),
    "packed rows of bool": (
        lambda: abic.LineEncoder((8, 40), packed=True).encode(numpy.zeros((1, 5), bool)),
        TypeError,
        "packed rows must be uint8",
    ),
    "text to decode": (lambda: abic.LineDecoder((8, 40)).decode("text"), TypeError, "bytes-like object"),
}


@pytest.mark.parametrize("call, error, message", ERRORS.values(), ids=ERRORS.keys())
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_no_rows_are_nothing():
    encoder = abic.LineEncoder((8, 40))
    assert encoder.encode(numpy.zeros((0, 40), bool)) == b"" and encoder.rows == 0
    decoder = abic.LineDecoder((8, 40))
    assert decoder.decode(b"").shape == (0, 40)


def test_every_bilevel_page_codes_alike_whole_and_line_by_line(program_pages):
    for name in BILEVEL_PAGES:
        page = program_pages[name]
        encoder, decoder = abic.LineEncoder(page.shape), abic.LineDecoder(page.shape)
        assert encoder.encode(page.pixels) + encoder.finish() == page.stream
        numpy.testing.assert_array_equal(numpy.concatenate([decoder.decode(page.stream), decoder.finish()]), page.pixels)


@pytest.mark.parametrize("name", LEVEL_PAGES)
def test_16_level_pages_code_alike_whole_and_line_by_line(program_pages, name):
    page = program_pages[name]
    assert page.depth == 4
    for packed, image in ((False, page.pixels), (True, pack(page.pixels, 4))):
        encoder = abic.LineEncoder(page.shape, depth=4, packed=packed)
        stream = b"".join(encoder.encode(rows) for rows in strips(image, 37)) + encoder.finish()
        assert stream == page.stream and encoder.rows == page.shape[0]
        decoder = abic.LineDecoder(page.shape, depth=4, packed=packed)
        pieces = [decoder.decode(page.stream[i : i + 1000]) for i in range(0, len(page.stream), 1000)]
        rows = numpy.concatenate(pieces + [decoder.finish()])
        assert rows.dtype == image.dtype
        numpy.testing.assert_array_equal(rows, image)
        assert decoder.rows == page.shape[0] == decoder.ran_out_row


def test_a_cut_16_level_stream_gives_the_rows_of_a_salvage(program_pages):
    page = program_pages["ccitt4-g16"]
    cut = page.stream[: len(page.stream) * 7 // 8]  # runs out in the last plane
    decoder = abic.LineDecoder(page.shape, depth=4)
    early = decoder.decode(cut)
    with pytest.raises(abic.AbicError) as raised:
        decoder.finish()
    assert raised.value.name == "ABIC_ERROR_TRUNCATED"
    whole = numpy.zeros(page.shape, numpy.uint8)
    with pytest.raises(abic.AbicError):
        abic.decode(cut, page.shape, depth=4, out=whole, salvage=True)
    numpy.testing.assert_array_equal(numpy.concatenate([early, raised.value.rows]), whole)
    assert 0 < decoder.ran_out_row < page.shape[0]
    numpy.testing.assert_array_equal(whole[: decoder.ran_out_row], page.pixels[: decoder.ran_out_row])


@pytest.mark.parametrize("name", ["ccitt5", "ccitt7-g16"])
@pytest.mark.parametrize("given", [1, 0.5, 1.0])  # one row, half the page, all of it
def test_an_unknown_height_ends_with_the_rows_given(program_pages, name, given):
    page = program_pages[name]
    rows = 1 if given == 1 else int(page.shape[0] * given)
    encoder = abic.LineEncoder((None, page.shape[1]), depth=page.depth)
    assert encoder.shape == (None, page.shape[1])
    stream = b"".join(encoder.encode(strip) for strip in strips(page.pixels[:rows], 100)) + encoder.finish()
    assert encoder.rows == rows
    assert stream == abic.encode(page.pixels[:rows], depth=page.depth)
    if rows == page.shape[0]:
        assert stream == page.stream


def test_an_unknown_height_needs_a_row_before_finish():
    encoder = abic.LineEncoder((None, 40))
    with pytest.raises(abic.AbicError) as raised:
        encoder.finish()
    assert raised.value.name == "ABIC_ERROR_STATE"


@pytest.mark.parametrize("depth", [1, 4])
def test_max_pixels_limits_the_line_coders(program_pages, depth):
    page = program_pages["ccitt2" if depth == 1 else "ccitt1-g16"]
    height, width = page.shape
    for make in (abic.LineEncoder, abic.LineDecoder):
        with pytest.raises(abic.AbicError) as refused:
            make(page.shape, depth=depth, max_pixels=height * width - 1)
        assert refused.value.name == "ABIC_ERROR_TOO_LARGE"
        make(page.shape, depth=depth, max_pixels=height * width)  # at the limit
    # An unknown height takes rows up to the limit; a call that would pass it codes none of its rows.
    encoder = abic.LineEncoder((None, width), depth=depth, max_pixels=10 * width + width - 1)
    stream = encoder.encode(page.pixels[:8])
    with pytest.raises(abic.AbicError) as refused:
        encoder.encode(page.pixels[8:11])
    assert refused.value.name == "ABIC_ERROR_TOO_LARGE" and encoder.rows == 8
    stream += encoder.encode(page.pixels[8:10]) + encoder.finish()
    assert encoder.rows == 10 and stream == abic.encode(page.pixels[:10], depth=depth)
