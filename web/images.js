// Images as the page reads, shows and saves them: PBM/PGM/PPM and PNG to packed rows, packed rows to RGBA and to PBM/PGM.
//
// Packed rows are libabic's (abic.js): depth 1 a set bit black, depth 4 the levels 0 (black) to 15
// (white). Files become packed rows as the abic program reads them: PBM, and PGM of maxval 1, and
// PNG of 1-bit gray or palette are bilevel; everything else is 16-level, each sample's level being
// round(value x 15 / maxval), colour taken as the luminance (299 R + 587 G + 114 B) / 1000 first;
// bilevel pixels of gray files are black below level 8.

/** Bytes of one packed row (as abic.js's rowBytes; this file stays free of the codec, for the page). */
export function rowBytes(width, depth = 1) {
  return depth === 4 ? (width + 1) >>> 1 : (width + 7) >>> 3;
}

/** What a file holds, by its first bytes: 'png', 'netpbm' or 'abic' (a stream has no signature). */
export function kindOf(bytes) {
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return 'png';
  }
  if (bytes.length >= 3 && bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x36 && isSpace(bytes[2])) {
    return 'netpbm';
  }
  return 'abic';
}

/** A PBM, PGM or PPM file (plain or raw, its first image) as { width, height, depth, pixels }. */
export function readNetpbm(bytes) {
  const format = bytes[1] - 0x30;  // 1 to 6: plain PBM, PGM, PPM; raw PBM, PGM, PPM
  const header = new HeaderReader(bytes, 2);
  const width = header.number('width');
  const height = header.number('height');
  const bitmap = format === 1 || format === 4;
  const maxval = bitmap ? 1 : header.number('maxval');
  if (width < 1 || height < 1) throw new Error(`the image is ${width} x ${height}`);
  if (maxval < 1 || maxval > 65535) throw new Error(`its maxval is ${maxval}`);
  checkPixels(width, height);
  const depth = bitmap || maxval === 1 ? 1 : 4;
  const channels = format === 3 || format === 6 ? 3 : 1;
  const stride = rowBytes(width, depth);
  const pixels = new Uint8Array(stride * height);

  if (format === 4) {  // raw PBM rows are already packed rows: 1 is black, the leftmost pixel high
    const start = header.position + 1;
    const tail = width & 7;
    for (let y = 0; y < height; y++) {
      const row = bytes.subarray(start + y * stride, start + (y + 1) * stride);
      if (row.length < stride) throw new Error(`the file ends in row ${y} of ${height}`);
      pixels.set(row, y * stride);
      if (tail !== 0) pixels[y * stride + stride - 1] &= 0xff << (8 - tail);
    }
    return { width, height, depth, pixels };
  }

  const samples = sampleReader(bytes, header, format, maxval);
  const levelOf = (value) => {
    if (value > maxval) throw new Error(`a sample is above the maxval ${maxval}`);
    return Math.floor((value * 30 + maxval) / (maxval * 2));
  };
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    for (let x = 0; x < width; x++) {
      let level;
      if (format === 1) {
        level = samples() === 1 ? 0 : 15;  // plain PBM: 1 is black
      } else if (channels === 3) {
        const r = samples(), g = samples(), b = samples();
        level = levelOf(Math.floor((299 * r + 587 * g + 114 * b + 500) / 1000));
      } else {
        level = levelOf(samples());
      }
      if (depth === 1) {
        if (level < 8) pixels[row + (x >> 3)] |= 0x80 >> (x & 7);
      } else {
        pixels[row + (x >> 1)] |= x & 1 ? level : level << 4;
      }
    }
  }
  return { width, height, depth, pixels };
}

/** A PNG file as { width, height, depth, pixels }, decoded by the browser (a page or a worker). */
export async function readPng(bytes) {
  // The header decides the depth, as the program decides it: 1-bit gray or palette is bilevel.
  const ihdr = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  if (bytes.length < 33) throw new Error('the PNG file ends in its header');
  const width = ihdr.getUint32(16);
  const height = ihdr.getUint32(20);
  const bitDepth = bytes[24];
  const colourType = bytes[25];
  checkPixels(width, height);
  const depth = bitDepth === 1 && (colourType === 0 || colourType === 3) ? 1 : 4;
  const gray = colourType === 0 || colourType === 4;

  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                         { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = context.getImageData(0, 0, width, height).data;

  const stride = rowBytes(width, depth);
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const value = gray ? rgba[i] : Math.floor((299 * rgba[i] + 587 * rgba[i + 1] + 114 * rgba[i + 2] + 500) / 1000);
      const level = Math.floor((value * 30 + 255) / 510);
      const at = y * stride;
      if (depth === 1) {
        if (level < 8) pixels[at + (x >> 3)] |= 0x80 >> (x & 7);
      } else {
        pixels[at + (x >> 1)] |= x & 1 ? level : level << 4;
      }
    }
  }
  return { width, height, depth, pixels };
}

/** Packed rows as RGBA bytes for an ImageData: black and white, or 16 grays (level x 17). */
export function toRgba(pixels, width, height, depth) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  const out = new Uint32Array(rgba.buffer);  // one pixel a word, in the machine's byte order
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const grays = new Uint32Array(16);
  for (let level = 0; level < 16; level++) {
    const v = level * 17;
    grays[level] = little ? (0xff000000 | (v << 16) | (v << 8) | v) >>> 0 : ((v << 24) | (v << 16) | (v << 8) | 0xff) >>> 0;
  }
  const stride = rowBytes(width, depth);
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    const line = y * width;
    if (depth === 1) {
      for (let x = 0; x < width; x++) out[line + x] = grays[(pixels[row + (x >> 3)] >> (7 - (x & 7))) & 1 ? 0 : 15];
    } else {
      for (let x = 0; x < width; x++) out[line + x] = grays[x & 1 ? pixels[row + (x >> 1)] & 15 : pixels[row + (x >> 1)] >> 4];
    }
  }
  return rgba;
}

/** Packed rows as a raw PBM (depth 1) or a raw PGM of maxval 15 (depth 4), as the program writes them. */
export function toNetpbm(pixels, width, height, depth) {
  const header = new TextEncoder().encode(depth === 1 ? `P4\n${width} ${height}\n` : `P5\n${width} ${height}\n15\n`);
  const stride = rowBytes(width, depth);
  const body = depth === 1 ? pixels.subarray(0, stride * height) : new Uint8Array(width * height);
  if (depth === 4) {
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const b = pixels[y * stride + (x >> 1)];
        body[y * width + x] = x & 1 ? b & 15 : b >> 4;
      }
    }
  }
  const file = new Uint8Array(header.length + body.length);
  file.set(header);
  file.set(body, header.length);
  return file;
}

/** The page's limit on an image's pixels: the canvas and its RGBA copy must fit a tab's memory. */
export const MAX_PIXELS = 2 ** 26;

function checkPixels(width, height) {
  if (width * height > MAX_PIXELS) {
    throw new Error(`${width} x ${height} is more than the ${MAX_PIXELS / 2 ** 20} Mpixels this page handles`);
  }
}

function isSpace(byte) {
  return byte === 0x20 || byte === 0x09 || byte === 0x0a || byte === 0x0d || byte === 0x0b || byte === 0x0c;
}

// Reads the decimal numbers of a netpbm header, skipping white space and # comments.
class HeaderReader {
  constructor(bytes, position) {
    this.bytes = bytes;
    this.position = position;
  }

  skip() {
    const b = this.bytes;
    for (;;) {
      while (this.position < b.length && isSpace(b[this.position])) this.position++;
      if (b[this.position] !== 0x23) return;
      while (this.position < b.length && b[this.position] !== 0x0a && b[this.position] !== 0x0d) this.position++;
    }
  }

  number(what) {
    const b = this.bytes;
    this.skip();
    let value = 0;
    let digits = 0;
    while (this.position < b.length && b[this.position] >= 0x30 && b[this.position] <= 0x39) {
      value = value * 10 + (b[this.position++] - 0x30);
      digits++;
      if (value > 0xffffffff) throw new Error(`its ${what} is too large`);
    }
    if (digits === 0) throw new Error(`the header has no ${what}`);
    return value;
  }
}

// The samples after a header, one a call: plain ones as decimal numbers (a plain PBM's digits
// need no spaces between them), raw ones as bytes, or big-endian pairs past maxval 255.
function sampleReader(bytes, header, format, maxval) {
  if (format <= 3) {
    const reader = new HeaderReader(bytes, header.position);
    if (format === 1) {
      return () => {
        reader.skip();
        const digit = bytes[reader.position++];
        if (digit !== 0x30 && digit !== 0x31) throw new Error('the file ends before its last pixel');
        return digit - 0x30;
      };
    }
    return () => {
      try {
        return reader.number('sample');
      } catch {
        throw new Error('the file ends before its last pixel');
      }
    };
  }
  let position = header.position + 1;
  const wide = maxval > 255;
  return () => {
    if (position + (wide ? 2 : 1) > bytes.length) throw new Error('the file ends before its last pixel');
    const value = wide ? (bytes[position] << 8) | bytes[position + 1] : bytes[position];
    position += wide ? 2 : 1;
    return value;
  };
}
