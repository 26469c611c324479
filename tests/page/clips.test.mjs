// Clip list (add, activate, rename, tick, delete, counters, the active clip following the
// range) and the output block (presets, name field, size badge).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dropFiles, mouseDrag, pickVideo, startBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg || ''} ${a} vs ${b}`);

async function typeRange(page, inT, outT) {
  await page.fill('#tout', String(outT));
  await page.press('#tout', 'Enter');
  await page.fill('#tin', String(inT));
  await page.press('#tin', 'Enter');
  await page.fill('#tout', String(outT));
  await page.press('#tout', 'Enter');
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#clipList .clip-row')].map((r) => ({
  active: r.classList.contains('active'),
  checked: r.querySelector('.cs input').checked,
  ix: r.querySelector('.ix').textContent,
  name: r.querySelector('.cn').value,
  range: r.querySelector('.cr').textContent,
  cells: r.children.length,
})));

describe('clip list', () => {
  let page;
  before(async () => {
    page = await browser.openPage();
    await pickVideo(page, 'p640.mp4');
    await page.evaluate(() => v.pause());
  });
  after(async () => { await page.close(); });

  test('adding, activating, deleting and the counters', async () => {
    await typeRange(page, 1, 2.5);
    await page.click('#addClip');
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Klip 1 eklendi (0:01.00 → 0:02.50)');
    await page.click('#addClip');
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Klip 2 eklendi (0:01.00 → 0:02.50)');
    await typeRange(page, 3, 4);
    await page.click('#addClip');
    assert.deepEqual(await rows(page), [
      { active: false, checked: true, ix: '1', name: 'p640-1', range: '0:01.00 → 0:02.50 · 1.5s', cells: 5 },
      { active: false, checked: true, ix: '2', name: 'p640-2', range: '0:01.00 → 0:02.50 · 1.5s', cells: 5 },
      { active: false, checked: true, ix: '3', name: 'p640-3', range: '0:03.00 → 0:04.00 · 1.0s', cells: 5 },
    ]);
    assert.equal(await page.evaluate(() => $('clipCount').textContent), '3/3');
    assert.equal(await page.evaluate(() => S.activeClip), null);

    // A row click activates the clip, loads its range and seeks to its start.
    await page.click('.clip-row:nth-child(2) .cr');
    let got = await page.evaluate(() => ({ a: S.activeClip, r: [S.in, S.out], f: [$('tin').value, $('tout').value, $('tdur').value] }));
    assert.deepEqual(got, { a: 2, r: [1, 2.5], f: ['0:01.00', '0:02.50', '0:01.50'] });
    await page.waitForFunction(() => !v.seeking && Math.abs(v.currentTime - 1) < 0.01);
    assert.deepEqual((await rows(page)).map((r) => r.active), [false, true, false]);

    // The active clip follows typed times and a reset.
    await page.fill('#tout', '2:00');
    await page.press('#tout', 'Enter');
    assert.deepEqual(await page.evaluate(() => [S.clips[1].in, S.clips[1].out === S.dur]), [1, true]);
    await page.click('#reset');
    assert.deepEqual(await page.evaluate(() => [S.clips[1].in, S.clips[1].out === S.dur, S.activeClip]), [0, true, 2]);

    // With a clip active, add makes a new clip with the same range and leaves none active.
    await page.click('#addClip');
    got = await page.evaluate(() => ({ n: S.clips.length, last: S.clips[3], a: S.activeClip }));
    assert.equal(got.n, 4);
    assert.deepEqual([got.last.in, got.last.out === got.last.out, got.last.name, got.a], [0, true, 'p640-4', null]);

    // Deleting: numbers close up, names stay, the next clip is numbered by the count.
    await page.click('.clip-row:nth-child(2) .del');
    assert.deepEqual((await rows(page)).map((r) => [r.ix, r.name]), [['1', 'p640-1'], ['2', 'p640-3'], ['3', 'p640-4']]);
    await page.click('#addClip');
    assert.deepEqual(await page.evaluate(() => S.clips.map((c) => [c.id, c.name])),
      [[1, 'p640-1'], [3, 'p640-3'], [4, 'p640-4'], [5, 'p640-4']]);
    const bands = await page.evaluate(() => [...document.querySelectorAll('.band')].map((b) => b.textContent));
    assert.deepEqual(bands, ['1', '2', '3', '4']);

    // Deleting the active clip keeps the range and leaves no clip active.
    await page.click('.clip-row:nth-child(2)');
    const range = await page.evaluate(() => [S.in, S.out]);
    await page.click('.clip-row:nth-child(2) .del');
    assert.deepEqual(await page.evaluate(() => [S.in, S.out, S.activeClip, S.clips.length]), [...range, null, 3]);
    // Unknown ids: activation does nothing; delete changes nothing.
    await page.evaluate(() => { activateClip(999); deleteClip(999); });
    assert.deepEqual(await page.evaluate(() => [S.activeClip, S.clips.length]), [null, 3]);
    // Too short a range is refused.
    await page.evaluate(() => { S.in = 2; S.out = 2.05; addClip(); });
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Geçerli bir aralık seç (in < out)');
    assert.equal(await page.evaluate(() => S.clips.length), 3);
    // A range of exactly 0.1 s, as the handles make it, is accepted.
    await page.evaluate(() => { S.in = 2; S.out = clamp(0, S.in + 0.1, S.dur); addClip(); });
    assert.equal(await page.evaluate(() => S.clips.length), 4);
  });

  test('ticks, counters and the size estimate', async () => {
    await page.evaluate(() => { S.clips = []; S.activeClip = null; renderClips(); renderTimeline(); rebuild(); });
    await typeRange(page, 0, 2);
    await page.click('#addClip');
    await typeRange(page, 2, 5);
    await page.click('#addClip');
    await typeRange(page, 0, 1);
    const badge = () => page.evaluate(() => [$('clipCount').textContent, selectedSeconds(), $('sizeBadge').textContent]);
    let [count, secs] = await badge();
    assert.deepEqual([count, secs], ['2/2', 5]);
    await page.click('.clip-row:nth-child(1) .cs');
    [count, secs] = await badge();
    assert.deepEqual([count, secs], ['1/2', 3]);
    assert.equal(await page.evaluate(() => S.activeClip), null, 'a tick never activates the row');
    await page.click('.clip-row:nth-child(2) .cs');
    [count, secs] = await badge();
    assert.deepEqual([count, secs], ['0/2', 1], 'with none ticked the current range counts');
    await page.click('.clip-row:nth-child(2) .cs');
    assert.deepEqual(await page.evaluate(() => S.clips.map((c) => c.selected)), [false, true]);
    await page.waitForTimeout(250); // colours fade in over .12s
    const look = await page.evaluate(() => {
      const on = getComputedStyle(document.querySelector('.clip-row:nth-child(2) .cs i'));
      const off = getComputedStyle(document.querySelector('.clip-row:nth-child(1) .cs i'));
      return [on.backgroundColor, off.backgroundColor];
    });
    assert.deepEqual(look, ['rgb(232, 181, 59)', 'rgb(11, 12, 13)']);
  });

  test('names: renamed in place, always plain text, never empty', async () => {
    const evil = '<img src=x onerror="window.__x=1"> "q" & <b>kalın</b>';
    await page.click('.clip-row:nth-child(1) .cn');
    await page.fill('.clip-row:nth-child(1) .cn', `  ${evil}  `);
    assert.equal(await page.evaluate(() => S.activeClip), null, 'clicking the name never activates');
    assert.equal(await page.evaluate(() => S.clips[0].name), evil);
    await page.evaluate(() => { renderClips(); renderTimeline(); });
    const got = await page.evaluate(() => ({
      value: document.querySelector('.clip-row:nth-child(1) .cn').value,
      title: document.querySelector('.band').title,
      injected: document.querySelectorAll('#clipList img, #clipList b, #bands img').length,
      cells: document.querySelector('.clip-row:nth-child(1)').children.length,
      fired: window.__x === 1,
    }));
    // (This clip was left unticked above.)
    assert.deepEqual(got, { value: evil, title: `${evil} · 0:00.00 → 0:02.00 · kayda dahil değil`, injected: 0, cells: 5, fired: false });
    // Emptying the field keeps the last name; the next redraw shows it again.
    await page.fill('.clip-row:nth-child(1) .cn', '   ');
    assert.equal(await page.evaluate(() => S.clips[0].name), evil);
    await page.evaluate(() => renderClips());
    assert.equal(await page.evaluate(() => document.querySelector('.clip-row:nth-child(1) .cn').value), evil);
  });

  test('rows are dragged into a new order; the bands and numbers follow; a small move is a click', async () => {
    const setClips = () => page.evaluate(() => {
      S.clips = ['a', 'b', 'c', 'd'].map((name, i) => ({ id: i + 1, name, in: i, out: i + 0.5, selected: true }));
      S.nextClipId = 5;
      S.activeClip = null;
      renderClips();
      renderTimeline();
      rebuild();
    });
    const order = () => page.evaluate(() => ({
      clips: S.clips.map((c) => c.name).join(''),
      rows: [...document.querySelectorAll('.clip-row')].map((r) => r.querySelector('.ix').textContent + r.querySelector('.cn').value).join(' '),
      bands: [...document.querySelectorAll('.band')].map((b) => b.textContent + b.title[0]).join(' '),
      active: S.activeClip,
    }));
    // Drags the row `from` (1-based) by its range text to the upper or lower half of row `to`.
    const dragRow = async (from, to, half) => {
      const src = await page.locator(`.clip-row:nth-child(${from}) .cr`).boundingBox();
      const dst = await page.locator(`.clip-row:nth-child(${to})`).boundingBox();
      const y = dst.y + dst.height * (half === 'upper' ? 0.25 : 0.75);
      await mouseDrag(page, src.x + src.width / 2, src.y + src.height / 2, src.x + src.width / 2, y, 10);
    };
    const cases = [
      [1, 3, 'lower', 'bcad'],
      [1, 4, 'lower', 'bcda'],
      [4, 1, 'upper', 'dabc'],
      [3, 2, 'upper', 'acbd'],
      [2, 2, 'lower', 'abcd'],
    ];
    for (const [from, to, half, expected] of cases) {
      await setClips();
      await dragRow(from, to, half);
      const got = await order();
      const rows = [...expected].map((n, i) => `${i + 1}${n}`).join(' ');
      assert.deepEqual(got, { clips: expected, rows, bands: rows, active: null }, `${from} → ${half} ${to}`);
    }
    // A press that hardly moves is a click: it activates the row, and the order stays.
    await setClips();
    const r = await page.locator('.clip-row:nth-child(2) .cr').boundingBox();
    await mouseDrag(page, r.x + 5, r.y + r.height / 2, r.x + 7, r.y + r.height / 2 + 2, 2);
    assert.deepEqual(await order(), { clips: 'abcd', rows: '1a 2b 3c 4d', bands: '1a 2b 3c 4d', active: 2 });
  });

  test('base names from the source label', async () => {
    const long = 'a'.repeat(30) + 'ğ'.repeat(20) + '.mov';
    const cases = [
      ['my:clip?.mov', 'my_clip_-1'],
      ['.mp4', 'clip-1'],
      ['clip.final.mov', 'clip.final-1'],
      ['a<b>|c*d"e\\f.webm', 'a_b__c_d_e_f-1'],
      [long, 'a'.repeat(30) + 'ğ'.repeat(10) + '-1'],
    ];
    for (const [label, name] of cases) {
      await dropFiles(page, [{ media: 'p320.webm', name: label, type: 'video/webm' }]);
      await page.waitForFunction((l) => S.srcLabel === l && S.vw === 320 && S.clips.length === 0, label);
      await page.click('#addClip');
      assert.equal(await page.evaluate(() => S.clips[0].name), name, label);
    }
  });
});

describe('output settings and the size badge', () => {
  test('presets, dimensions, bit rate and the estimate', async () => {
    const page = await browser.openPage();
    const manual = async (w, h, d) => {
      await page.evaluate(() => showCodecFix());
      await page.fill('#mW', String(w));
      await page.fill('#mH', String(h));
      await page.fill('#mD', String(d));
      await page.click('#fixApply');
    };
    const setCropFields = async (c) => {
      for (const [id, val] of Object.entries(c)) {
        await page.fill(`#${id}`, String(val));
        await page.press(`#${id}`, 'Tab');
      }
    };
    const read = () => page.evaluate(() => ({ dims: outputDims(), mbps: targetMbps(), badge: $('sizeBadge').textContent }));

    await manual(1920, 1080, 3600);
    await typeRange(page, 0, 10);
    // [preset, crop fields or ratio, seconds, outW×outH, Mbit/s, badge]
    const cases = [
      ['Kaynak', '16/9', 10, [1920, 1080], 8.2944, '1920×1080 · ~ 9.9 MB'],
      ['720p', '16/9', 10, [1280, 720], 3.6864, '1280×720 · ~ 4.4 MB'],
      ['4K', '16/9', 60, [3840, 2160], 30, '3840×2160 · ~ 214.6 MB'],
      ['720p', '9/16', 10, [720, 1280], 3.6864, '720×1280 · ~ 4.4 MB'],
      ['Kaynak', { cx: 0, cy: 0, cw: 480, ch: 270 }, 10, [480, 270], 1, '480×270 · ~ 1.2 MB'],
      ['Kaynak', { cw: 640, ch: 360 }, 1, [640, 360], 1, '640×360 · ~ 122 KB'],
      ['Kaynak', '16/9', 3600, [1920, 1080], 8.2944, '1920×1080 · ~ 3.48 GB'],
      ['1080p', { cw: 1, ch: 1 }, 10, [1080, 1080], 4.6656, '1080×1080 · ~ 5.6 MB'],
    ];
    for (const [preset, cropSpec, secs, [w, h], mbps, badge] of cases) {
      if (typeof cropSpec === 'string') await page.click(`[data-ar="${cropSpec}"]`);
      else await setCropFields(cropSpec);
      await typeRange(page, 0, secs);
      await page.click(`.res-row button:text-is("${preset}")`);
      const got = await read();
      const label = `${preset} ${JSON.stringify(cropSpec)} ${secs}s`;
      assert.deepEqual([got.dims.outW, got.dims.outH], [w, h], label);
      near(got.mbps, mbps, 1e-9, label);
      assert.equal(got.badge, badge, label);
    }
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-res].on')].map((b) => b.textContent)), ['1080p']);
    assert.equal(await page.evaluate(() => S.res), '1080');

    // An odd crop keeps even output sizes.
    await manual(2000, 1200, 10);
    await page.click('.res-row button:text-is("Kaynak")');
    await setCropFields({ cx: 0, cy: 0, cw: 1921, ch: 1081 });
    assert.deepEqual(await page.evaluate(() => outputDims()), { outW: 1920, outH: 1080, cropW: 1921, cropH: 1081 });

    const bytes = await page.evaluate(() => [0, 1023, 1048575, 1048576, 1073741823, 1073741824, 10368000, 225e6]
      .map(fmtBytes));
    assert.deepEqual(bytes, ['0 KB', '1 KB', '1024 KB', '1.0 MB', '1024.0 MB', '1.00 GB', '9.9 MB', '214.6 MB']);

    await page.close();
  });

  // Sources by typed size (landscape and portrait), a ratio, a preset: the output's size, and the
  // note when the crop is enlarged to it. A crop laid out by a ratio gives that ratio exactly.
  test('portrait frames: presets name the short side; enlargement is noted', async () => {
    const page = await browser.openPage();
    await page.evaluate(() => showCodecFix());
    const cases = [
      // source, ratio, preset, output, note
      ['1920×1080', '16/9', 'Kaynak', '1920×1080', ''],
      ['1920×1080', '16/9', '720p', '1280×720', ''],
      ['1920×1080', '16/9', '4K', '3840×2160', 'büyütülecek: 1080 → 2160'],
      ['1920×1080', '9/16', 'Kaynak', '608×1080', ''],
      ['1920×1080', '9/16', '1080p', '1080×1920', 'büyütülecek: 608 → 1080'],
      ['1920×1080', '9/16', '720p', '720×1280', 'büyütülecek: 608 → 720'],
      ['1920×1080', '9/16', '4K', '2160×3840', 'büyütülecek: 608 → 2160'],
      ['1920×1080', '1/1', '720p', '720×720', ''],
      ['1080×1920', '9/16', 'Kaynak', '1080×1920', ''],
      ['1080×1920', '9/16', '1080p', '1080×1920', ''],
      ['1080×1920', '9/16', '720p', '720×1280', ''],
      ['1080×1920', '9/16', '4K', '2160×3840', 'büyütülecek: 1080 → 2160'],
      ['1080×1920', '16/9', '1080p', '1920×1080', 'büyütülecek: 608 → 1080'],
      ['1080×1920', '4/3', '720p', '960×720', ''],
    ];
    for (const [source, ratio, preset, output, note] of cases) {
      const [w, h] = source.split('×');
      await page.evaluate(() => showCodecFix());
      await page.fill('#mW', w);
      await page.fill('#mH', h);
      await page.fill('#mD', '10');
      await page.click('#fixApply');
      await page.click(`[data-ar="${ratio}"]`);
      await page.click(`.res-row button:text-is("${preset}")`);
      const got = await page.evaluate(() => ({
        dims: outputDims().outW + '×' + outputDims().outH,
        badge: $('sizeBadge').textContent.split(' · ')[0],
        note: $('sizeNote').hidden ? '' : $('sizeNote').textContent,
        shown: getComputedStyle($('sizeNote')).display !== 'none',
      }));
      const label = `${source} ${ratio} ${preset}`;
      assert.deepEqual(got, { dims: output, badge: output, note, shown: note !== '' }, label);
    }
    // A crop shaped by hand keeps its own proportion.
    await page.fill('#cw', '600');
    await page.press('#cw', 'Tab');
    await page.click('.res-row button:text-is("1080p")');
    assert.deepEqual(await page.evaluate(() => [S.crop.w, S.crop.h, outputDims().outW, outputDims().outH]), [600, 810, 1080, 1458]);
    await page.close();
  });

  test('the output is named after the source until the user types a name', async () => {
    const page = await browser.openPage();
    const name = () => page.evaluate(() => [S.oname, $('oname').value]);
    assert.deepEqual(await name(), ['klip.mp4', 'klip.mp4']);
    // [what happens, the name after it]
    const steps = [
      [() => pickVideo(page, 'p640.mp4'), 'p640-klip.mp4'],
      [() => dropFiles(page, [{ media: 'p320.webm', name: 'tatil: gün 1.webm', type: 'video/webm' }])
        .then(() => page.waitForFunction(() => S.vw === 320)), 'tatil_ gün 1-klip.mp4'],
      [async () => { await page.fill('#oname', 'benim.mp4'); await page.press('#oname', 'Enter'); }, 'benim.mp4'],
      [() => pickVideo(page, 'p640.mp4'), 'benim.mp4'],
      [async () => { await page.fill('#oname', '   '); await page.press('#oname', 'Enter'); }, 'p640-klip.mp4'],
      [() => dropFiles(page, [{ media: 'p320.webm', name: 'son.webm', type: 'video/webm' }])
        .then(() => page.waitForFunction(() => S.vw === 320)), 'son-klip.mp4'],
    ];
    for (const [step, expected] of steps) {
      await step();
      assert.deepEqual(await name(), [expected, expected]);
    }
    // Typed but not yet committed: a new source does not take the name away either.
    await page.fill('#oname', 'yazılıyor');
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    assert.equal(await page.evaluate(() => $('oname').value), 'yazılıyor');
    await page.close();
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
