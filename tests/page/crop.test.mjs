// Crop frame: the five ratios, the typed fields, pointer drags of the frame and its
// handles, and the frame staying on the picture when the window changes size.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { box, mouseDrag, pickVideo, startBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const crop = (page) => page.evaluate(() => ({ ...S.crop }));
const setCrop = (page, c) => page.evaluate((c) => { S.crop = c; renderCrop(); rebuild(); }, c);

// Where the frame is drawn, mapped back into source pixels through the picture's on-screen rectangle.
const drawnInSource = (page) => page.evaluate(() => {
  const h = hero.getBoundingClientRect();
  const f = cropEl.getBoundingClientRect();
  const r = videoDisplayRect();
  const k = S.vw / r.w;
  return {
    x: (f.left - h.left - r.x) * k, y: (f.top - h.top - r.y) * k, w: f.width * k, h: f.height * k,
  };
});

function assertNear(got, want, tol, msg) {
  for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) <= tol, `${msg}: ${k} ${got[k]} vs ${want[k]}`);
}

describe('aspect ratios', () => {
  const table = {
    'p1080.mp4': [1920, { '21/9': [0, 129, 1920, 823], '16/9': [0, 0, 1920, 1080], '4/3': [240, 0, 1440, 1080], '1/1': [420, 0, 1080, 1080], '9/16': [656, 0, 608, 1080] }],
    'p1080x1920.mp4': [1080, { '21/9': [0, 729, 1080, 463], '16/9': [0, 656, 1080, 608], '4/3': [0, 555, 1080, 810], '1/1': [0, 420, 1080, 1080], '9/16': [0, 0, 1080, 1920] }],
    'p640.mp4': [640, { '21/9': [0, 103, 640, 274], '16/9': [0, 60, 640, 360], '4/3': [0, 0, 640, 480], '1/1': [80, 0, 480, 480], '9/16': [185, 0, 270, 480] }],
  };

  test('the largest centred rectangle of each ratio, drawn over the picture, for three sources', async () => {
    const page = await browser.openPage();
    for (const [name, [width, rows]] of Object.entries(table)) {
      await pickVideo(page, name, { expectWidth: width });
      for (const [ar, [x, y, w, h]] of Object.entries(rows)) {
        await page.click(`[data-ar="${ar}"]`);
        assert.deepEqual(await crop(page), { x, y, w, h }, `${name} ${ar}`);
        const fields = await page.evaluate(() => ['cx', 'cy', 'cw', 'ch'].map((id) => Number($(id).value)));
        assert.deepEqual(fields, [x, y, w, h]);
        assertNear(await drawnInSource(page), { x, y, w, h }, 3, `${name} ${ar} on screen`);
      }
    }
    const on = await page.evaluate(() => [...document.querySelectorAll('[data-ar].on')].map((b) => b.dataset.ar));
    assert.deepEqual(on, ['9/16']);
    await page.close();
  });

  test('a ratio chosen before loading applies on load, and choosing it again re-centres', async () => {
    const page = await browser.openPage();
    assert.equal(await page.evaluate(() => getComputedStyle(cropEl).display), 'none', 'no frame before a size is known');
    await page.click('[data-ar="1/1"]');
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    assert.deepEqual(await crop(page), { x: 420, y: 0, w: 1080, h: 1080 });
    await setCrop(page, { x: 3, y: 5, w: 100, h: 90 });
    await page.click('[data-ar="1/1"]');
    assert.deepEqual(await crop(page), { x: 420, y: 0, w: 1080, h: 1080 });
    await page.close();
  });
});

describe('typed fields', () => {
  test('are read as whole numbers and clamped into the picture', async () => {
    const page = await browser.openPage();
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await page.click('[data-ar="4/3"]');
    const cases = [
      [{ cx: '5000' }, { x: 1919, y: 0, w: 1, h: 1080 }],
      [{ cx: '0', cw: '0' }, { x: 0, y: 0, w: 1, h: 1080 }],
      [{ cx: '12.7', cw: '640.9' }, { x: 12, y: 0, w: 640, h: 1080 }],
      [{ cx: '-3' }, { x: 0, y: 0, w: 640, h: 1080 }],
      [{ cy: '100', ch: '2000' }, { x: 0, y: 100, w: 640, h: 980 }],
      [{ cy: '', ch: '' }, { x: 0, y: 0, w: 640, h: 1 }],
      [{ cx: '1800', cw: '400' }, { x: 1800, y: 0, w: 120, h: 1 }],
    ];
    for (const [typed, want] of cases) {
      for (const [id, val] of Object.entries(typed)) {
        await page.fill(`#${id}`, val);
        await page.press(`#${id}`, 'Tab');
      }
      assert.deepEqual(await crop(page), want, JSON.stringify(typed));
    }
    // Fields show the clamped values; the ratio button stays as it was.
    const got = await page.evaluate(() => [['cx', 'cy', 'cw', 'ch'].map((id) => $(id).value),
      document.querySelector('[data-ar].on').dataset.ar]);
    assert.deepEqual(got, [['1800', '0', '120', '1'], '4/3']);
    await page.close();
  });
});

describe('pointer drags', () => {
  let page;
  let scale;
  before(async () => {
    page = await browser.openPage();
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await page.evaluate(() => v.pause());
    scale = await page.evaluate(() => videoDisplayRect().w / S.vw);
  });
  after(async () => { await page.close(); });

  const centre = async (sel) => {
    const b = await box(page, sel);
    return [b.x + b.width / 2, b.y + b.height / 2];
  };

  test('a handle resizes freely; left and top handles stop 10 source pixels short of the opposite edge', async () => {
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    // se: grow by about 100 × 50 source pixels; the other edges stay exactly where they were.
    let [x, y] = await centre('.h.se');
    await mouseDrag(page, x, y, x + 100 * scale, y + 50 * scale);
    let c = await crop(page);
    assert.deepEqual([c.x, c.y], [400, 200]);
    assert.ok(Math.abs(c.w - 900) <= 3 && Math.abs(c.h - 650) <= 3, JSON.stringify(c));

    // nw dragged far past the bottom-right corner.
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    [x, y] = await centre('.h.nw');
    await mouseDrag(page, x, y, x + 1500 * scale, y + 1000 * scale);
    assert.deepEqual(await crop(page), { x: 1190, y: 790, w: 10, h: 10 });

    // w and n alone, each past the opposite edge; the right and bottom edges stay put.
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    [x, y] = await centre('.h.w');
    await mouseDrag(page, x, y, x + 1200 * scale, y + 300 * scale);
    assert.deepEqual(await crop(page), { x: 1190, y: 200, w: 10, h: 600 });
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    [x, y] = await centre('.h.n');
    await mouseDrag(page, x, y, x - 300 * scale, y + 900 * scale);
    assert.deepEqual(await crop(page), { x: 400, y: 790, w: 800, h: 10 });

    // e and s pushed past the picture's right and bottom edges stop there; pulled back they stop at 10.
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    [x, y] = await centre('.h.e');
    await mouseDrag(page, x, y, x + 2000 * scale, y);
    assert.deepEqual(await crop(page), { x: 400, y: 200, w: 1520, h: 600 });
    [x, y] = await centre('.h.s');
    await mouseDrag(page, x, y, x, y - 2000 * scale);
    assert.deepEqual(await crop(page), { x: 400, y: 200, w: 1520, h: 10 });
    // ne, sw: both of their edges at once, against the picture's corners.
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    [x, y] = await centre('.h.ne');
    await mouseDrag(page, x, y, x + 3000 * scale, y - 3000 * scale);
    assert.deepEqual(await crop(page), { x: 400, y: 0, w: 1520, h: 800 });
    [x, y] = await centre('.h.sw');
    await mouseDrag(page, x, y, x - 3000 * scale, y + 3000 * scale);
    assert.deepEqual(await crop(page), { x: 0, y: 0, w: 1920, h: 1080 });
  });

  test('moving the frame stops at the picture edges and keeps following outside the stage', async () => {
    await setCrop(page, { x: 400, y: 200, w: 800, h: 600 });
    const f = await box(page, '#crop');
    const [x, y] = [f.x + f.width / 2, f.y + f.height / 2];
    await mouseDrag(page, x, y, x - 1000 * scale, y - 1000 * scale);
    assert.deepEqual(await crop(page), { x: 0, y: 0, w: 800, h: 600 });
    // Release far outside the stage, over the sidebar: the frame followed all the way.
    const g = await box(page, '#crop');
    await mouseDrag(page, g.x + 20, g.y + 20, 1270, 810, 12);
    assert.deepEqual(await crop(page), { x: 1120, y: 480, w: 800, h: 600 });
    // A small move lands where the pointer says, in source pixels.
    const h = await box(page, '#crop');
    await mouseDrag(page, h.x + 50, h.y + 50, h.x + 50 - 200 * scale, h.y + 50 - 100 * scale);
    const c = await crop(page);
    assert.ok(Math.abs(c.x - 920) <= 3 && Math.abs(c.y - 380) <= 3, JSON.stringify(c));
    assert.equal(await page.evaluate(() => cropState.drag), null, 'the drag ended with the release');
    // The fields and the size badge followed the frame.
    const fields = await page.evaluate(() => ['cx', 'cy', 'cw', 'ch'].map((id) => Number($(id).value)));
    assert.deepEqual(fields, [c.x, c.y, c.w, c.h]);
  });

  test('the frame stays on the same part of the picture when the window is resized', async () => {
    await setCrop(page, { x: 300, y: 150, w: 700, h: 500 });
    for (const size of [{ width: 900, height: 700 }, { width: 700, height: 900 }, { width: 1600, height: 900 }]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(100);
      assertNear(await drawnInSource(page), { x: 300, y: 150, w: 700, h: 500 }, 3, JSON.stringify(size));
    }
    assert.deepEqual(await crop(page), { x: 300, y: 150, w: 700, h: 500 });
    await page.setViewportSize({ width: 1280, height: 820 });
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
