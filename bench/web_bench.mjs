// The speed of WebAssembly decoding in Chromium (the page's worker) beside native libabic, on CCITT chart 1.
//
//   node bench/web_bench.mjs [RUNS]      after scripts/build-web.sh and a build with -DABIC_BENCH=ON
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { openBrowser } from '../tests/web/browser.mjs';
import { makeFixtures, BUILD, WEB } from '../tests/web/fixtures.mjs';
import { serve } from '../tests/web/server.mjs';

const runs = Number(process.argv[2] ?? 51);
const size = { width: 1728, height: 2376, depth: 1 };
const fixture = makeFixtures();
const stream = readFileSync(fixture('ccitt1.abic'));

const native = Number(execFileSync(join(BUILD, 'bin/decode_time'),
  [fixture('ccitt1.abic'), size.width, size.height, size.depth, runs].map(String)).toString());

const server = await serve(WEB);
const { browser, context } = await openBrowser(server.url);
let wasm;
try {
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#startup', { state: 'hidden' });
  wasm = await page.evaluate(async ({ bytes, size: s, runs: n }) => {
    const { CodecWorker } = await import(`${location.origin}/worker_pool.js`);
    const worker = new CodecWorker();
    const stream = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    await worker.call('time', { stream, ...s, runs: 5 });  // the engine's optimising tiers
    const { median } = await worker.call('time', { stream, ...s, runs: n });
    worker.terminate();
    return median;
  }, { bytes: stream.toString('base64'), size, runs });
} finally {
  await browser.close();
  await server.close();
  rmSync(dirname(fixture('x')), { recursive: true, force: true });
}

const mpixels = (ms) => (size.width * size.height / 1e6 / (ms / 1e3)).toFixed(0);
const version = execFileSync(process.env.CHROMIUM ?? '/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] })
  .toString().trim();
console.log(`CCITT chart 1 (${size.width} x ${size.height}, ${stream.length} bytes), median of ${runs} runs:`);
console.log(`  native libabic            ${native.toFixed(2).padStart(7)} ms  ${mpixels(native).padStart(6)} Mpixel/s`);
console.log(`  WebAssembly in a worker   ${wasm.toFixed(2).padStart(7)} ms  ${mpixels(wasm).padStart(6)} Mpixel/s  (${version})`);
console.log(`  WebAssembly / native speed: ${(native / wasm).toFixed(2)}`);
