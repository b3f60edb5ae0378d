// Images as the page reads, shows and saves them: PBM/PGM/PPM and PNG to packed rows, packed rows to tiles for the screen and to PNG and PBM/PGM files; other formats recognised.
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

/** What a file holds, by its first bytes: 'png', 'netpbm', 'other' (recognise names it) or 'abic'. */
export function kindOf(bytes) {
  return recognise(bytes).kind;
}

const ascii = (bytes, at, text) => [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
const u32 = (bytes, at, little) => little
  ? (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0
  : ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;

// Files of other formats, by their signatures: [what, test, what to do with such a file].
const FORMATS = [
  ['a PDF document', (b) => findPdfHeader(b), 'abic decode writes PDF files from ABIC streams; this page reads none.'],
  ['a TIFF image', (b) => ascii(b, 0, 'II*\0') || ascii(b, 0, 'MM\0*') || ascii(b, 0, 'II+\0') || ascii(b, 0, 'MM\0+'),
   'abic encode takes TIFF files (every page, with --page to choose); this page takes PNG, PBM, PGM and PPM.'],
  ['a JPEG image', (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
   'convert it to PNG or PGM first (a photograph becomes 16 levels of gray).'],
  ['a GIF image', (b) => ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a'), 'convert it to PNG first.'],
  ['a BMP image', (b) => ascii(b, 0, 'BM') && u32(b, 6, true) === 0 && [12, 40, 52, 56, 64, 108, 124].includes(u32(b, 14, true)),
   'convert it to PNG first.'],
  ['a ZIP archive', (b) => ascii(b, 0, 'PK\x03\x04') || ascii(b, 0, 'PK\x05\x06') || ascii(b, 0, 'PK\x07\x08'),
   'unpack it and open the files it holds.'],
  ['a gzip-compressed file', (b) => b[0] === 0x1f && b[1] === 0x8b && b[2] === 0x08, 'unpack it (gunzip) and open what it holds.'],
  ['a JBIG2 file', (b) => ascii(b, 0, '\x97JB2\r\n\x1a\n'), 'this page reads no JBIG2.'],
  ['a JBIG image (JBIG-KIT\'s .jbg)', (b) => isJbig(b), 'jbgtopbm converts it to PBM, which this page encodes.'],
  ['a PAM image', (b) => ascii(b, 0, 'P7\n'), 'abic encode takes PAM files; this page takes PNG, PBM, PGM and PPM.'],
  ['a WebP image', (b) => ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP'), 'convert it to PNG first.'],
];

// PDF readers take the header anywhere in the first 1024 bytes.
function findPdfHeader(bytes) {
  const end = Math.min(bytes.length, 1024) - 5;
  for (let i = 0; i <= end; i++) if (bytes[i] === 0x25 && ascii(bytes, i, '%PDF-')) return true;
  return false;
}

// A JBIG bi-level image header (BIH), 20 bytes: DL <= D < 32 resolution layers, P planes, a zero
// byte, a width, a height and a stripe height that are not 0, MX <= 127, and the order and option
// bytes' unused bits clear.
function isJbig(b) {
  if (b.length < 20) return false;
  const [dl, d, planes, zero] = b;
  return dl <= d && d < 32 && planes >= 1 && zero === 0 && u32(b, 4) !== 0 && u32(b, 8) !== 0 && u32(b, 12) !== 0 &&
         b[16] <= 127 && (b[18] & 0xf0) === 0 && (b[19] & 0x80) === 0;
}

/**
 * What a file holds, by its first bytes: { kind, what, hint }, kind 'png', 'netpbm', 'other' (a
 * format of its own, which `what` names, such as "a PDF document", with `hint` saying what to do)
 * or 'abic': an ABIC stream has no signature, so whatever else is taken for one.
 */
export function recognise(bytes) {
  if (bytes.length >= 8 && ascii(bytes, 0, '\x89PNG\r\n\x1a\n')) return { kind: 'png', what: 'a PNG image' };
  if (bytes.length >= 3 && bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x36 && isSpace(bytes[2])) {
    return { kind: 'netpbm', what: 'a netpbm image' };
  }
  for (const [what, test, hint] of FORMATS) if (bytes.length >= 4 && test(bytes)) return { kind: 'other', what, hint };
  return { kind: 'abic', what: 'an ABIC stream' };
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
  const depth = bitmap || maxval === 1 ? 1 : 4;
  checkPixels(width, height, depth);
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
  const depth = bitDepth === 1 && (colourType === 0 || colourType === 3) ? 1 : 4;
  checkPixels(width, height, depth);
  if (width > CANVAS_SIDE || height > CANVAS_SIDE) {
    throw new Error(`the browser decodes PNG files of at most ${CANVAS_SIDE} pixels a side, and this is ${width} x ` +
                    `${height}: convert it to PBM or PGM (pngtopam), which the page reads whatever its size`);
  }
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

// The grays of levels 0 (black) to 15 (white), one RGBA pixel a word in the machine's byte order.
const LITTLE = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
const rgbaWord = (v) => (LITTLE ? (0xff000000 | (v << 16) | (v << 8) | v) : ((v << 24) | (v << 16) | (v << 8) | 0xff)) >>> 0;
const GRAYS = Uint32Array.from({ length: 256 }, (_, v) => rgbaWord(v));
const BLACK_BITS = Uint8Array.from({ length: 256 }, (_, b) => {
  let n = 0;
  for (let v = b; v; v >>= 1) n += v & 1;
  return n;
});
// Black pixels in each pair and each four pixels of a byte, leftmost first: [byte * groups + group].
const PAIR_BLACKS = Uint8Array.from({ length: 1024 }, (_, i) => BLACK_BITS[((i >> 2) >> (6 - 2 * (i & 3))) & 3]);
const QUAD_BLACKS = Uint8Array.from({ length: 512 }, (_, i) => BLACK_BITS[((i >> 1) >> (4 - 4 * (i & 1))) & 15]);
// The two levels of a 16-level byte added.
const NIBBLE_SUMS = Uint8Array.from({ length: 256 }, (_, b) => (b >> 4) + (b & 15));

/**
 * One tile of an image for the screen, as RGBA bytes for an ImageData: `w` x `h` pixels of the
 * image reduced 2^level times (each pixel the mean of a 2^level square of the image's, cut at its
 * edges), from pixel (x, y) of that reduction. Bilevel pixels become the share of white in their
 * square, levels their mean (level x 17).
 */
export function renderTile({ pixels, width, height, depth }, level, x, y, w, h) {
  const rgba = new Uint8ClampedArray(w * h * 4);
  const out = new Uint32Array(rgba.buffer);
  const stride = rowBytes(width, depth);
  const step = 2 ** level;
  if (level === 0) {
    for (let v = 0; v < h; v++) {
      const row = (y + v) * stride;
      const line = v * w;
      if (depth === 1) {
        for (let u = 0; u < w; u++) {
          const sx = x + u;
          out[line + u] = (pixels[row + (sx >> 3)] >> (7 - (sx & 7))) & 1 ? GRAYS[0] : GRAYS[255];
        }
      } else {
        for (let u = 0; u < w; u++) {
          const sx = x + u;
          const b = pixels[row + (sx >> 1)];
          out[line + u] = GRAYS[(sx & 1 ? b & 15 : b >> 4) * 17];
        }
      }
    }
    return rgba;
  }
  const sums = new Float64Array(w);  // black pixels (depth 1) or the sum of levels (depth 4) of each square
  // The bytes of the tile's columns, each of whose pixels falls in one square (steps are even, and
  // from 8 on a whole number of bytes; the padding bits after a row's last pixel are white and level 0).
  const perByte = depth === 1 ? 8 : 2;
  const first = Math.floor((x * step) / perByte);
  const end = Math.min(stride, Math.ceil(((x + w) * step) / perByte));
  const groups = depth === 1 && step < 8 ? 8 / step : 1;  // squares a byte spans
  const counts = depth === 4 ? NIBBLE_SUMS : step === 2 ? PAIR_BLACKS : step === 4 ? QUAD_BLACKS : BLACK_BITS;
  for (let v = 0; v < h; v++) {
    const top = (y + v) * step;
    const bottom = Math.min(top + step, height);
    sums.fill(0);
    for (let sy = top; sy < bottom; sy++) {
      const row = sy * stride;
      if (groups === 1) {
        const span = step / perByte;  // bytes a square spans
        for (let u = 0, i = row + first; u < w; u++) {
          let sum = 0;
          for (const stop = Math.min(i + span, row + end); i < stop; i++) sum += counts[pixels[i]];
          sums[u] += sum;
        }
      } else {
        for (let i = first; i < end; i++) {
          const b = pixels[row + i];
          for (let g = 0; g < groups; g++) {
            const u = i * groups + g - x;
            if (u >= 0 && u < w) sums[u] += counts[b * groups + g];
          }
        }
      }
    }
    const rows = bottom - top;
    for (let u = 0; u < w; u++) {
      const left = (x + u) * step;
      const count = (Math.min(left + step, width) - left) * rows;
      const white = depth === 1 ? 255 * (1 - sums[u] / count) : (sums[u] / count) * 17;
      out[v * w + u] = GRAYS[Math.round(white)];
    }
  }
  return rgba;
}

const ROWS_A_PIECE = 1 << 20;  // bytes of rows a piece of a saved file is made of, at most

/**
 * Packed rows as a PNG file, as the program writes them: 1-bit gray for bilevel, 4-bit gray for 16
 * levels. Written in pieces: the rows go through the browser's own zlib (CompressionStream) a
 * piece at a time, and the file is a Blob of its chunks, never one buffer of the whole image.
 */
export async function toPng(pixels, width, height, depth) {
  const stride = rowBytes(width, depth);
  const deflate = new CompressionStream('deflate');
  const writer = deflate.writable.getWriter();
  const feeding = (async () => {
    const rows = Math.max(1, Math.floor(ROWS_A_PIECE / (stride + 1)));
    for (let y = 0; y < height; y += rows) {
      const n = Math.min(rows, height - y);
      const piece = new Uint8Array(n * (stride + 1));  // each row: filter type 0, then its bytes
      for (let r = 0; r < n; r++) {
        const row = pixels.subarray((y + r) * stride, (y + r + 1) * stride);
        const at = r * (stride + 1) + 1;
        if (depth === 1) {
          for (let i = 0; i < stride; i++) piece[at + i] = ~row[i];  // PNG's gray 0 is black, libabic's bit 1 is
        } else {
          piece.set(row, at);  // levels 0 (black) to 15 (white), the high nibble leftmost: PNG's own order
        }
      }
      await writer.write(piece);
    }
    await writer.close();
  })();
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([depth === 1 ? 1 : 4, 0, 0, 0, 0], 8);  // bit depth, gray, deflate, filters, no interlace
  const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', header)];
  const reader = deflate.readable.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (value.length > 0) parts.push(pngChunk('IDAT', value));
  }
  await feeding;
  parts.push(pngChunk('IEND', new Uint8Array(0)));
  return new Blob(parts, { type: 'image/png' });
}

const CRC_TABLE = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// A PNG chunk: length, type, data, and the CRC-32 of type and data.
function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  let crc = 0xffffffff;
  for (let i = 4; i < 8 + data.length; i++) crc = CRC_TABLE[(crc ^ chunk[i]) & 0xff] ^ (crc >>> 8);
  view.setUint32(8 + data.length, (crc ^ 0xffffffff) >>> 0);
  return chunk;
}

/**
 * Packed rows as a raw PBM (depth 1) or a raw PGM of maxval 15 (depth 4), as the program writes
 * them: a Blob of the header and pieces of rows (a PBM's rows are the packed rows themselves).
 */
export function toNetpbm(pixels, width, height, depth) {
  const header = new TextEncoder().encode(depth === 1 ? `P4\n${width} ${height}\n` : `P5\n${width} ${height}\n15\n`);
  const stride = rowBytes(width, depth);
  if (depth === 1) return new Blob([header, pixels.subarray(0, stride * height)]);
  const parts = [header];
  const rows = Math.max(1, Math.floor(ROWS_A_PIECE / width));
  for (let y = 0; y < height; y += rows) {
    const n = Math.min(rows, height - y);
    const piece = new Uint8Array(n * width);
    for (let r = 0; r < n; r++) {
      for (let x = 0; x < width; x++) {
        const b = pixels[(y + r) * stride + (x >> 1)];
        piece[r * width + x] = x & 1 ? b & 15 : b >> 4;
      }
    }
    parts.push(piece);
  }
  return new Blob(parts);
}

/**
 * The most pixels the page reads from an image file or decodes from a stream: libabic's own limit,
 * 2^30, for bilevel images (128 MiB of rows), and 2^28 at 16 levels (128 MiB too), since the page
 * keeps the rows twice (in the codec's worker and for drawing and saving).
 */
export function pixelLimit(depth) {
  return depth === 1 ? 2 ** 30 : 2 ** 28;
}
/** The longest side of a canvas the browser makes (Chromium's and Firefox's), which the PNG reader draws on. */
const CANVAS_SIDE = 32767;

/** Refuses an image past pixelLimit, in words. */
export function checkPixels(width, height, depth) {
  const limit = pixelLimit(depth);
  if (width * height > limit) {
    throw new Error(`${width} x ${height} is more than the ${limit / 2 ** 20} Mpixels this page handles at ` +
                    `${depth === 1 ? 'one bit' : 'four bits'} a pixel`);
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
