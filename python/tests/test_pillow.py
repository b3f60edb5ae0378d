"""abic.from_pillow and abic.to_pillow: Pillow images encoded as the program encodes their files, and streams shown."""
import io
import subprocess

import numpy
import PIL.Image
import pytest

import abic


def squares(height=48, width=64):
    """A bool checkerboard of 4 x 4 squares."""
    return (numpy.indices((height, width)) // 4).sum(axis=0) % 2 == 1


def gray(low, high):
    return PIL.Image.fromarray(numpy.where(squares(), high, low).astype(numpy.uint8))


def netpbm(path, *commands, given=b""):
    """Runs a pipeline of netpbm commands on `given`, the last one's output into `path`."""
    data = given
    for command in commands:
        data = subprocess.run(command, input=data, check=True, capture_output=True).stdout
    path.write_bytes(data)


def ppm(image):
    """An image's colours as a PPM file's bytes."""
    file = io.BytesIO()
    image.convert("RGB").save(file, "PPM")
    return file.getvalue()


def save(image, **options):
    return lambda path: image.save(path, **options)


def palette_image(colours):
    image = PIL.Image.fromarray(squares().astype(numpy.uint8), "P")
    image.putpalette([value for colour in colours for value in colour])
    return image


RGB = numpy.stack(numpy.broadcast_arrays(*numpy.ogrid[0:255:48j, 0:255:64j], 90), axis=-1).astype(numpy.uint8)

# Files of each kind the program reads, made with Pillow or netpbm: (suffix, how, the program's depth).
FILES = {
    "PBM": (".pbm", save(PIL.Image.fromarray(~squares())), 1),
    "all-black PBM": (".pbm", lambda path: netpbm(path, ["pbmmake", "-black", "64", "48"]), 1),
    "1-bit gray PNG": (".png", save(PIL.Image.fromarray(~squares())), 1),
    "black-and-white palette PNG": (".png", save(palette_image([(0, 0, 0), (255, 255, 255)])), 1),
    "black-and-white palette PNG (netpbm)": (".png", lambda path: netpbm(path, ["pnmtopng"], given=ppm(gray(0, 255))), 1),
    "two-gray palette PNG": (".png", save(palette_image([(0, 0, 0), (128, 128, 128)])), 4),
    "two-colour palette PNG": (".png", save(palette_image([(255, 0, 0), (0, 0, 255)])), 4),
    "all-black 8-bit gray PNG": (".png", save(PIL.Image.new("L", (64, 48), 0)), 4),
    "0/12 gray PNG": (".png", save(gray(0, 12)), 4),
    "black-and-white 8-bit gray PNG": (".png", save(gray(0, 255)), 4),
    "4-bit gray PNG": (
        ".png",
        lambda path: netpbm(path, ["pgmramp", "-lr", "64", "48"], ["pamdepth", "15"], ["pamtopng"]),
        4,
    ),
    "16-bit gray PNG": (
        ".png",
        lambda path: netpbm(path, ["pgmramp", "-diagonal", "64", "48"], ["pamdepth", "65535"], ["pamtopng"]),
        4,
    ),
    "gray and alpha PNG": (".png", save(gray(30, 200).convert("LA")), 4),
    "RGB PNG": (".png", save(PIL.Image.fromarray(RGB)), 4),
    "RGBA PNG": (".png", save(PIL.Image.fromarray(RGB).convert("RGBA")), 4),
    "palette PNG of many colours": (".png", save(PIL.Image.fromarray(RGB).quantize(37)), 4),
    "Group 4 TIFF": (".tif", lambda path: netpbm(path, ["pbmmake", "-gray", "64", "48"], ["pamtotiff", "-g4"]), 1),
    "8-bit gray TIFF": (".tif", save(gray(3, 240)), 4),
    "RGB TIFF": (".tif", save(PIL.Image.fromarray(RGB)), 4),
    "16-level PGM": (".pgm", lambda path: netpbm(path, ["pgmramp", "-rect", "64", "48"], ["pamdepth", "15"]), 4),
}


@pytest.fixture(params=FILES.values(), ids=FILES.keys())
def made_file(request, tmp_path):
    suffix, make, depth = request.param
    path = tmp_path / ("source" + suffix)
    make(path)
    return path, depth


def test_from_pillow_encodes_as_the_program(program, tmp_path, made_file):
    path, depth = made_file
    told = subprocess.run(
        [program, "encode", "-v", str(path), str(tmp_path / "program.abic")], check=True, capture_output=True, text=True
    ).stderr
    assert ("bilevel" if depth == 1 else "16-level") in told
    with PIL.Image.open(path) as image:
        stream, shape, ours = abic.from_pillow(image)
        assert shape == (image.height, image.width)
    assert ours == depth
    assert stream == (tmp_path / "program.abic").read_bytes()


def test_to_pillow_shows_what_the_program_writes(program, tmp_path, made_file):
    path, depth = made_file
    with PIL.Image.open(path) as image:
        stream, (height, width), depth = abic.from_pillow(image)
    shown = abic.to_pillow(stream, (height, width), depth)
    assert (shown.mode, shown.size) == ("1" if depth == 1 else "L", (width, height))
    (tmp_path / "page.abic").write_bytes(stream)
    subprocess.run(
        [program, "decode", "-q", str(tmp_path / "page.abic"), str(tmp_path / "program.png"),
         "--size", f"{width}x{height}", "--depth", str(depth)],
        check=True,
    )
    with PIL.Image.open(tmp_path / "program.png") as written:
        numpy.testing.assert_array_equal(numpy.asarray(written.convert("L")), numpy.asarray(shown.convert("L")))
    # And back: the image shown encodes to the same stream.
    assert abic.from_pillow(shown) == (stream, (height, width), depth)


@pytest.mark.parametrize("name", ["ccitt1", "ccitt4-g16"])
def test_to_pillow_has_the_polarity_right(program_pages, name):
    page = program_pages[name]
    shown = numpy.asarray(abic.to_pillow(page.stream, page.shape, page.depth).convert("L"))
    if page.depth == 1:  # ink is black, 0 in Pillow's gray
        numpy.testing.assert_array_equal(shown == 0, page.pixels)
        assert set(numpy.unique(shown)) == {0, 255}
    else:  # level 0 is black, 15 white
        numpy.testing.assert_array_equal(shown, page.pixels * 17)


def test_depth_1_thresholds_the_levels_at_half(program, tmp_path):
    image = PIL.Image.fromarray(numpy.tile(numpy.arange(0, 256, 4, dtype=numpy.uint8), (16, 1)))
    image.save(tmp_path / "ramp.png")
    subprocess.run([program, "encode", "-q", "--depth", "1", str(tmp_path / "ramp.png"), str(tmp_path / "ramp.abic")],
                   check=True)
    stream, shape, depth = abic.from_pillow(image, depth=1)
    assert depth == 1 and stream == (tmp_path / "ramp.abic").read_bytes()
    ink = abic.decode(stream, shape)
    levels = (numpy.asarray(image).astype(int) * 30 + 255) // 510
    numpy.testing.assert_array_equal(ink, levels < 8)
    # A bilevel image at 16 levels is black 0 and white 15.
    stream, shape, depth = abic.from_pillow(PIL.Image.fromarray(~squares()), depth=4)
    numpy.testing.assert_array_equal(abic.decode(stream, shape, depth=4), numpy.where(squares(), 0, 15))


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: abic.from_pillow(numpy.zeros((4, 4), bool)), TypeError),
        (lambda: abic.from_pillow(PIL.Image.new("F", (4, 4))), TypeError),
        (lambda: abic.from_pillow(PIL.Image.new("I", (4, 4), 70000)), ValueError),
        (lambda: abic.from_pillow(PIL.Image.new("L", (4, 4)), depth=3), ValueError),
        (lambda: abic.to_pillow(b"", (4, 4), 1), abic.AbicError),
        (lambda: abic.to_pillow(b"\0\0", (4, 4), 2), ValueError),
    ],
    ids=["an array", "floating-point samples", "samples past 16 bits", "depth 3", "an empty stream", "depth 2"],
)
def test_errors(call, error):
    with pytest.raises(error):
        call()
