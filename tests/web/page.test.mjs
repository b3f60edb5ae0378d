// The page in a real browser: probing and showing a CCITT chart, saving it, encoding, bad input, the ES module, no outside request.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { openBrowser } from './browser.mjs';
import { makeFixtures, pngPixels, readNetpbm, BUILD, WEB } from './fixtures.mjs';
import { serve } from './server.mjs';

const PROBE_TIMEOUT = 600_000;  // every width from 1 to 16384, on as few as 2 cores
const SCREENSHOT = join(BUILD, 'web-test', 'web-page.png');

let fixture, server, browser, context, requests;

before(async () => {
  fixture = makeFixtures();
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
  await page.goto(server.url);
  await page.waitForSelector('#startup', { state: 'hidden' });  // the codec's worker has started
  return page;
}

// Opens a file through the file input and waits for the page to settle on it.
async function openFile(page, file, states) {
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction((wanted) => wanted.includes(document.querySelector('#view').dataset.state), states,
                             { timeout: PROBE_TIMEOUT, polling: 100 });
  return page.evaluate(() => document.querySelector('#view').dataset.state);
}

async function download(page, selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

// The canvas's pixels as packed bilevel rows; throws if any pixel is not pure black or white.
function canvasBits(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('#canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const stride = (canvas.width + 7) >> 3;
    const bits = new Uint8Array(stride * canvas.height);
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4;
        const v = data[i];
        if ((v !== 0 && v !== 255) || data[i + 1] !== v || data[i + 2] !== v || data[i + 3] !== 255) {
          throw new Error(`pixel ${x},${y} is ${data.slice(i, i + 4)}`);
        }
        if (v === 0) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
    return { width: canvas.width, height: canvas.height, bits: Array.from(bits) };
  });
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

  test('the canvas has the image\'s size and the chart\'s pixels', async () => {
    const shown = await canvasBits(page);
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    assert.deepEqual([shown.width, shown.height], [1728, 2376]);
    assert.ok(Buffer.from(shown.bits).equals(chart.data), 'the canvas differs from the chart');
    mkdirSync(dirname(SCREENSHOT), { recursive: true });
    await page.screenshot({ path: SCREENSHOT });
  });

  test('Save as PNG gives the same pixels, Save as PBM the program\'s file', async () => {
    const chart = readNetpbm(readFileSync(fixture('ccitt1.pbm')));
    await page.check('#invert');  // for the display only: saved files keep the image's pixels
    const png = await download(page, '#save-png');
    assert.equal(png.name, 'ccitt1.png');
    const saved = join(dirname(fixture('x')), 'saved.png');
    writeFileSync(saved, png.bytes);
    const image = pngPixels(saved);
    assert.deepEqual([image.width, image.height, image.maxval], [1728, 2376, 255]);
    for (let y = 0, i = 0; y < image.height; y++) {
      for (let x = 0; x < image.width; x++, i += image.channels) {
        const black = (chart.data[y * 216 + (x >> 3)] >> (7 - (x & 7))) & 1;
        for (let c = 0; c < image.channels; c++) {
          if (image.data[i + c] !== (black ? 0 : 255)) assert.fail(`PNG pixel ${x},${y} is ${image.data[i + c]}`);
        }
      }
    }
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
    await page.fill('#width', '1728');
    await verdictFor(page, '1728 × 2376');
    assert.match(await page.textContent('#verdict'), /verifies\. /);
    assert.equal(await page.getAttribute('#verdict', 'class'), 'good');
  });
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
  for (const name of ['damaged.abic', 'random.abic']) {
    test(`${name} is named damaged or no ABIC stream`, async () => {
      const page = await openPage();
      assert.equal(await openFile(page, fixture(name), ['probed', 'failed']), 'failed');
      assert.match(await page.textContent('#status'),
                   /No size from 1 to 16384 pixels wide gives exactly this stream: the file is damaged or cut short, or it is not an ABIC stream/);
      assert.equal(await page.$$eval('#candidates button', (b) => b.length), 0);
      assert.equal(await page.isVisible('#size-form'), true);  // a size can still be typed
      await page.close();
    });
  }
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
        probe: abic.probe(stream, { first: true }).candidates[0],
        cut: error(() => abic.decode(stream.subarray(0, 5000), { width: 1728, height: 2376 })),
        zero: error(() => abic.decode(stream, { width: 0, height: 10 })),
        depth: error(() => abic.encode(new Uint8Array(10), { width: 8, height: 10, depth: 2 })),
      };
    }, files('ccitt1.abic'));
    assert.equal(result.exact, 'exact');
    assert.equal(result.short, false);
    assert.deepEqual([result.probe.width, result.probe.height, result.probe.depth], [1728, 2376, 1]);
    assert.deepEqual(result.cut, ['AbicError', 'ABIC_ERROR_TRUNCATED', 216 * 2376]);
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
    assert.match(path, /^\/(index\.html|style\.css|app\.js|worker_pool\.js|codec_worker\.js|images\.js|abic\.js|abic-wasm\.(js|wasm))?$/);
  }
  assert.ok(files.has('/abic-wasm.wasm'));
});
