// The strip of frames under the track: inside the application from the shell's `kareler`
// (key frames first, exact frames for what the zoom shows), in a plain browser from a second,
// hidden player; it fills the visible width, follows zoom and scroll, and drops what came for
// a video that has since been replaced.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ALL, openWithBridge } from './bridge_stub.mjs';
import { pickVideo, startBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// Runs in the page: the shell's answers as pictures whose red level tells the time they stand
// for (40 levels a second), so that what the strip draws can be read back.
function answerWithTimedPictures() {
  const picture = (t) => {
    const c = document.createElement('canvas');
    c.width = 108;
    c.height = 72;
    const ctx = c.getContext('2d');
    ctx.fillStyle = `rgb(${Math.round(t * 40)},0,255)`;
    ctx.fillRect(0, 0, c.width, c.height);
    return c.toDataURL('image/png');
  };
  // Key frames every two seconds of the six, as a camera file has them.
  window.__stub.autoAnswers.kareler = (args) => ({
    frames: (args.times || [0, 2, 4]).map((t) => ({ t: Math.round(t * 1000) / 1000, src: picture(t) })),
  });
}

// Per slot in view: the time it stands for, and the time of the picture drawn in its middle.
const drawnSlots = (page) => page.evaluate(() => {
  const slots = frameSlots();
  const c = $('frames');
  const ctx = c.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  const out = [];
  for (let i = slots.first; i <= slots.last; i++) {
    const mid = ((i + 0.5) * slots.slotPx - slots.scroll) * dpr;
    if (mid < 0 || mid >= c.width) continue;
    const px = ctx.getImageData(Math.floor(mid), Math.floor(c.height / 2), 1, 1).data;
    out.push({ want: slotTime(slots, i), got: px[3] ? px[0] / 40 : null, half: slots.slotDur / 2 });
  }
  return { out, n: slots.n, hidden: c.hidden };
});

// The share of the canvas's columns that hold a picture, across its whole width.
const paintedShare = (page) => page.evaluate(() => {
  const c = $('frames');
  const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
  let n = 0;
  for (let x = 0; x < c.width; x++) if (d[x * 4 + 3]) n++;
  return n / c.width;
});

// Complete, and every slot in view has its frame within half a slot (an exact frame asked for
// counts only once it has come).
const complete = async (page) => {
  await page.waitForFunction(() => framesComplete());
  await page.waitForFunction(() => {
    const s = frameSlots();
    for (let i = s.first; i <= s.last; i++) {
      const t = slotTime(s, i);
      const f = nearestFrame(t, true);
      if (!f || Math.abs(f.t - t) > s.slotDur / 2 + 0.03) return false;
    }
    return true;
  }, null, { timeout: 15000 });
};

test('inside the application the strip fills the view with the shell\'s frames and follows zoom and scroll', async () => {
  const { page } = await openWithBridge(browser, ALL);
  await page.evaluate(answerWithTimedPictures);
  await page.setInputFiles('#pick', (await import('../fixtures/page_media.mjs')).mediaPath('p640.mp4'));
  await page.waitForFunction(() => S.vw === 640);
  await page.evaluate(() => v.pause());
  await complete(page);
  const asked = () => page.evaluate(() => window.__stub.calls.filter((c) => c[1] === 'kareler').map((c) => c[2]));
  // First the key frames at the slots in view, then the overview.
  const first = await asked();
  assert.equal(first[0].source.name, 'p640.mp4');
  assert.equal(first[0].keys, true);
  assert.equal(first[0].times.length, await page.evaluate(() => frameSlots().last - frameSlots().first + 1));
  assert.equal(first[1].times, undefined);

  // Zoom 1, 4 (around the start) and 4 scrolled to the end: every slot in view shows a frame
  // within half a slot of its time, the pictures fill the width, and zooming in makes more slots.
  const cases = [
    ['1×', () => { setTlZoom(1); }, 1],
    ['4× at the start', () => { v.currentTime = 0; setTlZoom(4); }, 4],
    ['4× at the end', () => { tlWrap.scrollLeft = tlWrap.scrollWidth; }, 4],
  ];
  let base = 0;
  for (const [name, act, zoom] of cases) {
    await page.evaluate(act);
    await complete(page);
    const { out, n, hidden } = await drawnSlots(page);
    assert.equal(hidden, false, name);
    if (zoom === 1) base = n;
    assert.equal(n, base * zoom, name);
    assert.ok(out.length >= 2, name);
    for (const s of out) assert.ok(s.got !== null && Math.abs(s.got - s.want) <= s.half + 0.03, `${name}: ${JSON.stringify(s)}`);
    assert.ok(await paintedShare(page) > 0.9, name);
    const span = [out[0].want, out[out.length - 1].want];
    const dur = await page.evaluate(() => S.dur);
    if (name === '4× at the start') assert.ok(span[1] < dur / 4 + out[0].half * 2, `${name}: ${span}`);
    if (name === '4× at the end') assert.ok(span[0] > dur * 3 / 4 - out[0].half * 2, `${name}: ${span}`);
  }
  // Zoomed in, the key frames two seconds apart were not enough: exact times were asked for.
  const exact = (await asked()).filter((a) => a.times && !a.keys);
  assert.ok(exact.length > 0);
  for (const a of exact) assert.ok(a.times.length <= 64 && a.job && a.source.name === 'p640.mp4');
  await page.close();
});

test('a replaced video\'s work is stopped and its late answers are dropped', async () => {
  const { page } = await openWithBridge(browser, ALL);
  await page.evaluate(() => {
    window.__late = [];
    // The first video's overview and envelope hang until the test answers them.
    const hang = () => new Promise((resolve) => window.__late.push(resolve));
    window.__stub.autoAnswers.kareler = hang;
    window.__stub.autoAnswers.dalga = hang;
    window.__stub.autoAnswers.durdur = { stopped: true };
  });
  const { mediaPath } = await import('../fixtures/page_media.mjs');
  await page.setInputFiles('#pick', mediaPath('p640.mp4'));
  await page.waitForFunction(() => window.__late.length === 2);
  const jobs = await page.evaluate(() => window.__stub.calls.filter((c) => c[1] === 'kareler' || c[1] === 'dalga')
    .map((c) => c[2].job));
  // Meanwhile a key frame comes as progress of a job of this video: it is drawn at the start of
  // the strip, and the slots beyond it stay empty; progress of a job not ours is not taken.
  await page.evaluate(() => {
    const job = window.__stub.calls.find((c) => c[1] === 'kareler')[2].job;
    const c = document.createElement('canvas');
    c.width = 16; c.height = 9;
    c.getContext('2d').fillRect(0, 0, 16, 9);
    window.__stub.emit('kareler-progress', { job: 'kareler-baska', frames: [{ t: 5, src: c.toDataURL() }] });
    window.__stub.emit('kareler-progress', { job, frames: [{ t: 0, src: c.toDataURL() }] });
  });
  await page.waitForFunction(() => !$('frames').hidden);
  assert.deepEqual(await page.evaluate(() => frameState.frames.map((f) => f.t)), [0]);
  const edges = await page.evaluate(() => {
    const c = $('frames');
    const ctx = c.getContext('2d');
    return [ctx.getImageData(3, 10, 1, 1).data[3], ctx.getImageData(c.width - 3, 10, 1, 1).data[3]];
  });
  assert.deepEqual(edges, [255, 0]);
  await page.evaluate(() => {
    window.__stub.autoAnswers.kareler = { frames: [] };
    window.__stub.autoAnswers.dalga = { rate: 100, levels: [] };
  });
  await page.setInputFiles('#pick', mediaPath('p1080.mp4'));
  await page.waitForFunction(() => S.vw === 1920 && frameState.overview);
  const stopped = await page.evaluate(() => window.__stub.calls.filter((c) => c[1] === 'durdur').map((c) => c[2].job));
  assert.deepEqual(stopped.sort(), jobs.sort());
  // The first video's answers arrive after all: neither frames nor envelope appear.
  const after = await page.evaluate(async () => {
    const red = document.createElement('canvas');
    red.width = 16; red.height = 9;
    red.getContext('2d').fillRect(0, 0, 16, 9);
    for (const resolve of window.__late) resolve({ frames: [{ t: 0, src: red.toDataURL() }], rate: 100, levels: Array(600).fill(255) });
    await new Promise((r) => setTimeout(r, 0));
    return { frames: frameState.frames.length, levels: waveState.levels, hidden: [$('frames').hidden, $('wave').hidden] };
  });
  assert.deepEqual(after, { frames: 0, levels: null, hidden: [true, true] });
  await page.close();
});

test('in a plain browser the strip is drawn from the video itself and gets finer as the zoom grows', async () => {
  const page = await browser.openPage();
  await pickVideo(page, 'p640.mp4');
  await page.evaluate(() => v.pause());
  await complete(page);
  const at1 = await page.evaluate(() => ({ frames: frameState.frames.length, n: frameSlots().n }));
  assert.ok(at1.frames >= at1.n, JSON.stringify(at1));
  assert.ok(await paintedShare(page) > 0.9);
  // The test pattern moves: the first and the last picture differ.
  const differ = await page.evaluate(() => {
    const c = $('frames');
    const ctx = c.getContext('2d');
    const a = ctx.getImageData(2, 0, 20, c.height).data;
    const b = ctx.getImageData(c.width - 22, 0, 20, c.height).data;
    let d = 0;
    for (let i = 0; i < a.length; i++) d += Math.abs(a[i] - b[i]);
    return d / a.length;
  });
  assert.ok(differ > 5, String(differ));
  await page.evaluate(() => { v.currentTime = 0; setTlZoom(8); });
  await complete(page);
  const at8 = await page.evaluate(() => {
    const s = frameSlots();
    const times = [];
    for (let i = s.first; i <= s.last; i++) times.push(nearestFrame(slotTime(s, i), true).t - slotTime(s, i));
    return { frames: frameState.frames.length, n: s.n, worst: Math.max(...times.map(Math.abs)), half: s.slotDur / 2 };
  });
  assert.equal(at8.n, at1.n * 8);
  assert.ok(at8.frames > at1.frames && at8.worst <= at8.half, JSON.stringify(at8));
  await page.close();
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
