# Type hints of the abic package: ABIC streams on numpy arrays.
from typing import List, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy
import numpy.typing
import PIL.Image

_Buffer = Union[bytes, bytearray, memoryview, numpy.ndarray]
_WritableBuffer = Union[bytearray, memoryview, numpy.ndarray]
_Depth = Literal[1, 4]

__version__: str

class AbicError(ValueError):
    """A libabic call failed; str() is the library's message."""

    code: int  # the ABIC_ERROR_* value, negative
    name: str  # its name, such as 'ABIC_ERROR_TRUNCATED'

def library_version() -> str: ...
def packed_width(width: int, depth: _Depth = 1) -> int: ...
def encoded_depth(image: numpy.typing.ArrayLike) -> _Depth: ...
def encode_bound(shape: Tuple[int, int], *, depth: _Depth = 1) -> int: ...
def encode(
    image: numpy.typing.ArrayLike,
    *,
    depth: Optional[_Depth] = None,
    packed: bool = False,
    width: Optional[int] = None,
    out: Optional[_WritableBuffer] = None,
) -> Union[bytes, numpy.ndarray, memoryview]: ...  # bytes; with out, its first bytes (an array's slice or a memoryview)
def decode(
    data: _Buffer,
    shape: Tuple[int, int],
    *,
    depth: _Depth = 1,
    out: Optional[numpy.ndarray] = None,
    packed: bool = False,
    max_pixels: int = 2**30,
    salvage: bool = False,
) -> numpy.ndarray: ...

@overload
def check(data: _Buffer, shape: Tuple[int, int], *, depth: _Depth = 1, max_pixels: int = 2**30) -> Check: ...
@overload
def check(data: _Buffer, shape: None = None, *, depth: _Depth = 1, max_pixels: int = 2**30) -> Optional[Literal[False]]: ...
def plausible_length(data: _Buffer) -> int: ...
def from_pillow(image: "PIL.Image.Image", *, depth: Optional[_Depth] = None) -> Tuple[bytes, Tuple[int, int], _Depth]: ...
def to_pillow(data: _Buffer, shape: Tuple[int, int], depth: _Depth = 1) -> "PIL.Image.Image": ...

class Verification(NamedTuple):
    verdict: Literal["exact", "exact-trailing", "not-this-image"]
    reason: Literal["none", "ran-out", "more-lines", "differs"]
    encoded_size: int
    trailing: int
    lines: int
    ran_out_line: int
    trusted_rows: int
    unread: int
    trust: Literal["all", "if-cut", "none"]
    @property
    def exact(self) -> bool: ...

class Check(NamedTuple):
    verdict: Literal["exact", "exact-with-bytes-after", "not-this-image", "not-abic"]
    reason: Literal["none", "ran-out", "more-lines", "differs", "empty", "format", "byte"]
    format: Optional[
        Literal["PNG", "TIFF", "PBM", "PGM", "PPM", "PAM", "PDF", "gzip", "zip", "JPEG", "GIF", "BMP", "JBIG"]
    ]
    plausible_length: int
    verification: Optional[Verification]
    @property
    def exact(self) -> bool: ...
    @property
    def words(self) -> str: ...

class Candidate(NamedTuple):
    width: int
    height: int
    depth: _Depth
    score: float
    trailing: int = ...
    degenerate: bool = ...
    ambiguous: bool = ...
    @property
    def shape(self) -> Tuple[int, int]: ...

class Probe(NamedTuple):
    candidates: List[Candidate]
    count: int
    blank: bool
    blank_pixels: int
    ambiguous: bool = ...

def verify(
    data: _Buffer,
    shape: Tuple[int, int],
    *,
    depth: _Depth = 1,
    pixels: Optional[numpy.typing.ArrayLike] = None,
    packed: bool = False,
    max_pixels: int = 2**30,
) -> Verification: ...
def probe(
    data: _Buffer,
    *,
    depth: Optional[_Depth] = None,
    min_width: int = 1,
    max_width: int = 16384,
    first: bool = False,
    max_pixels: int = 2**30,
    threads: int = 1,
    limit: int = 16,
) -> Probe: ...

class LineEncoder:
    shape: Tuple[Optional[int], int]
    depth: _Depth
    packed: bool
    max_pixels: int
    def __init__(
        self, shape: Tuple[Optional[int], int], *, depth: _Depth = 1, packed: bool = False, max_pixels: int = 2**30
    ) -> None: ...
    @property
    def rows(self) -> int: ...
    @property
    def size(self) -> int: ...
    def encode(self, rows: numpy.typing.ArrayLike) -> bytes: ...
    def finish(self) -> bytes: ...

class LineDecoder:
    shape: Tuple[int, int]
    depth: _Depth
    packed: bool
    max_pixels: int
    def __init__(
        self, shape: Tuple[int, int], *, depth: _Depth = 1, packed: bool = False, max_pixels: int = 2**30
    ) -> None: ...
    @property
    def rows(self) -> int: ...
    @property
    def ran_out_row(self) -> int: ...
    @property
    def unread(self) -> int: ...
    def decode(self, data: _Buffer) -> numpy.ndarray: ...
    def finish(self) -> numpy.ndarray: ...
