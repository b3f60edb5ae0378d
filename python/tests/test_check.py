"""abic.check and abic.plausible_length: bytes that no encoder writes rule a stream out, and nothing rules one in."""
import numpy
import pytest
from test_codec import blobs

import abic


def test_the_programs_streams_may_be_streams(program_pages):
    for page in program_pages.values():
        assert abic.check(page.stream) is None
        assert abic.plausible_length(page.stream) == len(page.stream)


@pytest.mark.parametrize("depth", [1, 4])
def test_no_stream_holds_a_byte_no_encoder_writes(depth):
    # Streams of many images, some dense enough to carry often: an 0xFF is never followed by 0x90 or more.
    rng = numpy.random.default_rng(depth)
    streams = 0
    for seed in range(150):
        height, width = rng.integers(1, 90, 2)
        image = blobs(int(height), int(width), depth, seed=seed)
        if seed % 3 == 0:  # sprinkle noise over a third of them
            speckle = rng.random(image.shape) < 0.05
            image = image ^ speckle if depth == 1 else numpy.where(speckle, rng.integers(0, 16, image.shape), image)
        try:
            stream = abic.encode(image.astype(bool if depth == 1 else numpy.uint8), depth=depth)
        except abic.AbicError:
            continue  # incompressible
        streams += 1
        assert abic.check(stream) is None and abic.plausible_length(stream) == len(stream)
    assert streams > 100


@pytest.mark.parametrize(
    "data, length",
    [
        (b"", 0),
        (b"\xff", 1),
        (b"\xff\x8f", 2),
        (b"\xff\x80\xff\x00", 4),
        (b"\xff\x90", 1),
        (b"\x12\xff\xff", 2),
        (b"\x00\x00\xff\xa5\x00", 3),
        (b"\xff\x00" * 5000 + b"\xff\xfe", 10001),
    ],
)
def test_the_first_byte_no_encoder_writes(data, length):
    assert abic.plausible_length(data) == length
    assert abic.check(data) is (None if length == len(data) else False)
    for other in (bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8)):
        assert abic.plausible_length(other) == length


def test_a_stream_followed_by_other_bytes_is_found_at_its_start(program_pages):
    page = program_pages["ccitt1"]
    padded = page.stream + b"\xff" * 16
    assert abic.check(padded) is False
    assert len(page.stream) <= abic.plausible_length(padded) <= len(page.stream) + 1
    assert abic.verify(padded[: abic.plausible_length(padded)], page.shape).exact


def test_data_must_be_bytes():
    with pytest.raises(TypeError, match="bytes-like object"):
        abic.check("text")
    with pytest.raises(TypeError, match="bytes-like object"):
        abic.plausible_length([255, 144])
