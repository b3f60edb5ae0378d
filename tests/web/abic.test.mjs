// abic.js under Node's test runner: the ES module imported in Node, its arguments checked before they reach
// the WebAssembly module, its probe stopped by an AbortSignal, and its .d.ts checked against the module.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';

import { makeFixtures, readNetpbm, WEB } from './fixtures.mjs';

const MODULE = join(WEB, 'abic.js');
const abic = await import(pathToFileURL(MODULE).href);  // the import is itself a test: it failed in Node once
let fixture, stream, chart;
const SIZE = { width: 1728, height: 2376, depth: 1 };

before(async () => {
  fixture = makeFixtures();
  stream = readFileSync(fixture('ccitt1.abic'));
  chart = readNetpbm(readFileSync(fixture('ccitt1.pbm'))).data;
});

// The same bytes, in a buffer of their own.
const arrayBuffer = (bytes) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
const thrown = (f) => {
  try {
    f();
  } catch (error) {
    return error;
  }
  assert.fail('nothing was thrown');
};

describe('in Node', () => {
  test('the module imports and codes the program\'s stream both ways', () => {
    assert.match(abic.version, /^\d+\.\d+\.\d+/);
    const pixels = abic.decode(stream, SIZE);
    assert.ok(Buffer.from(pixels).equals(chart), 'the decoded pixels differ from the chart');
    assert.ok(Buffer.from(abic.encode(pixels, SIZE)).equals(stream), 'the encoded stream differs from the program\'s');
    assert.equal(abic.verify(stream, SIZE).verdict, 'exact');
  });

  test('an ArrayBuffer is taken as its bytes by every call', async () => {
    const pixels = abic.decode(arrayBuffer(stream), SIZE);
    assert.ok(Buffer.from(pixels).equals(chart));
    assert.ok(Buffer.from(abic.encode(arrayBuffer(chart), SIZE)).equals(stream));
    assert.equal(abic.verify(arrayBuffer(stream), SIZE, arrayBuffer(chart)).verdict, 'exact');
    const found = await abic.probe(arrayBuffer(stream), { first: true });
    assert.deepEqual([found.candidates[0].width, found.candidates[0].height], [1728, 2376]);
    // One-byte views other than Uint8Array, over part of a larger buffer.
    const padded = new Uint8Array(stream.length + 8);
    padded.set(stream, 4);
    assert.ok(Buffer.from(abic.decode(new DataView(padded.buffer, 4, stream.length), SIZE)).equals(chart));
    assert.ok(Buffer.from(abic.decode(new Uint8ClampedArray(padded.buffer, 4, stream.length), SIZE)).equals(chart));
  });
});

describe('wrong arguments', () => {
  // [what, call, the error's class, a pattern of its message]
  const cases = [
    ['a string as the stream', () => abic.decode('abc', SIZE), TypeError, /stream must be bytes.*not the string "abc"/],
    ['a number as the stream', () => abic.verify(5, SIZE), TypeError, /not number 5/],
    ['Uint16Array pixels', () => abic.encode(new Uint16Array(10), { width: 8, height: 10 }), TypeError, /not a Uint16Array/],
    ['Float64Array pixels', () => abic.verify(stream, SIZE, new Float64Array(64173)), TypeError, /not a Float64Array/],
    ['a string width', () => abic.decode(stream, { width: '1728', height: 2376 }), TypeError, /width must be a number, not the string "1728"/],
    ['a string depth', () => abic.decode(stream, { width: 1728, height: 2376, depth: '1' }), TypeError, /depth must be the number 1 or 4/],
    ['no size', () => abic.decode(stream), TypeError, /takes the image's size as \{ width, height, depth \}, not undefined/],
    ['a size of null', () => abic.encode(chart, null), TypeError, /not null/],
    ['a string stride', () => abic.encode(chart, { ...SIZE, stride: '216' }), TypeError, /stride must be a number/],
    ['string widths to probe', () => abic.probeWidths(stream, ['1728']), TypeError, /a width must be a number/],
    ['a width of 0', () => abic.decode(stream, { width: 0, height: 10 }), abic.AbicError, /no image is 0 x 10/],
    ['a depth of 2', () => abic.encode(new Uint8Array(10), { width: 8, height: 10, depth: 2 }), abic.AbicError, /depth 2/],
    ['a stride shorter than a row', () => abic.encode(chart, { ...SIZE, stride: 100 }), abic.AbicError, /shorter than a row/],
    ['short pixels to encode', () => abic.encode(new Uint8Array(100), SIZE), abic.AbicError, /100 bytes, fewer than 2376 rows/],
    ['short pixels to verify', () => abic.verify(stream, SIZE, new Uint8Array(10)), abic.AbicError, /10 bytes, fewer than 2376 rows of 216 bytes/],
  ];
  for (const [what, call, type, message] of cases) {
    test(what, () => {
      const error = thrown(call);
      assert.ok(error instanceof type, `${error.name}: ${error.message}`);
      assert.match(error.message, message);
      if (type === abic.AbicError) assert.equal(error.codeName, 'ABIC_ERROR_ARGUMENT');
    });
  }
});

describe('the pixel limit and the errors\' size', () => {
  test('a size past maxPixels is refused before any decoding, with no pixels on the error', () => {
    const error = thrown(() => abic.decode(stream, { width: 100000, height: 100000 }));
    assert.ok(error instanceof abic.AbicError);
    assert.equal(error.codeName, 'ABIC_ERROR_TOO_LARGE');
    assert.match(error.message, /more than the 1073741824 allowed/);
    assert.equal(thrown(() => abic.verify(stream, { width: 100000, height: 100000 })).codeName, 'ABIC_ERROR_TOO_LARGE');
    // maxPixels lowers (or raises) the limit.
    assert.equal(thrown(() => abic.decode(stream, { ...SIZE, maxPixels: 1728 * 2375 })).codeName, 'ABIC_ERROR_TOO_LARGE');
    assert.equal(abic.decode(stream, { ...SIZE, maxPixels: 1728 * 2376 }).length, 216 * 2376);
  });

  test('a stream cut short throws a small error; verify gives its pixels and where it ran out', () => {
    const cut = stream.subarray(0, 5000);
    const error = thrown(() => abic.decode(cut, SIZE));
    assert.equal(error.codeName, 'ABIC_ERROR_TRUNCATED');
    for (const value of Object.values(error)) assert.ok(!ArrayBuffer.isView(value), 'the error carries a buffer');
    const check = abic.verify(cut, SIZE);
    assert.deepEqual([check.verdict, check.reason], ['not-this-image', 'ran-out']);
    assert.equal(check.pixels.length, 216 * 2376);
    assert.ok(check.ranOutLine > 0 && check.ranOutLine < 2376);
    assert.ok(Buffer.from(check.pixels.subarray(0, 216 * check.trustedRows)).equals(chart.subarray(0, 216 * check.trustedRows)));
  });
});

describe('libabic\'s verdicts, decodes that stop, and the probe\'s readings', () => {
  test('verify says how far the rows are the writer\'s: all, if only cut short, or none', () => {
    const changed = Buffer.from(stream);
    for (let i = 5000; i < 5040; i++) changed[i] ^= 0x5a;
    const cases = [
      ['the stream itself', stream, 'exact', 'all'],
      ['the stream cut short', stream.subarray(0, 5000), 'ran-out', 'if-cut'],
      ['the stream changed mid-way', changed, 'ran-out', 'none'],
    ];
    for (const [what, bytes, reason, trust] of cases) {
      // Decoded and proved in one pass, and proved from the pixels given: the same verdict.
      const check = abic.verify(bytes, SIZE);
      const again = abic.verify(bytes, SIZE, check.pixels);
      for (const c of [check, again]) {
        assert.equal(c.verdict === 'exact' ? 'exact' : c.reason, reason, what);
        assert.equal(c.trust, trust, what);
      }
      assert.equal(check.trustedRows, again.trustedRows, what);
      if (trust === 'all') assert.equal(check.trustedRows, 2376, what);
      if (trust === 'none') assert.equal(check.trustedRows, 0, what);
      if (trust === 'if-cut') {
        assert.ok(check.trustedRows > 0 && check.trustedRows < 2376, what);
        const rows = 216 * check.trustedRows;
        assert.ok(Buffer.from(check.pixels.subarray(0, rows)).equals(chart.subarray(0, rows)), what);
      }
      if (trust !== 'all') assert.ok(check.firstDifference <= bytes.length, what);
    }
  });

  test('a decode stops at the line where the stream ran out unless wholeImage asks for every row', () => {
    const cut = stream.subarray(0, 5000);
    const { ranOutLine } = abic.verify(cut, SIZE);
    const stopped = abic.verify(cut, SIZE).pixels;
    assert.ok(stopped.subarray(216 * (ranOutLine + 1)).every((b) => b === 0), 'rows after the cut were decoded');
    const error = thrown(() => abic.decode(cut, { ...SIZE, wholeImage: true }));
    assert.equal(error.codeName, 'ABIC_ERROR_TRUNCATED');
    assert.equal(thrown(() => abic.decode(cut, { ...SIZE, wholeImage: 1 })).constructor, TypeError);
  });

  test('checkBytes names the first byte no encoder writes, and the probe then finds no exact size', async () => {
    assert.equal(abic.checkBytes(stream), stream.length);
    const bad = Buffer.from(stream);
    bad[3000] = 0xff;
    bad[3001] = 0x90;
    assert.equal(abic.checkBytes(bad), 3001);
    assert.equal(abic.checkBytes(new Uint8Array([0xff, 0x8f, 0xff, 0xff])), 3);
    const noise = readFileSync(fixture('random30k.abic'));
    const first = abic.checkBytes(noise);
    assert.ok(first < noise.length && noise[first - 1] === 0xff && noise[first] >= 0x90);
    const found = await abic.probe(bad, { maxWidth: 1800 });
    assert.equal(found.checkedBytes, 3001);
    assert.ok(found.candidates.every((c) => c.trailing > 0), 'an exact size was found past a byte no encoder writes');
    assert.throws(() => abic.checkBytes('bytes'), TypeError);
  });

  test('the probe finds a padded stream, and names both readings of an ambiguous one', async () => {
    const padded = await abic.probe(readFileSync(fixture('padded.abic')), { minWidth: 1700, maxWidth: 1800 });
    assert.deepEqual(padded.candidates.map((c) => [c.width, c.height, c.depth, c.trailing])[0], [1728, 2376, 1, 100]);
    const top = await abic.probe(readFileSync(fixture('top.abic')), { minWidth: 1700, maxWidth: 1800 });
    assert.equal(top.ambiguous, true);
    assert.deepEqual(top.candidates.filter((c) => c.ambiguous).map((c) => `${c.width}x${c.height}x${c.depth}`).sort(),
                     ['1728x2376x1', '1728x594x4']);
    // Degenerate shapes are marked and listed last.
    const ranked = abic.probeRank(stream, [{ width: 1, height: 10, depth: 1 }, { width: 1728, height: 2376, depth: 1 }]);
    assert.deepEqual(ranked.map((c) => [c.width, c.degenerate]), [[1728, false], [1, true]]);
  });
});

describe('probe and its AbortSignal', () => {
  test('probe finds the chart, with progress from the first width', async () => {
    const seen = [];
    const found = await abic.probe(stream, { maxWidth: 2000, onProgress: (done, total) => seen.push([done, total]) });
    assert.deepEqual(found.candidates.map((c) => `${c.width}x${c.height}x${c.depth}`)[0], '1728x2376x1');
    assert.deepEqual(seen[0], [0, 2000]);
    assert.deepEqual(seen.at(-1), [2000, 2000]);
  });

  test('a signal aborted before the call rejects at once', async () => {
    const controller = new AbortController();
    controller.abort();
    await assert.rejects(abic.probe(stream, { signal: controller.signal }), { name: 'AbortError' });
  });

  test('a signal aborted during the probe stops it between widths', async () => {
    const controller = new AbortController();
    let last = 0;
    const probing = abic.probe(stream, {
      signal: controller.signal,
      onProgress: (done) => {
        last = done;
        if (done > 0) controller.abort();
      },
    });
    await assert.rejects(probing, { name: 'AbortError' });
    assert.ok(last > 0 && last < 16384, `it went on to ${last} widths`);
  });

  test('a timeout signal stops it too', async () => {
    const noise = new Uint8Array(20000).map((_, i) => (i * 2654435761) >>> 24);
    await assert.rejects(abic.probe(noise, { signal: AbortSignal.timeout(50) }), { name: 'TimeoutError' });
  });

  test('probe refuses options of the wrong type', async () => {
    await assert.rejects(abic.probe(stream, { signal: 'stop' }), TypeError);
    await assert.rejects(abic.probe(stream, { depth: '1' }), TypeError);
    await assert.rejects(abic.probe('stream'), TypeError);
  });
});

describe('abic.d.ts', () => {
  // A program over the module's types and a file that uses them as an editor would.
  function compile(source) {
    const dir = mkdtempSync(join(tmpdir(), 'abic-types-'));
    try {
      const file = join(dir, 'use.ts');
      writeFileSync(file, source.replaceAll('MODULE', JSON.stringify(MODULE)));
      const program = ts.createProgram([file], {
        strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.NodeNext,
        moduleResolution: ts.ModuleResolutionKind.NodeNext, lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'], types: [],
      });
      const diagnostics = ts.getPreEmitDiagnostics(program).map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
      const checker = program.getTypeChecker();
      const declarations = program.getSourceFile(join(WEB, 'abic.d.ts'));
      return { diagnostics, checker, declarations };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  test('declares every value the module exports, and only those, as what they are', async () => {
    const { diagnostics, checker, declarations } = compile('import * as abic from MODULE;\nexport const v: string = abic.version;\n');
    assert.deepEqual(diagnostics, []);
    assert.ok(declarations, 'abic.d.ts was not found beside abic.js');
    const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(declarations));
    const values = exported.filter((s) => s.flags & ts.SymbolFlags.Value);
    assert.deepEqual(values.map((s) => s.name).sort(), Object.keys(abic).sort());
    for (const symbol of values) {
      const runtime = abic[symbol.name];
      const type = checker.getTypeOfSymbol(symbol);
      if (symbol.flags & (ts.SymbolFlags.Function | ts.SymbolFlags.Class)) {
        assert.equal(typeof runtime, 'function', symbol.name);
      } else if (type.isNumberLiteral() || type.isStringLiteral()) {
        assert.equal(runtime, type.value, symbol.name);
      } else {
        assert.equal(typeof runtime, checker.typeToString(type), symbol.name);
      }
    }
  });

  test('types the calls as they are used, and refuses what the module refuses', () => {
    const { diagnostics } = compile(`
      import * as abic from MODULE;
      const size = { width: 1728, height: 2376, depth: 1 as const };
      export async function use(bytes: ArrayBuffer, signal: AbortSignal): Promise<number> {
        const pixels: Uint8Array = abic.decode(bytes, size);
        const check = abic.verify(bytes, size, pixels);
        const verdict: 'exact' | 'exact-trailing' | 'not-this-image' = check.verdict;
        const stream: Uint8Array = abic.encode(pixels, { ...size, stride: abic.rowBytes(1728) });
        const { candidates } = await abic.probe(stream, { signal, onProgress: (done, total) => done / total });
        try { abic.decode(stream, { width: 1, height: 1 }); } catch (e) { if (e instanceof abic.AbicError) return e.code; }
        // @ts-expect-error a string width
        abic.decode(stream, { width: '1728', height: 2376 });
        // @ts-expect-error a depth of 2
        abic.decode(stream, { width: 1728, height: 2376, depth: 2 });
        // @ts-expect-error 16-bit pixels
        abic.encode(new Uint16Array(4), size);
        // @ts-expect-error a string as the stream
        abic.verify('stream', size);
        return candidates[0].width + verdict.length + abic.ERROR_TRUNCATED;
      }
    `);
    assert.deepEqual(diagnostics, []);
  });
});
