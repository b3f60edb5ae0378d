# Type hints of the abic package: ABIC streams on numpy arrays.
from typing import Literal, Optional, Tuple, Union

import numpy
import numpy.typing

_Buffer = Union[bytes, bytearray, memoryview, numpy.ndarray]
_Depth = Literal[1, 4]

__version__: str

class AbicError(ValueError):
    """A libabic call failed; str() is the library's message."""

    code: int  # the ABIC_ERROR_* value, negative
    name: str  # its name, such as 'ABIC_ERROR_TRUNCATED'

def library_version() -> str: ...
def packed_width(width: int, depth: _Depth = 1) -> int: ...
def encoded_depth(image: numpy.typing.ArrayLike) -> _Depth: ...
def encode(
    image: numpy.typing.ArrayLike,
    *,
    depth: Optional[_Depth] = None,
    packed: bool = False,
    width: Optional[int] = None,
) -> bytes: ...
def decode(
    data: _Buffer,
    shape: Tuple[int, int],
    *,
    depth: _Depth = 1,
    out: Optional[numpy.ndarray] = None,
    packed: bool = False,
) -> numpy.ndarray: ...
