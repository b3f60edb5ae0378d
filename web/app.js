// The page: takes the files dropped or chosen, probes and shows ABIC streams, encodes images, and saves either.
//
// All coding runs in Web Workers (worker_pool.js): one keeps the page's decodes and encodes, and a pool
// of one per core probes a stream's size. The page itself draws the pixels, in tiles of canvases
// made for the part on view (so that no canvas outgrows the browser's limits, whatever the image's
// size), reduced by powers of two when zoomed out.
import { CodecWorker, probeAll } from './worker_pool.js';
import { recognise, renderTile, toNetpbm, toPng } from './images.js';

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $('drop'), input: $('file-input'), startup: $('startup'), files: $('files'),
  view: $('view'), title: $('view-title'), status: $('status'),
  progressRow: $('progress-row'), progress: $('progress'), stop: $('stop'),
  candidatesRow: $('candidates-row'), candidates: $('candidates'),
  sizeForm: $('size-form'), width: $('width'), height: $('height'), depth: $('depth'), verdict: $('verdict'),
  encoded: $('encoded'), encodedSummary: $('encoded-summary'), saveAbic: $('save-abic'),
  manifest: $('manifest'), copyManifest: $('copy-manifest'),
  toolbar: $('toolbar'), zoomLevel: $('zoom-level'), invert: $('invert'),
  saveNetpbm: $('save-netpbm'), viewport: $('viewport'), image: $('image'), imageText: $('image-text'),
  foreign: $('foreign'), probeAnyway: $('probe-anyway'),
};

const codec = new CodecWorker();
const cores = navigator.hardwareConcurrency || 2;

const state = {
  entries: [],     // every file opened: { name, bytes, kind, what, hint, button, probe, size, encoded }
  current: null,   // the entry on view
  shown: null,     // the image on view: { width, height, depth, pixels }
  probing: null,   // the AbortController of the probe running, if any
  showing: 0,      // the latest decode asked for; older answers are dropped
  zoom: 'fit',     // 'fit' (the whole image in the viewport, enlarged or reduced) or a scale
  scale: 1,        // screen pixels an image pixel
  tiles: new Map(),  // the canvases on view, by "level:x:y"
};

codec.ready.then((version) => {
  ui.startup.hidden = true;
  $('version').textContent = version;
}, (error) => {
  ui.startup.textContent = error.message;
});

// ---- Files in -------------------------------------------------------------------------------------

ui.input.addEventListener('change', () => openFiles(ui.input.files));
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    ui.drop.classList.add('over');
  });
}
document.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  ui.drop.classList.remove('over');
  openFiles(event.dataTransfer.files);
});

async function openFiles(files) {
  const added = [];
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    // The same file opened again is the entry it already has.
    const known = state.entries.find((e) => e.name === file.name && sameBytes(e.bytes, bytes));
    if (known) {
      added.push(known);
      continue;
    }
    const entry = { name: file.name, bytes, ...recognise(bytes) };
    entry.button = Object.assign(document.createElement('button'), { type: 'button', textContent: file.name });
    entry.button.addEventListener('click', () => select(entry));
    const item = document.createElement('li');
    item.append(entry.button);
    ui.files.append(item);
    state.entries.push(entry);
    added.push(entry);
  }
  ui.input.value = '';
  // The file on view, opened again while its size is being found, goes on being probed.
  if (added.length > 0 && !(added[0] === state.current && state.probing)) select(added[0]);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function select(entry) {
  state.probing?.abort();
  state.current = entry;
  state.showing++;  // a decode still on its way is for the file before
  for (const e of state.entries) e.button.setAttribute('aria-current', String(e === entry));
  ui.view.hidden = false;
  ui.title.textContent = entry.name;
  for (const part of [ui.progressRow, ui.candidatesRow, ui.sizeForm, ui.encoded, ui.toolbar, ui.foreign]) {
    part.hidden = true;
  }
  ui.verdict.textContent = '';
  clearImage();
  if (entry.kind === 'abic') openStream(entry);
  else if (entry.kind === 'other') showForeign(entry);
  else encodeImage(entry);
}

// A file of another format is named for what it is, and not probed unless asked.
function showForeign(entry) {
  report('failed', `${entry.name} is ${entry.what}, not an ABIC stream or an image this page encodes (PNG, PBM, ` +
                   `PGM, PPM): ${entry.hint}`, true);
  ui.foreign.hidden = false;
  ui.probeAnyway.onclick = () => {
    entry.kind = 'abic';
    select(entry);
  };
}

// ---- An ABIC stream: its size probed, then shown and checked --------------------------------------

async function openStream(entry) {
  if (entry.bytes.length === 0) {
    report('failed', 'The file is empty: there is no stream in it.', true);
    return;
  }
  if (!entry.probe) {
    // A byte no encoder writes rules out every size at once: no probe, in the time a read of the
    // bytes takes.
    let first;
    try {
      ({ first } = await codec.call('checkBytes', { stream: entry.bytes }));
    } catch (error) {
      if (state.current === entry) report('failed', `The file could not be read: ${error.message}`, true);
      return;
    }
    if (first < entry.bytes.length) {
      entry.probe = { candidates: [], blank: false, blankPixels: 0, stopped: false, ambiguous: false, badByte: first };
    }
    if (state.current !== entry) return;
  }
  if (!entry.probe) {
    const probing = new AbortController();
    state.probing = probing;
    ui.stop.onclick = () => {
      probing.stopped = true;
      probing.abort();
    };
    ui.progressRow.hidden = false;
    ui.progress.removeAttribute('value');  // moving, before the first width is done
    const started = performance.now();
    const progress = { done: 0, total: 0, found: 0 };
    const tell = () => {
      if (state.current !== entry || state.probing !== probing) return;
      report('probing', probeWords(progress, (performance.now() - started) / 1000));
    };
    tell();
    const clock = setInterval(tell, 500);
    let probe;
    try {
      probe = await probeAll(entry.bytes, {
        cores,
        signal: probing.signal,
        onProgress: (done, total, found, padded) => {
          Object.assign(progress, { done, total, found, padded });
          if (state.current !== entry) return;
          ui.progress.max = total;
          if (done > 0) ui.progress.value = done;
          tell();
        },
      });
    } catch (error) {
      if (state.current === entry) report('failed', `The probe failed: ${error.message}`, true);
      return;
    } finally {
      clearInterval(clock);
      if (state.probing === probing) state.probing = null;
    }
    if (probing.signal.aborted && !probing.stopped) return;  // another file was chosen meanwhile
    entry.probe = probe;
  }
  if (state.current !== entry) return;
  ui.progressRow.hidden = true;

  const { candidates, blank, blankPixels, stopped, badByte } = entry.probe;
  showCandidates(entry);
  ui.sizeForm.hidden = false;
  if (candidates.length === 0) {
    const bytes = entry.bytes;
    report('failed', (badByte !== undefined
      ? `Byte ${badByte} of the file, ${hex(bytes[badByte])} after ${hex(bytes[badByte - 1])}, is one no ABIC ` +
        'encoder writes (after an 0xFF it writes only 0x00 to 0x8F): it is not an ABIC stream, or it is ' +
        'damaged there, so no size gives exactly this stream and none was searched. '
      : stopped ? 'The search was stopped before any size was found. '
                : 'No size from 1 to 16384 pixels wide gives exactly this stream: the file is ' +
                  'damaged or cut short, or it is not an ABIC stream. ') +
                     'Type a size to decode it anyway.', true);
    ui.verdict.textContent = '';
    return;
  }
  const best = entry.size ?? candidates[0];
  report('probed', blank
    ? `An all-white image of ${blankPixels} pixels: every width and height of that many pixels gives this ` +
      'stream, so the common widths among them are listed.'
    : `${probeFound(candidates)}${stopped ? ' (the search was stopped early)' : ''}; ${bestWords(candidates)}.`);
  fillForm(best);
  showSize(entry, best);
}

function hex(byte) {
  return `0x${byte.toString(16).toUpperCase().padStart(2, '0')}`;
}

// "2 sizes give exactly this stream", or, when only padded encodings were found, what follows them.
function probeFound(candidates) {
  const exact = candidates.filter((c) => c.trailing === 0).length;
  if (exact > 0) return `${exact} ${exact === 1 ? 'size gives' : 'sizes give'} exactly this stream`;
  return `No size gives exactly this stream; ${candidates.length} ${candidates.length === 1 ? 'size gives' : 'sizes give'} ` +
         'its start, with bytes after it';
}

// The best candidate in words: the two readings when it is ambiguous, what follows a padded one,
// and a degenerate shape named as one.
function bestWords(candidates) {
  const [best] = candidates;
  if (best.ambiguous) {
    const other = candidates.find((c, i) => i > 0 && c.ambiguous);
    if (other) {
      return `ambiguous: ${sizeWords(best)} or ${sizeWords(other)}, which hold the same stream equally well ` +
             '(choose one; the first is shown)';
    }
  }
  return `the best is ${candidateWords(best)}`;
}

function candidateWords(c) {
  const padded = c.trailing > 0 ? ` (exact, with ${c.trailing} ${c.trailing === 1 ? 'byte' : 'bytes'} after it)` : '';
  return `${sizeWords(c)}${padded}${c.degenerate ? ', a degenerate shape' : ''}`;
}

// "Finding the size on 15 cores: 130 of 16384 widths tried, 1 exact match so far; 2 s, about 4 min left."
// Once no size is exact: "… widths tried for an encoding with bytes after it, 0 matches so far; …".
function probeWords({ done, total, found, padded }, seconds) {
  const head = `Finding the size on ${cores} cores: `;
  if (total === 0) return `${head}starting, ${duration(seconds)}.`;
  const tried = padded
    ? `no size is exact; ${done} of ${total} widths tried for an encoding with bytes after it, ${found} ` +
      `${found === 1 ? 'match' : 'matches'} so far`
    : `${done} of ${total} widths tried, ${found} exact ${found === 1 ? 'match' : 'matches'} so far`;
  const rest = done === 0 ? 0 : (seconds * (total - done)) / done;
  const left = done === 0 ? 'the time left is known after the first width'
                          : `${rest < 1 ? '' : 'about '}${duration(rest)} left`;
  return `${head}${tried}; ${duration(seconds)}, ${left}.`;
}

function duration(seconds) {
  if (seconds < 1) return 'under a second';
  if (seconds < 90) return `${Math.round(seconds)} s`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min`;
  return `${(seconds / 3600).toFixed(1)} h`;
}

function showCandidates(entry) {
  ui.candidates.replaceChildren(...entry.probe.candidates.map((c) => {
    const button = Object.assign(document.createElement('button'), { type: 'button', textContent: candidateWords(c) });
    button.dataset.size = `${c.width}x${c.height}x${c.depth}`;
    button.classList.toggle('degenerate', c.degenerate);
    button.classList.toggle('ambiguous', c.ambiguous);
    if (c.degenerate) button.title = 'A shape no page has: a stream can match it by coincidence';
    if (c.ambiguous) button.title = 'As plausible as the other reading of the stream at the other depth';
    button.addEventListener('click', () => {
      fillForm(c);
      showSize(entry, c);
    });
    return button;
  }));
  ui.candidatesRow.hidden = entry.probe.candidates.length === 0;
}

function fillForm({ width, height, depth }) {
  ui.width.value = width;
  ui.height.value = height;
  ui.depth.value = String(depth);
}

// A typed size is checked as soon as the typing pauses.
let typing = 0;
ui.sizeForm.addEventListener('input', () => {
  clearTimeout(typing);
  typing = setTimeout(() => {
    const size = { width: Number(ui.width.value), height: Number(ui.height.value), depth: Number(ui.depth.value) };
    if (!(Number.isInteger(size.width) && size.width >= 1 && Number.isInteger(size.height) && size.height >= 1)) {
      verdict('Type a width and a height of at least 1 pixel.', 'bad');
      return;
    }
    showSize(state.current, size);
  }, 150);
});
ui.sizeForm.addEventListener('submit', (event) => event.preventDefault());

async function showSize(entry, size) {
  const asked = ++state.showing;
  verdict(`Checking ${sizeWords(size)}…`, '');
  let shown;
  try {
    shown = await codec.call('show', { stream: entry.bytes, ...size });
  } catch (error) {
    if (asked === state.showing) verdict(`${sizeWords(size)}: ${error.message}.`, 'bad');
    return;
  }
  if (asked !== state.showing || state.current !== entry) return;
  entry.size = size;
  for (const b of ui.candidates.children) {
    b.classList.toggle('chosen', b.dataset.size === `${size.width}x${size.height}x${size.depth}`);
  }
  const words = `${sizeWords(size)}: ${verdictWords(shown)}`;
  if (!showImage({ ...size, pixels: shown.pixels }, words)) {
    verdict('', '');  // no verdict over an image that is not there
    return;
  }
  verdict(words, shown.exact ? 'good' : 'bad');
  ui.view.dataset.state = shown.exact ? 'verified' : 'not-verified';
}

function verdictWords(check) {
  switch (check.verdict) {
    case 'exact':
      return 'verifies. The stream is exactly the encoding of this image.';
    case 'exact-trailing':
      return `verifies, with ${check.trailing} bytes after the image's encoding.`;
    default:
      break;
  }
  const shown = 'does not verify: the stream is not the encoding of an image of this size and depth';
  switch (check.reason) {
    case 'ran-out':
      // Which rows are the writer's is known only of a stream that was merely cut short, and its
      // bytes alone do not show that it was: libabic's verdict says at most that the first rows
      // are the writer's if so (trust 'if-cut'), and of a damaged stream nothing ('none').
      return `${shown}. It runs out at plane line ${check.ranOutLine} of ${check.lines}: it is cut short or ` +
             `damaged, or this is not its size.${check.trust === 'if-cut' && check.trustedRows > 0
               ? ` If it was only cut short, its first ${check.trustedRows} rows are the writer's.` : ''}`;
    case 'more-lines':
      return `${shown}. ${check.unread} bytes are left after the last line (the stream holds more lines, ` +
             'or this is not its size).';
    default:
      return `${shown}. It does not fit this width or depth, or it is damaged.`;
  }
}

// ---- An image: encoded to ABIC --------------------------------------------------------------------

async function encodeImage(entry) {
  if (!entry.encoded) {
    report('encoding', 'Encoding…');
    try {
      entry.encoded = await codec.call('encode', { bytes: entry.bytes });
    } catch (error) {
      if (state.current === entry) report('failed', `${entry.name} cannot be encoded: ${error.message}.`, true);
      return;
    }
    if (state.current !== entry) return;
  }
  const { width, height, depth, stream } = entry.encoded;
  const planes = (((width + 7) >>> 3) * height) * (depth === 4 ? 4 : 1);
  const abicName = `${baseName(entry.name)}.abic`;
  ui.encodedSummary.textContent = `${sizeWords(entry.encoded)} → ${abicName}: ${stream.length} bytes ` +
                                  `(${(planes / stream.length).toFixed(1)} times smaller than its ${planes} ` +
                                  'bytes of uncompressed planes).';
  ui.manifest.value = `${csvField(abicName)},${width},${height},${depth}`;
  ui.saveAbic.onclick = () => save(new Blob([stream]), abicName);
  ui.encoded.hidden = false;
  if (!showImage(entry.encoded, sizeWords(entry.encoded))) return;
  report('encoded', 'Encoded. Keep the size beside the stream: the manifest line holds it, as abic batch reads it.');
}

ui.copyManifest.addEventListener('click', () => navigator.clipboard.writeText(ui.manifest.value));

// ---- The image: tiles, zoom, pan, inversion, saving ---------------------------------------------

const TILE = 512;  // a tile's side, in pixels of its level (the image reduced 2^level times)

// Puts an image on view and draws the part the viewport shows; `words` describe it to a screen
// reader. Says so, and returns false, when the browser would not draw it.
function showImage({ width, height, depth, pixels }, words) {
  clearImage();
  state.shown = { width, height, depth, pixels };
  ui.image.setAttribute('aria-label', `${state.current.name}, ${words}`);
  ui.imageText.textContent = `${sizeWords({ width, height, depth })}: ${pixels.length} bytes of pixels.`;
  ui.saveNetpbm.textContent = depth === 1 ? 'Save as PBM' : 'Save as PGM';
  ui.toolbar.hidden = false;
  ui.image.hidden = false;
  applyZoom();
  try {
    drawTiles();
  } catch (error) {
    drawFailed(error);
    return false;
  }
  return true;
}

// The browser would not draw a tile: no image, no verdict, and no more drawing until the next one.
function drawFailed(error) {
  const shown = state.shown;
  clearImage();
  state.shown = shown;  // to save
  state.broken = true;
  ui.toolbar.hidden = false;
  verdict('', '');
  report('failed', `${sizeWords(shown)} cannot be shown: the browser did not draw it (${error.message}). ` +
                   'Saving it still works.', true);
}

function clearImage() {
  for (const tile of state.tiles.values()) tile.remove();
  state.tiles.clear();
  state.shown = null;
  state.broken = false;
  ui.image.hidden = true;
  ui.image.setAttribute('aria-label', 'No image');
  ui.imageText.textContent = '';
}

function fitScale() {
  const { width, height } = state.shown;
  return Math.min(32, (ui.viewport.clientWidth - 2) / width, (ui.viewport.clientHeight - 2) / height);
}

function applyZoom() {
  if (!state.shown || state.broken) return;
  const { width, height } = state.shown;
  const scale = state.zoom === 'fit' ? fitScale() : state.zoom;
  ui.image.style.width = `${width * scale}px`;
  ui.image.style.height = `${height * scale}px`;
  ui.image.classList.toggle('pixelated', scale >= 1);
  ui.zoomLevel.textContent = `${scale * 100 >= 10 ? Math.round(scale * 100) : (scale * 100).toFixed(1)} %`;
  state.scale = scale;
  scheduleTiles();
}

let tilesDue = 0;
function scheduleTiles() {
  if (tilesDue) return;
  tilesDue = requestAnimationFrame(() => {
    tilesDue = 0;
    if (!state.shown || state.broken) return;
    try {
      drawTiles();
    } catch (error) {
      drawFailed(error);
    }
  });
}

// Makes the canvases of the tiles the viewport shows (and one tile around), drops the others.
function drawTiles() {
  const image = state.shown;
  const { scale } = state;
  const level = scale >= 1 ? 0 : Math.max(0, Math.floor(Math.log2(1 / scale) + 1e-9));
  const step = 2 ** level;
  const across = Math.ceil(image.width / step);
  const down = Math.ceil(image.height / step);
  const unit = step * scale;  // screen pixels a pixel of the level
  const box = ui.image.getBoundingClientRect();
  const port = ui.viewport.getBoundingClientRect();
  const span = (low, high, size) => [Math.max(0, Math.floor(low / unit / TILE) - 1),
                                     Math.min(Math.ceil(size / TILE) - 1, Math.floor(high / unit / TILE) + 1)];
  const [x0, x1] = span(port.left - box.left, port.right - box.left, across);
  const [y0, y1] = span(port.top - box.top, port.bottom - box.top, down);
  const wanted = new Set();
  for (let ty = y0; ty <= y1; ty++) {
    for (let tx = x0; tx <= x1; tx++) {
      const key = `${level}:${tx}:${ty}`;
      wanted.add(key);
      let tile = state.tiles.get(key);
      const w = Math.min(TILE, across - tx * TILE);
      const h = Math.min(TILE, down - ty * TILE);
      if (!tile) {
        tile = makeTile(image, level, tx * TILE, ty * TILE, w, h);
        state.tiles.set(key, tile);
        ui.image.append(tile);
      }
      Object.assign(tile.style, { left: `${tx * TILE * unit}px`, top: `${ty * TILE * unit}px`,
                                  width: `${w * unit}px`, height: `${h * unit}px` });
    }
  }
  for (const [key, tile] of state.tiles) {
    if (!wanted.has(key)) {
      tile.remove();
      state.tiles.delete(key);
    }
  }
}

function makeTile(image, level, x, y, w, h) {
  const tile = document.createElement('canvas');
  tile.width = w;
  tile.height = h;
  const context = tile.getContext('2d');
  if (!context) throw new Error(`no canvas of ${w} x ${h} pixels could be made`);
  context.putImageData(new ImageData(renderTile(image, level, x, y, w, h), w, h), 0, 0);
  Object.assign(tile.dataset, { level, x, y });
  // A canvas whose memory the browser took back is drawn again when next in view.
  tile.addEventListener('contextlost', () => {
    tile.remove();
    for (const [key, t] of state.tiles) if (t === tile) state.tiles.delete(key);
    scheduleTiles();
  });
  return tile;
}

// Fit: the whole page in the viewport, which is as tall as the window, scrolled into view.
function fitPage() {
  state.zoom = 'fit';
  applyZoom();
  const box = ui.viewport.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) ui.viewport.scrollIntoView({ block: 'nearest' });
}

// Zooms by `factor`, keeping the point (x, y) of the viewport where it is.
function zoomBy(factor, x = ui.viewport.clientWidth / 2, y = ui.viewport.clientHeight / 2) {
  if (!state.shown) return;
  const before = state.scale;
  state.zoom = Math.min(32, Math.max(Math.min(1 / 64, fitScale()), before * factor));
  const left = ui.viewport.scrollLeft + x;
  const top = ui.viewport.scrollTop + y;
  applyZoom();
  ui.viewport.scrollLeft = left * (state.scale / before) - x;
  ui.viewport.scrollTop = top * (state.scale / before) - y;
}

$('zoom-in').addEventListener('click', () => zoomBy(Math.SQRT2));
$('zoom-out').addEventListener('click', () => zoomBy(Math.SQRT1_2));
$('zoom-fit').addEventListener('click', fitPage);
$('zoom-one').addEventListener('click', () => { state.zoom = 1; applyZoom(); });
window.addEventListener('resize', () => { if (state.zoom === 'fit') applyZoom(); else scheduleTiles(); });
ui.viewport.addEventListener('scroll', scheduleTiles);

// The keys of image and PDF viewers: + and = zoom in, - zoom out, 0 fits the page, with or without
// Ctrl (whose browser zoom they then stand for); not while typing in a field.
document.addEventListener('keydown', (event) => {
  const target = event.target;
  if (target instanceof HTMLElement && target.closest('input:not([type=checkbox]), select, textarea')) return;
  if (event.altKey || !state.shown || ui.toolbar.hidden) return;
  const act = { '+': () => zoomBy(Math.SQRT2), '=': () => zoomBy(Math.SQRT2), '-': () => zoomBy(Math.SQRT1_2),
                '0': fitPage }[event.key];
  if (!act) return;
  event.preventDefault();
  act();
});
ui.viewport.addEventListener('wheel', (event) => {
  if (!event.ctrlKey && !event.metaKey) return;
  event.preventDefault();
  const box = ui.viewport.getBoundingClientRect();
  zoomBy(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - box.left, event.clientY - box.top);
}, { passive: false });

let drag = null;
ui.viewport.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  drag = { x: event.clientX, y: event.clientY, left: ui.viewport.scrollLeft, top: ui.viewport.scrollTop };
  ui.viewport.setPointerCapture(event.pointerId);
  ui.viewport.classList.add('dragging');
});
ui.viewport.addEventListener('pointermove', (event) => {
  if (!drag) return;
  ui.viewport.scrollLeft = drag.left - (event.clientX - drag.x);
  ui.viewport.scrollTop = drag.top - (event.clientY - drag.y);
});
for (const type of ['pointerup', 'pointercancel']) {
  ui.viewport.addEventListener(type, () => {
    drag = null;
    ui.viewport.classList.remove('dragging');
  });
}

// Inversion is the display's alone: saved files keep the image's own pixels.
ui.invert.addEventListener('change', () => ui.image.classList.toggle('inverted', ui.invert.checked));

// Saved files are written from the pixels, in pieces, never through a canvas.
$('save-png').addEventListener('click', async () => {
  const { width, height, depth, pixels } = state.shown;
  const name = `${baseName(state.current.name)}.png`;
  save(await toPng(pixels, width, height, depth), name);
});
ui.saveNetpbm.addEventListener('click', () => {
  const { width, height, depth, pixels } = state.shown;
  save(toNetpbm(pixels, width, height, depth), `${baseName(state.current.name)}.${depth === 1 ? 'pbm' : 'pgm'}`);
});

function save(blob, name) {
  const link = Object.assign(document.createElement('a'), { href: URL.createObjectURL(blob), download: name });
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

// ---- Words --------------------------------------------------------------------------------------

function report(phase, text, bad = false) {
  ui.view.dataset.state = phase;
  ui.status.textContent = text;
  ui.status.classList.toggle('bad', bad);
}

function verdict(text, tone) {
  ui.verdict.textContent = text;
  ui.verdict.className = tone;
}

function sizeWords({ width, height, depth }) {
  return `${width} × ${height}${depth === 4 ? ', 16 levels' : ', bilevel'}`;
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, '') || name;
}

// A manifest field, quoted when it holds a comma or a quote.
function csvField(text) {
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}
