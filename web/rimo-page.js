// The page around the module: files in, the command line, the canvas and its keys, the screen
// kept in the browser's storage, and what the runs write offered as downloads. Files never leave
// the computer: the page requests nothing but its own files.
'use strict';

(() => {
  const WORK = '/work';          // the run's current folder: the opened files
  const STATE = '/state';        // the screen file of the runs (platform/web/screen_store.cpp)
  const SCREEN_FILE = STATE + '/screen.rimo';
  const SCREEN_KEY = 'rimo-screen-1';
  const WIDTH = 640, HEIGHT = 400;

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const image = context.createImageData(WIDTH, HEIGHT);
  const field = $('command');
  const status = $('status');
  const consoleLog = $('console');

  let module = null;
  let running = null;      // the run's promise while one runs
  let fourByThree = false;
  let consoleLines = [];
  const downloads = [];    // {name, bytes} of every download offered, for the page's tests
  const ready = { resolve: null };
  const readyPromise = new Promise((resolve) => { ready.resolve = resolve; });
  let firstPresentAt = null;

  function say(text) { status.textContent = text; }

  // Console text: the run's standard output and error, without terminal sequences.
  function consoleLine(text) {
    // eslint-disable-next-line no-control-regex
    const plain = text.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replace(/\r/g, '');
    consoleLines.push(plain);
    if (consoleLines.length > 200) consoleLines = consoleLines.slice(-200);
    consoleLog.textContent = consoleLines.join('\n');
    consoleLog.parentElement.scrollTop = consoleLog.parentElement.scrollHeight;
  }

  // The canvas: the largest whole scale that fits the stage, centred (the stage centres it).
  function fit() {
    const stage = $('stage');
    const width = stage.clientWidth, height = stage.clientHeight;
    const tall = fourByThree ? 480 : HEIGHT;
    let scale = Math.floor(Math.min(width / WIDTH, height / tall));
    if (scale >= 1) {
      canvas.style.width = WIDTH * scale + 'px';
      canvas.style.height = tall * scale + 'px';
    } else {
      const shrink = Math.max(0.1, Math.min(width / WIDTH, height / tall));
      canvas.style.width = Math.floor(WIDTH * shrink) + 'px';
      canvas.style.height = Math.floor(tall * shrink) + 'px';
    }
  }

  function toggleShape() {
    fourByThree = !fourByThree;
    $('shape').setAttribute('aria-pressed', String(fourByThree));
    fit();
  }

  function present(rgba) {
    image.data.set(rgba);
    context.putImageData(image, 0, 0);
    if (firstPresentAt === null) firstPresentAt = performance.now();
  }

  // The page's file system.
  function removeTree(path) {
    const FS = module.FS;
    for (const name of FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const child = path + '/' + name;
      if (FS.isDir(FS.stat(child).mode)) {
        removeTree(child);
        FS.rmdir(child);
      } else {
        FS.unlink(child);
      }
    }
  }

  // Every file under `path`: its path and a stamp that changes when it is written.
  function listTree(path, into = new Map()) {
    const FS = module.FS;
    for (const name of FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const child = path + '/' + name;
      const st = FS.stat(child);
      if (FS.isDir(st.mode)) listTree(child, into);
      else into.set(child, st.mtime.getTime() + ':' + st.size + ':' + st.ino);
    }
    return into;
  }

  function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

  function isPiName(name) { return /\.pi$/i.test(name); }

  // The library's verdict on a file that should be a Pi picture: '' when it is one.
  function piProblem(bytes) {
    const pointer = module._malloc(Math.max(1, bytes.length));
    module.HEAPU8.set(bytes, pointer);
    const message = module.ccall('rimo_web_pi_problem', 'string', ['number', 'number'],
                                 [pointer, bytes.length]);
    module._free(pointer);
    return message;
  }

  // Opened files replace the ones opened before. Only .pi files are checked; the others (the
  // documents) go in as they are.
  async function openFiles(fileList) {
    await readyPromise;
    const files = Array.from(fileList).filter((file) => file.size !== undefined);
    if (files.length === 0) return;
    if (running) await stopRun();
    removeTree(WORK);
    const refused = [];
    let pictures = 0;
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const name = baseName(file.name);
      if (isPiName(name)) {
        const problem = piProblem(bytes);
        if (problem) {
          refused.push(name + ': ' + problem);
          continue;
        }
        ++pictures;
      }
      module.FS.writeFile(WORK + '/' + name, bytes);
    }
    lastOpened = listTree(WORK);
    const opened = files.length - refused.length;
    let text = opened + (opened === 1 ? ' file' : ' files') + ' opened (' + pictures +
               (pictures === 1 ? ' picture).' : ' pictures).');
    if (refused.length) text += ' Refused: ' + refused.join('; ');
    say(text);
    return refused;
  }
  let lastOpened = new Map();

  // Files of the folder the user dropped, with those of its subfolders.
  async function droppedFiles(items) {
    const out = [];
    const walk = async (entry) => {
      if (entry.isFile) {
        out.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child);
        }
      }
    };
    const entries = [];
    for (const item of items) {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
      else if (item.getAsFile && item.getAsFile()) out.push(item.getAsFile());
    }
    for (const entry of entries) await walk(entry);
    return out;
  }

  // The screen between page loads.
  function restoreScreen() {
    let stored = null;
    try { stored = localStorage.getItem(SCREEN_KEY); } catch (e) { stored = null; }
    if (!stored) return;
    const text = atob(stored);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    module.FS.writeFile(SCREEN_FILE, bytes);
    showStoredScreen(bytes);
  }

  // The kept screen on the canvas at once, before any run (its graphics; the text plane comes
  // with the next run): the marker line, 16 palette entries, two pixels a byte
  // (platform/web/screen_store.cpp), each component shown at its upper four bits, as the host
  // shows it.
  function showStoredScreen(bytes) {
    const marker = 'Rimo screen 1\n';
    if (bytes.length !== marker.length + 48 + WIDTH * HEIGHT / 2) return;
    const palette = bytes.subarray(marker.length, marker.length + 48);
    const pixels = bytes.subarray(marker.length + 48);
    const rgba = new Uint8Array(WIDTH * HEIGHT * 4);
    for (let i = 0; i < WIDTH * HEIGHT; ++i) {
      const packed = pixels[i >> 1];
      const colour = i & 1 ? packed & 15 : packed >> 4;
      for (let k = 0; k < 3; ++k) rgba[4 * i + k] = (palette[3 * colour + k] >> 4) * 17;
      rgba[4 * i + 3] = 255;
    }
    image.data.set(rgba);
    context.putImageData(image, 0, 0);
  }

  function keepScreen() {
    let bytes;
    try { bytes = module.FS.readFile(SCREEN_FILE); } catch (e) { return; }
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    try {
      localStorage.setItem(SCREEN_KEY, btoa(text));
    } catch (e) {
      say('The screen could not be kept in the browser\'s storage: ' + e.message);
    }
  }

  // Downloads.
  function offer(name, bytes, type) {
    downloads.push({ name, bytes });
    const blob = new Blob([bytes], { type: type || 'application/octet-stream' });
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = name + ' (' + bytes.length + ' bytes)';
    const item = document.createElement('li');
    item.appendChild(link);
    $('downloads').appendChild(item);
    if (!window.rimoNoAutoDownload) link.click();
  }

  // A zip of stored files (no compression), for a copy's picture and document.
  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  function zip(files) {
    const encoder = new TextEncoder();
    const parts = [], central = [];
    let offset = 0;
    for (const file of files) {
      const name = encoder.encode(file.name);
      const crc = crc32(file.bytes);
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);
      local.setUint16(6, 0x0800, true);  // names in UTF-8
      local.setUint32(14, crc, true);
      local.setUint32(18, file.bytes.length, true);
      local.setUint32(22, file.bytes.length, true);
      local.setUint16(26, name.length, true);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 20, true);
      entry.setUint16(6, 20, true);
      entry.setUint16(8, 0x0800, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, file.bytes.length, true);
      entry.setUint32(24, file.bytes.length, true);
      entry.setUint16(28, name.length, true);
      entry.setUint32(42, offset, true);
      parts.push(new Uint8Array(local.buffer), name, file.bytes);
      central.push(new Uint8Array(entry.buffer), name);
      offset += 30 + name.length + file.bytes.length;
    }
    const centralSize = central.reduce((n, part) => n + part.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, files.length, true);
    end.setUint16(10, files.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    const all = parts.concat(central, [new Uint8Array(end.buffer)]);
    const out = new Uint8Array(all.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of all) { out.set(part, at); at += part.length; }
    return out;
  }

  // What a run wrote in the work folder: one file as it is, several (a copy's picture and its
  // document) as one zip.
  function offerWritten(before) {
    const after = listTree(WORK);
    const written = [];
    for (const [path, stamp] of after) {
      if (before.get(path) !== stamp) {
        written.push({ name: path.slice(WORK.length + 1), bytes: module.FS.readFile(path) });
      }
    }
    if (written.length === 1) offer(baseName(written[0].name), written[0].bytes);
    else if (written.length > 1) {
      // A copy's picture and document share the folder typed at the prompt, which names the zip.
      const folders = new Set(written.map((file) => file.name.split('/')[0]));
      const folder = written[0].name.includes('/') && folders.size === 1 ? [...folders][0] : '';
      offer((folder || 'rimo-files') + '.zip', zip(written), 'application/zip');
    }
    lastOpened = after;
  }

  // Runs.
  async function run(line) {
    await readyPromise;
    if (running) await stopRun();
    consoleLines = [];
    consoleLog.textContent = '';
    field.blur();
    canvas.focus();
    const before = listTree(WORK);
    const started = module.ccall('rimo_web_run', 'number', ['string'], [line], { async: true });
    const promise = Promise.resolve(started).then((code) => code, (error) => {
      say('The run failed: ' + error);
      return -1;
    });
    running = promise;
    ++runsStarted;
    const code = await promise;
    if (running === promise) running = null;
    lastExitCode = code;
    try {
      keepScreen();
      offerWritten(before);
    } catch (error) {
      say('What the run wrote could not be offered: ' + error);
    }
    ++runsEnded;
    return code;
  }
  let lastExitCode = null;
  let runsStarted = 0, runsEnded = 0;

  async function stopRun() {
    const current = running;
    if (!current) return;
    module._rimo_web_break();
    await current;
  }

  // Conversions: every opened file of one kind, each result offered as a download.
  async function convert(fromPi) {
    await readyPromise;
    if (running) await stopRun();
    const pattern = fromPi ? /\.pi$/i : /\.png$/i;
    const names = module.FS.readdir(WORK).filter((name) => pattern.test(name)).sort();
    if (names.length === 0) {
      say(fromPi ? 'Open Pi files to convert them to PNG.' : 'Open PNG files to convert them to Pi.');
      return [];
    }
    const report = [];
    for (const name of names) {
      const bytes = module.FS.readFile(WORK + '/' + name);
      const input = module._malloc(Math.max(1, bytes.length));
      const results = module._malloc(12);
      module.HEAPU8.set(bytes, input);
      const status = await Promise.resolve(module.ccall('rimo_web_convert', 'number',
        ['number', 'number', 'number', 'number', 'number'],
        [input, bytes.length, results, results + 4, results + 8], { async: true }));
      const heap = new Uint32Array(module.HEAPU8.buffer);
      const out = heap[results >> 2], outSize = heap[(results >> 2) + 1];
      const message = module.UTF8ToString(heap[(results >> 2) + 2]);
      module._free(input);
      module._free(results);
      if (status === 0) {
        const result = module.HEAPU8.slice(out, out + outSize);
        module._free(out);
        const outName = name.replace(pattern, fromPi ? '.png' : '.pi');
        offer(outName, result, fromPi ? 'image/png' : 'application/octet-stream');
        report.push(name + ' → ' + outName + (message ? ' (' + message + ')' : ''));
      } else if (status === 1) {
        report.push(name + ': ' + message);
      } else {
        report.push(name + ': neither a Pi nor a PNG file');
      }
    }
    say(report.join('; '));
    return report;
  }

  // Keys: while a run is on, the keyboard is the run's (but for a click back into the field).
  const KEY_NAMES = new Set(['Escape', 'Enter', 'Backspace', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
                             'ArrowRight']);
  function heapString(text) {
    const size = module.lengthBytesUTF8(text) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(text, pointer, size);
    return pointer;
  }
  function sendKey(code, key, down, repeat, ctrl) {
    if (!module || !running) return;
    // The run sleeps with its frames on the module's stack: the names go on the heap, never on
    // that stack (as ccall would put them).
    const codePointer = heapString(code), keyPointer = heapString(key);
    module._rimo_web_key(codePointer, keyPointer, down ? 1 : 0, repeat ? 1 : 0, ctrl ? 1 : 0);
    module._free(codePointer);
    module._free(keyPointer);
  }
  function onKey(event, down) {
    if (event.key === 'F10' || event.code === 'F10') {
      if (down && !event.repeat) toggleShape();
      event.preventDefault();
      return;
    }
    if (!running || document.activeElement === field) return;
    if (event.altKey || event.metaKey) return;
    const key = event.key.length === 1 || KEY_NAMES.has(event.key) ? event.key : '';
    if (!key && !(event.ctrlKey && (event.code === 'KeyC' || event.code === 'Pause'))) return;
    event.preventDefault();
    sendKey(event.code, key, down, event.repeat, event.ctrlKey);
  }

  function bindKeys() {
    document.addEventListener('keydown', (event) => onKey(event, true));
    document.addEventListener('keyup', (event) => onKey(event, false));
    for (const button of document.querySelectorAll('#keys button')) {
      const code = button.dataset.code, key = button.dataset.key;
      let held = false;
      const release = () => {
        if (held) sendKey(code, key, false, false, false);
        held = false;
      };
      button.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        held = true;
        sendKey(code, key, true, false, false);
      });
      button.addEventListener('pointerup', release);
      button.addEventListener('pointerleave', release);
      button.addEventListener('pointercancel', release);
      // A key pressed from the keyboard on the button itself (Enter, Space).
      button.addEventListener('click', (event) => {
        if (event.detail === 0) {
          sendKey(code, key, true, false, false);
          sendKey(code, key, false, false, false);
        }
      });
    }
    window.addEventListener('touchstart', () => document.body.classList.add('show-keys'),
                            { once: true, passive: true });
  }

  function bindFiles() {
    $('files').addEventListener('change', (event) => { openFiles(event.target.files); });
    $('folder').addEventListener('change', (event) => { openFiles(event.target.files); });
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
      if (event.target === document.documentElement || !event.relatedTarget)
        document.body.classList.remove('dragging');
    });
    document.addEventListener('drop', async (event) => {
      event.preventDefault();
      document.body.classList.remove('dragging');
      const transfer = event.dataTransfer;
      const files = transfer.items && transfer.items.length
        ? await droppedFiles(Array.from(transfer.items)) : Array.from(transfer.files);
      const refused = await openFiles(files);
      // A dropped picture is shown at once, with the command line as it stands.
      if (refused !== undefined) run(field.value);
    });
  }

  function bindControls() {
    $('run-form').addEventListener('submit', (event) => {
      event.preventDefault();
      run(field.value);
    });
    $('shape').addEventListener('click', toggleShape);
    $('to-png').addEventListener('click', () => convert(true));
    $('to-pi').addEventListener('click', () => convert(false));
    window.addEventListener('resize', fit);
  }

  async function start() {
    fit();
    bindKeys();
    bindFiles();
    bindControls();
    module = await RimoModule({
      print: consoleLine,
      printErr: consoleLine,
      rimoPresent: present,
    });
    module.FS.mkdir(WORK);
    module.FS.mkdir(STATE);
    module.FS.chdir(WORK);
    restoreScreen();
    say('Open Pi files or a folder, or drop them here; then Run.');
    ready.resolve();
  }

  // For the page's tests and benchmarks (web/test.html).
  window.rimoPage = {
    ready: readyPromise,
    openFiles, run, stopRun, convert,
    get running() { return running; },
    get lastExitCode() { return lastExitCode; },
    get runsStarted() { return runsStarted; },
    get runsEnded() { return runsEnded; },
    get module() { return module; },
    get firstPresentAt() { return firstPresentAt; },
    resetFirstPresent() { firstPresentAt = null; },
    downloads, crc32, zip,
    canvas, status, consoleLog, field,
    sendKey, toggleShape,
    get fourByThree() { return fourByThree; },
  };

  start().catch((error) => say('The page could not start: ' + error));
})();
