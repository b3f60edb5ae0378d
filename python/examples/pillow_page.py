"""A page through ABIC and back with Pillow: any image Pillow opens in, ABIC and a PNG out.

    python pillow_page.py page.pbm page.abic page.png

abic.from_pillow encodes the image as the abic program encodes its file: bilevel when its colours
are pure black and white (a mode "1" image, or a palette of black and white), 16 levels of its
luminance otherwise; the depth comes from the image's kind, never from its values, so that an
all-black gray page stays 16 levels of black. abic.to_pillow decodes the stream as an image that
shows it: mode "1" (Pillow's True is white, ABIC's 1-pixel black) or 8-bit gray.
"""
import sys

import abic
import PIL.Image


def main(source, stream_path, png_path):
    with PIL.Image.open(source) as image:
        stream, shape, depth = abic.from_pillow(image)
    with open(stream_path, "wb") as file:
        file.write(stream)
    abic.to_pillow(stream, shape, depth).save(png_path)
    height, width = shape
    print(f"{source}: {width} x {height} at depth {depth}, {width * height * depth // 8} bytes of pixels, "
          f"{len(stream)} bytes of ABIC ({stream_path}), decoded to {png_path}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
