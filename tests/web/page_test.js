// The page's tests: the real page in a frame, driven as a user drives it (files handed to it,
// the command line, the Run button, keys on the page), checked against what the native programs
// made of the same runs (tests/web/run_page_tests.py writes them into expected/). Posts
// "N passed, N failed" and the failures to /test/report.
'use strict';

const results = [];
const frame = document.getElementById('page');
let win = null, page = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, condition, timeoutMs = 15000) {
  const start = performance.now();
  while (!condition()) {
    if (performance.now() - start > timeoutMs) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

async function bytesOf(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ': ' + response.status);
  return new Uint8Array(await response.arrayBuffer());
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The canvas against the native run's pixels: every one equal.
function checkCanvas(expected, what) {
  const actual = page.canvas.getContext('2d').getImageData(0, 0, 640, 400).data;
  check(actual.length === expected.length, what + ': canvas holds ' + actual.length + ' bytes');
  let differ = 0, first = -1;
  for (let i = 0; i < actual.length; i += 4) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] ||
        actual[i + 2] !== expected[i + 2]) {
      if (first < 0) first = i / 4;
      ++differ;
    }
  }
  check(differ === 0, what + ': ' + differ + ' pixels differ from the native screen, the first at ' +
        (first % 640) + ', ' + Math.floor(first / 640));
}

async function loadFrame() {
  await new Promise((resolve) => {
    if (frame.contentWindow && frame.contentWindow.rimoPage) resolve();
    else frame.addEventListener('load', resolve, { once: true });
  });
  win = frame.contentWindow;
  await waitFor('the page', () => win.rimoPage);
  page = win.rimoPage;
  win.addEventListener('error', (e) => progress('frame error: ' + e.message));
  win.addEventListener('unhandledrejection', (e) => progress('frame rejection: ' + e.reason));
  await page.ready;
  win.rimoNoAutoDownload = true;
}

async function reloadFrame() {
  const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  win.location.reload();
  await loaded;
  await loadFrame();
}

function fileOf(name, bytes) { return new win.File([bytes], name); }

const SAMPLES = ['scene.doc', 'scene.pi', 'tall.pi', 'testcard.pi', 'wide.pi'];
async function sampleFiles() {
  const files = [];
  for (const name of SAMPLES) files.push(fileOf(name, await bytesOf('fixtures/' + name)));
  return files;
}

// A key of the keyboard, as the browser delivers it to the page.
function keyEvent(type, key, code) {
  const event = new win.KeyboardEvent(type, { key, code, bubbles: true, cancelable: true });
  (win.document.activeElement || win.document.body).dispatchEvent(event);
  return event;
}
async function press(key, code, holdMs = 40) {
  keyEvent('keydown', key, code);
  await sleep(holdMs);
  keyEvent('keyup', key, code);
}
async function typeText(text) {
  for (const c of text) await press(c, 'Key' + c.toUpperCase());
}
// A key of the on-screen row, pressed by a finger.
async function touch(label, holdMs = 40) {
  const button = Array.from(win.document.querySelectorAll('#keys button'))
    .find((b) => b.textContent === label);
  check(button, 'no on-screen key ' + label);
  button.dispatchEvent(new win.PointerEvent('pointerdown', { bubbles: true }));
  await sleep(holdMs);
  button.dispatchEvent(new win.PointerEvent('pointerup', { bubbles: true }));
}

// Starts the command line with the Run button and waits until the run is on (or already over).
async function clickRun(line) {
  const started = page.runsStarted;
  page.field.value = line;
  win.document.getElementById('run').click();
  await waitFor('the run to start', () => page.runsStarted > started);
}
async function runToEnd(line, timeoutMs = 20000) {
  const ended = page.runsEnded;
  await clickRun(line);
  await waitFor('the run of ' + line + ' to end', () => page.runsEnded > ended, timeoutMs);
  return page.lastExitCode;
}

function downloadNamed(name) {
  const found = page.downloads.filter((d) => d.name === name);
  return found.length ? found[found.length - 1] : null;
}

// The stored entries of a zip the page made: name -> bytes.
function unzip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const entries = new Map();
  let at = 0;
  while (at + 30 <= bytes.length && view.getUint32(at, true) === 0x04034b50) {
    const size = view.getUint32(at + 18, true), nameLength = view.getUint16(at + 26, true);
    const extra = view.getUint16(at + 28, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength));
    const start = at + 30 + nameLength + extra;
    const data = bytes.subarray(start, start + size);
    check(page.crc32(data) === view.getUint32(at + 14, true), 'zip: CRC of ' + name);
    entries.set(name, data);
    at = start + size;
  }
  return entries;
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('the command line starts as /k *.pi and the canvas at a whole scale', async () => {
  check(page.field.value === '/k *.pi', 'field holds ' + JSON.stringify(page.field.value));
  const width = parseFloat(page.canvas.style.width), height = parseFloat(page.canvas.style.height);
  check(width % 640 === 0 && height === width / 640 * 400 && width >= 640,
        'canvas shown at ' + width + ' x ' + height);
  check(page.canvas.width === 640 && page.canvas.height === 400, 'canvas of ' +
        page.canvas.width + ' x ' + page.canvas.height);
});

test('F10 and the button switch to the 4:3 shape and back', async () => {
  await press('F10', 'F10');
  check(page.fourByThree, 'F10 left the square shape');
  const width = parseFloat(page.canvas.style.width), height = parseFloat(page.canvas.style.height);
  check(height === width / 640 * 480, '4:3 shown at ' + width + ' x ' + height);
  win.document.getElementById('shape').click();
  check(!page.fourByThree, 'the button did not switch back');
});

test('damaged and foreign files are refused with the reason', async () => {
  const scene = await bytesOf('fixtures/scene.pi');
  await page.openFiles([fileOf('notpi.pi', new TextEncoder().encode('hello, world')),
                        fileOf('cut.pi', scene.subarray(0, 6)),
                        fileOf('planes.pi', (() => { const b = scene.slice(); b[b.indexOf(0x1A) + 5] = 8; return b; })())]);
  const text = page.status.textContent;
  check(/notpi\.pi: not a Pi file/.test(text), 'status: ' + text);
  check(/cut\.pi: damaged Pi file: its comment has no end/.test(text), 'status: ' + text);
  check(/planes\.pi: not a 16-colour Pi file \(plane count 8\)/.test(text), 'status: ' + text);
  check(/^0 files opened/.test(text), 'status: ' + text);
});

test('files open, documents with them', async () => {
  await page.openFiles(await sampleFiles());
  const text = page.status.textContent;
  check(text === '5 files opened (4 pictures).', 'status: ' + text);
  const names = page.module.FS.readdir('/work').filter((n) => n[0] !== '.').sort();
  check(names.join() === SAMPLES.join(), 'work folder holds ' + names.join());
});

test('*.pi: every picture in turn, the canvas as the native screen', async () => {
  const code = await runToEnd('*.pi');
  check(code === native.codes.all, 'exit code ' + code);
  checkCanvas(await bytesOf('expected/all.rgba'), '*.pi');
  check(/wide\.pi/.test(page.consoleLog.textContent), 'console: ' + page.consoleLog.textContent);
});

test('D shows the document; Run during the run ends it as a break, the screen kept', async () => {
  await clickRun('/k scene.pi');
  check(win.document.activeElement !== page.field, 'the field kept the keyboard');
  await sleep(400);
  progress('pressing d; console: ' + page.consoleLog.textContent);
  await press('d', 'KeyD');
  await sleep(600);
  progress('stopping; console: ' + page.consoleLog.textContent);
  await page.stopRun();
  check(page.lastExitCode === native.codes.doc, 'exit code ' + page.lastExitCode);
  checkCanvas(await bytesOf('expected/doc.rgba'), 'the document');
  // Run while a run is on: the old one ends, the new one runs.
  await clickRun('/k *.pi');
  await sleep(300);
  page.field.value = '*.pi';
  win.document.getElementById('run').click();
  await sleep(50);
  await waitFor('the second run to end', () => !page.running);
  check(page.lastExitCode === 0, 'exit code of the second run ' + page.lastExitCode);
  checkCanvas(await bytesOf('expected/all.rgba'), 'the second run');
});

test('/k *.pi with C (a typed folder), the arrows, B, any key and Esc held', async () => {
  page.field.value = '/k *.pi';
  const started = page.runsStarted;
  win.document.getElementById('run-form').requestSubmit();
  await waitFor('the run to start', () => page.runsStarted > started);
  const ms = 400;
  await sleep(ms);
  await press('c', 'KeyC');
  await sleep(ms);
  await typeText('out');
  await press('Enter', 'Enter');
  await sleep(ms);
  // Taps: down and up before the program looks, so one step however busy the machine is.
  await press('ArrowDown', 'ArrowDown', 0);
  await sleep(ms);
  await touch('B');
  await sleep(ms);
  for (let i = 0; i < 3; ++i) {
    await press('x', 'KeyX');
    await sleep(ms);
  }
  await press('ArrowRight', 'ArrowRight', 0);
  await sleep(ms);
  keyEvent('keydown', 'Escape', 'Escape');
  await waitFor('Esc to end the run', () => !page.running, 5000);
  keyEvent('keyup', 'Escape', 'Escape');
  check(page.lastExitCode === native.codes.keys, 'exit code ' + page.lastExitCode);
  check(page.field.value === '/k *.pi', 'typed keys reached the field: ' + page.field.value);
  checkCanvas(await bytesOf('expected/keys.rgba'), 'after the keys');
  const copy = downloadNamed('out.zip');
  check(copy, 'no zip offered; downloads: ' + page.downloads.map((d) => d.name).join());
  const entries = unzip(copy.bytes);
  check([...entries.keys()].sort().join() === 'out/scene.doc,out/scene.pi',
        'zip holds ' + [...entries.keys()].join());
  for (const name of native.copies) {
    check(sameBytes(entries.get('out/' + name), await bytesOf('expected/copy-' + name)),
          'copied ' + name + ' differs from the native copy');
  }
});

test('/s after a view saves the screen, also after the page is loaded again', async () => {
  const code = await runToEnd('/s saved.pi');
  check(code === native.codes.save, 'exit code ' + code);
  const expected = await bytesOf('expected/saved.pi');
  const saved = downloadNamed('saved.pi');
  if (saved) fetch('dump/saved.pi', { method: 'POST', body: saved.bytes }).catch(() => {});
  check(saved && sameBytes(saved.bytes, expected), 'saved.pi differs from the native one');
  await reloadFrame();
  // The last view's screen is on show at once (its text screen was empty at its end).
  checkCanvas(await bytesOf('expected/keys.rgba'), 'the kept screen after the reload');
  const again = await runToEnd('/s again.pi');
  check(again === 0, 'exit code after the reload ' + again);
  const kept = downloadNamed('again.pi');
  check(kept && sameBytes(kept.bytes, expected), 'the screen was not kept across the reload');
  // A quoted word is one argument, blanks and all.
  check(await runToEnd('/s "my screen.pi"') === 0, 'the quoted name was not one argument');
  const quoted = downloadNamed('my screen.pi');
  check(quoted && sameBytes(quoted.bytes, expected), 'no "my screen.pi" offered');
});

test('a wrong option gives the usage screen', async () => {
  const code = await runToEnd('/q *.pi');
  check(code !== 0, 'exit code ' + code);
  check(/Rimo .*Ver0\.\d+/.test(page.consoleLog.textContent),
        'console: ' + page.consoleLog.textContent.slice(0, 200));
});

// A PNG's chunks: [type, data] in order.
function chunksOf(png) {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const chunks = [];
  for (let at = 8; at + 12 <= png.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    chunks.push([type, png.subarray(at + 8, at + 8 + length)]);
    at += 12 + length;
  }
  return chunks;
}
async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

test('Pi to PNG: the chunks and the rows rimo-convert writes', async () => {
  await page.openFiles(await sampleFiles());
  await page.convert(true);
  for (const name of ['scene.png', 'wide.png']) {
    const made = downloadNamed(name);
    check(made, 'no ' + name + ' offered; status: ' + page.status.textContent);
    const ours = chunksOf(made.bytes), theirs = chunksOf(await bytesOf('expected/' + name));
    check(ours.map((c) => c[0]).join() === theirs.map((c) => c[0]).join(),
          name + ': chunks ' + ours.map((c) => c[0]).join() + ' against ' +
          theirs.map((c) => c[0]).join());
    for (let i = 0; i < ours.length; ++i) {
      const [type, data] = ours[i];
      const same = type === 'IDAT' ? sameBytes(await inflate(data), await inflate(theirs[i][1]))
                                   : sameBytes(data, theirs[i][1]);
      check(same, name + ': its ' + type + ' differs');
    }
  }
});

test('PNG to Pi: the file rimo-convert makes, byte for byte', async () => {
  const files = [];
  for (const name of native.pngs) files.push(fileOf(name, await bytesOf('expected/' + name)));
  await page.openFiles(files);
  await page.convert(false);
  for (const name of native.pngs) {
    const pi = name.replace(/\.png$/, '.pi');
    const made = downloadNamed(pi);
    check(made, 'no ' + pi + ' offered; status: ' + page.status.textContent);
    check(sameBytes(made.bytes, await bytesOf('expected/back-' + pi)),
          pi + ' differs from rimo-convert\'s');
  }
});

test('a damaged PNG is refused with its reason', async () => {
  const png = await bytesOf('expected/scene.png');
  const badCrc = png.slice();
  badCrc[20] ^= 1;  // inside the image header
  await page.openFiles([fileOf('cut.png', png.subarray(0, 60)), fileOf('crc.png', badCrc)]);
  const report = (await page.convert(false)).join('\n');
  check(/cut\.png: damaged PNG file: \S/.test(report), 'report: ' + report);
  check(/crc\.png: damaged PNG file: .*CRC/.test(report), 'report: ' + report);
  check(page.status.textContent.includes('cut.png'), 'status: ' + page.status.textContent);
});

test('no request leaves the page', async () => {
  const origin = win.location.origin;
  const strays = win.performance.getEntriesByType('resource')
    .map((entry) => entry.name).filter((name) => !name.startsWith(origin + '/'));
  check(strays.length === 0, 'requests: ' + strays.join(', '));
});

let native = null;

// A line of progress for the runner (shown with RIMO_WEB_TEST_VERBOSE=1).
function progress(text) {
  fetch('log', { method: 'POST', body: text }).catch(() => {});
}

async function main() {
  const lines = [];
  let passed = 0, failed = 0;
  try {
    native = await (await fetch('expected/native.json')).json();
    await loadFrame();
    for (const { name, body } of tests) {
      progress('start: ' + name);
      try {
        await body();
        ++passed;
        lines.push('ok    ' + name);
      } catch (error) {
        ++failed;
        lines.push('FAIL  ' + name + ': ' + (error && error.message ? error.message : error));
        progress(lines[lines.length - 1] + ' (status: ' + (page && page.status.textContent) + ')');
        if (page && page.running) await page.stopRun();
      }
    }
  } catch (error) {
    ++failed;
    lines.push('FAIL  the test page itself: ' + error);
  }
  lines.push(passed + ' passed, ' + failed + ' failed');
  const text = lines.join('\n');
  document.getElementById('report').textContent = text;
  await fetch('report', { method: 'POST', body: text });
}

main();
