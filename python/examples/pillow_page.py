"""A page through ABIC and back with Pillow: any image Pillow opens in, ABIC and a PNG out.

    python pillow_page.py page.pbm page.abic page.png

Pillow's bilevel images (mode "1") are True for white; ABIC's are True for black, so the ink is
the image's complement both ways: ink = ~numpy.asarray(image), image = PIL.Image.fromarray(~ink).
Other images are read as 8-bit gray and kept at 16 levels, 0 black and 15 white. The depth comes
from the image's mode, never from its values: an all-black gray page is 16 levels of 0, not a
bilevel page (whose 0 is white).
"""
import sys

import numpy
import PIL.Image

import abic


def pixels_of(image: PIL.Image.Image) -> numpy.ndarray:
    """An image's pixels as abic takes them: bool ink for a bilevel image, levels 0..15 for others."""
    if image.mode == "1":
        return ~numpy.asarray(image)
    gray = numpy.asarray(image.convert("L"), numpy.uint32)
    return ((gray * 30 + 255) // 510).astype(numpy.uint8)  # round(gray * 15 / 255), as the abic program does


def depth_of(image: PIL.Image.Image) -> int:
    """The depth an image is coded at: 1 for a bilevel image (mode "1"), 4 for any other."""
    return 1 if image.mode == "1" else 4


def image_of(pixels: numpy.ndarray) -> PIL.Image.Image:
    """abic's pixels as a Pillow image: mode "1" for bool ink, 8-bit gray for levels."""
    if pixels.dtype == bool:
        return PIL.Image.fromarray(~pixels)
    return PIL.Image.fromarray(pixels * numpy.uint8(17))  # 15 -> 255


def main(source, stream_path, png_path):
    image = PIL.Image.open(source)
    pixels, depth = pixels_of(image), depth_of(image)
    stream = abic.encode(pixels, depth=depth)
    with open(stream_path, "wb") as file:
        file.write(stream)
    height, width = pixels.shape
    decoded = abic.decode(stream, pixels.shape, depth=depth)
    image_of(decoded).save(png_path)
    print(f"{source}: {width} x {height} at depth {depth}, {pixels.size * depth // 8} bytes of pixels, "
          f"{len(stream)} bytes of ABIC ({stream_path}), decoded to {png_path}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
