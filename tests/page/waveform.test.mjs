// The sound's envelope under the timeline, as the shell's `dalga` answers it: asked for the
// loaded file, drawn where the sound is loud, following zoom and scroll, absent without sound.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mediaPath } from '../fixtures/page_media.mjs';
import { ALL, openWithBridge, stub } from './bridge_stub.mjs';
import { startBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// Loads p640.mp4 (6 s) with the shell answering `dalga` by `levels`; the preview keeps its own
// object URL (the stand-in has no file on disk to serve).
async function loadWith(levels) {
  const { page } = await openWithBridge(browser, ALL);
  await page.evaluate((levels) => {
    window.__stub.autoAnswers.kaynak = () => { throw Object.assign(new String('bilinmiyor'), { code: 'source-unknown' }); };
    window.__stub.autoAnswers.dalga = { rate: 100, levels };
  }, levels);
  await page.setInputFiles('#pick', mediaPath('p640.mp4'));
  await page.waitForFunction(() => S.vw === 640);
  await page.evaluate(() => v.pause());
  return page;
}

// Which quarters of the drawn canvas hold painted columns.
const paintedQuarters = (page) => page.evaluate(async () => {
  await new Promise((r) => requestAnimationFrame(r));
  const c = $('wave');
  if (c.hidden) return null;
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const painted = (x) => { for (let y = 0; y < c.height; y++) if (data[(y * c.width + x) * 4 + 3]) return true; return false; };
  const q = [];
  for (let k = 0; k < 4; k++) {
    let n = 0;
    const from = Math.floor(k * c.width / 4) + 2;
    const to = Math.floor((k + 1) * c.width / 4) - 2;
    for (let x = from; x < to; x++) if (painted(x)) n++;
    q.push(n === 0 ? 'quiet' : n === to - from ? 'loud' : 'mixed');
  }
  return q;
});

test('the envelope of the loaded file is drawn where the sound is, and follows zoom and scroll', async () => {
  // Silence for the first three seconds, sound from there on.
  const page = await loadWith([...Array(300).fill(0), ...Array(400).fill(200)]);
  const asked = (await stub(page)).calls.filter((c) => c[1] === 'dalga').map((c) => c[2].source.name);
  assert.deepEqual(asked, ['p640.mp4']);
  await page.waitForFunction(() => !$('wave').hidden);
  assert.deepEqual(await paintedQuarters(page), ['quiet', 'quiet', 'loud', 'loud']);
  // At 4× around the start only the silent first 1.5 s are in view; scrolled to the end, sound.
  await page.evaluate(() => { v.currentTime = 0; setTlZoom(4); });
  assert.deepEqual(await paintedQuarters(page), ['quiet', 'quiet', 'quiet', 'quiet']);
  await page.evaluate(() => { tlWrap.scrollLeft = tlWrap.scrollWidth; });
  assert.deepEqual(await paintedQuarters(page), ['loud', 'loud', 'loud', 'loud']);
  await page.close();
});

test('a file without sound shows no envelope, and an answer for a replaced video is dropped', async () => {
  const page = await loadWith([]);
  await page.waitForFunction(() => window.__stub.autoAnswered >= 2);
  assert.equal(await paintedQuarters(page), null);
  // A late answer for an earlier request changes nothing.
  await page.evaluate(async () => {
    let answer;
    window.__stub.autoAnswers.dalga = () => new Promise((r) => { answer = r; });
    requestWave();
    await new Promise((r) => setTimeout(r, 0));
    // A newer video's request has gone out meanwhile.
    waveState.seq++;
    answer({ rate: 100, levels: Array(600).fill(255) });
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.equal(await paintedQuarters(page), null);
  await page.close();
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
