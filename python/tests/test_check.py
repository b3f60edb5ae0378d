"""abic.check and abic.plausible_length: bytes that no encoder writes rule a stream out, and nothing rules one in;
abic.check with a shape gives a stream the abic program's verdicts."""
import csv
import gzip
import io
import subprocess
import zipfile
from pathlib import Path

import numpy
import PIL.Image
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


# ---- check(data, shape): the verdicts of `abic check` ------------------------------------------


def program_check(program, folder, rows):
    """`abic check` over a manifest of (name, data, shape, depth) rows: its report, by name."""
    with open(folder / "manifest.csv", "w") as file:
        file.write("path,width,height,depth\n")
        for name, data, (height, width), depth in rows:
            (folder / name).write_bytes(data)
            file.write(f"{name},{width},{height},{depth}\n")
    done = subprocess.run([program, "check", "-q", "-j", "2", str(folder / "manifest.csv")], capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    return {Path(row["path"]).name: row for row in csv.DictReader(io.StringIO(done.stdout))}


def pillow_file(format_name, **options):
    """A small page written by Pillow in `format_name`."""
    buffer = io.BytesIO()
    PIL.Image.new("L", (40, 30), 200).save(buffer, format=format_name, **options)
    return buffer.getvalue()


def zipped():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("page.abic", b"\x00" * 100)
    return buffer.getvalue()


def damaged(stream):
    """The stream with one byte changed in its middle, and no 0xFF made or unmade."""
    data = bytearray(stream)
    at = len(data) // 2
    while data[at] == 0xFF or data[at - 1] == 0xFF or data[at] ^ 0x10 == 0xFF:
        at += 1
    data[at] ^= 0x10
    return bytes(data)


def random_bytes(seed, count, sound):
    data = numpy.random.default_rng(seed).integers(0, 256, count, numpy.uint8)
    if sound:  # nothing after an 0xFF that no encoder writes
        data[data == 0xFF] = 0x12
    return data.tobytes()


# name: (the bytes of a page's stream (`stream`, of `shape`), the shape checked, the verdict, the reason, the format)
STREAM_CASES = {
    "exact": (lambda s: s, lambda h, w: (h, w), "exact", "none", None),
    "padded with zeros": (lambda s: s + bytes(64), lambda h, w: (h, w), "exact-with-bytes-after", "none", None),
    "padded with 0xFF": (lambda s: s + b"\xff" * 8, lambda h, w: (h, w), "exact-with-bytes-after", "none", None),
    "cut in half": (lambda s: s[: len(s) // 2], lambda h, w: (h, w), "not-this-image", "ran-out", None),
    "twice as tall": (lambda s: s, lambda h, w: (2 * h, w), "not-this-image", "ran-out", None),
    "half as tall": (lambda s: s, lambda h, w: (h // 2, w), "not-this-image", "more-lines", None),
    "a pixel wider": (lambda s: s, lambda h, w: (h, w + 1), "not-this-image", None, None),
    "damaged": (damaged, lambda h, w: (h, w), "not-this-image", None, None),
    "0xFF 0xA0 inside": (
        lambda s: s[: len(s) // 2] + b"\xff\xa0" + s[len(s) // 2 :], lambda h, w: (h, w), "not-abic", "byte", None
    ),
    "empty": (lambda s: b"", lambda h, w: (h, w), "not-abic", "empty", None),
    "random bytes": (lambda s: random_bytes(1, 4000, False), lambda h, w: (h, w), "not-abic", "byte", None),
    "random bytes an encoder could write": (
        lambda s: random_bytes(2, 4000, True), lambda h, w: (h, w), "not-this-image", None, None
    ),
    "PDF": (lambda s: pillow_file("PDF"), lambda h, w: (h, w), "not-abic", "format", "PDF"),
    "TIFF": (lambda s: pillow_file("TIFF"), lambda h, w: (h, w), "not-abic", "format", "TIFF"),
    "PNG": (lambda s: pillow_file("PNG"), lambda h, w: (h, w), "not-abic", "format", "PNG"),
    "JPEG": (lambda s: pillow_file("JPEG"), lambda h, w: (h, w), "not-abic", "format", "JPEG"),
    "GIF": (lambda s: pillow_file("GIF"), lambda h, w: (h, w), "not-abic", "format", "GIF"),
    "BMP": (lambda s: pillow_file("BMP"), lambda h, w: (h, w), "not-abic", "format", "BMP"),
    "PGM": (lambda s: pillow_file("PPM"), lambda h, w: (h, w), "not-abic", "format", "PGM"),
    "gzip": (lambda s: gzip.compress(s), lambda h, w: (h, w), "not-abic", "format", "gzip"),
    "zip": (lambda s: zipped(), lambda h, w: (h, w), "not-abic", "format", "zip"),
    "JBIG": (lambda s: JBIG_CHART.read_bytes(), lambda h, w: (h, w), "not-abic", "format", "JBIG"),
}
JBIG_CHART = Path("/usr/share/jbigkit-testdata/ccitt1.jbg")


@pytest.mark.parametrize("name", ["ccitt1", "ccitt1-g16"])
def test_check_gives_the_programs_verdicts(program_pages, program, tmp_path, name):
    page = program_pages[name]
    height, width = page.shape
    rows = []
    for case, (make, shape, *_) in STREAM_CASES.items():
        rows.append((case.replace(" ", "-") + ".abic", make(page.stream), shape(height, width), page.depth))
    report = program_check(program, tmp_path, rows)
    for (case, (_, _, verdict, reason, known)), (file, data, shape, depth) in zip(STREAM_CASES.items(), rows):
        found = abic.check(data, shape, depth=depth)
        assert found.verdict == report[file]["verdict"] == verdict, case
        if reason is not None:
            assert found.reason == reason, case
        assert found.format == known, case
        assert found.exact == (verdict in ("exact", "exact-with-bytes-after")), case
        assert found.plausible_length == abic.plausible_length(data), case
        if known:
            assert found.words == report[file]["reason"] and found.verification is None, case
        elif data:
            assert found.verification == abic.verify(data, shape, depth=depth), case
            if found.reason == "byte":
                assert f"byte {found.plausible_length} " in report[file]["reason"], case
    trailing = abic.check(page.stream + bytes(64), page.shape, depth=page.depth)
    assert trailing.verification.trailing == 64 and trailing.verification.encoded_size == len(page.stream)


def test_check_without_a_shape_is_unchanged(program_pages):
    stream = program_pages["ccitt1"].stream
    assert abic.check(stream) is None and abic.check(stream, None) is None
    assert abic.check(b"\xff\xa0") is False


def test_check_refuses_what_verify_refuses():
    with pytest.raises(ValueError, match="shape"):
        abic.check(b"\x00\x01", (3,))
    with pytest.raises(ValueError, match="depth"):
        abic.check(b"\x00\x01", (3, 3), depth=2)
    with pytest.raises(abic.AbicError) as error:
        abic.check(b"\x00\x01", (1 << 16, 1 << 16))
    assert error.value.name == "ABIC_ERROR_TOO_LARGE"


# (the first bytes, the format abic.check names, or None): each format's own, and near misses.
FORMAT_CASES = [
    (b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "PDF"),
    (b"%PDF-x.7\n", None),
    (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "PNG"),
    (b"\x89PNG\r\n\x1a\r", None),
    (b"II*\0\x08\0\0\0", "TIFF"),
    (b"MM\0*\0\0\0\x08", "TIFF"),
    (b"MM\0+\0\x08\0\0", "TIFF"),
    (b"II*\x01", None),
    (b"P4\n# a comment\n1728 2376\n\0", "PBM"),
    (b"P5 64 48 255\n", "PGM"),
    (b"P6\n3\n", None),
    (b"P7\nWIDTH 3\n", "PAM"),
    (b"P7\nHEIGHT 3\n", None),
    (b"P4x 1 1\n", None),
    (b"\x1f\x8b\x08\0\0\0\0\0\0\x03rest", "gzip"),
    (b"\x1f\x8b\x08\0\0\0\0\0\0\x20rest", None),
    (b"PK\x05\x06" + bytes(18), "zip"),
    (b"PK\x03\x04\x14\0\0\0\x07\0" + bytes(20), None),
    (b"\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01", "JPEG"),
    (b"\xff\xd8\xff\xdb\0\x43" + bytes(6), "JPEG"),
    (b"\xff\xd8\xff\xe0\0\x10JFIG\0\x01\x01", None),
    (b"GIF89a\x01\0\x01\0", "GIF"),
    (b"GIF88a\x01\0\x01\0", None),
    (b"BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", "BMP"),
    (b"BM\0\0\0\0\x01\0\0\0\x36\0\0\0\x28\0\0\0", None),
    (bytes([0, 0, 1, 0]) + (1728).to_bytes(4, "big") + (2376).to_bytes(4, "big") + (128).to_bytes(4, "big") + bytes([8, 0, 3, 0]), "JBIG"),
    (bytes([0, 0, 1, 0]) + (1728).to_bytes(4, "big") + (2376).to_bytes(4, "big") + (128).to_bytes(4, "big") + bytes([8, 1, 3, 0]), None),
    (b"\x00\x12\x34", None),
]


def test_the_formats_told_are_the_programs(program, tmp_path):
    rows = [(f"{index}.abic", head, (30, 40), 1) for index, (head, _) in enumerate(FORMAT_CASES)]
    report = program_check(program, tmp_path, rows)
    for (head, known), (file, *_) in zip(FORMAT_CASES, rows):
        found = abic.check(head, (30, 40))
        assert found.format == known, head
        assert (found.reason == "format") == (known is not None), head
        assert found.verdict == report[file]["verdict"], head
        if known:
            assert report[file]["reason"] == found.words, head
        # a format is told by its start alone, whatever follows
        assert abic.check(head + bytes(300), (30, 40)).format == known, head
