// abic.js: ABIC streams (encode, decode, verify, probe), libabic compiled to WebAssembly, for browsers and Node.
//
//   import * as abic from './abic.js';
//   const stream = abic.encode(pixels, { width: 1728, height: 2376, depth: 1 });
//   const pixels = abic.decode(stream, { width: 1728, height: 2376, depth: 1 });
//   const check  = abic.verify(stream, { width: 1728, height: 2376, depth: 1 });   // check.exact
//   const found  = await abic.probe(stream, { signal });  // found.candidates[0] = { width, height, depth, ... }
//
// Streams and pixels are bytes: a Uint8Array (a Node Buffer is one), an ArrayBuffer, or another
// one-byte view (Uint8ClampedArray, Int8Array, DataView). Pixels are packed rows, as libabic takes
// them: depth 1 has 1 bit a pixel, the most significant bit leftmost, a set bit black,
// (width + 7) >> 3 bytes a row; depth 4 has 4 bits a pixel, the high nibble leftmost, (width + 1) >> 1
// bytes a row, levels 0 (black) to 15 (white) as the abic program stores them. Every call but probe
// is synchronous once the module has loaded (the import awaits it); run the big ones in a Web Worker.
// Arguments of the wrong type throw a TypeError; libabic's failures, and sizes it cannot take, an
// AbicError. Every length is checked here, before the module sees a pointer.
import createAbicWasm from './abic-wasm.js';

// Node has no fetch for file: URLs: there the module's bytes are read from beside this file.
const inNode = typeof process === 'object' && typeof process.versions?.node === 'string';
const wasm = await createAbicWasm(inNode ? { wasmBinary: await readBeside('./abic-wasm.wasm') } : {});

async function readBeside(name) {
  const { readFile } = await import('node:fs/promises');
  return readFile(new URL(name, import.meta.url));
}

/** The version of libabic in the module, such as "2.0.0". */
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

export const ERROR_ARGUMENT = -1;
export const ERROR_TOO_LARGE = -2;
export const ERROR_TRUNCATED = -5;
export const ERROR_MISMATCH = -6;
export const ERROR_NO_MEMORY = -7;

/**
 * The most pixels decode and verify take unless told otherwise (`maxPixels`): 2^30, libabic's own
 * limit (128 MiB of bilevel rows, 512 MiB at 16 levels).
 */
export const MAX_PIXELS = 2 ** 30;
const PROBE_MAX_PIXELS = 2 ** 30;
const NOT_SET = 0;
const CANDIDATE_BYTES = 32;  // sizeof (abic_candidate) in wasm32
const CANDIDATE_DEGENERATE = 1;
const CANDIDATE_AMBIGUOUS = 2;

/** Bytes of one packed row. */
export function rowBytes(width, depth = 1) {
  return depth === 4 ? (width + 1) >>> 1 : (width + 7) >>> 3;
}

/** Encodes packed rows (`stride` bytes apart, rowBytes by default) into a new stream. */
export function encode(pixels, size) {
  const { width, height, depth } = sizeArgument(size, 'encode');
  const bytes = bytesArgument(pixels, 'encode\'s pixels');
  const stride = size.stride === undefined ? rowBytes(width, depth) : wholeNumber(size.stride, 'stride');
  if (stride < rowBytes(width, depth)) {
    throw new AbicError(ERROR_ARGUMENT, `a stride of ${stride} bytes is shorter than a row (${rowBytes(width, depth)})`);
  }
  const needed = stride * (height - 1) + rowBytes(width, depth);
  if (needed > 0x7fffffff) throw new AbicError(ERROR_TOO_LARGE);
  if (bytes.length < needed) {
    throw new AbicError(ERROR_ARGUMENT, `the pixels are ${bytes.length} bytes, fewer than ${height} rows of ` +
                                        `${stride} bytes (${needed})`);
  }
  const bound = wasm._abic_encode_bound(width, height, depth);
  if (bound === 0) throw new AbicError(ERROR_TOO_LARGE);
  return withHeap([needed, bound], (source, dst) => {
    wasm.HEAPU8.set(bytes.subarray(0, needed), source);
    const length = Number(wasm._abic_encode(dst, bound, source, stride, width, height, depth));
    if (length < 0) throw new AbicError(length);
    return wasm.HEAPU8.slice(dst, dst + length);
  });
}

/**
 * Decodes a stream into new packed rows. A stream that runs out before the last pixel throws an
 * AbicError with code ERROR_TRUNCATED (verify gives the pixels of such a stream, and says where it
 * ran out). The decode stops at the line where the stream ran out, as the verdict is then known,
 * unless `wholeImage` asks for every row (the missing bytes read as 0, to salvage the rows after
 * a cut). Images of more than `maxPixels` pixels (MAX_PIXELS) are refused before any decoding.
 */
export function decode(stream, size) {
  const bytes = bytesArgument(stream, 'decode\'s stream');
  const { width, height, depth } = sizeArgument(size, 'decode');
  if (size.wholeImage !== undefined && typeof size.wholeImage !== 'boolean') {
    throw new TypeError(`decode's wholeImage must be true or false, not ${typeName(size.wholeImage)}`);
  }
  const maxPixels = size.maxPixels ?? MAX_PIXELS;
  const length = imageBytes(width, height, depth, maxPixels);
  return withHeap([bytes.length, length, OPTIONS_SIZE], (source, pixels, options) => {
    wasm.HEAPU8.set(bytes, source);
    setOptions(options, maxPixels, size.wholeImage === true);
    check(wasm._abic_decode_ex(pixels, length, rowBytes(width, depth), source, bytes.length, width, height, depth,
                               options));
    return wasm.HEAPU8.slice(pixels, pixels + length);
  });
}

const VERDICTS = ['exact', 'exact-trailing', 'not-this-image'];
const REASONS = ['none', 'ran-out', 'more-lines', 'differs'];
const TRUSTS = ['none', 'all', 'if-cut'];
const VERIFY_RESULT_SIZE = 72;  // sizeof (abic_verify_result) in wasm32, its struct_size
const OPTIONS_SIZE = 40;        // sizeof (abic_options) in wasm32

// Fills the abic_options at `options`: the defaults, this pixel limit and whole_image.
function setOptions(options, maxPixels, wholeImage) {
  wasm._abic_options_init(options);
  const view = new DataView(wasm.HEAPU8.buffer, options, OPTIONS_SIZE);
  view.setBigUint64(8, BigInt(maxPixels), true);
  view.setInt32(16, wholeImage ? 1 : 0, true);
}

/**
 * Whether `stream` is exactly the encoding of an image of this size and depth: decodes it and
 * proves it in the same pass (a fraction of a decode more), or, given the decoded `pixels`
 * (`rowBytes` bytes a row), encodes them and compares. Returns { exact, verdict, reason,
 * encodedSize, trailing, lines, ranOutLine, trustedRows, unread, firstDifference, trust, pixels }:
 * verdict is 'exact', 'exact-trailing' (exact, with `trailing` bytes after the encoding) or
 * 'not-this-image', and reason says why not ('ran-out', 'more-lines', 'differs'). trust says how
 * far the first trustedRows rows are the writer's: 'all' (exact), 'if-cut' (if the stream was
 * only cut short, which its bytes alone do not show) or 'none' (no row proved; trustedRows 0).
 * firstDifference is the first stream byte no encoding of these pixels writes there: damage lies
 * at or before it. A stream that runs out is decoded up to the line where it ran out.
 */
export function verify(stream, size, pixels = undefined) {
  const bytes = bytesArgument(stream, 'verify\'s stream');
  const { width, height, depth } = sizeArgument(size, 'verify');
  const maxPixels = size.maxPixels ?? MAX_PIXELS;
  const length = imageBytes(width, height, depth, maxPixels);
  let given = null;
  if (pixels !== undefined) {
    given = bytesArgument(pixels, 'verify\'s pixels');
    if (given.length < length) {
      throw new AbicError(ERROR_ARGUMENT, `the pixels are ${given.length} bytes, fewer than ${height} rows of ` +
                                          `${rowBytes(width, depth)} bytes (${length})`);
    }
    given = given.subarray(0, length);
  }
  return withHeap([bytes.length, length, OPTIONS_SIZE, VERIFY_RESULT_SIZE], (source, image, options, record) => {
    wasm.HEAPU8.set(bytes, source);
    setOptions(options, maxPixels, false);
    wasm._abic_verify_result_init(record);
    const stride = rowBytes(width, depth);
    let status;
    if (given === null) {
      status = wasm._abic_decode_verify(image, length, stride, source, bytes.length, width, height, depth, options,
                                        record);
    } else {
      wasm.HEAPU8.set(given, image);
      status = wasm._abic_verify_ex(source, bytes.length, image, stride, width, height, depth, options, record);
    }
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
      pixels: given ?? wasm.HEAPU8.slice(image, image + length),
    };
  });
}

/**
 * Where `stream` holds a byte no encoder writes (after an 0xFF an encoder writes only 0x00 to
 * 0x8F): the offset of the first such byte, or the stream's length when there is none (which
 * proves nothing: most byte strings pass). A stream holding one is no image's exact encoding; an
 * encoding followed by padding ends at or before it. Costs a read of the bytes.
 */
export function checkBytes(stream) {
  const bytes = bytesArgument(stream, 'checkBytes\'s stream');
  return withHeap([bytes.length], (source) => {
    wasm.HEAPU8.set(bytes, source);
    return Number(check(Number(wasm._abic_check_bytes(source, bytes.length))));
  });
}

/**
 * Every width, height and depth whose encoding is exactly `stream`, best first, or, when no size of
 * a plausible shape is exact, those whose encoding padding follows (`trailing` bytes of it).
 * Options: minWidth (1), maxWidth (16384), depth (0: both), first (stop at the first match),
 * maxPixels (2^30 plane pixels), signal (an AbortSignal: the promise then rejects with its reason),
 * onProgress(done, total) (called as widths are done; the padded search counts again from 0).
 * Resolves to { candidates: [{ width, height, depth, score, trailing, degenerate, ambiguous }],
 * blank, blankPixels, ambiguous, checkedBytes }: degenerate marks a shape no page has (listed
 * last), ambiguous a 16-level W x H and a bilevel W x 4H reading that stay equally plausible (the
 * result's ambiguous: the best is one of them); checkedBytes is checkBytes of the stream (below its
 * length, no size is exact and only padded ones are searched). blank means an all-white image,
 * which every width and height of blankPixels plane pixels encode alike (the candidates are then
 * its common widths). The widths are decoded on this thread, a few at a time, with a turn of the
 * event loop between them, so that the signal is heard.
 */
export async function probe(stream, options = {}) {
  const bytes = bytesArgument(stream, 'probe\'s stream');
  if (options === null || typeof options !== 'object') throw new TypeError('probe\'s options are an object');
  const { minWidth = 1, maxWidth = 16384, depth = 0, first = false, maxPixels = PROBE_MAX_PIXELS, signal,
          onProgress } = options;
  if (depth !== 0) depthArgument(depth, 'probe');
  const pixels = wholeNumber(maxPixels, 'maxPixels');
  if (signal !== undefined && !(typeof signal === 'object' && typeof signal.aborted === 'boolean')) {
    throw new TypeError('probe\'s signal is an AbortSignal');
  }
  if (onProgress !== undefined && typeof onProgress !== 'function') throw new TypeError('onProgress is a function');
  signal?.throwIfAborted();

  const checkedBytes = checkBytes(bytes);
  const blank = probeBlank(bytes, pixels);
  if (blank.blank) {
    return { ...probeBlankSizes(bytes, { minWidth, maxWidth, depth, first, maxPixels: pixels }), checkedBytes };
  }
  const order = probeOrder(minWidth, maxWidth);
  // Widths in order, until about 20 ms have passed, then a turn of the event loop.
  const search = async (padded) => {
    const found = [];
    let done = 0;
    onProgress?.(0, order.length);
    while (done < order.length && !(first && found.length > 0)) {
      await nextTurn();
      signal?.throwIfAborted();
      const start = Date.now();
      do {
        found.push(...probeWidths(bytes, [order[done]], { depth, maxPixels: pixels, padded }));
        done++;
      } while (done < order.length && Date.now() - start < 20 && !(first && found.length > 0));
      onProgress?.(done, order.length);
    }
    return probeRank(bytes, found);
  };
  // A byte no encoder writes rules out every exact size at once.
  let candidates = checkedBytes === bytes.length ? await search(false) : [];
  if (!candidates.some((c) => !c.degenerate)) candidates = await search(true);
  return { candidates, blank: false, blankPixels: 0, ambiguous: candidates[0]?.ambiguous ?? false, checkedBytes };
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

const PROBE_OPTIONS_SIZE = 56;  // sizeof (abic_probe_options) in wasm32
const PROBE_RESULT_SIZE = 48;   // sizeof (abic_probe_result) in wasm32

// The candidates of an all-white stream, from libabic's own probe (its common widths).
function probeBlankSizes(bytes, { minWidth, maxWidth, depth, first, maxPixels }) {
  const capacity = 256;
  return withHeap([bytes.length, PROBE_OPTIONS_SIZE, PROBE_RESULT_SIZE, capacity * CANDIDATE_BYTES],
                  (source, options, result, candidates) => {
    wasm.HEAPU8.set(bytes, source);
    wasm._abic_probe_options_init(options);
    wasm._abic_probe_result_init(result);
    const view = new DataView(wasm.HEAPU8.buffer, options, PROBE_OPTIONS_SIZE);
    view.setUint32(4, wholeNumber(minWidth, 'minWidth'), true);
    view.setUint32(8, wholeNumber(maxWidth, 'maxWidth'), true);
    view.setInt32(12, depth, true);
    view.setInt32(16, first ? 1 : 0, true);
    view.setBigUint64(24, BigInt(maxPixels), true);
    check(wasm._abic_probe(source, bytes.length, options, candidates, capacity, result));
    const found = new DataView(wasm.HEAPU8.buffer, result, PROBE_RESULT_SIZE);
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
  const low = wholeNumber(minWidth, 'minWidth');
  const high = wholeNumber(maxWidth, 'maxWidth');
  if (low < 1 || low > high || high > 0xffffffff) {
    throw new AbicError(ERROR_ARGUMENT, `no widths run from ${low} to ${high}`);
  }
  const total = wasm._abic_probe_order(low, high, 0, 0);
  return withHeap([total * 4], (order) => {
    wasm._abic_probe_order(low, high, order, total);
    return new Uint32Array(wasm.HEAPU8.slice(order, order + total * 4).buffer);
  });
}

/**
 * The exact matches at each of `widths` (unranked, score 0), all in one list; with `padded`, also
 * those whose encoding padding follows (`trailing` > 0: a decode and an encode a width).
 */
export function probeWidths(stream, widths, { depth = 0, maxPixels = PROBE_MAX_PIXELS, padded = false } = {}) {
  const bytes = bytesArgument(stream, 'probeWidths\'s stream');
  if (widths === null || typeof widths !== 'object' || typeof widths[Symbol.iterator] !== 'function') {
    throw new TypeError('probeWidths\'s widths are an array of numbers');
  }
  if (typeof padded !== 'boolean') throw new TypeError(`probeWidths's padded must be true or false, not ${typeName(padded)}`);
  const list = Array.from(widths, (w) => wholeNumber(w, 'a width'));
  if (depth !== 0) depthArgument(depth, 'probeWidths');
  const pixels = BigInt(wholeNumber(maxPixels, 'maxPixels'));
  const probeWidth = padded ? wasm._abic_probe_width_padded : wasm._abic_probe_width;
  const found = [];
  return withHeap([bytes.length, 4], (source, count) => {
    wasm.HEAPU8.set(bytes, source);
    let capacity = 16;
    let candidates = heapBlock(capacity * CANDIDATE_BYTES);
    try {
      for (const width of list) {
        for (;;) {
          check(probeWidth(source, bytes.length, width, depth, pixels, candidates, capacity, count));
          const total = new DataView(wasm.HEAPU8.buffer, count, 4).getUint32(0, true);
          if (total <= capacity) {
            found.push(...readCandidates(candidates, total));
            break;
          }
          // More matches at this width than there was room for: again with room for all.
          wasm._free(candidates);
          candidates = 0;
          capacity = total;
          candidates = heapBlock(capacity * CANDIDATE_BYTES);
        }
      }
    } finally {
      if (candidates !== 0) wasm._free(candidates);
    }
    return found;
  });
}

/** Whether the stream is an all-white image: { blank, pixels } with its plane pixel count. */
export function probeBlank(stream, maxPixels = PROBE_MAX_PIXELS) {
  const bytes = bytesArgument(stream, 'probeBlank\'s stream');
  const limit = BigInt(wholeNumber(maxPixels, 'maxPixels'));
  return withHeap([bytes.length, 8], (source, pixels) => {
    wasm.HEAPU8.set(bytes, source);
    const status = check(wasm._abic_probe_blank(source, bytes.length, limit, pixels));
    const count = Number(new DataView(wasm.HEAPU8.buffer, pixels, 8).getBigUint64(0, true));
    return { blank: status > 0, pixels: status > 0 ? count : 0 };
  });
}

/**
 * Scores, flags and sorts candidates best first, as probe lists them: plausible shapes before
 * degenerate ones, exact streams before padded ones (`trailing`), then by score.
 */
export function probeRank(stream, candidates) {
  const bytes = bytesArgument(stream, 'probeRank\'s stream');
  if (!Array.isArray(candidates)) throw new TypeError('probeRank\'s candidates are an array of { width, height, depth }');
  if (candidates.length === 0) return [];
  const checked = candidates.map((c) => {
    if (c === null || typeof c !== 'object') throw new TypeError('a candidate is { width, height, depth }');
    const { width, height, depth } = sizeArgument(c, 'probeRank');
    const trailing = c.trailing === undefined ? 0 : wholeNumber(c.trailing, 'a candidate\'s trailing');
    return { width, height, depth, score: typeof c.score === 'number' ? c.score : 0, trailing };
  });
  return withHeap([bytes.length, checked.length * CANDIDATE_BYTES], (source, list) => {
    wasm.HEAPU8.set(bytes, source);
    const view = new DataView(wasm.HEAPU8.buffer, list, checked.length * CANDIDATE_BYTES);
    checked.forEach((c, i) => {
      const at = i * CANDIDATE_BYTES;
      view.setUint32(at, c.width, true);
      view.setUint32(at + 4, c.height, true);
      view.setInt32(at + 8, c.depth, true);
      view.setUint32(at + 12, 0, true);  // flags: the rank sets them
      view.setFloat64(at + 16, c.score, true);
      view.setBigUint64(at + 24, BigInt(c.trailing), true);
    });
    check(wasm._abic_probe_rank(source, bytes.length, list, checked.length));
    return readCandidates(list, checked.length);
  });
}

// ---- Arguments ------------------------------------------------------------------------------------

function typeName(value) {
  if (value === null) return 'null';
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 20 ? `${value.slice(0, 20)}…` : value)}`;
  if (typeof value !== 'object') return `${typeof value} ${String(value)}`;
  return `a${/^[AEIO]/.test(value.constructor?.name ?? '') ? 'n' : ''} ${value.constructor?.name ?? 'object'}`;
}

// The bytes of an ArrayBuffer or a one-byte view, as a Uint8Array over the same memory.
function bytesArgument(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && value instanceof SharedArrayBuffer)) {
    return new Uint8Array(value);
  }
  if (value instanceof Uint8ClampedArray || value instanceof Int8Array || value instanceof DataView) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  const hint = ArrayBuffer.isView(value) ? ` (its bytes are new Uint8Array(x.buffer, x.byteOffset, x.byteLength))` : '';
  throw new TypeError(`${what} must be bytes, a Uint8Array or an ArrayBuffer, not ${typeName(value)}${hint}`);
}

// A number that is a whole number; other types are a TypeError, other numbers an AbicError.
function wholeNumber(value, what) {
  if (typeof value !== 'number') throw new TypeError(`${what} must be a number, not ${typeName(value)}`);
  if (!Number.isSafeInteger(value) || value < 0) throw new AbicError(ERROR_ARGUMENT, `${what} is ${value}, not a whole number`);
  return value;
}

function depthArgument(depth, call) {
  if (typeof depth !== 'number') throw new TypeError(`${call}'s depth must be the number 1 or 4, not ${typeName(depth)}`);
  if (depth !== 1 && depth !== 4) throw new AbicError(ERROR_ARGUMENT, `no image has depth ${depth} (depth is 1 or 4)`);
  return depth;
}

// { width, height, depth } of a size argument: numbers, checked.
function sizeArgument(size, call) {
  if (size === null || typeof size !== 'object') {
    throw new TypeError(`${call} takes the image's size as { width, height, depth }, not ${typeName(size)}`);
  }
  const { width, height, depth = 1 } = size;
  for (const [name, value] of [['width', width], ['height', height]]) {
    if (typeof value !== 'number') throw new TypeError(`${call}'s ${name} must be a number, not ${typeName(value)}`);
  }
  depthArgument(depth, call);
  const whole = (n) => Number.isInteger(n) && n >= 1 && n <= 0xffffffff;
  if (!whole(width) || !whole(height)) {
    throw new AbicError(ERROR_ARGUMENT, `no image is ${width} x ${height} (they are whole numbers from 1)`);
  }
  if (size.maxPixels !== undefined) wholeNumber(size.maxPixels, 'maxPixels');
  return { width, height, depth };
}

// The bytes of an image's packed rows, refused past maxPixels pixels or the module's 2 GiB.
function imageBytes(width, height, depth, maxPixels = MAX_PIXELS) {
  if (width * height > maxPixels) {
    throw new AbicError(ERROR_TOO_LARGE, `${width} x ${height} is ${width * height} pixels, more than the ` +
                                         `${maxPixels} allowed (maxPixels)`);
  }
  const size = rowBytes(width, depth) * height;
  if (size > 0x7fffffff) throw new AbicError(ERROR_TOO_LARGE);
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
      degenerate: (flags & CANDIDATE_DEGENERATE) !== 0,
      ambiguous: (flags & CANDIDATE_AMBIGUOUS) !== 0,
    });
  }
  return list;
}

// ---- The WebAssembly memory -------------------------------------------------------------------

function heapBlock(size) {
  const block = wasm._malloc(Math.max(size, 1));
  if (block === 0) throw new AbicError(ERROR_NO_MEMORY);
  return block;
}

// Runs `use` with blocks of these sizes on the module's heap, freed on every path. Views of the
// heap are made afresh after each call into the module, which may have grown it.
function withHeap(sizes, use) {
  const blocks = [];
  try {
    for (const size of sizes) blocks.push(heapBlock(size));
    return use(...blocks);
  } finally {
    for (const block of blocks) wasm._free(block);
  }
}
