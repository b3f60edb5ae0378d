"""The examples: a page through Pillow and ABIC, and a manifest converted on a Dask LocalCluster."""
import csv
import subprocess
import sys
from pathlib import Path

import distributed
import numpy
import PIL.Image
import pytest

import abic

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import convert_manifest  # noqa: E402
import pillow_page  # noqa: E402


def run_pillow_page(program, tmp_path, source, depth):
    """Runs the example on `source` and holds it to the program: the same stream, the same decoded pixels."""
    pillow_page.main(source, tmp_path / "page.abic", tmp_path / "page.png")
    subprocess.run([program, "encode", "-q", str(source), str(tmp_path / "program.abic")], check=True)
    assert (tmp_path / "page.abic").read_bytes() == (tmp_path / "program.abic").read_bytes()
    ours = PIL.Image.open(tmp_path / "page.png")
    assert ours.mode == ("1" if depth == 1 else "L")
    width, height = ours.size
    subprocess.run(
        [program, "decode", "-q", str(tmp_path / "page.abic"), str(tmp_path / "program.png"),
         "--size", f"{width}x{height}", "--depth", str(depth)],
        check=True,
    )
    numpy.testing.assert_array_equal(
        numpy.asarray(PIL.Image.open(tmp_path / "program.png").convert("L")), numpy.asarray(ours.convert("L"))
    )
    return ours


@pytest.mark.parametrize("name", ["ccitt1", "mx", "ccitt4-g16", "sandra-g16"])
def test_pillow_page_matches_the_program(program_pages, program, tmp_path, name):
    page = program_pages[name]
    ours = run_pillow_page(program, tmp_path, page.path, page.depth)
    assert (tmp_path / "page.abic").read_bytes() == page.stream
    stream, shape, depth = abic.from_pillow(ours)
    assert (stream, shape, depth) == (page.stream, page.shape, page.depth)


def checkerboard(gray):
    """A 48 x 64 8-bit gray page of 4 x 4 squares of black and `gray`."""
    squares = (numpy.indices((48, 64)) // 4).sum(axis=0) % 2 == 1
    return PIL.Image.fromarray(numpy.where(squares, gray, 0).astype(numpy.uint8))


def netpbm_png(command, path, writer="pamtopng"):
    """A PNG that netpbm's `writer` makes of the PNM of `command`."""
    pnm = subprocess.run(command, check=True, capture_output=True).stdout
    path.write_bytes(subprocess.run([writer], input=pnm, check=True, capture_output=True).stdout)


# Pages of a few gray levels whose values alone would pass for bilevel pixels: (how they are
# made, their depth, the 8-bit gray levels they decode to).
DARK_PAGES = {
    "all-black gray PNG (Pillow)": (lambda path: PIL.Image.new("L", (64, 48), 0).save(path), 4, {0}),
    "all-black gray PNG (netpbm)": (
        lambda path: netpbm_png(["pgmmake", "-maxval", "255", "0", "64", "48"], path), 4, {0}
    ),
    # pnmtopng writes an all-black page at 1 bit a pixel: a bilevel page of ink.
    "all-black 1-bit PNG (netpbm)": (
        lambda path: netpbm_png(["pgmmake", "-maxval", "255", "0", "64", "48"], path, "pnmtopng"), 1, {0}
    ),
    "0/12 gray checkerboard PNG": (lambda path: checkerboard(12).save(path), 4, {0, 17}),
    "0/255 gray checkerboard PNG": (lambda path: checkerboard(255).save(path), 4, {0, 255}),
    "bilevel PNG": (lambda path: checkerboard(255).convert("1").save(path), 1, {0, 255}),
}


@pytest.mark.parametrize("make, depth, levels", DARK_PAGES.values(), ids=DARK_PAGES.keys())
def test_pillow_page_keeps_dark_pages_dark(program, tmp_path, make, depth, levels):
    make(tmp_path / "source.png")
    ours = run_pillow_page(program, tmp_path, tmp_path / "source.png", depth)
    gray = numpy.asarray(ours.convert("L"))
    assert set(numpy.unique(gray)) == levels
    source = numpy.asarray(PIL.Image.open(tmp_path / "source.png").convert("L"))
    numpy.testing.assert_array_equal(gray == 0, source == 0)  # black where the source is black, nowhere else


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=False, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as dask_client:
        yield dask_client


NAMES = ["ccitt1", "ccitt2", "ccitt5", "mx", "test-t82", "ccitt1-g16", "sandra-g16"]


def test_a_manifest_is_encoded_and_decoded_on_a_cluster(client, program_pages, tmp_path):
    images = tmp_path / "images"
    images.mkdir()
    for name in NAMES:
        (images / program_pages[name].path.name).symlink_to(program_pages[name].path)
    (images / "broken.pbm").write_bytes(b"P4\n8 8\nshort")  # 5 of its 8 bytes
    with open(images / "pages.csv", "w") as file:
        file.write("path\n" + "".join(program_pages[name].path.name + "\n" for name in NAMES) + "broken.pbm\nmissing.png\n")

    outcomes = convert_manifest.convert(client, images / "pages.csv", tmp_path / "abic")
    assert [outcome.ok for outcome in outcomes] == [True] * len(NAMES) + [False, False]
    assert "missing.png" in outcomes[-1].error
    for name in NAMES:
        assert (tmp_path / "abic" / (name + ".abic")).read_bytes() == program_pages[name].stream
    with open(tmp_path / "abic" / "manifest.csv") as file:
        listed = {row["path"]: row for row in csv.DictReader(file)}
    for name in NAMES:
        row, page = listed[name + ".abic"], program_pages[name]
        assert (int(row["height"]), int(row["width"]), int(row["depth"])) == page.shape + (page.depth,)

    outcomes = convert_manifest.convert(client, tmp_path / "abic" / "manifest.csv", tmp_path / "png")
    assert all(outcome.ok for outcome in outcomes) and len(outcomes) == len(NAMES)
    for name in NAMES:
        stream, shape, depth = abic.from_pillow(PIL.Image.open(tmp_path / "png" / (name + ".png")))
        numpy.testing.assert_array_equal(abic.decode(stream, shape, depth=depth), program_pages[name].pixels)


def test_a_page_of_the_wrong_size_fails_alone(client, program_pages, tmp_path):
    page = program_pages["ccitt3"]
    (tmp_path / "page.abic").write_bytes(page.stream)
    height, width = page.shape
    (tmp_path / "pages.csv").write_text(f"path,width,height,depth\npage.abic,{width},{height},\npage.abic,{width},{height * 2},1\n")
    good, bad = convert_manifest.convert(client, tmp_path / "pages.csv", tmp_path / "png")
    assert good.ok and not bad.ok
    assert "AbicError" in bad.error and "ran out" in bad.error


def test_a_manifest_is_checked_on_a_cluster_as_the_program_checks_it(client, program_pages, program, tmp_path):
    page = program_pages["ccitt1-g16"]
    height, width = page.shape
    (tmp_path / "page.abic").write_bytes(page.stream)
    (tmp_path / "folder.abic").mkdir()
    (tmp_path / "streams.csv").write_text(
        "path,width,height,depth\n"
        f"page.abic,{width},{height},4\n"
        f"page.abic,{width},{height},1\n"
        f"page.abic,{width},x,4\n"
        f"folder.abic,{width},{height},4\n"
        f"gone/page.abic,{width},{height},4\n"
        f",{width},{height},4\n"
        "page.abic,,,\n"
    )
    verdicts = convert_manifest.check(client, tmp_path / "streams.csv")
    assert [v.verdict for v in verdicts] == [
        "exact", "not-this-image", "bad-row", "unreadable", "missing", "bad-row", "no-size"
    ]
    assert verdicts[0].sha256 == verdicts[1].sha256 and verdicts[-1].sha256
    report = subprocess.run([program, "check", "-q", str(tmp_path / "streams.csv")], capture_output=True, text=True)
    theirs = list(csv.DictReader(report.stdout.splitlines()))
    for ours, row in zip(verdicts[:-1], theirs):  # the program searches a row with no size; this example does not
        assert (ours.verdict, ours.sha256) == (row["verdict"], row["sha256"]), row
