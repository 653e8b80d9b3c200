// The page's time from a dropped file to its picture on the canvas: scene.pi dropped on the page
// (a drop event with the file, as a browser delivers it) over a black screen, and the time to the
// first presentation that shows the picture, 15 times; the median and the worst are posted to
// the runner (bench/web_page_bench.py).
'use strict';

const frame = document.getElementById('page');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  const win = frame.contentWindow;
  while (!win.rimoPage) await sleep(10);
  const page = win.rimoPage;
  await page.ready;
  win.rimoNoAutoDownload = true;
  const bytes = new Uint8Array(await (await fetch('fixtures/scene.pi')).arrayBuffer());
  const module = page.module;
  const shown = module.rimoPresent;
  let pictureAt = null;
  module.rimoPresent = (rgba) => {
    shown(rgba);
    if (pictureAt === null) {
      // Below the text plane's first rows, where the name line goes: the picture itself.
      for (let i = 640 * 4 * 200; i < rgba.length; i += 4 * 97) {
        if (rgba[i] | rgba[i + 1] | rgba[i + 2]) {
          pictureAt = performance.now();
          break;
        }
      }
    }
  };
  const times = [];
  for (let round = 0; round < 15; ++round) {
    if (page.running) await page.stopRun();
    try { module.FS.unlink('/state/screen.rimo'); } catch (e) { /* none yet */ }
    page.field.value = '/k *.pi';
    pictureAt = null;
    const transfer = new win.DataTransfer();
    transfer.items.add(new win.File([bytes], 'scene.pi'));
    const start = performance.now();
    win.document.body.dispatchEvent(new win.DragEvent('drop', {
      dataTransfer: transfer, bubbles: true, cancelable: true }));
    while (pictureAt === null && performance.now() - start < 5000) await sleep(1);
    times.push(pictureAt === null ? Infinity : pictureAt - start);
    await sleep(100);
  }
  if (page.running) await page.stopRun();
  const sorted = times.slice().sort((a, b) => a - b);
  const text = 'dropped file to its picture on the canvas: median ' +
    sorted[Math.floor(sorted.length / 2)].toFixed(1) + ' ms, worst ' +
    sorted[sorted.length - 1].toFixed(1) + ' ms, best ' + sorted[0].toFixed(1) + ' ms over ' +
    sorted.length + ' drops';
  document.getElementById('report').textContent = text;
  await fetch('report', { method: 'POST', body: text });
}

main();
