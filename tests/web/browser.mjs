// Debian's Chromium, headless, through playwright-core: every request outside 127.0.0.1 is recorded and refused.
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// Nothing of Chromium's own reaches for the network; Playwright gives it a fresh profile.
const ARGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];

/** A browser and a context whose every request is in `requests`; those not to `allowed` are aborted. */
export async function openBrowser(allowed) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 1000 } });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  await context.route('**/*', (route) => {
    const url = route.request().url();
    return url.startsWith(allowed) ? route.continue() : route.abort('blockedbyclient');
  });
  return { browser, context, requests };
}
