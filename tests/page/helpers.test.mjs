// Page skeleton: start state, the shared helpers and the controls that must be inert
// without a video.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { PAGE_FILE, startBrowser } from './harness.mjs';

let browser;
let page;
before(async () => {
  browser = await startBrowser();
  page = await browser.openPage();
});
after(async () => { await browser.close(); });

describe('helpers', () => {
  test('fmt', async () => {
    const cases = [
      [0, '0:00.00'], [5, '0:05.00'], [9.996, '0:10.00'], [65.5, '1:05.50'], [59.996, '1:00.00'],
      [3600 + 120 + 5.25, '62:05.25'], ['NaN', '0:00.00'], ['Infinity', '0:00.00'], ['-Infinity', '0:00.00'],
      [0.004, '0:00.00'], [0.005, '0:00.01'], [600, '10:00.00'],
    ];
    const got = await page.evaluate((cases) => cases.map(([s]) => fmt(Number(s))), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('parseTime', async () => {
    const cases = [
      [' 12.5 ', 12.5], ['abc', 0], ['12.5s', 12.5], ['1:30.25', 90.25], [':45', 45], ['2:', 120],
      ['0:75', 75], ['1:02:03', 62], ['1,5', 1], ['', 0], ['   ', 0], ['x:10', 10], ['1:y', 60],
    ];
    const got = await page.evaluate((cases) => cases.map(([t]) => parseTime(t)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
    assert.equal(await page.evaluate(() => parseTime(7.25)), 7.25);
    assert.equal(await page.evaluate(() => parseTime(-3)), -3);
  });

  test('clamp', async () => {
    const got = await page.evaluate(() => [
      clamp(5, 0, 10), clamp(-1, 0, 10), clamp(11, 0, 10), clamp(5, 3, 1), clamp(0, 3, 1),
      Number.isNaN(clamp(NaN, 0, 1)),
    ]);
    assert.deepEqual(got, [5, 0, 10, 3, 3, true]);
  });

  test('toast: a second toast replaces the text and restarts the 1400 ms', async () => {
    // Timed inside the page, so the test's own round trips do not count.
    const got = await page.evaluate(async () => {
      const el = $('toast');
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      toast('birinci');
      await wait(1000);
      toast('ikinci');
      const second = performance.now();
      const shownAtOnce = [el.textContent, el.classList.contains('on')];
      const offAt = await new Promise((resolve) => {
        new MutationObserver((_, mo) => {
          if (!el.classList.contains('on')) { mo.disconnect(); resolve(performance.now() - second); }
        }).observe(el, { attributes: true, attributeFilter: ['class'] });
      });
      return { shownAtOnce, offAt };
    });
    assert.deepEqual(got.shownAtOnce, ['ikinci', true]);
    assert.ok(got.offAt >= 1395 && got.offAt < 2000, `hidden ${got.offAt} ms after the second call`);
  });

  test('a toast with an action: its button runs it once, and it stays longer than a plain toast', async () => {
    const got = await page.evaluate(async () => {
      const el = $('toast');
      const button = $('toastAction');
      const shownFor = (show) => new Promise((resolve) => {
        const from = performance.now();
        show();
        new MutationObserver((_, mo) => {
          if (!el.classList.contains('on')) { mo.disconnect(); resolve(performance.now() - from); }
        }).observe(el, { attributes: true, attributeFilter: ['class'] });
      });
      let runs = 0;
      const plain = await shownFor(() => toast('düz'));
      const plainLook = [button.hidden, el.textContent];
      const withAction = await shownFor(() => toast('eylemli', { label: '📂 Klasörde göster', run: () => { runs++; } }));
      toast('eylemli', { label: '📂 Klasörde göster', run: () => { runs++; } });
      const look = [button.hidden, $('toastText').textContent, button.textContent, getComputedStyle(button).pointerEvents];
      button.click();
      const afterClick = [runs, el.classList.contains('on')];
      button.click();
      toast('sonra');
      return { plain, withAction, plainLook, look, afterClick, runs, later: [button.hidden, el.textContent] };
    });
    assert.ok(got.withAction > 2 * got.plain, `shown ${got.withAction} ms with an action, ${got.plain} ms without`);
    assert.deepEqual(got.plainLook, [true, 'düz']);
    assert.deepEqual(got.look, [false, 'eylemli', '📂 Klasörde göster', 'auto']);
    assert.deepEqual(got.afterClick, [1, false], 'one click runs it and the toast goes');
    assert.equal(got.runs, 1, 'a hidden toast\'s button does nothing more');
    assert.deepEqual(got.later, [true, 'sonra'], 'the next plain toast has no button');
  });

  test('setStatus: classes are replaced, an empty text hides the badge', async () => {
    const got = await page.evaluate(() => {
      const el = $('status');
      const seen = () => ({ text: el.textContent, cls: el.className, shown: getComputedStyle(el).display !== 'none' });
      const out = [];
      setStatus('bozuk', 'err'); out.push(seen());
      setStatus('iyi', 'ok'); out.push(seen());
      setStatus('yükleniyor…'); out.push(seen());
      setStatus(''); out.push(seen());
      setStatus('x', 'err'); setStatus(); out.push(seen());
      return out;
    });
    assert.deepEqual(got, [
      { text: 'bozuk', cls: 'status err', shown: true },
      { text: 'iyi', cls: 'status ok', shown: true },
      { text: 'yükleniyor…', cls: 'status', shown: true },
      { text: '', cls: 'status', shown: false },
      { text: '', cls: 'status', shown: false },
    ]);
  });

  test('copyText settles even where the clipboard refuses', async () => {
    const settled = await page.evaluate(async () => {
      const orig = navigator.clipboard && navigator.clipboard.writeText;
      if (navigator.clipboard) navigator.clipboard.writeText = () => Promise.reject(new Error('no'));
      try {
        await copyText('x');
        return !document.querySelector('textarea');
      } finally {
        if (navigator.clipboard) navigator.clipboard.writeText = orig;
      }
    });
    assert.equal(settled, true);
  });
});

describe('start state', () => {
  test('the page starts empty, as described, with every global reachable', async () => {
    const got = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      S: JSON.parse(JSON.stringify(S)),
      poster: getComputedStyle(document.querySelector('.poster')).display !== 'none',
      statusShown: getComputedStyle($('status')).display !== 'none',
      badge: $('sizeBadge').textContent,
      clipCount: $('clipCount').textContent,
      empty: $('clipList').textContent,
      playpause: [$('playpause').textContent, $('playpause').title],
      muted: v.muted,
      muteOn: $('mute').classList.contains('on'),
      zoom: $('tlZ').textContent,
      arOn: [...document.querySelectorAll('[data-ar].on')].map((b) => b.dataset.ar),
      resOn: [...document.querySelectorAll('[data-res].on')].map((b) => b.dataset.res),
      oname: $('oname').value,
      fileName: getComputedStyle($('fileName')).display,
      readout: $('tlTime').textContent,
      dubHidden: $('dubBtn').hidden && $('dubDivider').hidden
        && getComputedStyle($('dubBtn')).display === 'none',
      globals: ['toast', 'dlBlob', 'rebuild', 'fmt', 'setStatus', 'copyText'].every((n) => typeof window[n] === 'function'),
      external: [...document.querySelectorAll('[src],link[href],script[src]')].map((e) => e.outerHTML),
      save: [$('saveBtn').textContent, $('saveBtn').disabled,
        getComputedStyle($('saveProgress')).display, $('saveProgressLabel').textContent],
    }));
    assert.equal(got.title, 'KavrinVideo');
    assert.equal(got.lang, 'tr');
    assert.deepEqual(got.S, {
      src: '', srcLabel: 'input.mp4', vw: 0, vh: 0, dur: 0, edit: true, ar: '16/9',
      crop: { x: 0, y: 0, w: 0, h: 0 }, in: 0, out: 0, loop: true, oname: 'klip.mp4', res: 'source',
      clips: [], activeClip: null, nextClipId: 1,
    });
    assert.equal(got.poster, true);
    assert.equal(got.statusShown, false);
    assert.equal(got.badge, '~ —');
    assert.equal(got.clipCount, '0');
    assert.equal(got.empty, 'henüz klip yok · in/out seç → "+ Klip ekle"');
    assert.deepEqual(got.playpause, ['▶', 'Oynat']);
    assert.equal(got.muted, true);
    assert.equal(got.muteOn, false);
    assert.equal(got.zoom, '1.0×');
    assert.deepEqual(got.arOn, ['16/9']);
    assert.deepEqual(got.resOn, ['source']);
    assert.equal(got.oname, 'klip.mp4');
    assert.equal(got.dubHidden, true);
    assert.equal(got.globals, true);
    assert.deepEqual(got.external, [], 'the page loads nothing from outside');
    assert.deepEqual(got.save, ['⬇ Videoyu Kaydet', false, 'none', '0%']);
    assert.deepEqual([got.fileName, got.readout], ['none', '0:00.00']);
  });

  test('without a video, reset, add, save, range fields, crop fields and drags change nothing', async () => {
    const before = await page.evaluate(() => JSON.stringify(S));
    await page.click('#reset');
    await page.fill('#tout', '5');
    await page.press('#tout', 'Enter');
    await page.fill('#tin', '2');
    await page.press('#tin', 'Enter');
    await page.fill('#cx', '40');
    await page.press('#cx', 'Enter');
    const hin = await page.locator('#hin').boundingBox();
    await page.mouse.move(hin.x + 7, hin.y + 20);
    await page.mouse.down();
    await page.mouse.move(hin.x + 200, hin.y + 20, { steps: 4 });
    await page.mouse.up();
    await page.click('#tl', { position: { x: 300, y: 60 } });
    await page.click('#addClip');
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Önce bir video yükle');
    await page.evaluate(() => toast(''));
    await page.click('#saveBtn');
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Önce bir video yükle');
    assert.equal(await page.evaluate(() => JSON.stringify(S)), before);
    const fields = await page.evaluate(() => [$('tin').value, $('tout').value, $('tdur').value, $('saveBtn').disabled]);
    assert.deepEqual(fields, ['0:00.00', '0:00.00', '0:00.00', false]);
    // A ratio choice is remembered and highlighted even without a video.
    await page.click('[data-ar="1/1"]');
    assert.deepEqual(await page.evaluate(() => [S.ar, S.crop.w, document.querySelector('[data-ar].on').dataset.ar]), ['1/1', 0, '1/1']);
    await page.click('[data-ar="16/9"]');
  });

  test('the mute button shows when the sound is audible', async () => {
    await page.click('#mute');
    assert.deepEqual(await page.evaluate(() => [v.muted, $('mute').classList.contains('on'), $('mute').textContent]), [false, true, '🔇']);
    await page.click('#mute');
    assert.deepEqual(await page.evaluate(() => [v.muted, $('mute').classList.contains('on')]), [true, false]);
  });

  test('the same file also works opened straight from the disk', async () => {
    const p = await browser.context.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(String(e)));
    await p.goto(pathToFileURL(PAGE_FILE).href);
    const got = await p.evaluate(() => [typeof S, typeof saveVideo, $('sizeBadge').textContent,
      document.querySelector('.file').textContent]);
    assert.deepEqual(got, ['object', 'function', '~ —', '📂 Dosya seç']);
    assert.deepEqual(errors, []);
    await p.close();
  });

  test('no script error was raised', () => {
    assert.deepEqual(browser.pageErrors.map(String), []);
  });
});
