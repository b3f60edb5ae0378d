// abic.js: ABIC streams on Uint8Arrays (encode, decode, verify, probe), libabic compiled to WebAssembly.
//
//   import * as abic from './abic.js';
//   const stream = abic.encode(pixels, { width: 1728, height: 2376, depth: 1 });
//   const pixels = abic.decode(stream, { width: 1728, height: 2376, depth: 1 });
//   const check  = abic.verify(stream, { width: 1728, height: 2376, depth: 1 });   // check.exact
//   const found  = abic.probe(stream);        // found.candidates[0] = { width, height, depth, score }
//
// Pixels are packed rows, as libabic takes them: depth 1 has 1 bit a pixel, the most significant
// bit leftmost, a set bit black, (width + 7) >> 3 bytes a row; depth 4 has 4 bits a pixel, the high
// nibble leftmost, (width + 1) >> 1 bytes a row, levels 0 (black) to 15 (white) as the abic program
// stores them. Every call is synchronous once the module has loaded (the import awaits it); run
// the big ones in a Web Worker. Failures throw an AbicError.
import createAbicWasm from './abic-wasm.js';

const wasm = await createAbicWasm();

/** The version of libabic in the module, "1.0.0". */
export const version = wasm.UTF8ToString(wasm._abic_version());

/** A libabic failure: `code` is the negative ABIC_ERROR_* value, `codeName` its name. */
export class AbicError extends Error {
  constructor(code, message) {
    super(message ?? wasm.UTF8ToString(wasm._abic_error_message(code)));
    this.name = 'AbicError';
    this.code = code;
    this.codeName = wasm.UTF8ToString(wasm._abic_error_name(code));
  }
}

export const ERROR_TRUNCATED = -5;
export const ERROR_MISMATCH = -6;
const NOT_SET = 0;
const CANDIDATE_BYTES = 32;  // sizeof(abic_candidate)
const DEFAULT_MAX_PIXELS = 2 ** 30;

/** Bytes of one packed row. */
export function rowBytes(width, depth = 1) {
  return depth === 4 ? (width + 1) >>> 1 : (width + 7) >>> 3;
}

/** Encodes packed rows (`stride` bytes apart, rowBytes by default) into a new stream. */
export function encode(pixels, { width, height, depth = 1, stride = rowBytes(width, depth) }) {
  checkSize(width, height, depth);
  const bound = wasm._abic_encode_bound(width, height, depth);
  if (bound === 0) throw new AbicError(-2);
  if (pixels.length < stride * (height - 1) + rowBytes(width, depth)) {
    throw new AbicError(-1, `the pixels are shorter than ${height} rows of ${stride} bytes`);
  }
  return withHeap([pixels.length, bound], (source, dst) => {
    wasm.HEAPU8.set(pixels, source);
    const length = Number(wasm._abic_encode(dst, bound, source, stride, width, height, depth));
    if (length < 0) throw new AbicError(length);
    return wasm.HEAPU8.slice(dst, dst + length);
  });
}

/**
 * Decodes a stream into new packed rows. A stream that runs out before the last pixel throws an
 * AbicError with code ERROR_TRUNCATED whose `pixels` hold the rows decoded up to the line where it
 * ran out (the decode stops there; the rows after it are cleared).
 */
export function decode(stream, { width, height, depth = 1 }) {
  checkSize(width, height, depth);
  const size = imageBytes(width, height, depth);
  return withHeap([stream.length, size], (source, pixels) => {
    wasm.HEAPU8.set(stream, source);
    const status = wasm._abic_decode(pixels, size, rowBytes(width, depth), source, stream.length, width, height, depth);
    if (status === ERROR_TRUNCATED) {
      const error = new AbicError(status);
      error.pixels = wasm.HEAPU8.slice(pixels, pixels + size);
      throw error;
    }
    if (status < 0) throw new AbicError(status);
    return wasm.HEAPU8.slice(pixels, pixels + size);
  });
}

const VERDICTS = ['exact', 'exact-trailing', 'not-this-image'];
const REASONS = ['none', 'ran-out', 'more-lines', 'differs'];
const TRUSTS = ['none', 'all', 'if-cut'];
const VERIFY_RESULT_SIZE = 72; // sizeof (abic_verify_result) in wasm32, its struct_size

/**
 * Whether `stream` is exactly the encoding of an image of this size and depth: decodes it (or
 * takes the decoded `pixels`) and encodes the pixels again. Returns { exact, verdict, reason,
 * encodedSize, trailing, lines, ranOutLine, trustedRows, unread, firstDifference, trust, pixels }: verdict is 'exact',
 * 'exact-trailing' (exact, with `trailing` bytes after the encoding) or 'not-this-image', and
 * reason says why not ('ran-out', 'more-lines', 'differs').
 */
export function verify(stream, { width, height, depth = 1 }, pixels = undefined) {
  if (pixels === undefined) {
    try {
      pixels = decode(stream, { width, height, depth });
    } catch (error) {
      if (error.code !== ERROR_TRUNCATED) throw error;
      pixels = error.pixels;
    }
  }
  checkSize(width, height, depth);
  return withHeap([stream.length, pixels.length, VERIFY_RESULT_SIZE], (source, image, record) => {
    wasm.HEAPU8.set(stream, source);
    wasm.HEAPU8.set(pixels, image);
    new DataView(wasm.HEAPU8.buffer, record, VERIFY_RESULT_SIZE).setUint32(0, VERIFY_RESULT_SIZE, true);
    const status = wasm._abic_verify(source, stream.length, image, rowBytes(width, depth), width, height, depth,
                                     record);
    if (status < 0 && status !== ERROR_MISMATCH) throw new AbicError(status);
    const view = new DataView(wasm.HEAPU8.buffer, record, VERIFY_RESULT_SIZE);
    const verdict = VERDICTS[view.getInt32(4, true)];
    return {
      exact: verdict !== 'not-this-image',
      verdict,
      reason: REASONS[view.getInt32(8, true)],
      encodedSize: Number(view.getBigUint64(16, true)),
      trailing: Number(view.getBigUint64(24, true)),
      lines: view.getUint32(32, true),
      ranOutLine: view.getUint32(36, true),
      trustedRows: view.getUint32(40, true),
      unread: Number(view.getBigUint64(48, true)),
      firstDifference: Number(view.getBigUint64(56, true)),
      trust: TRUSTS[view.getInt32(64, true)],
      pixels,
    };
  });
}

/**
 * Every width, height and depth whose encoding is exactly `stream`, best first, on this thread.
 * Options: minWidth (1), maxWidth (16384), depth (0: both), first (stop at the first match),
 * maxPixels (2^30 plane pixels). Returns { candidates: [{ width, height, depth, score }], blank,
 * blankPixels }; blank means an all-white image, which every width and height of blankPixels
 * plane pixels encode alike (the candidates are then its common widths).
 */
export function probe(stream, { minWidth = 1, maxWidth = 16384, depth = 0, first = false,
                                maxPixels = DEFAULT_MAX_PIXELS, capacity = 64 } = {}) {
  return withHeap([stream.length, 56, 48, capacity * CANDIDATE_BYTES], (source, options, result, candidates) => {
    wasm.HEAPU8.set(stream, source);
    const view = new DataView(wasm.HEAPU8.buffer, options, 56);
    for (let i = 0; i < 56; i += 4) view.setUint32(i, 0, true);  // the defaults
    view.setUint32(0, 56, true);  // struct_size
    view.setUint32(4, minWidth, true);
    view.setUint32(8, maxWidth, true);
    view.setInt32(12, depth, true);
    view.setInt32(16, first ? 1 : 0, true);
    view.setBigUint64(24, BigInt(maxPixels), true);
    view.setUint32(32, NOT_SET, true);  // threads: this one
    view.setUint32(36, NOT_SET, true);  // no progress callback
    view.setUint32(40, NOT_SET, true);
    const found = new DataView(wasm.HEAPU8.buffer, result, 48);
    found.setUint32(0, 48, true);  // struct_size
    check(wasm._abic_probe(source, stream.length, options, candidates, capacity, result));
    const count = Math.min(found.getUint32(4, true), capacity);
    return {
      candidates: readCandidates(candidates, count),
      blank: found.getInt32(8, true) !== 0,
      blankPixels: Number(found.getBigUint64(16, true)),
      ambiguous: found.getInt32(24, true) !== 0,
    };
  });
}

// ---- The probe in pieces, for callers that spread the widths over workers of their own --------

/** The order in which probe tries widths: the common scanning and fax widths first. */
export function probeOrder(minWidth = 1, maxWidth = 16384) {
  const total = wasm._abic_probe_order(minWidth, maxWidth, 0, 0);
  return withHeap([total * 4], (order) => {
    wasm._abic_probe_order(minWidth, maxWidth, order, total);
    return new Uint32Array(wasm.HEAPU8.slice(order, order + total * 4).buffer);
  });
}

/** The exact matches at each of `widths` (unranked, score 0), all in one list. */
export function probeWidths(stream, widths, { depth = 0, maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  const found = [];
  let capacity = 16;
  for (const width of widths) {
    for (;;) {
      const n = withHeap([stream.length, capacity * CANDIDATE_BYTES, 4], (source, candidates, count) => {
        wasm.HEAPU8.set(stream, source);
        check(wasm._abic_probe_width(source, stream.length, width, depth, BigInt(maxPixels), candidates, capacity,
                                     count));
        const total = new DataView(wasm.HEAPU8.buffer, count, 4).getUint32(0, true);
        if (total <= capacity) found.push(...readCandidates(candidates, total));
        return total;
      });
      if (n <= capacity) break;
      capacity = n;  // more matches at this width than there was room for: again with room for all
    }
  }
  return found;
}

/** Whether the stream is an all-white image: { blank, pixels } with its plane pixel count. */
export function probeBlank(stream, maxPixels = DEFAULT_MAX_PIXELS) {
  return withHeap([stream.length, 8], (source, pixels) => {
    wasm.HEAPU8.set(stream, source);
    const status = wasm._abic_probe_blank(source, stream.length, BigInt(maxPixels), pixels);
    check(status);
    const count = Number(new DataView(wasm.HEAPU8.buffer, pixels, 8).getBigUint64(0, true));
    return { blank: status > 0, pixels: status > 0 ? count : 0 };
  });
}

/** Scores candidates and sorts them best first, as probe lists them. */
export function probeRank(stream, candidates) {
  if (candidates.length === 0) return [];
  return withHeap([stream.length, candidates.length * CANDIDATE_BYTES], (source, list) => {
    wasm.HEAPU8.set(stream, source);
    const view = new DataView(wasm.HEAPU8.buffer, list, candidates.length * CANDIDATE_BYTES);
    candidates.forEach((c, i) => {
      const at = i * CANDIDATE_BYTES;
      view.setUint32(at, c.width, true);
      view.setUint32(at + 4, c.height, true);
      view.setInt32(at + 8, c.depth, true);
      view.setUint32(at + 12, 0, true);
      view.setFloat64(at + 16, c.score ?? 0, true);
      view.setBigUint64(at + 24, BigInt(c.trailing ?? 0), true);
    });
    check(wasm._abic_probe_rank(source, stream.length, list, candidates.length));
    return readCandidates(list, candidates.length);
  });
}

// ---- The WebAssembly memory -------------------------------------------------------------------

function checkSize(width, height, depth) {
  const whole = (n) => Number.isInteger(n) && n >= 1 && n <= 0xffffffff;
  if (!whole(width) || !whole(height) || (depth !== 1 && depth !== 4)) {
    throw new AbicError(-1, `no image is ${width} x ${height} at depth ${depth} (depth is 1 or 4)`);
  }
}

function imageBytes(width, height, depth) {
  const size = rowBytes(width, depth) * height;
  if (size > 0x7fffffff) throw new AbicError(-2);
  return size;
}

function check(status) {
  if (status < 0) throw new AbicError(status);
  return status;
}

function readCandidates(address, count) {
  const view = new DataView(wasm.HEAPU8.buffer, address, count * CANDIDATE_BYTES);
  const list = [];
  for (let i = 0; i < count; i++) {
    const at = i * CANDIDATE_BYTES;
    const flags = view.getUint32(at + 12, true);
    list.push({
      width: view.getUint32(at, true),
      height: view.getUint32(at + 4, true),
      depth: view.getInt32(at + 8, true),
      score: view.getFloat64(at + 16, true),
      trailing: Number(view.getBigUint64(at + 24, true)),
      degenerate: (flags & 1) !== 0,
      ambiguous: (flags & 2) !== 0,
    });
  }
  return list;
}

// Runs `use` with blocks of these sizes on the module's heap, freed on every path. Views of the
// heap are made afresh after each call into the module, which may have grown it.
function withHeap(sizes, use) {
  const blocks = [];
  try {
    for (const size of sizes) {
      const block = wasm._malloc(Math.max(size, 1));
      if (block === 0) throw new AbicError(-7);
      blocks.push(block);
    }
    return use(...blocks);
  } finally {
    for (const block of blocks) wasm._free(block);
  }
}
