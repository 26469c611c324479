// Keys and undo/redo: what each key does to the editor, keys in text fields and on focused
// buttons, and undo/redo over sequences of edits, a load included.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { mouseDrag, pickVideo, startBrowser } from './harness.mjs';

let browser;
let page;
let DUR;
before(async () => {
  browser = await startBrowser();
  page = await browser.openPage();
  await pickVideo(page, 'p640.mp4');
  DUR = await page.evaluate(() => S.dur);
});
after(async () => { await browser.close(); });

const near = (a, b, msg) => assert.ok(Math.abs(a - b) <= 1e-6, `${msg}: ${a} vs ${b}`);

// The editor as the keys change it.
const editor = () => page.evaluate(() => ({
  in: S.in,
  out: S.out,
  t: v.currentTime,
  paused: v.paused,
  zoom: timelineState.zoom,
  clips: S.clips.map((c) => `${c.name}:${c.in}-${c.out}${c.selected === false ? '-' : ''}`),
  active: S.activeClip,
  crop: { ...S.crop },
  keys: $('keysModal').classList.contains('on'),
  fields: [$('tin').value, $('tout').value],
}));

// Paused at `at`, range [from, to], the given clips; no step to undo. The range is set after
// the seek has settled, so the loop rule does not move the playhead (it runs on time updates).
async function setUp({ at = 1, range = [0, DUR], clips = [], active = null } = {}) {
  await page.evaluate(async ({ at, range, clips, active, dur }) => {
    if (document.activeElement) document.activeElement.blur();
    $('keysModal').classList.remove('on');
    v.pause();
    S.in = 0; S.out = dur; S.activeClip = null;
    await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = at; });
    S.clips = clips.map(([name, i, o], k) => ({ id: k + 1, name, in: i, out: o, selected: true }));
    S.nextClipId = clips.length + 1;
    S.activeClip = active;
    S.in = range[0]; S.out = range[1];
    setTlZoom(1);
    applyAR('16/9');
    writeRangeFields(); renderClips(); renderTimeline(); rebuild();
    historyState.past = []; historyState.future = [];
  }, { at, range, clips, active, dur: DUR });
}

// Presses a key; when it seeks, waits for the seek (and the time update before it) to be done.
async function press(key, { seeks = false } = {}) {
  if (seeks) await page.evaluate(() => { window.__seeked = new Promise((r) => v.addEventListener('seeked', r, { once: true })); });
  await page.keyboard.press(key);
  if (seeks) await page.evaluate(() => window.__seeked);
}

beforeEach(async () => { await setUp(); });

describe('each key, state before → state after', () => {
  const F = 1 / 30; // p640.mp4 is made at 30 frames a second
  const cases = [
    { key: 'i', at: 2, want: { in: 2, out: () => DUR } },
    { key: 'Shift+I', at: 2.5, range: [1, 4], want: { in: 2.5, out: 4 } },
    { key: 'i', why: 'past out: a fresh range to the end', at: 5, range: [1, 3], want: { in: 5, out: () => DUR } },
    { key: 'o', at: 4, range: [1, 5], want: { in: 1, out: 4 } },
    { key: 'o', why: 'before in: a fresh range from the start', at: 0.5, range: [2, 4], want: { in: 0, out: 0.5 } },
    { key: 'o', why: 'at the start: the range keeps its 0.1 s', at: 0, range: [2, 4], want: { in: 0, out: 0.1 } },
    { key: 'ArrowRight', at: 1, seeks: true, want: { t: 31 * F } },
    { key: 'ArrowLeft', at: 1, seeks: true, want: { t: 29 * F } },
    { key: 'ArrowLeft', at: 0, want: { t: 0 } },
    { key: 'ArrowRight', why: 'past the out point, the stepped frame stays in view', at: 4.95, range: [1, 5], seeks: true,
      want: { t: 149 * F, in: 1, out: 5 } },
    { key: 'Shift+ArrowRight', at: 1, seeks: true, want: { t: 2 } },
    { key: 'Shift+ArrowLeft', at: 0.5, seeks: true, want: { t: 0 } },
    { key: 'Home', at: 3, seeks: true, want: { t: 0 } },
    { key: 'End', at: 1, seeks: true, want: { t: () => DUR - F } },
    { key: 'Enter', range: [1, 2], want: { clips: ['p640-1:1-2'], active: null } },
    { key: 'Enter', why: 'with a clip active: a new clip, none active', range: [1, 2], clips: [['a', 1, 2]], active: 1,
      want: { clips: ['a:1-2', 'p640-2:1-2'], active: null } },
    { key: 'Delete', clips: [['a', 1, 2], ['b', 3, 4]], active: 1, range: [1, 2], want: { clips: ['b:3-4'], active: null, in: 1, out: 2 } },
    { key: 'Delete', why: 'no clip chosen: nothing goes', clips: [['a', 1, 2]], want: { clips: ['a:1-2'], toast: 'Silinecek klip seçili değil' } },
    { key: '+', want: { zoom: 1.5 } },
    { key: '-', want: { zoom: 1 } },
    { key: ' ', want: { paused: false } },
    { key: '?', want: { keys: true } },
  ];
  for (const c of cases) {
    test(`${c.key}${c.why ? ` (${c.why})` : ''}`, async () => {
      await setUp(c);
      await press(c.key, c);
      const got = await editor();
      for (const [field, raw] of Object.entries(c.want)) {
        const want = typeof raw === 'function' ? raw() : raw;
        if (field === 'toast') assert.equal(await page.evaluate(() => $('toastText').textContent), want);
        else if (typeof want === 'number') near(got[field], want, field);
        else assert.deepEqual(got[field], want, field);
      }
      if ('in' in c.want || 'out' in c.want) {
        // The fields and the handles show the new marks.
        assert.deepEqual(got.fields, await page.evaluate(() => [fmt(S.in), fmt(S.out)]));
      }
      if (!c.want.paused) await page.evaluate(() => v.pause());
    });
  }

  test('"?" and Escape open and close the list of keys, which names every key', async () => {
    await press('?');
    const list = await page.evaluate(() => [...document.querySelectorAll('#keysList kbd')].map((k) => k.textContent));
    assert.deepEqual(list, ['Boşluk', 'I', 'O', '← / →', 'Shift + ← / →', 'Home / End', 'Enter', 'Delete', 'Ctrl + S',
      '+ / −', 'Ctrl + Z', 'Ctrl + Shift + Z, Ctrl + Y', '?']);
    await press('Escape');
    assert.equal((await editor()).keys, false);
  });

  test('Ctrl+S saves, and the browser does not save the page', async () => {
    const asked = await page.evaluate(() => {
      const calls = [];
      const real = window.saveVideo;
      window.saveVideo = () => { calls.push('save'); };
      const ev = new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true });
      document.body.dispatchEvent(ev);
      window.saveVideo = real;
      return { calls, prevented: ev.defaultPrevented };
    });
    assert.deepEqual(asked, { calls: ['save'], prevented: true });
  });
});

describe('focus', () => {
  test('keys typed into a text field stay there', async () => {
    await setUp({ at: 2, range: [1, 4], clips: [['a', 1, 2]], active: 1 });
    const fields = ['#tin', '#oname', '#cx', '.clip-row .cn'];
    const keys = [' ', 'i', 'o', 'Delete', 'Home', 'ArrowLeft', '+', '?', 'Control+z'];
    for (const field of fields) {
      const beforeState = await editor();
      await page.focus(field);
      for (const k of keys) await page.keyboard.press(k);
      const got = await editor();
      await page.evaluate(() => document.activeElement.blur());
      assert.deepEqual({ ...got, fields: null, clips: got.clips.length, crop: null },
        { ...beforeState, fields: null, clips: beforeState.clips.length, crop: null }, field);
    }
  });

  test('after a click on a button, Space plays and pauses instead of pressing the button again', async () => {
    await setUp({ range: [1, 2] });
    await page.evaluate(() => {
      window.__pickClicks = 0;
      $('pick').addEventListener('click', () => { window.__pickClicks++; });
    });
    await page.click('#addClip');
    assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.id), 'addClip');
    // Even a button that has focus (reached with Tab) is not pressed by Space or Enter.
    await page.focus('#addClip');
    await press(' ');
    let got = await editor();
    assert.deepEqual([got.clips.length, got.paused], [1, false]);
    await press(' ');
    got = await editor();
    assert.deepEqual([got.clips.length, got.paused], [1, true]);
    await page.focus('#pick');
    await press(' ');
    await press(' ');
    assert.equal(await page.evaluate(() => window.__pickClicks), 0, 'the file chooser stays shut');
    await page.focus('#reset');
    await press('Enter');
    got = await editor();
    assert.deepEqual([got.clips.length, got.in, got.out], [2, 1, 2], 'Enter adds a clip, the reset is not pressed');
  });
});

describe('undo and redo', () => {
  test('a sequence of edits is undone step by step and redone', async () => {
    await setUp({ at: 1 });
    const steps = [
      ['mark in', () => press('i')],
      ['mark out', async () => { await page.evaluate(() => { v.currentTime = 2; }); await press('o'); }],
      ['add by Enter', () => press('Enter')],
      ['range typed', async () => { await page.fill('#tin', '3'); await page.press('#tin', 'Tab'); }],
      ['add by button', () => page.click('#addClip')],
      ['rename', async () => {
        await page.fill('.clip-row:nth-child(2) .cn', 'ikinci');
        await page.evaluate(() => document.activeElement.blur());
      }],
      ['untick', () => page.click('.clip-row:nth-child(1) .cs')],
      ['reorder', async () => {
        const src = await page.locator('.clip-row:nth-child(2) .cr').boundingBox();
        const dst = await page.locator('.clip-row:nth-child(1)').boundingBox();
        await mouseDrag(page, src.x + src.width / 2, src.y + src.height / 2, src.x + src.width / 2, dst.y + dst.height * 0.25, 10);
      }],
      ['activate', () => page.click('.clip-row:nth-child(2) .cr')],
      ['ratio', () => page.click('[data-ar="1/1"]')],
      ['crop typed', async () => { await page.fill('#cw', '100'); await page.press('#cw', 'Tab'); }],
      ['reset widens the active clip', () => page.click('#reset')],
      ['delete the active clip', () => press('Delete')],
    ];
    const states = [await editor()];
    for (const [name, act] of steps) {
      await act();
      const s = await editor();
      assert.notDeepEqual({ ...s, t: 0, paused: 0 }, { ...states.at(-1), t: 0, paused: 0 }, `${name} changed something`);
      states.push(s);
    }
    const comparable = (s) => ({ ...s, t: 0, paused: 0 });
    for (let i = states.length - 2; i >= 0; i--) {
      await press('Control+z');
      assert.deepEqual(comparable(await editor()), comparable(states[i]), `undo to before "${steps[i][0]}"`);
    }
    await press('Control+z');
    assert.equal(await page.evaluate(() => $('toastText').textContent), 'Geri alınacak adım yok');
    for (let i = 1; i < states.length; i++) {
      await press(i % 2 ? 'Control+Shift+Z' : 'Control+y');
      assert.deepEqual(comparable(await editor()), comparable(states[i]), `redo "${steps[i - 1][0]}"`);
    }
    // A new edit after undoing drops what could have been redone.
    await press('Control+z');
    await press('i');
    await press('Control+y');
    assert.equal(await page.evaluate(() => $('toastText').textContent), 'Yinelenecek adım yok');
  });

  test('a drag of a handle or of the crop frame is one step; a click that moves nothing is none', async () => {
    await setUp({ range: [1, 4] });
    const h = await page.locator('#hout').boundingBox();
    await mouseDrag(page, h.x + h.width / 2, h.y + h.height / 2, h.x + h.width / 2 - 60, h.y + h.height / 2, 8);
    const c = await page.locator('#crop').boundingBox();
    await mouseDrag(page, c.x + c.width / 2, c.y + c.height / 2, c.x + c.width / 2 - 40, c.y + c.height / 2 + 10, 8);
    await page.click('[data-ar="16/9"]'); // the ratio already laid out, and the crop was moved: a step
    await page.click('[data-ar="16/9"]'); // nothing changes: no step
    assert.equal(await page.evaluate(() => historyState.past.length), 3);
    await page.evaluate(() => { undo(); undo(); undo(); });
    const got = await editor();
    assert.deepEqual([got.in, got.out, got.crop], [1, 4, { x: 0, y: 60, w: 640, h: 360 }]);
  });

  test('at least 100 steps are kept; the oldest go first', async () => {
    await setUp({ at: 0 });
    const n = await page.evaluate(() => {
      for (let k = 1; k <= 250; k++) { v.currentTime = k * 0.02; markIn(); }
      let undone = 0;
      while (historyState.past.length) { undo(); undone++; }
      return { undone, in: S.in };
    });
    assert.ok(n.undone >= 100, `${n.undone} steps`);
    // Back to the state after the steps that were dropped.
    near(n.in, (250 - n.undone) * 0.02, 'oldest kept state');
  });

  test('loading another video empties the clip list, says so, and Ctrl+Z brings the video and its clips back', async () => {
    const p = await browser.openPage();
    try {
      await pickVideo(p, 'p640.mp4');
      await p.evaluate(() => { S.in = 1; S.out = 2; addRangeAsClip(); S.in = 3; S.out = 4; addRangeAsClip(); });
      await p.fill('.clip-row:nth-child(1) .cn', 'giriş');
      await p.evaluate(() => document.activeElement.blur());
      await p.click('[data-ar="1/1"]');
      const first = await p.evaluate(() => ({ clips: S.clips.map((c) => c.name), crop: S.crop, in: S.in, out: S.out }));
      await pickVideo(p, 'p1080.mp4', { expectWidth: 1920 });
      assert.deepEqual(await p.evaluate(() => [S.clips.length, $('toastText').textContent, $('toastAction').hidden]),
        [0, '2 klip önceki videoyla birlikte kaldırıldı', false]);
      const back = async () => {
        await p.waitForFunction(() => S.vw === 640 && S.clips.length === 2, null, { timeout: 15000 });
        assert.deepEqual(await p.evaluate(() => ({ clips: S.clips.map((c) => c.name), crop: S.crop, in: S.in, out: S.out })), first);
        assert.deepEqual(await p.evaluate(() => [$('fileName').textContent, $('clipCount').textContent]), ['p640.mp4', '2/2']);
      };
      // The toast's button, then Ctrl+Shift+Z and Ctrl+Z.
      await p.click('#toastAction');
      await back();
      await p.keyboard.press('Control+Shift+Z');
      await p.waitForFunction(() => S.vw === 1920, null, { timeout: 15000 });
      assert.equal(await p.evaluate(() => S.clips.length), 0);
      await p.keyboard.press('Control+z');
      await back();
    } finally {
      await p.close();
    }
  });
});

describe('frame steps follow the file', () => {
  test('a 24 fps file steps by 1/24 s once the player has shown a few frames', async () => {
    const p = await browser.openPage();
    try {
      await pickVideo(p, 'p24.mp4');
      await p.waitForFunction(() => keyState.frameTime !== null, null, { timeout: 15000 });
      await p.evaluate(async () => {
        v.pause();
        await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 1; });
      });
      await p.keyboard.press('ArrowRight');
      near(await p.evaluate(() => v.currentTime), 25 / 24, 'one frame on');
    } finally {
      await p.close();
    }
  });

  test('a measured gap is taken for the nearest common rate, microsecond rounding and all', async () => {
    const p = await browser.openPage();
    try {
      const r6 = (x) => Math.round(x * 1e6) / 1e6;
      // [gap measured, frame time taken]
      const cases = [
        [r6(1 / 24), 1 / 24], [r6(1001 / 24000), 1001 / 24000], [r6(1 / 30), 1 / 30],
        [r6(1001 / 30000), 1001 / 30000], [r6(1 / 25), 1 / 25], [r6(1 / 60), 1 / 60],
        [r6(1001 / 60000), 1001 / 60000], [0.0357, 0.0357], // 28 fps: kept as measured
      ];
      const got = await p.evaluate((gaps) => gaps.map((g) => snapFrameTime(g)), cases.map((c) => c[0]));
      cases.forEach(([gap, want], i) => near(got[i], want, `gap ${gap}`));
    } finally {
      await p.close();
    }
  });

  test('one odd gap between presented frames, as a busy machine reports now and then, does not set the step', async () => {
    const p = await browser.openPage();
    try {
      await pickVideo(p, 'p24.mp4');
      const step = await p.evaluate(async () => {
        // The player's frame reports, played by hand: the page asks for the next at each one.
        let report = null;
        v.requestVideoFrameCallback = (cb) => { report = cb; return 1; };
        v.cancelVideoFrameCallback = () => {};
        v.pause();
        await v.play();
        // The page asks for frame reports when playback starts: at once, from this event.
        v.dispatchEvent(new Event('play'));
        keyState.frameTime = null;
        keyState.frameGaps = [];
        keyState.lastFrame = null;
        const times = [1, 1.0011, 1.0011 + 1 / 24, 1.0011 + 2 / 24, 1.0011 + 3 / 24];
        times.forEach((mediaTime, i) => report(0, { mediaTime, presentedFrames: 10 + i }));
        v.pause();
        return keyState.frameTime;
      });
      near(step, 1 / 24, 'the frame time');
    } finally {
      await p.close();
    }
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
