"""abic.verify and abic.probe: streams proven against their sizes, and lost sizes found."""
import _thread
import threading

import numpy
import pytest
from conftest import pack

import abic


@pytest.mark.parametrize("name", ["ccitt1", "mx", "ccitt4-g16", "sandra-g16"])
def test_the_programs_streams_verify_exact(program_pages, name):
    page = program_pages[name]
    result = abic.verify(page.stream, page.shape, depth=page.depth)
    lines = page.shape[0] * (4 if page.depth == 4 else 1)
    assert result == abic.Verification("exact", "none", len(page.stream), 0, lines, lines, page.shape[0], 0, "all")
    assert result.exact


def test_bytes_after_the_encoding_are_counted(program_pages):
    page = program_pages["ccitt2"]
    result = abic.verify(page.stream + b"more", page.shape)
    assert (result.verdict, result.trailing, result.encoded_size) == ("exact-trailing", 4, len(page.stream))
    assert result.exact


@pytest.mark.parametrize(
    "stream_of, shape_of, reason",
    [
        (lambda s: s[: len(s) // 2], lambda h, w: (h, w), "ran-out"),
        (lambda s: b"", lambda h, w: (h, w), "ran-out"),
        (lambda s: s, lambda h, w: (2 * h, w), "ran-out"),
        (lambda s: s, lambda h, w: (h // 2, w), "more-lines"),
    ],
    ids=["cut in half", "empty", "twice as tall", "half as tall"],
)
def test_a_stream_of_another_image_says_why(program_pages, stream_of, shape_of, reason):
    page = program_pages["ccitt1"]
    result = abic.verify(stream_of(page.stream), shape_of(*page.shape))
    assert (result.verdict, result.reason) == ("not-this-image", reason)
    assert not result.exact


def test_the_trusted_rows_of_a_cut_stream_are_the_writers(program_pages):
    page = program_pages["ccitt1"]
    cut = page.stream[: len(page.stream) // 2]
    result = abic.verify(cut, page.shape)
    assert 0 < result.trusted_rows < page.shape[0] and result.ran_out_line == result.trusted_rows
    assert result.trust == "if-cut"
    out = numpy.zeros(page.shape, bool)
    with pytest.raises(abic.AbicError):
        abic.decode(cut, page.shape, out=out)
    numpy.testing.assert_array_equal(out[: result.trusted_rows], page.pixels[: result.trusted_rows])


# Streams and sizes whose verdicts differ: (the stream of a page's, the size verified at).
PROOFS = {
    "exact": (lambda s: s, lambda h, w: (h, w)),
    "trailing bytes": (lambda s: s + b"more", lambda h, w: (h, w)),
    "cut in half": (lambda s: s[: len(s) // 2], lambda h, w: (h, w)),
    "half as tall": (lambda s: s, lambda h, w: (h // 2, w)),
    "wider": (lambda s: s, lambda h, w: (h, w + 8)),
    "damaged": (lambda s: s[:2000] + bytes(b ^ 0x5A for b in s[2000:2040]) + s[2040:], lambda h, w: (h, w)),
}


@pytest.mark.parametrize("name", ["ccitt1", "ccitt4-g16"])
@pytest.mark.parametrize("stream_of, shape_of", PROOFS.values(), ids=PROOFS.keys())
def test_verify_of_decoded_pixels_is_the_verify_that_decodes(program_pages, name, stream_of, shape_of):
    page = program_pages[name]
    stream, shape = stream_of(page.stream), shape_of(*page.shape)
    out = numpy.zeros(shape, bool if page.depth == 1 else numpy.uint8)
    try:
        abic.decode(stream, shape, depth=page.depth, out=out)
    except abic.AbicError as error:  # the pixels of a stream that ran out are in out all the same
        assert error.name == "ABIC_ERROR_TRUNCATED"
    expected = abic.verify(stream, shape, depth=page.depth)
    assert abic.verify(stream, shape, depth=page.depth, pixels=out) == expected
    assert abic.verify(stream, shape, depth=page.depth, pixels=pack(out, page.depth), packed=True) == expected
    # A window of a wider buffer, and integers as encode() takes them, prove the same.
    wide = numpy.zeros((shape[0], abic.packed_width(shape[1], page.depth) + 5), numpy.uint8)
    wide[:, 2 : 2 + abic.packed_width(shape[1], page.depth)] = pack(out, page.depth)
    window = wide[:, 2 : 2 + abic.packed_width(shape[1], page.depth)]
    assert abic.verify(stream, shape, depth=page.depth, pixels=window, packed=True) == expected
    assert abic.verify(stream, shape, depth=page.depth, pixels=out.astype(numpy.int32)) == expected


@pytest.mark.parametrize("name", ["ccitt2", "sandra-g16"])
def test_verify_proves_the_pixels_given_not_a_decode_of_its_own(program_pages, name):
    page = program_pages[name]
    assert abic.verify(page.stream, page.shape, depth=page.depth, pixels=page.pixels).verdict == "exact"
    changed = page.pixels.copy()
    y, x = page.shape[0] // 2, page.shape[1] // 3
    changed[y, x] = not changed[y, x] if page.depth == 1 else (changed[y, x] + 1) % 16
    result = abic.verify(page.stream, page.shape, depth=page.depth, pixels=changed)
    assert (result.verdict, result.reason) == ("not-this-image", "differs")
    rows = pack(changed, page.depth)
    assert abic.verify(page.stream, page.shape, depth=page.depth, pixels=rows, packed=True) == result


@pytest.mark.parametrize("wider", [1, 8, 64])
def test_another_width_is_not_this_image(program_pages, wider):
    page = program_pages["ccitt3"]
    height, width = page.shape
    assert not abic.verify(page.stream, (height, width + wider)).exact


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: abic.verify(b"\0\0", (0, 8)), ValueError),
        (lambda: abic.verify(b"\0\0", (8, 8), depth=2), ValueError),
        (lambda: abic.verify("text", (8, 8)), TypeError),
        (lambda: abic.verify(b"\0\0", (1, 2**31 - 1)), abic.AbicError),
        (lambda: abic.probe(b"\0\0", min_width=9, max_width=8), ValueError),
        (lambda: abic.probe(b"\0\0", threads=0), ValueError),
        (lambda: abic.probe(b"\0\0", depth=3), ValueError),
        (lambda: abic.probe(["not", "bytes"]), TypeError),
        (lambda: abic.verify(b"\0\0", (8, 8), pixels=numpy.zeros((8, 9), bool)), ValueError),
        (lambda: abic.verify(b"\0\0", (8, 8), pixels=numpy.zeros((8, 8), float)), TypeError),
        (lambda: abic.verify(b"\0\0", (8, 8), pixels=numpy.full((8, 8), 2, numpy.uint8)), ValueError),
        (lambda: abic.verify(b"\0\0", (8, 8), pixels=numpy.zeros((8, 1), numpy.int16), packed=True), TypeError),
        (lambda: abic.verify(b"\0\0", (8, 16), pixels=numpy.zeros((8, 1), numpy.uint8), packed=True), ValueError),
        (lambda: abic.verify(b"\0\0", (8, 8), packed=True), ValueError),
    ],
    ids=[
        "no height", "depth 2", "text", "too large", "widths crossed", "no threads", "probe depth 3", "a list",
        "pixels of another shape", "float pixels", "a pixel of 2 at depth 1", "packed rows of int16",
        "packed rows too short", "packed without pixels",
    ],
)
def test_errors(call, error):
    with pytest.raises(error):
        call()


def test_probe_finds_a_chart_at_its_fax_width_first(program_pages):
    page = program_pages["ccitt1"]
    height, width = page.shape
    found = abic.probe(page.stream, depth=1, first=True)
    assert found.candidates[0][:4] == (width, height, 1, found.candidates[0].score)
    assert not found.blank


@pytest.mark.parametrize("name", ["ccitt3", "ccitt4-g16"])
def test_a_candidates_shape_is_decodes(program_pages, name):
    page = program_pages[name]
    width = page.shape[1]
    best = abic.probe(page.stream, depth=page.depth, min_width=width - 8, max_width=width + 8).candidates[0]
    assert best.shape == page.shape == (best.height, best.width)
    numpy.testing.assert_array_equal(abic.decode(page.stream, best.shape, depth=best.depth), page.pixels)
    assert abic.verify(page.stream, best.shape, depth=best.depth).exact


def test_probe_finds_a_16_level_image_among_all_widths(program_pages):
    page = program_pages["sandra-g16"]
    height, width = page.shape
    found = abic.probe(page.stream, max_width=400, threads=2)
    assert (width, height, 4) in [(c.width, c.height, c.depth) for c in found.candidates]
    assert found.count >= 1 and all(0 <= c.score <= 1 for c in found.candidates)
    assert [c.score for c in found.candidates] == sorted((c.score for c in found.candidates), reverse=True)


def test_probe_says_what_each_reading_is(program_pages):
    page = program_pages["ccitt1"]
    height, width = page.shape
    # A stream followed by padding has its size, with the padding counted.
    best = abic.probe(page.stream + bytes(5), depth=1, min_width=width - 8, max_width=width + 8).candidates[0]
    assert best.shape == page.shape and best.trailing == 5 and not best.degenerate and not best.ambiguous
    # A chart's top quarter over a blank page is as much a 16-level image a quarter as tall.
    top = numpy.zeros(page.shape, bool)
    top[: height // 4] = abic.decode(page.stream, page.shape)[: height // 4]
    found = abic.probe(abic.encode(top), min_width=width, max_width=width)
    assert found.ambiguous and found.candidates[0].ambiguous
    assert {(c.shape, c.depth) for c in found.candidates[:2]} == {((height, width), 1), ((height // 4, width), 4)}
    # A black bar is also exactly a column a pixel wide: that shape comes after every plausible one.
    found = abic.probe(abic.encode(numpy.ones((10, 640), bool)), depth=1, max_width=700)
    assert found.candidates[0].shape == (10, 640) and not found.candidates[0].degenerate
    flags = [c.degenerate for c in found.candidates]
    assert any(flags) and flags == sorted(flags)


def test_probe_of_a_blank_page_says_so():
    stream = abic.encode(numpy.zeros((64, 96), bool))
    found = abic.probe(stream, max_width=256)
    assert found.blank and found.blank_pixels == 64 * 96


def test_ctrl_c_stops_a_probe(program_pages):
    # A probe of every width of a chart's stream runs for seconds; the interrupt comes well before.
    page = program_pages["ccitt1"]
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            abic.probe(page.stream, min_width=2000)
    finally:
        timer.cancel()


def test_a_damaged_stream_that_runs_out_proves_no_row(program_pages):
    # 40 bytes changed in the middle of chart 1: the decoder goes astray there and runs the stream
    # out far below the damage; the rows it gives there are not the writer's.
    page = program_pages["ccitt1"]
    damaged = bytearray(page.stream)
    for i in range(5000, 5040):
        damaged[i] ^= 0x5A
    result = abic.verify(bytes(damaged), page.shape)
    assert (result.verdict, result.reason, result.trust, result.trusted_rows) == ("not-this-image", "ran-out", "none", 0)


def test_a_mistyped_shape_is_refused_or_stops_where_the_stream_runs_out(program_pages):
    stream = program_pages["ccitt1"].stream[:25]
    for call in (lambda: abic.decode(stream, (100000, 100000)), lambda: abic.verify(stream, (100000, 100000))):
        with pytest.raises(abic.AbicError) as refused:
            call()
        assert refused.value.name == "ABIC_ERROR_TOO_LARGE"
    # Under the limit the decode stops at the line that ran out and clears the rows after it.
    out = numpy.ones((4000, 8000), bool)
    with pytest.raises(abic.AbicError) as ran_out:
        abic.decode(stream, out.shape, out=out)
    assert ran_out.value.name == "ABIC_ERROR_TRUNCATED"
    assert not out[8:].any()
    result = abic.verify(stream, (4000, 8000))
    assert (result.reason, result.ran_out_line < 8) == ("ran-out", True)
    with pytest.raises(abic.AbicError):
        abic.decode(stream, (4000, 8000), max_pixels=4000 * 8000 - 1)
    # salvage decodes every row all the same.
    whole = numpy.ones((4000, 8000), bool)
    with pytest.raises(abic.AbicError):
        abic.decode(stream, whole.shape, out=whole, salvage=True)
    numpy.testing.assert_array_equal(whole[:1], out[:1])


def test_ctrl_c_stops_a_decode(program_pages):
    # Every row of a 25-byte stream at 30000 x 30000 decodes for seconds (salvage asks for them
    # all); the interrupt comes well before, and the rows the decode had not reached are left
    # as they were.
    stream = program_pages["ccitt1"].stream[:25]
    out = numpy.full((30000, abic.packed_width(30000)), 0xFF, numpy.uint8)  # packed rows, decoded in place
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            abic.decode(stream, (30000, 30000), out=out, packed=True, salvage=True)
    finally:
        timer.cancel()
    assert (out[-1] == 0xFF).all(), "the decode ran to its last row before Ctrl-C took effect"
