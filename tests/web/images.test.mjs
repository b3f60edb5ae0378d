// The page's images.js under Node's test runner: formats recognised by their bytes, tiles for the screen,
// and the PNG and PBM/PGM files it saves, read back with libpng's and netpbm's own tools.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { makeFixtures, makeForeignFiles, pngPixels, readNetpbm, BUILD, ROOT } from './fixtures.mjs';

const images = await import(pathToFileURL(join(ROOT, 'web/images.js')).href);
let fixture, foreign;

before(() => {
  fixture = makeFixtures();
  foreign = makeForeignFiles(fixture);
});
after(() => {
  if (fixture) rmSync(dirname(fixture('x')), { recursive: true, force: true });
});

const bytes = (name) => new Uint8Array(readFileSync(fixture(name)));

describe('formats recognised by their bytes', () => {
  test('files of other formats, made by their own writers, are named for what they are', () => {
    for (const [name, what] of Object.entries(foreign)) {
      const found = images.recognise(bytes(name));
      assert.deepEqual([found.kind, found.what], ['other', what], name);
      assert.ok(found.hint.length > 0, name);
    }
  });

  test('the page\'s own inputs keep their kinds', () => {
    assert.equal(images.recognise(bytes('ccitt1.png')).kind, 'png');
    assert.equal(images.recognise(bytes('ccitt1.pbm')).kind, 'netpbm');
    assert.equal(images.recognise(bytes('gray.pgm')).kind, 'netpbm');
  });

  test('ABIC streams of every chart and of gray images are taken for ABIC streams', () => {
    const abic = join(BUILD, 'bin/abic');
    const streams = ['ccitt1.abic', 'gray.abic', 'damaged.abic', 'random.abic'].map(bytes);
    const pages = [2, 3, 4, 5, 6, 7, 8].map((n) => `/usr/share/jbigkit-testdata/ccitt${n}.jbg`);
    for (const [i, source] of [...pages, '/usr/share/jbigkit-testdata/sandra.pgm'].entries()) {
      const image = source.endsWith('.jbg') ? fixture(`page${i}.pbm`) : source;
      if (source.endsWith('.jbg')) writeFileSync(image, execFileSync('jbgtopbm', [source]));
      execFileSync(abic, ['encode', image, fixture(`page${i}.abic`)]);
      streams.push(bytes(`page${i}.abic`));
    }
    writeFileSync(fixture('white.pbm'), execFileSync('pbmmake', ['-white', '1728', '2376']));
    execFileSync(abic, ['encode', fixture('white.pbm'), fixture('white.abic')]);
    streams.push(bytes('white.abic'));
    for (const [i, stream] of streams.entries()) assert.equal(images.recognise(stream).kind, 'abic', `stream ${i}`);
  });
});

describe('tiles for the screen', () => {
  // A 5 x 3 bilevel image, rows 10011 / 01010 / 11111 (1 black), and its 16-level mirror.
  const bits = { width: 5, height: 3, depth: 1, pixels: new Uint8Array([0b10011000, 0b01010000, 0b11111000]) };
  const levels = { width: 5, height: 3, depth: 4, pixels: new Uint8Array([0x01, 0x23, 0x40, 0x56, 0x78, 0x90, 0xff, 0xff, 0xf0]) };
  const grays = (rgba) => Array.from({ length: rgba.length / 4 }, (_, i) => {
    assert.equal(rgba[i * 4 + 1], rgba[i * 4]);
    assert.equal(rgba[i * 4 + 3], 255);
    return rgba[i * 4];
  });

  test('level 0 is the pixels themselves, from any corner', () => {
    assert.deepEqual(grays(images.renderTile(bits, 0, 0, 0, 5, 3)),
                     [0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0]);
    assert.deepEqual(grays(images.renderTile(bits, 0, 3, 1, 2, 2)), [0, 255, 0, 0]);
    assert.deepEqual(grays(images.renderTile(levels, 0, 0, 0, 5, 1)), [0, 17, 34, 51, 68]);
  });

  test('reduced levels are the means of their squares, cut at the image\'s edges', () => {
    // Level 1: squares of 2 x 2, the last column and row of squares half outside.
    const white = (black, count) => Math.round(255 * (1 - black / count));
    assert.deepEqual(grays(images.renderTile(bits, 1, 0, 0, 3, 2)),
                     [white(2, 4), white(2, 4), white(1, 2), white(2, 2), white(2, 2), white(1, 1)]);
    assert.deepEqual(grays(images.renderTile(levels, 1, 0, 0, 3, 1)),
                     [Math.round(((0 + 1 + 5 + 6) / 4) * 17), Math.round(((2 + 3 + 7 + 8) / 4) * 17), Math.round(((4 + 9) / 2) * 17)]);
    // Level 3 and up count whole bytes: one square holds the whole image.
    assert.deepEqual(grays(images.renderTile(bits, 3, 0, 0, 1, 1)), [white(10, 15)]);
  });

  test('a tile from inside the image holds the means of its squares, at every level and depth', () => {
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    for (const depth of [1, 4]) {
      const width = 301;
      const height = 97;
      const stride = images.rowBytes(width, depth);
      const pixels = Uint8Array.from({ length: stride * height }, random);
      for (let y = 0; y < height; y++) pixels[y * stride + stride - 1] &= depth === 1 ? 0xf8 : 0xf0;  // clear padding, as libabic
      const pixel = (x, y) => (depth === 1 ? (pixels[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1
                                           : x & 1 ? pixels[y * stride + (x >> 1)] & 15 : pixels[y * stride + (x >> 1)] >> 4);
      for (let level = 0; level <= 5; level++) {
        const step = 2 ** level;
        const across = Math.ceil(width / step);
        const down = Math.ceil(height / step);
        const [x, y] = [Math.floor(across / 3), Math.floor(down / 2)];
        const [w, h] = [across - x, down - y];
        const expected = [];
        for (let v = y; v < y + h; v++) {
          for (let u = x; u < x + w; u++) {
            let sum = 0;
            let count = 0;
            for (let sy = v * step; sy < Math.min((v + 1) * step, height); sy++) {
              for (let sx = u * step; sx < Math.min((u + 1) * step, width); sx++, count++) sum += pixel(sx, sy);
            }
            expected.push(Math.round(depth === 1 ? 255 * (1 - sum / count) : (sum / count) * 17));
          }
        }
        assert.deepEqual(grays(images.renderTile({ width, height, depth, pixels }, level, x, y, w, h)), expected,
                         `depth ${depth}, level ${level}`);
      }
    }
  });
});

describe('saved files', () => {
  const savedFile = async (blob, name) => {
    writeFileSync(fixture(name), Buffer.from(await blob.arrayBuffer()));
    return fixture(name);
  };

  test('a bilevel PNG is 1-bit gray with the chart\'s pixels, as the program writes it', async () => {
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    const file = await savedFile(await images.toPng(chart.data, 1728, 2376, 1), 'saved.png');
    assert.match(execFileSync('pngcheck', ['-v', file]).toString(), /1728 x 2376 image, 1-bit grayscale, non-interlaced[\s\S]*No errors/);
    assert.match(execFileSync('pngcheck', ['-v', fixture('ccitt1.png')]).toString(), /1-bit grayscale/);
    const ours = pngPixels(file);
    const program = pngPixels(fixture('ccitt1.png'));
    assert.deepEqual([ours.format, ours.width, ours.height], ['P4', 1728, 2376]);  // pngtopam makes it a PBM
    assert.ok(ours.data.equals(chart.data), 'the PNG\'s pixels differ from the chart');
    assert.ok(ours.data.equals(program.data), 'the PNG\'s pixels differ from the program\'s PNG');
  });

  test('a 16-level PNG is 4-bit gray with the program\'s levels', async () => {
    const gray = readNetpbm(readFileSync(fixture('gray.decoded.pgm')));
    const packed = new Uint8Array(432 * 1188);
    for (let i = 0; i < gray.data.length; i++) packed[i >> 1] |= i & 1 ? gray.data[i] : gray.data[i] << 4;
    const file = await savedFile(await images.toPng(packed, 864, 1188, 4), 'saved-gray.png');
    assert.match(execFileSync('pngcheck', ['-v', file]).toString(), /864 x 1188 image, 4-bit grayscale, non-interlaced[\s\S]*No errors/);
    const ours = pngPixels(file);
    const program = pngPixels(fixture('gray.png'));
    assert.deepEqual([ours.width, ours.height, ours.maxval], [program.width, program.height, program.maxval]);
    assert.ok(ours.data.equals(program.data), 'the PNG\'s levels differ from the program\'s PNG');
  });

  test('PBM and PGM are the program\'s files byte for byte', async () => {
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    const pbm = Buffer.from(await images.toNetpbm(chart.data, 1728, 2376, 1).arrayBuffer());
    assert.ok(pbm.equals(readFileSync(fixture('ccitt1.decoded.pbm'))));
    const gray = readNetpbm(readFileSync(fixture('gray.decoded.pgm')));
    const packed = new Uint8Array(432 * 1188);
    for (let i = 0; i < gray.data.length; i++) packed[i >> 1] |= i & 1 ? gray.data[i] : gray.data[i] << 4;
    const pgm = Buffer.from(await images.toNetpbm(packed, 864, 1188, 4).arrayBuffer());
    assert.ok(pgm.equals(readFileSync(fixture('gray.decoded.pgm'))));
  });
});
