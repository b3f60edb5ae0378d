// The files the browser tests open, made with JBIG-KIT's and netpbm's converters and the abic program, and a netpbm reader.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '../..');
export const BUILD = resolve(ROOT, process.env.ABIC_BUILD ?? 'build');
export const WEB = resolve(ROOT, process.env.ABIC_WEB ?? 'build/web');
const ABIC = join(BUILD, 'bin/abic');
const CHART = '/usr/share/jbigkit-testdata/ccitt1.jbg';

function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 28, ...options });
}

/**
 * Makes, in a new folder: CCITT chart 1 as PBM and as the program's ABIC stream, the program's
 * PBM and PNG decoded from it; the chart at half size as a 255-level PGM, its 16-level stream and
 * the program's PGM and PNG decoded from that; a damaged stream (bytes of the chart's changed mid-way), the chart cut short,
 * the chart followed by zeros, the chart's top quarter on a blank page (ambiguous), and seeded random bytes.
 */
export function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'abic-web-'));
  const f = (name) => join(dir, name);
  writeFileSync(f('ccitt1.pbm'), run('jbgtopbm', [CHART]));
  run(ABIC, ['encode', f('ccitt1.pbm'), f('ccitt1.abic')]);
  run(ABIC, ['decode', f('ccitt1.abic'), f('ccitt1.decoded.pbm'), '--size', '1728x2376']);
  run(ABIC, ['decode', f('ccitt1.abic'), f('ccitt1.png'), '--size', '1728x2376']);
  writeFileSync(f('gray.pgm'), run('pamscale', ['-reduce', '2', f('ccitt1.pbm')], { stdio: ['ignore', 'pipe', 'ignore'] }));
  run(ABIC, ['encode', f('gray.pgm'), f('gray.abic')]);
  run(ABIC, ['decode', f('gray.abic'), f('gray.decoded.pgm'), '--size', '864x1188', '--depth', '4']);
  run(ABIC, ['decode', f('gray.abic'), f('gray.png'), '--size', '864x1188', '--depth', '4']);

  const damaged = Buffer.from(readFileSync(f('ccitt1.abic')));
  for (let i = 6000; i < 6064; i++) damaged[i] ^= 0xa5;
  writeFileSync(f('damaged.abic'), damaged);
  // 40 bytes changed mid-way: at the chart's size the stream runs out, its rows differing long before.
  const changed = Buffer.from(readFileSync(f('ccitt1.abic')));
  for (let i = 5000; i < 5040; i++) changed[i] ^= 0x5a;
  writeFileSync(f('changed.abic'), changed);

  const random = Buffer.alloc(5000);
  let seed = 0x2545f491;
  for (let i = 0; i < random.length; i++) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;  // xorshift32
    random[i] = seed & 0xff;
  }
  writeFileSync(f('random.abic'), random);
  // 30 KB of random bytes, which hold bytes no encoder writes (0x90 or more after an 0xFF).
  writeFileSync(f('random30k.abic'), Buffer.concat(Array.from({ length: 6 }, (_, i) => random.map((b) => b ^ (i * 37)))));
  // The same random bytes with every 0xFF made 0xFE: no byte in them rules them out.
  writeFileSync(f('noise.abic'), random.map((b) => (b === 0xff ? 0xfe : b)));
  writeFileSync(f('one-byte.abic'), Buffer.from([0x42]));
  // The chart cut short: its first 5000 bytes.
  writeFileSync(f('cut.abic'), readFileSync(f('ccitt1.abic')).subarray(0, 5000));
  // The chart followed by 100 zeros: exact with 100 bytes after it.
  writeFileSync(f('padded.abic'), Buffer.concat([readFileSync(f('ccitt1.abic')), Buffer.alloc(100)]));
  // The chart's top quarter on a blank page, 1728 x 2376: as plausible as 1728 x 594 at 16 levels.
  writeFileSync(f('top.pbm'), run('pnmpad', ['-white', '-bottom', '1782', '-'],
                                  { input: run('pamcut', ['-height', '594', f('ccitt1.pbm')]), stdio: ['pipe', 'pipe', 'inherit'] }));
  run(ABIC, ['encode', f('top.pbm'), f('top.abic')]);
  return f;
}

/**
 * Files of other formats, made from the chart by their own writers, in the folder of makeFixtures'
 * files: { name: what the page calls it }.
 */
export function makeForeignFiles(f) {
  const quiet = { stdio: ['ignore', 'pipe', 'ignore'] };
  run(ABIC, ['decode', f('ccitt1.abic'), f('ccitt1.pdf'), '--size', '1728x2376']);
  run(ABIC, ['decode', f('ccitt1.abic'), f('ccitt1.tif'), '--size', '1728x2376']);
  writeFileSync(f('gray.jpg'), run('pnmtojpeg', [f('gray.pgm')], quiet));
  writeFileSync(f('gray.gif'), run('pamtogif', [f('gray.pgm')], quiet));
  writeFileSync(f('gray.bmp'), run('ppmtobmp', [f('gray.pgm')], quiet));
  writeFileSync(f('ccitt1.pbm.gz'), run('gzip', ['-c', f('ccitt1.pbm')]));
  run('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2], "ccitt1.abic")',
                  f('ccitt1.zip'), f('ccitt1.abic')]);
  writeFileSync(f('ccitt1.jbg'), readFileSync(CHART));
  return {
    'ccitt1.pdf': 'a PDF document', 'ccitt1.tif': 'a TIFF image', 'gray.jpg': 'a JPEG image', 'gray.gif': 'a GIF image',
    'gray.bmp': 'a BMP image', 'ccitt1.pbm.gz': 'a gzip-compressed file', 'ccitt1.zip': 'a ZIP archive',
    'ccitt1.jbg': 'a JBIG image (JBIG-KIT\'s .jbg)',
  };
}

/**
 * Pages whose canvas would pass the browser's limits, tiled from the chart: tall.pbm, 900 x 71280
 * (64.2 Mpixels, taller than a canvas may be), and big.pbm, 10200 x 13200 (a Letter page at 1200
 * dpi, 134.6 Mpixels).
 */
export function makeLargePages(f) {
  writeFileSync(f('strip.pbm'), run('pamcut', ['-width', '900', f('ccitt1.pbm')]));
  writeFileSync(f('tall.pbm'), run('pnmtile', ['900', '71280', f('strip.pbm')]));
  writeFileSync(f('big.pbm'), run('pnmtile', ['10200', '13200', f('ccitt1.pbm')]));
}

/** A raw PBM, PGM or PPM file: { format, width, height, maxval, data } with data the raster bytes. */
export function readNetpbm(bytes) {
  const text = bytes.subarray(0, 64).toString('latin1');
  const bitmap = text[1] === '4';
  const fields = text.match(bitmap ? /^P4\s+(\d+)\s+(\d+)\s/ : /^P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!fields) throw new Error(`not a raw netpbm file: ${JSON.stringify(text.slice(0, 16))}`);
  const [header, ...numbers] = fields;
  const [width, height, maxval] = bitmap ? [+numbers[0], +numbers[1], 1] : [+numbers[1], +numbers[2], +numbers[3]];
  return { format: bitmap ? 'P4' : `P${numbers[0]}`, width, height, maxval, data: bytes.subarray(header.length) };
}

/** A PNG file's pixels through netpbm's pngtopam: { width, height, maxval, channels, data }. */
export function pngPixels(file) {
  const image = readNetpbm(run('pngtopam', [file]));
  return { ...image, channels: image.format === 'P6' ? 3 : 1 };
}
