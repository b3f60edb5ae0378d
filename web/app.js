// The page: takes the files dropped or chosen, probes and shows ABIC streams, encodes images, and saves either.
//
// All coding runs in Web Workers (worker_pool.js): one keeps the page's decodes and encodes, and a pool
// of one per core probes a stream's size. The page itself only moves pixels onto the canvas.
import { CodecWorker, probeAll } from './worker_pool.js';
import { kindOf, toNetpbm } from './images.js';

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
  saveNetpbm: $('save-netpbm'), viewport: $('viewport'), canvas: $('canvas'),
};

const codec = new CodecWorker();
const cores = navigator.hardwareConcurrency || 2;

const state = {
  entries: [],     // every file opened: { name, bytes, kind, button, probe, size, encoded }
  current: null,   // the entry on view
  shown: null,     // what the canvas holds: { width, height, depth, pixels }
  probing: null,   // the AbortController of the probe running, if any
  showing: 0,      // the latest decode asked for; older answers are dropped
  zoom: 'fit',     // 'fit' (the viewport's width, at most 1:1) or a scale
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
    const entry = { name: file.name, bytes, kind: kindOf(bytes) };
    entry.button = Object.assign(document.createElement('button'), { type: 'button', textContent: file.name });
    entry.button.addEventListener('click', () => select(entry));
    const item = document.createElement('li');
    item.append(entry.button);
    ui.files.append(item);
    state.entries.push(entry);
    added.push(entry);
  }
  ui.input.value = '';
  if (added.length > 0) select(added[0]);
}

function select(entry) {
  state.probing?.abort();
  state.current = entry;
  for (const e of state.entries) e.button.setAttribute('aria-current', String(e === entry));
  ui.view.hidden = false;
  ui.title.textContent = entry.name;
  for (const part of [ui.progressRow, ui.candidatesRow, ui.sizeForm, ui.encoded, ui.toolbar]) part.hidden = true;
  clearCanvas();
  if (entry.kind === 'abic') openStream(entry);
  else encodeImage(entry);
}

// ---- An ABIC stream: its size probed, then shown and checked --------------------------------------

async function openStream(entry) {
  if (entry.bytes.length === 0) {
    report('failed', 'The file is empty: there is no stream in it.', true);
    return;
  }
  if (!entry.probe) {
    const probing = new AbortController();
    state.probing = probing;
    ui.stop.onclick = () => {
      probing.stopped = true;
      probing.abort();
    };
    ui.progressRow.hidden = false;
    report('probing', `Finding the size on ${cores} cores…`);
    let probe;
    try {
      probe = await probeAll(entry.bytes, {
        cores,
        signal: probing.signal,
        onProgress: (done, total, found) => {
          if (state.current !== entry) return;
          ui.progress.max = total;
          ui.progress.value = done;
          report('probing', `Finding the size on ${cores} cores: ${done} of ${total} widths tried, ` +
                            `${found} exact ${found === 1 ? 'match' : 'matches'} so far.`);
        },
      });
    } catch (error) {
      if (state.current === entry) report('failed', `The probe failed: ${error.message}`, true);
      return;
    } finally {
      if (state.probing === probing) state.probing = null;
    }
    if (probing.signal.aborted && !probing.stopped) return;  // another file was chosen meanwhile
    entry.probe = probe;
  }
  if (state.current !== entry) return;
  ui.progressRow.hidden = true;

  const { candidates, blank, blankPixels, stopped } = entry.probe;
  showCandidates(entry);
  ui.sizeForm.hidden = false;
  if (candidates.length === 0) {
    report('failed', (stopped ? 'The search was stopped before any size was found. '
                              : 'No size from 1 to 16384 pixels wide gives exactly this stream: the file is ' +
                                'damaged or cut short, or it is not an ABIC stream. ') +
                     'Type a size to decode it anyway.', true);
    ui.verdict.textContent = '';
    return;
  }
  const best = entry.size ?? candidates[0];
  const count = `${candidates.length} ${candidates.length === 1 ? 'size gives' : 'sizes give'}`;
  report('probed', blank
    ? `An all-white image of ${blankPixels} pixels: every width and height of that many pixels gives this ` +
      'stream, so the common widths among them are listed.'
    : `${count} exactly this stream${stopped ? ' (the search was stopped early)' : ''}; ` +
      `the best is ${sizeWords(candidates[0])}.`);
  fillForm(best);
  showSize(entry, best);
}

function showCandidates(entry) {
  ui.candidates.replaceChildren(...entry.probe.candidates.map((c) => {
    const button = Object.assign(document.createElement('button'), { type: 'button', textContent: sizeWords(c) });
    button.dataset.size = `${c.width}x${c.height}x${c.depth}`;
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
  verdict(`${sizeWords(size)}: ${verdictWords(shown)}`, shown.exact ? 'good' : 'bad');
  draw(shown, size);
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
      return `${shown}. It runs out at plane line ${check.ranOutLine} of ${check.lines} (it is cut short, ` +
             `or this is not its size); the first ${check.trustedRows} rows come from its bytes.`;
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
  report('encoded', 'Encoded. Keep the size beside the stream: the manifest line holds it, as abic batch reads it.');
  draw(entry.encoded, entry.encoded);
}

ui.copyManifest.addEventListener('click', () => navigator.clipboard.writeText(ui.manifest.value));

// ---- The canvas: pixels, zoom, pan, inversion, saving ---------------------------------------------

function draw({ rgba, pixels }, { width, height, depth }) {
  ui.canvas.width = width;
  ui.canvas.height = height;
  ui.canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
  state.shown = { width, height, depth, pixels };
  ui.saveNetpbm.textContent = depth === 1 ? 'Save as PBM' : 'Save as PGM';
  ui.toolbar.hidden = false;
  applyZoom();
}

function clearCanvas() {
  ui.canvas.width = 0;
  ui.canvas.height = 0;
  state.shown = null;
}

function applyZoom() {
  const { width, height } = ui.canvas;
  if (width === 0) return;
  const scale = state.zoom === 'fit' ? Math.min(1, (ui.viewport.clientWidth - 2) / width) : state.zoom;
  ui.canvas.style.width = `${width * scale}px`;
  ui.canvas.style.height = `${height * scale}px`;
  ui.canvas.classList.toggle('pixelated', scale >= 1);
  ui.zoomLevel.textContent = `${Math.round(scale * 100)} %`;
  state.scale = scale;
}

// Zooms by `factor`, keeping the point (x, y) of the viewport where it is.
function zoomBy(factor, x = ui.viewport.clientWidth / 2, y = ui.viewport.clientHeight / 2) {
  const before = state.scale;
  state.zoom = Math.min(32, Math.max(1 / 64, before * factor));
  const left = ui.viewport.scrollLeft + x;
  const top = ui.viewport.scrollTop + y;
  applyZoom();
  ui.viewport.scrollLeft = left * (state.scale / before) - x;
  ui.viewport.scrollTop = top * (state.scale / before) - y;
}

$('zoom-in').addEventListener('click', () => zoomBy(Math.SQRT2));
$('zoom-out').addEventListener('click', () => zoomBy(Math.SQRT1_2));
$('zoom-fit').addEventListener('click', () => { state.zoom = 'fit'; applyZoom(); });
$('zoom-one').addEventListener('click', () => { state.zoom = 1; applyZoom(); });
window.addEventListener('resize', () => { if (state.zoom === 'fit') applyZoom(); });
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
ui.invert.addEventListener('change', () => ui.canvas.classList.toggle('inverted', ui.invert.checked));

$('save-png').addEventListener('click', () => {
  const name = `${baseName(state.current.name)}.png`;
  ui.canvas.toBlob((blob) => save(blob, name), 'image/png');
});
ui.saveNetpbm.addEventListener('click', () => {
  const { width, height, depth, pixels } = state.shown;
  save(new Blob([toNetpbm(pixels, width, height, depth)]), `${baseName(state.current.name)}.${depth === 1 ? 'pbm' : 'pgm'}`);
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
