// The page's Web Worker: runs the codec (abic.js) on what the page sends, so that the page never waits on it.
//
// A request is { id, op, ...arguments }; the answer { id, result } or { id, error: { message,
// code } }. Pixels and streams travel as transferred buffers.
import * as abic from './abic.js';
import { checkPixels, kindOf, pixelLimit, readNetpbm, readPng } from './images.js';

let probeStream = null;  // the stream this worker probes, sent once for all its batches of widths

const ops = {
  // Decodes at a size and proves whether the stream is exactly that image; the page draws the pixels.
  show({ stream, width, height, depth }) {
    checkPixels(width, height, depth);
    const check = abic.verify(stream, { width, height, depth, maxPixels: pixelLimit(depth) });
    return { ...check, transfer: [check.pixels.buffer] };
  },

  // A PNG, PBM, PGM or PPM file as an ABIC stream, with its pixels to show.
  async encode({ bytes }) {
    const kind = kindOf(bytes);
    if (kind !== 'png' && kind !== 'netpbm') throw new Error('it is not a PNG, PBM, PGM or PPM file');
    const image = kind === 'png' ? await readPng(bytes) : readNetpbm(bytes);
    const stream = abic.encode(image.pixels, image);
    return { width: image.width, height: image.height, depth: image.depth, stream, pixels: image.pixels,
             transfer: [stream.buffer, image.pixels.buffer] };
  },

  // Where the stream holds a byte no encoder writes (its length when it holds none).
  checkBytes({ stream }) {
    return { first: abic.checkBytes(stream) };
  },

  probeStart({ stream }) {
    probeStream = stream;
    return { order: abic.probeOrder(), blank: abic.probeBlank(stream) };
  },

  probeWidths({ widths, padded = false }) {
    return { found: abic.probeWidths(probeStream, widths, { padded }) };
  },

  probeRank({ candidates }) {
    return { ranked: abic.probeRank(probeStream, candidates) };
  },

  // The whole probe on this thread, for an all-white stream: its candidates are common widths.
  probeBlankSizes() {
    return abic.probe(probeStream);  // at once: a blank stream's sizes are its common widths
  },

  // Times decoding, for the benchmark: the median of `runs` samples of 10 decodes, in milliseconds a
  // decode (a worker's clock may tick only every 0.1 ms).
  time({ stream, width, height, depth, runs }) {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      for (let j = 0; j < 10; j++) abic.decode(stream, { width, height, depth });
      times.push((performance.now() - start) / 10);
    }
    times.sort((a, b) => a - b);
    return { median: times[times.length >> 1] };
  },
};

self.onmessage = async ({ data: { id, op, ...args } }) => {
  try {
    const { transfer = [], ...result } = await ops[op](args);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: { message: error.message, code: error.code } });
  }
};

self.postMessage({ ready: abic.version });
