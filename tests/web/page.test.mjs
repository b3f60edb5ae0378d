// The page in a real browser: probing and showing a CCITT chart, saving it, encoding, pages past a canvas's
// limits, other formats and bad input, the viewer's keys, accessibility and colours, the ES module, no
// outside request.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { openBrowser } from './browser.mjs';
import { makeFixtures, makeForeignFiles, makeLargePages, pngPixels, readNetpbm, BUILD, WEB } from './fixtures.mjs';
import { serve } from './server.mjs';

const PROBE_TIMEOUT = 600_000;  // every width from 1 to 16384, on as few as 2 cores
const SCREENSHOT = join(BUILD, 'web-test', 'web-page.png');

let fixture, server, browser, context, requests;

before(async () => {
  fixture = makeFixtures();
  makeForeignFiles(fixture);
  makeLargePages(fixture);
  server = await serve(WEB);
  ({ browser, context, requests } = await openBrowser(server.url));
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (fixture) rmSync(dirname(fixture('x')), { recursive: true, force: true });
});

async function openPage() {
  const page = await context.newPage();
  page.on('pageerror', (error) => assert.fail(`the page threw: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') assert.fail(`the page logged an error: ${message.text()}`);
  });
  await page.goto(server.url);
  await page.waitForSelector('#startup', { state: 'hidden' });  // the codec's worker has started
  return page;
}

// Opens a file through the file input and waits for the page to settle on it.
async function openFile(page, file, states) {
  await page.evaluate(() => { document.querySelector('#view').dataset.state = 'opening'; });  // not the last file's
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction((wanted) => wanted.includes(document.querySelector('#view').dataset.state), states,
                             { timeout: PROBE_TIMEOUT, polling: 100 });
  return page.evaluate(() => document.querySelector('#view').dataset.state);
}

async function download(page, selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

// Two frames later, the tiles asked for by a scroll or a zoom are drawn.
function frames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The full-resolution tiles on view: [{ x, y, w, h, bits }] with bits packed rows (a set bit black);
// throws if any pixel is not pure black or white.
function shownTiles(page) {
  return page.evaluate(() => [...document.querySelectorAll('#image canvas[data-level="0"]')].map((tile) => {
    const { width: w, height: h } = tile;
    const { data } = tile.getContext('2d').getImageData(0, 0, w, h);
    const stride = (w + 7) >> 3;
    const bits = new Uint8Array(stride * h);
    for (let i = 0; i < w * h; i++) {
      const v = data[i * 4];
      if ((v !== 0 && v !== 255) || data[i * 4 + 1] !== v || data[i * 4 + 2] !== v || data[i * 4 + 3] !== 255) {
        throw new Error(`tile pixel ${i} is ${data.slice(i * 4, i * 4 + 4)}`);
      }
      if (v === 0) bits[Math.floor(i / w) * stride + ((i % w) >> 3)] |= 0x80 >> ((i % w) & 7);
    }
    return { x: Number(tile.dataset.x), y: Number(tile.dataset.y), w, h, bits: Array.from(bits) };
  }));
}

// Checks that the full-resolution tiles on view hold these pixels (a PBM's) where they stand, and
// returns how many image pixels they hold.
async function checkTiles(page, pbm) {
  const tiles = await shownTiles(page);
  assert.ok(tiles.length > 0, 'no full-resolution tile is on view');
  const stride = (pbm.width + 7) >> 3;
  let count = 0;
  for (const { x, y, w, h, bits } of tiles) {
    const tileStride = (w + 7) >> 3;
    for (let v = 0; v < h; v++) {
      for (let u = 0; u < w; u++) {
        const want = (pbm.data[(y + v) * stride + ((x + u) >> 3)] >> (7 - ((x + u) & 7))) & 1;
        const got = (bits[v * tileStride + (u >> 3)] >> (7 - (u & 7))) & 1;
        if (want !== got) assert.fail(`pixel ${x + u},${y + v} is ${got ? 'black' : 'white'} on the page`);
      }
    }
    count += w * h;
  }
  return count;
}

// The image's size on the screen, and the room the viewport has inside its border.
function boxes(page) {
  return page.evaluate(() => {
    const image = document.getElementById('image').getBoundingClientRect();
    const port = document.getElementById('viewport');
    return [{ width: image.width, height: image.height }, { width: port.clientWidth, height: port.clientHeight }];
  });
}

// Shows the image at 1:1 and scrolls to a corner ('start' or 'end' of both axes).
async function oneToOne(page, corner) {
  await page.click('#zoom-one');
  await page.evaluate((end) => {
    const port = document.getElementById('viewport');
    port.scrollLeft = end ? port.scrollWidth : 0;
    port.scrollTop = end ? port.scrollHeight : 0;
  }, corner === 'end');
  await frames(page);
}

// Waits until the verdict names this size and is no longer checking it.
function verdictFor(page, words) {
  return page.waitForFunction((w) => {
    const text = document.getElementById('verdict').textContent;
    return text.startsWith(w) && !text.includes('Checking');
  }, words);
}

describe('a CCITT chart opened as an ABIC file', () => {
  let page;
  before(async () => {
    page = await openPage();
    assert.equal(await openFile(page, fixture('ccitt1.abic'), ['verified', 'not-verified', 'failed']), 'verified');
  });

  test('the probe finds 1728 x 2376, bilevel, first', async () => {
    const sizes = await page.$$eval('#candidates button', (buttons) => buttons.map((b) => b.dataset.size));
    assert.equal(sizes[0], '1728x2376x1');
    assert.deepEqual(await page.evaluate(() => ['width', 'height', 'depth'].map((id) => document.getElementById(id).value)), ['1728', '2376', '1']);
    assert.match(await page.textContent('#verdict'), /1728 × 2376, bilevel: verifies/);
  });

  test('the whole page fits the viewport, and at 1:1 the tiles hold the chart\'s pixels', async () => {
    const [box, port] = await boxes(page);
    assert.ok(box.height <= port.height && box.width <= port.width, `${JSON.stringify(box)} in ${JSON.stringify(port)}`);
    assert.ok(Math.abs(box.height - (port.height - 2)) < 1, 'fitting leaves the height unused');
    // Fit brings the whole page into the window.
    await page.click('#zoom-fit');
    const shown = await page.evaluate(() => {
      const r = document.getElementById('image').getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight };
    });
    assert.ok(shown.top >= 0 && shown.left >= 0 && shown.bottom <= shown.height && shown.right <= shown.width,
              JSON.stringify(shown));
    mkdirSync(dirname(SCREENSHOT), { recursive: true });
    await page.screenshot({ path: SCREENSHOT, fullPage: true });
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    await oneToOne(page, 'start');
    const top = await checkTiles(page, chart);
    await oneToOne(page, 'end');
    const bottom = await checkTiles(page, chart);
    assert.ok(top + bottom >= 2 * 1000 * 800, 'the tiles cover less than the viewport');
    await page.click('#zoom-fit');
  });

  test('Save as PNG gives the same pixels, Save as PBM the program\'s file', async () => {
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    await page.check('#invert');  // for the display only: saved files keep the image's pixels
    const png = await download(page, '#save-png');
    assert.equal(png.name, 'ccitt1.png');
    const saved = join(dirname(fixture('x')), 'saved.png');
    writeFileSync(saved, png.bytes);
    // 1-bit gray, as the program writes it, with the chart's pixels.
    assert.match(execFileSync('pngcheck', ['-v', saved]).toString(), /1728 x 2376 image, 1-bit grayscale/);
    const image = pngPixels(saved);  // pngtopam makes a bilevel PNG a PBM
    assert.deepEqual([image.format, image.width, image.height], ['P4', 1728, 2376]);
    assert.ok(image.data.equals(pngPixels(fixture('ccitt1.png')).data), 'the PNG\'s pixels differ from the program\'s');
    assert.ok(image.data.equals(chart.data), 'the PNG\'s pixels differ from the chart');
    const pbm = await download(page, '#save-netpbm');
    assert.equal(pbm.name, 'ccitt1.pbm');
    assert.ok(pbm.bytes.equals(readFileSync(fixture('ccitt1.decoded.pbm'))), 'the PBM differs from the program\'s');
    await page.uncheck('#invert');
  });

  test('a typed wrong size does not verify, the right one does', async () => {
    await page.fill('#height', '2000');
    await verdictFor(page, '1728 × 2000');
    assert.match(await page.textContent('#verdict'), /1728 × 2000, bilevel: does not verify/);
    assert.equal(await page.getAttribute('#verdict', 'class'), 'bad');
    await page.fill('#width', '1729');
    await page.fill('#height', '2376');
    await verdictFor(page, '1729 × 2376');
    assert.match(await page.textContent('#verdict'), /does not verify/);
    // Past the page's limit: a word at once, nothing decoded.
    await page.fill('#width', '100000');
    await page.fill('#height', '100000');
    await verdictFor(page, '100000 × 100000');
    assert.match(await page.textContent('#verdict'), /100000 x 100000 is more than the 1024 Mpixels this page handles at one bit a pixel/);
    await page.fill('#width', '1728');
    await page.fill('#height', '2376');
    await verdictFor(page, '1728 × 2376');
    assert.match(await page.textContent('#verdict'), /verifies\. /);
    assert.equal(await page.getAttribute('#verdict', 'class'), 'good');
  });
});

test('a 16-level stream saved as PNG is 4-bit gray with the program\'s levels', async () => {
  const page = await openPage();
  assert.equal(await openFile(page, fixture('gray.abic'), ['verified', 'not-verified', 'failed']), 'verified');
  const png = await download(page, '#save-png');
  const saved = join(dirname(fixture('x')), 'saved-gray.png');
  writeFileSync(saved, png.bytes);
  assert.match(execFileSync('pngcheck', ['-v', saved]).toString(), /864 x 1188 image, 4-bit grayscale/);
  const ours = pngPixels(saved);
  const program = pngPixels(fixture('gray.png'));
  assert.deepEqual([ours.width, ours.height, ours.maxval], [864, 1188, 15]);
  assert.ok(ours.data.equals(program.data), 'the PNG\'s levels differ from the program\'s PNG');
  const pgm = await download(page, '#save-netpbm');
  assert.equal(pgm.name, 'gray.pgm');
  assert.ok(pgm.bytes.equals(readFileSync(fixture('gray.decoded.pgm'))), 'the PGM differs from the program\'s');
  await page.close();
});

describe('images encoded in the page', () => {
  test('a PBM gives the program\'s stream and its manifest line', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('ccitt1.pbm'), ['encoded', 'failed']), 'encoded');
    const stream = await download(page, '#save-abic');
    assert.equal(stream.name, 'ccitt1.abic');
    assert.ok(stream.bytes.equals(readFileSync(fixture('ccitt1.abic'))), 'the stream differs from the program\'s');
    assert.equal(await page.inputValue('#manifest'), 'ccitt1.abic,1728,2376,1');
    assert.match(await page.textContent('#encoded-summary'), new RegExp(`: ${stream.bytes.length} bytes`));
    await page.close();
  });

  test('a 255-level PGM gives the program\'s 16-level stream', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('gray.pgm'), ['encoded', 'failed']), 'encoded');
    const stream = await download(page, '#save-abic');
    assert.ok(stream.bytes.equals(readFileSync(fixture('gray.abic'))), 'the stream differs from the program\'s');
    assert.equal(await page.inputValue('#manifest'), 'gray.abic,864,1188,4');
    await page.close();
  });

  test('the program\'s bilevel and 16-level PNGs give its streams again', async () => {
    for (const name of ['ccitt1', 'gray']) {
      const page = await openPage();
      assert.equal(await openFile(page, fixture(`${name}.png`), ['encoded', 'failed']), 'encoded');
      const stream = await download(page, '#save-abic');
      assert.ok(stream.bytes.equals(readFileSync(fixture(`${name}.abic`))), `${name}.png's stream differs`);
      await page.close();
    }
  });
});

describe('bad input', () => {
  // Random bytes hold a byte no encoder writes, and are ruled out by it before any probe; a
  // single byte is no size's encoding, nor the start of one.
  const words = {
    'one-byte.abic': /^No size from 1 to 16384 pixels wide gives exactly this stream: the file is damaged or cut short, or it is not an ABIC stream/,
    'random.abic': /^Byte 153 of the file, 0x[9A-F][0-9A-F] after 0xFF, is one no ABIC encoder writes .*: it is not an ABIC stream, or it is damaged there/,
  };
  for (const [name, said] of Object.entries(words)) {
    test(`${name} is named damaged or no ABIC stream`, async () => {
      const page = await openPage();
      assert.equal(await openFile(page, fixture(name), ['probed', 'failed']), 'failed');
      assert.match(await page.textContent('#status'), said);
      assert.equal(await page.$$eval('#candidates button', (b) => b.length), 0);
      assert.equal(await page.isVisible('#size-form'), true);  // a size can still be typed
      await page.close();
    });
  }

  test('a damaged stream: no size is exact, and the starts of it that padding follows are listed as such', async () => {
    const page = await openPage();
    await openFile(page, fixture('damaged.abic'), ['verified', 'not-verified', 'failed']);
    // As `abic probe` lists them: 48 x 2947 first, the shapes no page has last.
    assert.match(await page.textContent('#status'),
                 /^No size gives exactly this stream; \d+ sizes give its start, with bytes after it; the best is 48 × 2947, bilevel \(exact, with 6253 bytes after it\)\.$/);
    const buttons = await page.$$eval('#candidates button', (list) => list.map((b) => [b.textContent, b.classList.contains('degenerate')]));
    assert.ok(buttons.length >= 3, JSON.stringify(buttons));
    for (const [text, degenerate] of buttons) {
      assert.match(text, /\(exact, with \d+ bytes after it\)/);
      assert.equal(text.endsWith(', a degenerate shape'), degenerate, text);
    }
    const first = buttons.findIndex(([, degenerate]) => degenerate);
    assert.ok(first > 0 && buttons.slice(first).every(([, degenerate]) => degenerate), JSON.stringify(buttons));
    await page.close();
  });
});

describe('pages past a canvas\'s limits', () => {
  test('a page taller than a canvas may be is shown, and so is every file after it', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('tall.pbm'), ['encoded', 'failed']), 'encoded');
    const tall = readNetpbm(readFileSync(fixture('tall.pbm')));
    assert.deepEqual([tall.width, tall.height], [900, 71280]);
    await oneToOne(page, 'end');
    assert.ok(await checkTiles(page, tall) > 0);
    await oneToOne(page, 'start');
    assert.ok(await checkTiles(page, tall) > 0);
    // The next files draw as well: a PBM, and a stream typed at a size no canvas could take.
    assert.equal(await openFile(page, fixture('ccitt1.pbm'), ['encoded', 'failed']), 'encoded');
    await oneToOne(page, 'end');
    assert.ok(await checkTiles(page, readNetpbm(readFileSync(fixture('ccitt1.pbm')))) > 0);
    assert.equal(await openFile(page, fixture('ccitt1.abic'), ['verified', 'not-verified', 'failed']), 'verified');
    await page.fill('#width', '1');
    await page.fill('#height', '208562');
    await verdictFor(page, '1 × 208562');
    assert.equal(await page.getAttribute('#view', 'data-state'), 'not-verified');
    assert.ok(await page.$$eval('#image canvas', (tiles) => tiles.length) > 0);
    await page.fill('#width', '1728');
    await page.fill('#height', '2376');
    await verdictFor(page, '1728 × 2376');
    await oneToOne(page, 'start');
    assert.ok(await checkTiles(page, readNetpbm(readFileSync(fixture('ccitt1.pbm')))) > 0);
    await page.close();
  });

  test('an image the browser will not draw says so, with no verdict, and the next file is shown', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.realGetContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = () => null;  // as when a tab is out of canvas memory
    });
    assert.equal(await openFile(page, fixture('ccitt1.abic'), ['verified', 'not-verified', 'failed']), 'failed');
    assert.match(await page.textContent('#status'), /1728 × 2376, bilevel cannot be shown: the browser did not draw it/);
    assert.equal(await page.textContent('#verdict'), '');
    await page.evaluate(() => { HTMLCanvasElement.prototype.getContext = window.realGetContext; });
    assert.equal(await openFile(page, fixture('ccitt1.pbm'), ['encoded', 'failed']), 'encoded');
    await oneToOne(page, 'start');
    assert.ok(await checkTiles(page, readNetpbm(readFileSync(fixture('ccitt1.pbm')))) > 0);
    await page.close();
  });

  test('a 1200 dpi Letter page (134.6 Mpixels) is shown whole and in full, and saved as PNG and PBM', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('big.pbm'), ['encoded', 'failed']), 'encoded',
                 await page.textContent('#status'));
    const big = readNetpbm(readFileSync(fixture('big.pbm')));
    // Fitted: reduced tiles, the whole page in view.
    const tiles = await page.$$eval('#image canvas', (all) => all.map((t) => [Number(t.dataset.level), t.width * t.height]));
    const level = tiles[0][0];
    assert.ok(level >= 3 && tiles.every(([l]) => l === level), `levels ${tiles.map(([l]) => l)}`);
    const area = tiles.reduce((sum, [, pixels]) => sum + pixels, 0);
    assert.equal(area, Math.ceil(10200 / 2 ** level) * Math.ceil(13200 / 2 ** level), 'the tiles do not cover the page');
    await oneToOne(page, 'end');
    assert.ok(await checkTiles(page, big) > 0);
    const pbm = await download(page, '#save-netpbm');
    assert.ok(pbm.bytes.equals(readFileSync(fixture('big.pbm'))), 'the saved PBM differs from the page');
    const png = await download(page, '#save-png');
    const saved = fixture('big-saved.png');
    writeFileSync(saved, png.bytes);
    assert.match(execFileSync('pngcheck', ['-v', saved], { maxBuffer: 1 << 26 }).toString(), /10200 x 13200 image, 1-bit grayscale/);
    const image = pngPixels(saved);  // a PBM
    assert.deepEqual([image.format, image.width, image.height], ['P4', 10200, 13200]);
    assert.ok(image.data.equals(big.data), 'the saved PNG\'s pixels differ from the page');
    await page.close();
  });
});

describe('files that are not ABIC streams', () => {
  const foreign = {
    'ccitt1.pdf': 'a PDF document', 'ccitt1.tif': 'a TIFF image', 'gray.jpg': 'a JPEG image', 'ccitt1.zip': 'a ZIP archive',
    'ccitt1.jbg': 'a JBIG image',
  };
  test('are named for what they are, and not probed', async () => {
    const page = await openPage();
    for (const [name, what] of Object.entries(foreign)) {
      assert.equal(await openFile(page, fixture(name), ['failed', 'probed', 'verified', 'not-verified']), 'failed', name);
      assert.match(await page.textContent('#status'), new RegExp(`^${name.replace('.', '\\.')} is ${what}`));
      assert.equal(await page.isVisible('#progress-row'), false);
    }
    // Asked to, the page probes one all the same.
    await page.click('#probe-anyway');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Finding the size'));
    await page.close();
  });
});

describe('bytes no encoder writes', () => {
  test('30 KB of random bytes are rejected at once, naming the byte, with no probe', async () => {
    const page = await openPage();
    const started = Date.now();
    assert.equal(await openFile(page, fixture('random30k.abic'), ['probed', 'failed']), 'failed');
    const seconds = (Date.now() - started) / 1000;
    const status = await page.textContent('#status');
    const bytes = readFileSync(fixture('random30k.abic'));
    const at = Number(status.match(/^Byte (\d+) of the file/)?.[1]);
    assert.ok(bytes[at - 1] === 0xff && bytes[at] >= 0x90, status);
    assert.match(status, /0x[9A-F][0-9A-F] after 0xFF, is one no ABIC encoder writes.*Type a size to decode it anyway\.$/);
    assert.equal(await page.isVisible('#size-form'), true);
    assert.equal(await page.$$eval('#candidates button', (b) => b.length), 0);
    // Not a probe of 16384 widths: a read of the bytes, and the page's own round trip to its worker.
    assert.ok(seconds < 5, `it took ${seconds} s`);
    await page.close();
  });
});

describe('streams the probe finds no exact size of, or two', () => {
  test('the chart followed by zeros: exact, with the bytes after it', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('padded.abic'), ['verified', 'not-verified', 'failed']), 'verified');
    assert.match(await page.textContent('#status'),
                 /^No size gives exactly this stream; \d+ sizes? gives? its start, with bytes after it; the best is 1728 × 2376, bilevel \(exact, with 100 bytes after it\)\.$/);
    assert.match(await page.textContent('#candidates button'), /^1728 × 2376, bilevel \(exact, with 100 bytes after it\)$/);
    assert.match(await page.textContent('#verdict'), /1728 × 2376, bilevel: verifies, with 100 bytes after the image's encoding/);
    await page.close();
  });

  test('a page of a few lines: ambiguous, both readings listed', async () => {
    const page = await openPage();
    await openFile(page, fixture('top.abic'), ['verified', 'not-verified', 'failed']);
    assert.match(await page.textContent('#status'), /ambiguous: 1728 × 594, 16 levels or 1728 × 2376, bilevel/);
    const marked = await page.$$eval('#candidates button.ambiguous', (buttons) => buttons.map((b) => b.dataset.size).sort());
    assert.deepEqual(marked, ['1728x2376x1', '1728x594x4']);
    await page.close();
  });
});

describe('a stream cut short', () => {
  test('says its first rows are the writer\'s if it was only cut short', async () => {
    const page = await openPage();
    await openFile(page, fixture('cut.abic'), ['probed', 'failed', 'verified', 'not-verified']);
    await page.fill('#width', '1728');
    await page.fill('#height', '2376');
    await page.selectOption('#depth', '1');
    await verdictFor(page, '1728 × 2376');
    const words = await page.textContent('#verdict');
    assert.match(words, /does not verify.*runs out at plane line \d+ of 2376: it is cut short or damaged, or this is not its size\. If it was only cut short, its first (\d+) rows are the writer's\./);
    const rows = Number(words.match(/its first (\d+) rows/)[1]);
    assert.ok(rows > 0 && rows < 2376, words);
    await page.close();
  });
});

describe('a stream changed mid-way', () => {
  test('claims no row as the writer\'s', async () => {
    const page = await openPage();
    assert.equal(await openFile(page, fixture('changed.abic'), ['probed', 'failed']), 'failed');
    await page.fill('#width', '1728');
    await page.fill('#height', '2376');
    await verdictFor(page, '1728 × 2376');
    const words = await page.textContent('#verdict');
    assert.match(words, /does not verify.*runs out at plane line \d+ of 2376: it is cut short or damaged, or this is not its size/);
    assert.doesNotMatch(words, /rows come from|writer/);
    await page.close();
  });
});

describe('the viewer', () => {
  let page;
  before(async () => {
    page = await openPage();
    writeFileSync(fixture('small.pgm'), execFileSync('pamcut', ['-width', '150', '-height', '179', fixture('gray.pgm')]));
  });
  after(() => page.close());

  const scale = async () => parseFloat(await page.textContent('#zoom-level'));

  test('Fit enlarges a small image to the viewport', async () => {
    assert.equal(await openFile(page, fixture('gray.abic'), ['verified', 'not-verified', 'failed']), 'verified');
    assert.equal(await openFile(page, fixture('small.pgm'), ['encoded', 'failed']), 'encoded');
    const [box, port] = await boxes(page);
    assert.ok(await scale() > 300, `${await scale()} %`);
    assert.ok(Math.abs(box.height - (port.height - 2)) < 1, `${box.height} in ${port.height}`);
  });

  test('+, =, - and 0, with or without Ctrl, zoom as viewers do; not while typing', async () => {
    await page.focus('#viewport');
    const fit = await scale();
    for (const [keys, more] of [[['+'], true], [['='], true], [['-'], false], [['Control+='], true], [['Control+-'], false]]) {
      await page.click('#zoom-fit');
      for (const key of keys) await page.keyboard.press(key);
      await frames(page);
      assert.equal(await scale() > fit, more, `${keys}: ${await scale()} % from ${fit} %`);
    }
    await page.keyboard.press('+');
    await page.keyboard.press('0');
    assert.equal(await scale(), fit);
    assert.equal(await openFile(page, fixture('ccitt1.abic'), ['verified', 'not-verified', 'failed']), 'verified');
    const before = await scale();
    await page.focus('#width');
    await page.keyboard.press('End');
    await page.keyboard.press('0');  // a digit of the width
    assert.equal(await page.inputValue('#width'), '17280');
    assert.equal(await scale(), before);
    await page.fill('#width', '1728');
    await verdictFor(page, '1728 × 2376');
  });

  test('Chromium\'s accessibility tree names the image, its verdict and the zoom buttons', async () => {
    const cdp = await context.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const named = (role) => nodes.filter((n) => !n.ignored && n.role?.value === role).map((n) => n.name?.value ?? '');
    assert.ok(named('image').some((name) => /ccitt1\.abic, 1728 × 2376, bilevel: verifies/.test(name)), named('image').join(' | '));
    const buttons = named('button');
    for (const name of ['Zoom out', 'Fit the page', 'Actual size', 'Zoom in', 'Save as PNG', 'Save as PBM']) {
      assert.ok(buttons.includes(name), `no button named ${name}: ${buttons}`);
    }
    assert.ok(!buttons.includes('−') && !buttons.includes('+'));
    assert.ok(named('toolbar').includes('View and save'));
  });

  test('every control is reached with Tab, and shows its focus', async () => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.focus('#file-input');
    const reached = new Map();
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const [id, outline] = await page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return [e.id || e.textContent, style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2];
      });
      reached.set(id, outline);
    }
    const controls = await page.$$eval('main button, main input, main select, #viewport', (all) => all
      .filter((e) => e.offsetParent !== null).map((e) => e.id || e.textContent));
    for (const id of controls) {
      assert.ok(reached.has(id), `${id} is never reached by Tab`);
      assert.ok(reached.get(id), `${id} shows no focus`);
    }
  });

  test('dark mode darkens the page and leaves the image as it is', async () => {
    await oneToOne(page, 'start');
    const light = await shownTiles(page);
    await page.emulateMedia({ colorScheme: 'dark' });
    await frames(page);
    const [background, imageBackground] = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor,
                                                                      getComputedStyle(document.getElementById('image')).backgroundColor]);
    const [r, g, b] = background.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 150, background);
    assert.equal(imageBackground, 'rgb(255, 255, 255)');
    assert.deepEqual(await shownTiles(page), light);
    await checkTiles(page, readNetpbm(readFileSync(fixture('ccitt1.pbm'))));
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('a file opened twice is listed once', async () => {
    await openFile(page, fixture('ccitt1.abic'), ['verified']);
    await openFile(page, fixture('gray.abic'), ['verified']);
    const before = await page.$$eval('#files li', (items) => items.length);
    await page.setInputFiles('#file-input', [fixture('ccitt1.abic'), fixture('gray.abic')]);
    await page.waitForFunction(() => document.getElementById('view-title').textContent === 'ccitt1.abic');
    assert.equal(await page.$$eval('#files li', (items) => items.length), before);
    const names = await page.$$eval('#files button', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(names, [...new Set(names)]);
  });
});

describe('the probe\'s progress', () => {
  test('counts from the first widths, with the time left', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.seen = [];
      new MutationObserver(() => window.seen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    });
    // Random bytes with no byte that no encoder writes: probed at every width, exact and then padded.
    await page.setInputFiles('#file-input', fixture('noise.abic'));
    await page.waitForFunction(() => / [1-9]\d* of 16384 widths tried/.test(document.getElementById('status').textContent));
    // Opened again meanwhile, it is listed once and its search goes on.
    await page.setInputFiles('#file-input', fixture('noise.abic'));
    await page.waitForFunction(() => ['failed', 'verified', 'not-verified'].includes(document.querySelector('#view').dataset.state),
                               null, { timeout: PROBE_TIMEOUT, polling: 100 });
    assert.equal(await page.$$eval('#files li', (items) => items.length), 1);
    const seen = await page.evaluate(() => window.seen);
    const counts = seen.map((text) => text.match(/: (\d+) of 16384 widths tried/)).filter(Boolean).map((m) => Number(m[1]));
    assert.ok(counts.every((n, i) => i === 0 || n >= counts[i - 1]), 'the search started again');
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    assert.ok(counts.some((n) => n > 0 && n <= cores), `the first counts were ${counts.slice(0, 5)}`);
    assert.ok(seen.some((text) => /(under a second|about \d+ (s|min)) left\.$/.test(text)), seen.slice(0, 3).join('\n'));
    assert.match(seen[0], /^Finding the size on \d+ cores: (starting|0 of 16384)/);
    // No size is exact: the second search says what it looks for.
    assert.ok(seen.some((text) => /: no size is exact; \d+ of 16384 widths tried for an encoding with bytes after it/.test(text)),
              seen.slice(-3).join('\n'));
    await page.close();
  });
});

describe('the ES module abic.js', () => {
  let page;
  before(async () => {
    page = await openPage();
  });

  // The named fixtures, for page.evaluate, which passes them on as base64.
  const files = (...names) => Object.fromEntries(names.map((n) => [n, readFileSync(fixture(n)).toString('base64')]));

  test('decode and encode give back the program\'s pixels and streams, bilevel', async () => {
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    const result = await page.evaluate(async (given) => {
      const abic = await import(`${location.origin}/abic.js`);
      const stream = Uint8Array.from(atob(given['ccitt1.abic']), (c) => c.charCodeAt(0));
      const size = { width: 1728, height: 2376, depth: 1 };
      const pixels = abic.decode(stream, size);
      const again = abic.encode(pixels, size);
      return { pixels: Array.from(pixels), same: again.length === stream.length && again.every((b, i) => b === stream[i]) };
    }, files('ccitt1.abic'));
    assert.ok(Buffer.from(result.pixels).equals(chart.data), 'decoded pixels differ from the chart');
    assert.ok(result.same, 'the re-encoded stream differs from the program\'s');
  });

  test('decode and encode give back the program\'s pixels and streams, 16 levels', async () => {
    const gray = readNetpbm(readFileSync(fixture('gray.decoded.pgm')));
    const result = await page.evaluate(async (given) => {
      const abic = await import(`${location.origin}/abic.js`);
      const stream = Uint8Array.from(atob(given['gray.abic']), (c) => c.charCodeAt(0));
      const size = { width: 864, height: 1188, depth: 4 };
      const pixels = abic.decode(stream, size);
      const levels = [];
      for (let i = 0; i < pixels.length; i++) levels.push(pixels[i] >> 4, pixels[i] & 15);
      const again = abic.encode(pixels, size);
      return { levels, same: again.length === stream.length && again.every((b, i) => b === stream[i]) };
    }, files('gray.abic'));
    assert.ok(Buffer.from(result.levels).equals(gray.data), 'decoded levels differ from the program\'s PGM');
    assert.ok(result.same, 'the re-encoded stream differs from the program\'s');
  });

  test('verify, probe and the errors', async () => {
    const result = await page.evaluate(async (given) => {
      const abic = await import(`${location.origin}/abic.js`);
      const stream = Uint8Array.from(atob(given['ccitt1.abic']), (c) => c.charCodeAt(0));
      const error = (f) => {
        try { f(); } catch (e) { return [e.name, e.codeName, e.pixels?.length ?? null]; }
        return null;
      };
      return {
        exact: abic.verify(stream, { width: 1728, height: 2376 }).verdict,
        short: abic.verify(stream, { width: 1728, height: 2000 }).exact,
        probe: (await abic.probe(stream, { first: true })).candidates[0],
        cut: error(() => abic.decode(stream.subarray(0, 5000), { width: 1728, height: 2376 })),
        zero: error(() => abic.decode(stream, { width: 0, height: 10 })),
        depth: error(() => abic.encode(new Uint8Array(10), { width: 8, height: 10, depth: 2 })),
      };
    }, files('ccitt1.abic'));
    assert.equal(result.exact, 'exact');
    assert.equal(result.short, false);
    assert.deepEqual([result.probe.width, result.probe.height, result.probe.depth], [1728, 2376, 1]);
    assert.deepEqual(result.cut, ['AbicError', 'ABIC_ERROR_TRUNCATED', null]);  // no copy of the pixels on an error
    assert.deepEqual(result.zero, ['AbicError', 'ABIC_ERROR_ARGUMENT', null]);
    assert.deepEqual(result.depth, ['AbicError', 'ABIC_ERROR_ARGUMENT', null]);
  });
});

test('opened from file://, the page says it needs a web server', async () => {
  // A context of its own: its file:// requests are not the served page's.
  const own = await browser.newContext();
  const page = await own.newPage();
  const refused = page.waitForEvent('requestfailed', (request) => request.url().endsWith('/app.js'));
  await page.goto(pathToFileURL(join(WEB, 'index.html')).href);
  await refused;  // browsers load no module script from file://
  assert.equal(await page.isVisible('#startup'), true);
  assert.match(await page.textContent('#startup'), /has to be served by a web server/);
  assert.equal(await page.textContent('#version'), '');  // the codec never started
  await own.close();
});

test('no request left 127.0.0.1', () => {
  assert.ok(requests.length > 0);
  const outside = requests.filter((url) => !url.startsWith(server.url) && !url.startsWith(`blob:${server.url}`));
  assert.deepEqual(outside, []);
  const files = new Set(server.requests);
  for (const path of files) {
    assert.match(path, /^\/(index\.html|style\.css|favicon\.svg|app\.js|worker_pool\.js|codec_worker\.js|images\.js|abic\.js|abic-wasm\.(js|wasm))?$/);
  }
  assert.ok(files.has('/abic-wasm.wasm'));
  assert.ok(files.has('/favicon.svg'), 'the page names no icon, and browsers ask for /favicon.ico');
  assert.deepEqual(server.missing, []);
});
