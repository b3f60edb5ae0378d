"""The examples: a page through Pillow and ABIC, and a manifest converted on a Dask LocalCluster."""
import csv
import subprocess
import sys
from pathlib import Path

import distributed
import numpy
import PIL.Image
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import convert_manifest  # noqa: E402
import pillow_page  # noqa: E402


@pytest.mark.parametrize("name", ["ccitt1", "mx", "ccitt4-g16", "sandra-g16"])
def test_pillow_page_matches_the_program(program_pages, program, tmp_path, name):
    page = program_pages[name]
    pillow_page.main(page.path, tmp_path / "page.abic", tmp_path / "page.png")
    assert (tmp_path / "page.abic").read_bytes() == page.stream
    ours = PIL.Image.open(tmp_path / "page.png")
    assert ours.mode == ("1" if page.depth == 1 else "L")
    numpy.testing.assert_array_equal(pillow_page.pixels_of(ours), page.pixels)
    height, width = page.shape
    subprocess.run(
        [program, "decode", "-q", str(tmp_path / "page.abic"), str(tmp_path / "program.png"),
         "--size", f"{width}x{height}", "--depth", str(page.depth)],
        check=True,
    )
    numpy.testing.assert_array_equal(
        numpy.asarray(PIL.Image.open(tmp_path / "program.png").convert("L")), numpy.asarray(ours.convert("L"))
    )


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
        decoded = pillow_page.pixels_of(PIL.Image.open(tmp_path / "png" / (name + ".png")))
        numpy.testing.assert_array_equal(decoded, program_pages[name].pixels)


def test_a_page_of_the_wrong_size_fails_alone(client, program_pages, tmp_path):
    page = program_pages["ccitt3"]
    (tmp_path / "page.abic").write_bytes(page.stream)
    height, width = page.shape
    (tmp_path / "pages.csv").write_text(f"path,width,height,depth\npage.abic,{width},{height},\npage.abic,{width},{height * 2},1\n")
    good, bad = convert_manifest.convert(client, tmp_path / "pages.csv", tmp_path / "png")
    assert good.ok and not bad.ok
    assert "AbicError" in bad.error and "ran out" in bad.error
