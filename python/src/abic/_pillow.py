"""Pillow images to ABIC streams and back, by the abic program's depth rule and with its polarity.

Pillow is imported when a function is called: the package needs it only for these two.
"""
from __future__ import annotations

import numpy

# Pillow's modes of one 8-bit gray channel (and alpha, which is dropped).
_GRAY_MODES = {"L": 0, "LA": 0}
# Modes of 16-bit or wider gray samples, on the scale 0..65535 (Pillow opens a 16-bit gray PNG as "I").
_WIDE_GRAY_MODES = {"I", "I;16", "I;16B", "I;16L", "I;16N"}
# Modes of 8-bit red, green and blue first (and alpha or padding, dropped).
_COLOUR_MODES = {"RGB", "RGBA", "RGBX"}


def from_pillow(image, *, depth: int | None = None):
    """Encodes a Pillow image as the abic program encodes the file it came from: returns (stream, shape, depth).

    shape is (height, width), as decode() and to_pillow() take it.

    The depth, unless given, follows the program's rule, which the image's kind decides and never
    its values: an image is bilevel (depth 1) only when its colours are pure black and white, that
    is a mode "1" image (what Pillow opens a PBM, a 1-bit gray PNG or a bilevel TIFF as) or a
    palette image whose palette holds at most two colours, each pure black or pure white (a 1-bit
    palette PNG or TIFF). Every other image, a gray one of only black and white pixels or a
    two-colour palette of other colours included, is 16 levels (depth 4).

    At 16 levels each pixel is its luminance, 0.299 R + 0.587 G + 0.114 B as the program rounds
    it, quantised to a level round(luminance * 15 / maxval): maxval 255 for 8-bit images, 65535 for
    16-bit gray (mode "I"), and 15 for a bilevel image's white. Alpha is dropped; palette images go
    through their colours, and other modes (CMYK, YCbCr, ...) through Pillow's convert("RGB").
    depth=1 asks for a bilevel stream of any image: its levels below 8 are black, as the program's
    --depth 1 thresholds them at half.

    Where Pillow loses what the file said, the rule sees what Pillow gives: a PGM of maxval 1 is a
    mode "L" image of 0 and 255 (16 levels, where the program reads it as bilevel), a palette
    stored at 2 bits or more whose palette is only black and white is bilevel here (the program
    reads 1-bit palettes alone as bilevel), and 16-bit colour comes as 8-bit (its levels may then
    round otherwise). Give depth= in those cases.

    Raises TypeError for what is not a Pillow image or for a mode of no gray levels ("F"),
    ValueError for samples out of their scale, and AbicError as encode() does.
    """
    from . import _depth, encode

    if depth is not None:
        depth = _depth(depth)
    _check_image(image)
    chosen = depth or (1 if _is_black_and_white(image) else 4)
    if chosen == 1 and image.mode == "1":
        ink = ~numpy.asarray(image)  # Pillow's bilevel pixels are True for white
    else:
        levels = _levels(image)
        ink = None if chosen == 4 else levels < 8
    stream = encode(ink if chosen == 1 else levels, depth=chosen)
    return stream, (image.height, image.width), chosen


def to_pillow(data, shape, depth: int = 1):
    """Decodes an ABIC stream as a Pillow image that shows what it holds: mode "1" for depth 1, "L" for depth 4.

    A bilevel image is Pillow's mode "1", whose True is white (ABIC's 1-pixels are black); 16 levels
    are 8-bit gray, level * 17 (0 black, 15 white 255), as the program's 4-bit PNG files read in
    Pillow. shape is (height, width), depth 1 or 4, as decode() takes them; its errors are raised
    (AbicError ABIC_ERROR_TRUNCATED for a stream that ran out).
    """
    import PIL.Image

    from . import decode

    pixels = decode(data, shape, depth=depth)
    if pixels.dtype == numpy.bool_:
        return PIL.Image.fromarray(~pixels)
    return PIL.Image.fromarray(pixels * numpy.uint8(17))


def _check_image(image) -> None:
    import PIL.Image

    if not isinstance(image, PIL.Image.Image):
        raise TypeError(f"image must be a Pillow image, not {type(image).__name__}")
    if image.width == 0 or image.height == 0:
        raise ValueError(f"the image has no pixels ({image.width} x {image.height})")


def _is_black_and_white(image) -> bool:
    """Bilevel by the program's rule: mode "1", or a palette of pure black and pure white, two colours at most."""
    if image.mode == "1":
        return True
    if image.mode not in ("P", "PA"):
        return False
    palette = image.getpalette("RGB")
    if palette is None or len(palette) > 6:
        return False
    colours = {tuple(palette[i : i + 3]) for i in range(0, len(palette), 3)}
    return colours <= {(0, 0, 0), (255, 255, 255)}


def _level(values: numpy.ndarray, maxval: int) -> numpy.ndarray:
    """round(value * 15 / maxval), as the program quantises samples."""
    return ((values.astype(numpy.uint64) * 30 + maxval) // (2 * maxval)).astype(numpy.uint8)


def _levels(image) -> numpy.ndarray:
    """The image's luminance as levels 0 (black) to 15 (white)."""
    mode = image.mode
    if mode == "1":
        return numpy.where(numpy.asarray(image), numpy.uint8(15), numpy.uint8(0))
    if mode == "F":
        raise TypeError('a mode "F" image holds floating-point samples, which have no gray levels to take')
    if mode in _WIDE_GRAY_MODES:
        samples = numpy.asarray(image).astype(numpy.int64)
        if samples.size and (samples.min() < 0 or samples.max() > 65535):
            raise ValueError(f'a mode "{mode}" image must hold samples from 0 to 65535 (16-bit gray)')
        return _level(samples, 65535)
    if mode in _GRAY_MODES:
        channels = numpy.asarray(image)
        return _level(channels if channels.ndim == 2 else channels[..., 0], 255)
    if mode not in _COLOUR_MODES:
        image = image.convert("RGBA" if "A" in mode else "RGB")  # palettes through their colours
    rgb = numpy.asarray(image)[..., :3].astype(numpy.uint64)
    luminance = (299 * rgb[..., 0] + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500) // 1000
    return _level(luminance, 255)
