// The page's side of the workers: one for coding and showing, and a pool of one per core that probes a stream's size.
//
// The probe spreads the widths over the pool in abic's own order (the common scanning and fax
// widths first) in small batches, one width at first, so that every core stays busy to the end and
// progress moves from the start; the exact matches the workers find are ranked, best first, once every width is done.

const WORKER_URL = new URL('./codec_worker.js', import.meta.url);
const BATCH = 32;  // the most widths a worker takes at a time

/** One Web Worker running codec_worker.js, its requests answered as promises. */
export class CodecWorker {
  constructor() {
    this.worker = new Worker(WORKER_URL, { type: 'module' });
    this.pending = new Map();
    this.next = 1;
    this.ready = new Promise((resolve, reject) => {
      this.worker.onerror = (event) => {
        event.preventDefault?.();
        const error = new Error(`the codec did not start (${event.message || 'the worker failed to load'})`);
        reject(error);
        for (const { reject: fail } of this.pending.values()) fail(error);
        this.pending.clear();
      };
      this.worker.onmessage = ({ data }) => {
        if (data.ready) {
          resolve(data.ready);
          return;
        }
        const request = this.pending.get(data.id);
        this.pending.delete(data.id);
        if (data.error) request.reject(Object.assign(new Error(data.error.message), { code: data.error.code }));
        else request.resolve(data.result);
      };
    });
  }

  async call(op, args = {}, transfer = []) {
    await this.ready;
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, op, ...args }, transfer);
    });
  }

  terminate() {
    this.worker.terminate();
    const error = new Error('stopped');
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
  }
}

/**
 * Finds every size whose encoding is exactly `stream`, on `cores` workers, or, when no size of a
 * plausible shape is, those whose encoding padding follows (a second search). `onProgress(done,
 * total, found, padded)` is called as widths are done; `signal` (an AbortSignal) stops the search,
 * which then ranks what it had found. Returns { candidates, blank, blankPixels, stopped, ambiguous }.
 */
export async function probeAll(stream, { cores = navigator.hardwareConcurrency || 2, onProgress, signal } = {}) {
  const pool = Array.from({ length: Math.max(1, cores) }, () => new CodecWorker());
  try {
    // Every worker keeps its own copy of the stream; the first also answers with the order.
    const starts = await Promise.all(pool.map((worker) => worker.call('probeStart', { stream: stream.slice() })));
    const { order, blank } = starts[0];
    if (blank.blank) {
      const sizes = await pool[0].call('probeBlankSizes');
      return { candidates: sizes.candidates, blank: true, blankPixels: blank.pixels, stopped: false };
    }

    // Every width over the pool; ranked, best first.
    const search = async (padded) => {
      const found = [];
      let next = 0;
      let done = 0;
      onProgress?.(0, order.length, 0, padded);
      await Promise.all(pool.map(async (worker) => {
        // A worker starts with one width at a time, so that progress moves from the first width on,
        // and doubles its batches up to BATCH while they take less than a quarter of a second.
        let batch = 1;
        while (next < order.length && !signal?.aborted) {
          const widths = order.slice(next, next + batch);
          next += widths.length;
          const start = performance.now();
          const answer = await worker.call('probeWidths', { widths, padded });
          found.push(...answer.found);
          done += widths.length;
          onProgress?.(done, order.length, found.length, padded);
          if (performance.now() - start < 250) batch = Math.min(BATCH, batch * 2);
        }
      }));
      const { ranked } = await pool[0].call('probeRank', { candidates: found });
      return { ranked, stopped: done < order.length };
    };
    let { ranked, stopped } = await search(false);
    // No size of a plausible shape is exact: the encodings that padding follows (a decode and an
    // encode a width), as libabic's probe searches them.
    if (!stopped && !ranked.some((c) => !c.degenerate)) ({ ranked, stopped } = await search(true));
    return { candidates: ranked, blank: false, blankPixels: 0, stopped,
             ambiguous: ranked[0]?.ambiguous ?? false };
  } finally {
    for (const worker of pool) worker.terminate();
  }
}
