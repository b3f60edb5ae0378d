"""Shared fixtures: the corpus of pages, the abic program, and the program's streams of them."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy
import pytest

REPO = Path(__file__).resolve().parents[2]

# The pages of scripts/make-corpus.sh: CCITT charts and dense pages, and 16-level images.
BILEVEL_PAGES = ["ccitt1", "ccitt2", "ccitt3", "ccitt4", "ccitt5", "ccitt6", "ccitt7", "ccitt8", "mx", "test-t82"]
LEVEL_PAGES = ["ccitt1-g16", "ccitt4-g16", "ccitt7-g16", "test-t82-g16", "sandra-g16"]
PAGES = BILEVEL_PAGES + LEVEL_PAGES


def read_pnm(path):
    """A raw PBM as bool ink (True black) at depth 1, or a raw PGM of maxval 15 as levels at depth 4."""
    data = Path(path).read_bytes()
    fields, position = [], 2
    magic = data[:2]
    wanted = 2 if magic == b"P4" else 3
    while len(fields) < wanted:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        start = position
        while not data[position : position + 1].isspace():
            position += 1
        fields.append(int(data[start:position]))
    body = numpy.frombuffer(data, numpy.uint8, offset=position + 1)
    width, height = fields[:2]
    if magic == b"P4":
        rows = body[: height * ((width + 7) // 8)].reshape(height, -1)
        return numpy.unpackbits(rows, axis=1, count=width).astype(bool), 1
    assert magic == b"P5" and fields[2] == 15, f"{path}: not a raw PGM of maxval 15"
    return body[: height * width].reshape(height, width).copy(), 4


def pack_levels(levels):
    """16-level pixels as packed rows, two a byte, the high nibble the left pixel."""
    if levels.shape[1] % 2:
        levels = numpy.pad(levels, ((0, 0), (0, 1)))
    return (levels[:, 0::2] << 4 | levels[:, 1::2]).astype(numpy.uint8)


def pack(pixels, depth):
    return numpy.packbits(pixels, axis=1) if depth == 1 else pack_levels(pixels)


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """A folder of the pages, ABIC_CORPUS or made by scripts/make-corpus.sh."""
    given = os.environ.get("ABIC_CORPUS")
    folder = Path(given) if given else tmp_path_factory.mktemp("corpus")
    subprocess.run(["bash", str(REPO / "scripts" / "make-corpus.sh"), str(folder)], check=True)
    return folder


@pytest.fixture(scope="session")
def program():
    """The abic program: ABIC_PROGRAM, bin/abic of ABIC_BUILD_DIR, or abic on PATH."""
    candidates = [os.environ.get("ABIC_PROGRAM")]
    if os.environ.get("ABIC_BUILD_DIR"):
        candidates.append(str(Path(os.environ["ABIC_BUILD_DIR"]) / "bin" / "abic"))
    candidates.append(shutil.which("abic"))
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    pytest.fail("the abic program is needed: set ABIC_PROGRAM or ABIC_BUILD_DIR (a CMake build tree)")


class Page:
    """A corpus page: its pixels, depth and the program's stream of it."""

    def __init__(self, name, path, stream):
        self.name = name
        self.path = path
        self.pixels, self.depth = read_pnm(path)
        self.stream = stream

    @property
    def shape(self):
        return self.pixels.shape


@pytest.fixture(scope="session")
def program_pages(corpus, program, tmp_path_factory):
    """Every page, encoded once by the program."""
    out = tmp_path_factory.mktemp("streams")
    pages = {}
    for name in PAGES:
        source = corpus / (name + (".pbm" if name in BILEVEL_PAGES else ".pgm"))
        target = out / (name + ".abic")
        subprocess.run([program, "encode", str(source), str(target)], check=True)
        pages[name] = Page(name, source, target.read_bytes())
    return pages


@pytest.fixture(params=PAGES)
def page(request, program_pages):
    return program_pages[request.param]
